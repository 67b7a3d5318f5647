// Where an option of the server stands in the package's option files: the
// main option file, then every "*.cnf" of the folders it includes, in the
// order the server reads them (a later value wins).
#ifndef MARIADB_MYSQLD_OPTION_SCAN_H
#define MARIADB_MYSQLD_OPTION_SCAN_H

#include <string>

struct T_MYSQLD_OPTION_PLACE {
    std::string strFile;
    int iLine;             // 1 for the first line
    std::string strValue;  // "" for an option without a value
};

// The last place where the server's groups ([mysqld], [server], [mariadb],
// [mariadbd] and their versioned forms) set the option; "-" and "_" are one
// in its name, as the server takes them. 0, or RC_NO_DATA when no file sets it.
int Find_Mysqld_Option(const char* pszName, T_MYSQLD_OPTION_PLACE& tPlace);

// 1 when the line (as it stands in a file, without its newline) sets the
// option, named as above; 0 for another option, a comment, a blank line, a
// group or a directive.
int Is_Mysqld_Option_Line(const std::string& strLine, const char* pszName);

#endif
