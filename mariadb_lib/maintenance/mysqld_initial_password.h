// Internal to the library: the initial root password of a new database.
#ifndef MARIADB_MYSQLD_INITIAL_PASSWORD_H
#define MARIADB_MYSQLD_INITIAL_PASSWORD_H

#include <string>

// The initial root password into rstrPwd: the one line of the private
// setting MARIADB_INITIAL_PASSWORD_FILE when that is there (its newline not
// taken), else the build's MARIADB_INITIAL_ROOT_PASSWORD. The file is read
// without blocking and without following a link. 0; or rstrPwd empty and
// -40 the file is a link, -21/-22 not a regular file, -27 over
// MARIADB_NEW_PASSWORD_MAX bytes and its newline, RC_INVALID empty or of
// more than one line, another -errno unreadable: a bad setting is never
// taken for the build's value. The caller wipes the password after use.
int Get_Mysqld_Initial_Password(std::string& rstrPwd);

#endif
