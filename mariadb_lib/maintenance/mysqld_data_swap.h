// Internal to the library: the data folder's one guard, and the one way in
// which another folder takes its place.
//
// Every operation that looks at where the data folder is or replaces it (a
// start, the reinitialization, the password reset, the upgrade and its
// roll-back, a database restore) holds the data folder's lock while it does.
// Each keeps its work in folders of its own names beside the data folder,
// and only Swap_In_Mysqld_Data_Folder puts a folder in the data folder's
// place: it first records, synced, which folder goes in (by name and inode)
// and the name that the replaced data folder is to get, then exchanges the
// two in one rename and renames the replaced one. Whoever holds the lock next
// completes by that record what a killed swap left, so the data folder is
// always whole (the old data or the new) and the replaced one is kept under
// its name, never taken for a leftover.
#ifndef MARIADB_MYSQLD_DATA_SWAP_H
#define MARIADB_MYSQLD_DATA_SWAP_H

#include <stddef.h>

#include "file_lock.h"
#include "mariadb_lib.h"

// The working folders, each of one operation, removed by the next holder of
// the lock when no swap record names them: the upgrade's copy of the data
// backup folder, a restore's copy of a backup, a restore's private check of
// that copy, and the restored data that a restore's roll-back took out. The
// preview of a restore to a point (MARIADB_PITR_PREVIEW_DIR, mysqld_pitr.h)
// may be swapped in too, but is settled by its own rule: kept while it is
// a ready preview.
#define MARIADB_UPGRADE_COPY_DIR MARIADB_PKG_DIR "/mysql.upgrade-copy"
#define MARIADB_DB_RESTORE_NEW_DIR MARIADB_PKG_DIR "/mysql.restore-copy"
#define MARIADB_DB_RESTORE_CHECK_DIR MARIADB_PKG_DIR "/mysql.restore-check"
#define MARIADB_DB_RESTORE_FAILED_DIR MARIADB_PKG_DIR "/mysql.restore-failed"
// The record of a swap under way.
#define MARIADB_DATA_SWAP_RECORD MARIADB_PKG_DIR "/mysql.swap"
// Stands once the package has had a database: from then on a missing or
// empty data folder is damage to tell, never a reason to install a new one.
#define MARIADB_INSTALLED_MARK MARIADB_PKG_DIR "/mysql.installed"

// Takes the data folder's lock into rLock (which frees it when it goes or
// is released), waiting up to msWait ms: 0 held, or RC_BUSY while another
// operation holds it.
int Lock_Mysqld_Data(int msWait, O_FILE_LOCK& rLock);

// A free kept name for a replaced data folder, "mysql.replaced-" and the
// local time now (and "-N" when that name is taken): 0, or -EEXIST.
int Name_Kept_Mysqld_Data(char* pszName, size_t cbName);

// With the lock held and the server stopped: puts the folder pszIncoming (a
// path beside the data folder) in the data folder's place; the data folder
// it replaces is renamed pszOutgoing (a path beside it). When there is no
// data folder the incoming one simply takes its place. 0, or a negative
// errno; a swap cut off at any step is completed or cleared by the next
// Complete_Killed_Mysqld_Data_Work_Locked.
int Swap_In_Mysqld_Data_Folder(const char* pszIncoming, const char* pszOutgoing);

// With the lock held: completes what a killed swap left (its replaced folder
// gets the recorded name; an incoming folder that was not swapped in stays
// where it is when it is a kept data folder, and goes when it is a working
// copy), removes the working folders that no operation now uses, and keeps
// under a kept name any folder that an earlier version of the package left
// with a name of its own.
void Complete_Killed_Mysqld_Data_Work_Locked();

// Copies the data backup folder to MARIADB_UPGRADE_COPY_DIR, complete and
// synced; the caller holds the lock and the server may run. 0 and the
// backup's time in ptRollback->sCopyTime; MARIADB_ERR_SIGNAL_OR_DATA with
// nothing left behind.
int Prepare_Mysqld_Data_Copy(T_MYSQLD_ROLLBACK* ptRollback);

// With the lock held and the server stopped: swaps the prepared copy in,
// the replaced folder kept under a kept name, stored in
// ptRollback->szReplaced. 0 or MARIADB_ERR_SIGNAL_OR_DATA.
int Swap_In_Mysqld_Data_Copy(T_MYSQLD_ROLLBACK* ptRollback);

// Writes every change of the folder's file system to the disk. 0 or -errno.
int Sync_Folder_Tree(const char* pszFolder);

#endif
