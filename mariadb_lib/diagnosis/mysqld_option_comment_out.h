// The misspelt option's way out: the one line of a package option file
// that holds the option the server refused, commented out ("# " before it),
// and put back as it was. What was changed is recorded in a private state
// file of the package (mode 0600), so that the page can offer to put it
// back; one record at a time, the latest comment-out's.
#ifndef MARIADB_MYSQLD_OPTION_COMMENT_OUT_H
#define MARIADB_MYSQLD_OPTION_COMMENT_OUT_H

#include <string>

struct T_MYSQLD_COMMENTED_LINE {
    std::string strFile;  // the option file
    int iLine;            // 1 for the first line
    std::string strText;  // the line before it was commented out, without its newline
};

// 1 when strFile is the server's defaults file or a "*.cnf" right in the
// package's conf.d folder, named as it is: no link anywhere on its way, no
// "..". 0 otherwise (also when it is missing).
int Is_Mysqld_Package_Option_File(const std::string& strFile);

// Puts "# " before line iLine of pszFile when that line still sets the
// option pszOption, keeping every other byte and the file's mode (replaced
// at once), and records the change. The file must be a package option
// file (Is_Mysqld_Package_Option_File), and no link when read. The caller
// holds the settings lock. 0; MARIADB_ERR_NOT_OPTION_FILE;
// MARIADB_ERR_LINE_CHANGED (nothing written); RC_BUSY the file's lock not had in time; -errno.
int Comment_Out_Mysqld_Option_Line(const char* pszFile, int iLine, const char* pszOption);

// 1 and the record of the latest comment-out that was not put back; 0 when
// none.
int Get_Mysqld_Commented_Line(T_MYSQLD_COMMENTED_LINE& tLine);

// Puts the recorded line back when it still reads exactly as the
// comment-out left it, and removes the record; tLine receives the record.
// The caller holds the settings lock. 0; RC_NO_DATA no record;
// MARIADB_ERR_LINE_CHANGED the line reads otherwise now (nothing written,
// and the record goes, so that the page no longer offers it);
// MARIADB_ERR_NOT_OPTION_FILE; RC_BUSY; -errno.
int Undo_Mysqld_Comment_Out(T_MYSQLD_COMMENTED_LINE& tLine);

#endif
