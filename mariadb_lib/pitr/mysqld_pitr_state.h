// Internal to the library: the state file of the restores to a point, its
// lock, and the working folder of a preview's private server.
#ifndef MARIADB_MYSQLD_PITR_STATE_H
#define MARIADB_MYSQLD_PITR_STATE_H

#include "mysqld_pitr.h"

// A preview or a confirmed restore holds the lock on the state file.
#define MARIADB_PITR_LOCK_PATH MARIADB_PITR_STATE
// The private server's own files (socket folder aside) while a preview runs.
#define MARIADB_PITR_CHECK_DIR MARIADB_PKG_DIR "/mysql.pitr-check"

// Reads the state file as it stands (bRunning 0, no interpretation).
void Read_PITR_State(T_PITR_STATE* ptState);
// Replaces the state file at once; bSync 1 syncs it (an outcome), 0 not
// (a step or the progress). 0 or -errno.
int Write_PITR_State(const T_PITR_STATE* ptState, int bSync);

// With the data folder's lock held: settles what a killed preview or
// confirmed restore left. A preview that is ready (or whose confirmation
// was cut off before its swap) stays, named in the state; a preview cut
// off half way and the private server's working folder go (they are the
// package's own copies). Nothing is done while a preview runs.
void Settle_PITR_Work_Locked();

#endif
