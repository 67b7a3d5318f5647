// The server's own error log: where it is, and what the server wrote there.
// Callers show it to the user when the server fails, and in the page.
#ifndef MARIADB_MYSQLD_ERROR_LOG_H
#define MARIADB_MYSQLD_ERROR_LOG_H

#include <cstddef>
#include <string>
#include <vector>

// The value of a key of group "mysqld" in the package's option file (where
// the server's socket and error log are named). 0, -42 when it names none,
// or another negative errno when it cannot be read.
int Get_Mysqld_Server_Default(const char* pszKey, std::string& strValue);

// The error log's path as the package's option file names it ("log-error" of
// group "mysqld"; a relative name lies in the data folder, as the server
// takes it). 0, or -42 when the option file names none, or another negative
// errno when it cannot be read.
int Get_Mysqld_Error_Log_Path(std::string& strPath);

// The error log's size now: a mark from which a later read takes only what
// the server wrote after it. 0 when there is no log.
long long Get_Mysqld_Error_Log_Size();

// The last nLines lines of the error log (oldest first), taken from what
// lies after the mark iFrom (0: the whole log) and no further back than
// cbMax bytes from its end; a line cut by that bound is left out. Lines keep
// their bytes (control characters included): callers escape them for where
// they show them. 0, or a negative errno (-42 no log named, -2 no log yet,
// -22 the log is not a regular file). A log that shrank (rotated) is read
// from its start.
int Read_Mysqld_Error_Log_Tail(long long iFrom, int nLines, size_t cbMax, std::vector<std::string>& ryLines);
// The same of another log file at pszPath (a rotated one), read whole as far
// as the bounds allow; a link at the path is refused.
int Read_Log_File_Tail(const char* pszPath, int nLines, size_t cbMax, std::vector<std::string>& ryLines);

// The name of the error log's i-th rotated log: "<log>.1", then the older
// ones compressed, "<log>.2.gz", "<log>.3.gz".
std::string Get_Rotated_Log_Path(const std::string& strLog, int i);

// The last nLines lines of the error log, reaching into the newest rotated
// log ("<log>.1") when the current one holds fewer; no further back than
// cbMax bytes in each. As Read_Mysqld_Error_Log_Tail otherwise.
int Read_Mysqld_Error_Log_Across(int nLines, size_t cbMax, std::vector<std::string>& ryLines);

// Why the server failed, as it wrote it after the mark: its last error lines
// ("[ERROR] ..."; notes and warnings say no why), joined by " | ", each
// from its level on (the date and thread go), with control characters
// escaped and the whole cut to at most cbMax bytes. "" when it wrote no
// error.
std::string Describe_Mysqld_Failure(long long iFrom, size_t cbMax);

// The text with every control character and DEL as \xNN and "\" as "\\",
// so that a line from the log cannot forge lines or terminal output where it
// is shown.
std::string Escape_Control_Chars(const std::string& strText);

#endif
