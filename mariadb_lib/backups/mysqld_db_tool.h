// Internal to the library: running MariaDB's own tools (the client, the
// physical backup tool, the dump) with an argument vector, never a shell,
// and hearing what they said.
#ifndef MARIADB_MYSQLD_DB_TOOL_H
#define MARIADB_MYSQLD_DB_TOOL_H

#include <sys/types.h>

#include <string>
#include <vector>

// How one run of a tool is wired. Every descriptor but the three below is
// closed in the child.
typedef struct _T_DB_TOOL_RUN_ {
    const char* const* ryArgv;     // ryArgv[0] the program's path, NULL at the end
    const std::string* pstrInput;  // written to its standard input (NULL: /dev/null)
    std::string* pstrOutput;       // its standard output (NULL: see fdOutput)
    int fdOutput;                  // with pstrOutput NULL: standard output goes here (-1: /dev/null)
    int fdError;                   // standard error goes here (-1: /dev/null)
    // Called about every msTick while the tool runs (NULL: never). A
    // non-zero answer ends the tool (SIGKILL); it is still waited for.
    int (*pfnTick)(void* pvTick);
    void* pvTick;
    int msTick;
    int fdInput;                   // with pstrInput NULL: standard input from here when > 0 (else /dev/null)
    const char* const* ryEnv;      // the tool's whole environment, NULL at the end (NULL: the caller's)
    const char* pszDir;            // the tool's working folder (NULL: the caller's)
} T_DB_TOOL_RUN;

// Runs the tool to its end. The tool is killed when its caller dies (a
// killed backup leaves no copy or server running on behind it). 0 and its exit status in *piStatus (128 + n
// when killed by signal n, 127 when it could not be executed); a negative
// errno when it could not be started.
int Run_DB_Tool(const T_DB_TOOL_RUN* ptRun, int* piStatus);

// The client tool as root over the server's socket (the system user root
// gets in there), the SQL on its standard input, batch output without
// column names. 0 when the client ended with status 0; MARIADB_ERR_TOOL_FAILED
// otherwise (strError then holds what it wrote on standard error); a
// negative errno when it could not run.
int Run_Root_SQL(const std::string& strSql, std::string* pstrOutput, std::string& strError);

// The same for a script of separate reads: every statement runs even when
// one before it failed (the client's --force), so that one table that
// cannot be read does not hide the others, and the client is ended once it
// ran msLimit (RC_TIMEOUT), so that a frozen server never holds the caller.
// Else its result is as Run_Root_SQL's.
int Run_Root_SQL_Each(const std::string& strSql, int msLimit, std::string* pstrOutput, std::string& strError);

// Splits a line of the client's batch output into its tab-separated fields,
// each with the client's escapes (\\ \t \n \0) undone: the names and texts
// as the server holds them.
std::vector<std::string> Batch_Fields(const std::string& strLine);

// Gives one of the package's own accounts ('pszUser'@'localhost') a new
// random password: written first into its option file pszCnf (mode 0600:
// strHead, then its [client] user and password), then set on the server as
// root, the account made when missing, stripped of every right and given
// pszGrants ("RELOAD, PROCESS", on *.*; nullptr: none). 0; a failed write's
// code (strError says so); else as Run_Root_SQL. The password is wiped from
// memory and never stands in a command line.
int Make_Package_Account(const char* pszCnf, const std::string& strHead, const char* pszUser, const char* pszGrants,
                         std::string& strError);

// `name` quoted for SQL as an identifier (backquotes doubled).
std::string Quote_SQL_Name(const std::string& strName);
// 'text' quoted for SQL as a string literal (quote and backslash escaped).
std::string Quote_SQL_Text(const std::string& strText);

// In a child after fork: asks the kernel to kill it (SIGKILL) when the
// process that forked it dies, and ends at once when that happened already.
// pidParent is the forking process's pid, taken before the fork.
void Die_With_Parent(pid_t pidParent);

#endif
