// Secrets for the MariaDB client tools, handed over in files that only root
// reads instead of on a command line, where every local user reads them from
// /proc/<pid>/cmdline.
//
// Each file lives alone in a private folder (mode 0700, made by mkdtemp in
// the package's folder) and is mode 0600; the caller removes both when the
// tool has ended, on every path.
#ifndef MARIADB_CLIENT_OPTION_FILE_H
#define MARIADB_CLIENT_OPTION_FILE_H

#include <limits.h>

#include <string>

#include "mariadb_lib.h"

// The package's own option file, which the wrappers give every tool.
#define MARIADB_PKG_OPTION_FILE MARIADB_CONF_DIR "/my.cnf"

typedef struct _T_PRIVATE_FILE_ {
    char szFolder[PATH_MAX];  // "" when there is none
    char szFile[PATH_MAX];
} T_PRIVATE_FILE;

// Makes a private folder and writes strText into the file pszName in it.
// 0, or a negative errno with nothing left behind. The folder's name holds
// the pid and start time of the process that made it; the private folders
// of runs that no longer live (killed before they could remove them) are
// removed on the way.
int Write_Private_File(const char* pszName, const std::string& strText, T_PRIVATE_FILE* ptFile);
// Removes the private folders of runs that no longer live, so that a
// secret never outlives the run that wrote it for longer than it takes the
// next run of a program of the package to come.
void Remove_Stale_Private_Files();
// Removes the file and its folder; nothing when there is none.
void Remove_Private_File(T_PRIVATE_FILE* ptFile);

// The value as an option file holds it so that the tools read it back byte
// for byte: in double quotes, with \ " and the control characters that the
// tools know escaped by a backslash.
std::string Quote_Option_Value(const char* pszValue);

// The value as a quoted SQL string literal that the server reads back byte
// for byte, in a session with an empty sql_mode (backslash escapes on): \ '
// and the line ends escaped, so the literal never spans a line.
std::string Quote_Sql_Value(const char* pszValue);

// Writes a private option file that includes the package's option file and
// gives the client tools the password ([client] password). The tool is run
// with "--defaults-file=" and ptFile->szFile as its first argument: a tool
// reads no --defaults-extra-file once a --defaults-file is named, and the
// wrappers name the package's one unless the caller names its own. 0 or a
// negative errno.
int Write_Client_Password_File(const char* pszPassword, T_PRIVATE_FILE* ptFile);

#endif
