// Internal to the library: the record of the package's own last stop of the
// server, so that a server that was meant to run and was stopped by one of
// the package's operations (a restore, an upgrade, the page, the tool) is
// never told as stopped from outside.
#ifndef MARIADB_MYSQLD_OWN_STOP_H
#define MARIADB_MYSQLD_OWN_STOP_H

#include <sys/types.h>
#include <time.h>

#include "pakyard_layout.h"

// The record: "<pid> <time> <key>", replaced whole (mode 0600) and synced,
// with the package folder, by the stop before it signals the server. Only
// the last stop is kept: the record of a server that has ended and been
// started again names a pid that no longer matches the log's last run.
#define MARIADB_OWN_STOP_FILE MARIADB_PKG_DIR "/mysqld.stopped-by"

// A key is one short word of lower-case letters and underscores.
enum { MARIADB_STOP_BY_MAX = 24 };

typedef struct _T_MYSQLD_OWN_STOP_ {
    pid_t iPid;                       // the server that was signalled
    time_t tAt;                       // when (seconds since 1970)
    char szBy[MARIADB_STOP_BY_MAX];   // the operation's key (MARIADB_STOP_BY_*)
} T_MYSQLD_OWN_STOP;

// Records that the operation pszBy is about to signal the server pid; a key
// that is no such word is recorded as MARIADB_STOP_BY_PACKAGE. 0 or a
// negative errno (the caller stops the server all the same: a full disk
// must never keep a server running).
int Record_Mysqld_Own_Stop(pid_t pid, const char* pszBy);

// 1 and the record; 0 when there is none or it is torn or foreign.
int Get_Mysqld_Own_Stop(T_MYSQLD_OWN_STOP* ptStop);

#endif
