// Internal to the library: the server process that the package started,
// known from the moment it is spawned (before it writes its own pid file,
// which can take long: a slow start, a long crash recovery).
#ifndef MARIADB_MYSQLD_SPAWNED_H
#define MARIADB_MYSQLD_SPAWNED_H

#include <sys/types.h>

#include "pakyard_layout.h"

// The record: "<pid> <start ticks>", replaced whole by the starter right
// after its fork. The lock of the same path is held by a start from its
// look at the running server until the record names its child, so that two
// starts never spawn two servers.
#define MARIADB_SPAWNED_FILE MARIADB_PKG_DIR "/mysqld.spawned"

// Records the child just spawned. 0 or a negative errno.
int Record_Spawned_Mysqld(pid_t pid);

// 1 and its pid when the recorded process still lives (the same process:
// pid and start time: the child, whether it has executed the server program
// yet or not), but the pid file does not name it: a start is pending. 0
// otherwise (-1 in *piPid).
int Get_Pending_Mysqld(pid_t* piPid);

// A stop asked while the spawned server was still starting, which a
// detached waiter carries out once that server is up: the record names the
// spawned pid. Any start asked since cancels it, so a start asked after the
// stop leaves the server running.
#define MARIADB_LATER_STOP_FILE MARIADB_PKG_DIR "/mysqld.stop-later"
// Records the stop of the spawned pid for later. 0 or a negative errno.
int Record_Later_Stop(pid_t pidSpawned);
// Cancels a stop recorded for later (every start does).
void Cancel_Later_Stop();
// Carries out the stop recorded for the spawned pid, now up as pidServer:
// signals it (SIGTERM), recorded first as pszBy's own stop, and removes the
// record, under the record's lock so that a start cannot cancel it half
// way. 1 signalled, 0 cancelled.
int Carry_Out_Later_Stop(pid_t pidSpawned, pid_t pidServer, const char* pszBy);

// 1 when the server program proper has begun in that process: its error log
// has its first line ("... as process <pid>"). Before that (a wrapper still
// at work) the process ends on a termination signal at once.
int Has_Mysqld_Begun(pid_t pid);

#endif
