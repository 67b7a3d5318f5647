// Internal to the library: writing the backups' state file, and the
// folder sums the backups report.
#ifndef MARIADB_MYSQLD_DB_BACKUP_STATE_H
#define MARIADB_MYSQLD_DB_BACKUP_STATE_H

#include <string>

#include "mysqld_db_backup.h"

// Reads the state file as it stands (bRunning 0, no interpretation).
void Read_DB_Backup_State(T_DB_BACKUP_STATE* ptState);
// Replaces the state file at once. 0 or -errno. bSync 1 syncs it to the
// disk first (an outcome); 0 does not (a step or the progress): a sync
// makes the filesystem write back all the copy written so far, which
// would slow the copy to a crawl, and a kill loses nothing of what is in
// the page cache.
int Write_DB_Backup_State(const T_DB_BACKUP_STATE* ptState, int bSync);
// Bytes of the regular files below the folder (0 when it is missing).
long long Folder_Bytes(const std::string& strFolder);
// Writes the backup's manifest into the folder (atomically). 0 or -errno.
int Write_DB_Backup_Manifest(const std::string& strFolder, const T_DB_BACKUP_INFO* ptInfo);

#endif
