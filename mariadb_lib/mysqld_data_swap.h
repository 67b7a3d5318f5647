// Internal to the library: putting the data backup folder in the data
// folder's place so that a kill at any moment leaves one of the two whole.
//
// The backup is copied beside the data folder ("mysql.restoring" while the
// copy runs, renamed "mysql.restored" once it is complete, with a mark file
// inside), the copy and the data folder are exchanged by one rename, and the
// folder that was replaced is kept as "mysql.replaced-YYYYMMDD-HHMMSS" until
// the user removes it. Where the mark file lies tells a later run which step
// a killed one reached: in "mysql.restored", the exchange was not made; in
// the data folder, it was.
#ifndef MARIADB_MYSQLD_DATA_SWAP_H
#define MARIADB_MYSQLD_DATA_SWAP_H

#include "mariadb_lib.h"

// Copies the data backup folder to "mysql.restored", complete, synced and
// marked; the server may run meanwhile. 0 and the backup's time in
// ptRollback->sCopyTime; MARIADB_ERR_SIGNAL with nothing left behind.
int Prepare_Mysqld_Data_Copy(T_MYSQLD_ROLLBACK* ptRollback);

// With the server stopped: exchanges the prepared copy with the data folder
// and keeps the replaced folder under a name with the time, stored in
// ptRollback->szReplaced. 0 or MARIADB_ERR_SIGNAL (the data folder is then
// the old one or the copy, whole either way, and Finish_Mysqld_Data_Swap
// completes what is left).
int Swap_In_Mysqld_Data_Copy(T_MYSQLD_ROLLBACK* ptRollback);

// Removes a prepared copy that is not to be swapped in.
void Discard_Mysqld_Data_Copy();

// Clears or completes what a killed roll-back left: a copy cut off half
// way is removed; a complete copy is discarded while the data folder holds
// a database, or put in place when the data folder is gone or empty; after
// an exchange, the replaced folder gets its kept name and the mark goes.
// The caller holds the upgrade lock and the server does not run on a folder
// that this moves.
void Finish_Mysqld_Data_Swap_Locked();

// The same for a caller without the upgrade lock (a start, a reset, a
// reinitialization): done only when the lock is free at once, since a held
// lock means that a running upgrade is at work on these folders.
void Finish_Mysqld_Data_Swap();

#endif
