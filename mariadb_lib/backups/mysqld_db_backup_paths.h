// The database backups' fixed places: their default folder, their settings
// and state files, the backup account's option file and MariaDB's tools
// that make and export them. The backups (mysqld_db_backup.cpp) and their
// state (mysqld_db_backup_state.cpp) both take them from here, so neither
// takes them from the other; mysqld_db_backup.h brings them to its callers.
#ifndef MARIADB_MYSQLD_DB_BACKUP_PATHS_H
#define MARIADB_MYSQLD_DB_BACKUP_PATHS_H

#include "pakyard_layout.h"

// The default folder of the backups.
#define MARIADB_DB_BACKUP_DIR MARIADB_PKG_DIR "/db_backups"
// The settings (folder, number kept, daily time), JSON.
#define MARIADB_DB_BACKUP_SETTINGS MARIADB_CONF_DIR "/db_backup.json"
// The progress and the last outcome of the backups and of the last restore,
// replaced at once on every change. A running backup holds the lock on it.
#define MARIADB_DB_BACKUP_STATE MARIADB_PKG_DIR "/db_backup_state.json"
#define MARIADB_DB_BACKUP_LOCK_PATH MARIADB_DB_BACKUP_STATE
// The backup account's option file (mode 0600): its user and password, for
// mariadb-backup's --defaults-file; no credential ever stands in a command
// line. The account holds only what a hot backup needs.
#define MARIADB_DB_BACKUP_ACCOUNT_CNF MARIADB_CONF_DIR "/db_backup_account.cnf"
#define MARIADB_DB_BACKUP_USER "kelvane_backup"
#define MARIADB_DB_BACKUP_TOOL MARIADB_BINARY_DIR "bin/mariadb-backup"
#define MARIADB_DB_DUMP_TOOL MARIADB_BINARY_DIR "bin/mariadb-dump"

#endif
