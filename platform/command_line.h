// Running programs to their end: shell command lines and argument vectors.
#ifndef PLATFORM_COMMAND_LINE_H
#define PLATFORM_COMMAND_LINE_H

// Formats the line (printf-style) and runs it with /bin/sh -c to its end.
// Returns 0 when it ran, iStatus then its exit status (128 + n when killed by
// signal n); a negative errno when it could not be run. Values from outside
// must be quoted for the shell by the caller (Quote_For_Shell).
int Execute_Command_Line(int& iStatus, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

// Runs the program with the argument vector (ryArgv[0] its name, NULL at the
// end) and no shell, its standard output and error discarded, to its end.
// 0 when it ran, iStatus then as Execute_Command_Line gives it (127 when it
// could not be executed); a negative errno when no process could be made.
int Execute_Program(int& iStatus, const char* pszPath, const char* const* ryArgv);

// Writes the text as one single-quoted shell word into pszBuf. 0, or -36 when
// it does not fit.
int Quote_For_Shell(const char* pszText, char* pszBuf, unsigned long cbBuf);

#endif
