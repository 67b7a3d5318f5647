// Small facts that server-cgi's status keeps between its calls, one file
// each in MARIADB_CONSOLE_STATE_DIR: a time (seconds since 1970) and a
// number. Losing one costs only a recomputation: none is a setting.
#ifndef CONSOLE_STATE_H
#define CONSOLE_STATE_H

// Reads the fact: 0 and its time and value, or a negative errno (-2 none
// kept, -74 the file holds no such pair).
int Read_Console_Fact(const char* pszName, long long* piTime, long long* piValue);

// Keeps the fact, replacing the file at once (a reader sees the old pair or
// the new one); makes the folder (mode 0700) when it is missing. 0 or a
// negative errno.
int Write_Console_Fact(const char* pszName, long long iTime, long long iValue);

// Forgets the fact; forgetting one not kept is no error. 0 or a negative errno.
int Remove_Console_Fact(const char* pszName);

#endif
