// Internal to the library: the second half of a restore, shared by the
// restore of a backup and the confirmed restore to a point in time: a copy
// that has proven itself replaces the data folder, the replaced one kept.
#ifndef MARIADB_MYSQLD_DB_RESTORE_SWAP_H
#define MARIADB_MYSQLD_DB_RESTORE_SWAP_H

#include <string>

#include "mysqld_db_backup.h"

// With the settings lock, the backup lock and the data folder's lock held:
// stops the server, swaps pszCopy (a working folder beside the data folder)
// in as the data folder, the replaced one kept under a kept name (the
// state's strRestoreOld), carries the binary log's numbering on into it,
// and starts the server; when it does not start, the old data folder is
// swapped back and started (MARIADB_ERR_RESTORE_FAILED). The phases are
// written into ptState's restore members. The server is left running when
// it ran before or the enable flag is on. 0 or the failure with strReason;
// the copy is gone on every way out (it is the data folder, or removed).
int Swap_In_Restored_Copy_Locked(const char* pszCopy, T_DB_BACKUP_STATE* ptState, std::string& strReason);

#endif
