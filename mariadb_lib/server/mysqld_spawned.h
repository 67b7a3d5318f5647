// Internal to the library: the server process that the package started,
// known from the moment it is spawned (before it writes its own pid file,
// which can take long: a slow start, a long crash recovery).
#ifndef MARIADB_MYSQLD_SPAWNED_H
#define MARIADB_MYSQLD_SPAWNED_H

#include <sys/types.h>

#include "deadline.h"
#include "pakyard_layout.h"

// The record: "<pid> <start ticks>", replaced whole by the starter right
// after its fork. The lock of the same path is held by a start from its
// look at the running server until the record names its child, so that two
// starts never spawn two servers.
#define MARIADB_SPAWNED_FILE MARIADB_PKG_DIR "/mysqld.spawned"

// Records the child just spawned. 0 or a negative errno. The record is read
// by Get_Starting_Mysqld (mariadb_lib.h).
int Record_Spawned_Mysqld(pid_t pid);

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

// Starts the server executable in a new session as a detached child, with the
// caller's environment, /dev/null as its standard input, output and error
// (never the caller's: a CGI's output pipe would stay open with it), and one
// optional argument (NULL: none).
// The caller's stdio is flushed first; a child whose exec fails ends at once
// with _exit and never returns into the caller's work. The child is
// recorded as the server the package spawned (the record above) before it
// may run the server: a caller killed in between leaves no server behind
// that nothing knows of. Returns the child's pid, or -1 when no process
// could be created. Nobody waits for the child
// while it runs; a child that has ended is reaped by the waits below.
pid_t Spawn_Mysqld(const char* pszArg);

// Waits after Spawn_Mysqld until the pid file names a running server (any
// server; with bOnlyChild 1, the child itself) and that server greets a
// client: 0 and its pid in *piProc. MARIADB_ERR_EARLY_EXIT when the child
// (or the server it waits on) ended before that; -110 at the deadline.
int Wait_For_Spawned_Mysqld(pid_t pidChild, int bOnlyChild, const T_DEADLINE& tDeadline, pid_t* piProc);

// Wait_For_Mysqld_Clients (mariadb_lib.h) is here too: it waits on a
// spawned server while its pid file is not yet written.

// 1 when the server program proper has begun in that process: its error log
// has its first line ("... as process <pid>"). Before that (a wrapper still
// at work) the process ends on a termination signal at once.
int Has_Mysqld_Begun(pid_t pid);

#endif
