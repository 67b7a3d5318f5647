// Internal to the library: the record of the package's own last stop of the
// server, so that a server that was meant to run and was stopped by one of
// the package's operations (a restore, an upgrade, the page, the tool) is
// never told as stopped from outside.
#ifndef MARIADB_MYSQLD_OWN_STOP_H
#define MARIADB_MYSQLD_OWN_STOP_H

#include <sys/types.h>

#include "mariadb_lib.h"

// The record (T_MYSQLD_OWN_STOP, read by Get_Mysqld_Own_Stop, both public in
// mariadb_lib.h): "<pid> <time> <key>", replaced whole (mode 0600) and
// synced, with the package folder, by the stop before it signals the server.
#define MARIADB_OWN_STOP_FILE MARIADB_PKG_DIR "/mysqld.stopped-by"

// Records that the operation pszBy is about to signal the server pid; a key
// that is no such word is recorded as MARIADB_STOP_BY_PACKAGE. 0 or a
// negative errno (the caller stops the server all the same: a full disk
// must never keep a server running).
int Record_Mysqld_Own_Stop(pid_t pid, const char* pszBy);

#endif
