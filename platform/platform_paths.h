// Fixed locations of the platform's own state, all under the compiled-in root.
#ifndef PLATFORM_PATHS_H
#define PLATFORM_PATHS_H

#ifndef PAKYARD_ROOT
#define PAKYARD_ROOT ""
#endif

// The one SQLite database that holds the port registry, the event logs, the
// app-package records, the users and the login sessions.
#define PLATFORM_STATE_DB PAKYARD_ROOT "/var/lib/pakyard/platform.db"
// Folder of the sidecar lock files of Get_File_Lock and the configuration writers.
#define PLATFORM_LOCK_DIR PAKYARD_ROOT "/var/lock/pakyard"
// What Is_Mariadb_Database_Upgraded looks at: the package manifest and the data folder.
#define PLATFORM_MARIADB_MANIFEST PAKYARD_ROOT "/usr/local/Pakyard/mariadb/CONTROL/config.json"
#define PLATFORM_MARIADB_DATA_DIR PAKYARD_ROOT "/usr/local/Pakyard/mariadb/mysql"

#endif
