// Internal to the library: the server process as the pid file shows it, and
// the waits for it. Every wait ends at its one deadline on the monotonic
// clock, whatever its probes cost.
#ifndef MARIADB_MYSQLD_PROCESS_H
#define MARIADB_MYSQLD_PROCESS_H

#include <sys/types.h>

#include "deadline.h"

// 0 and the server's pid when the pid file names a live process that is the
// server (named "mariadbd"); non-zero and -1 otherwise. A stale pid file that
// names a dead process, a zombie, a reused pid or another program never
// counts, so no foreign process is ever signalled.
int Get_Mysqld_Pid(pid_t* piPid);

// Waits until the server process has ended (the server removes its pid file
// a moment before that, while it still holds its files and port): 0, or
// -110 at the deadline. The first check is made at once; between checks it
// wakes when the process ends, and sleeps at most one poll step.
int Wait_For_Mysqld_Gone(pid_t iProc, const T_DEADLINE& tDeadline);

// Starts the server executable in a new session as a detached child, with the
// caller's environment, /dev/null as its standard input, output and error
// (never the caller's: a CGI's output pipe would stay open with it), and one
// optional argument (NULL: none).
// The caller's stdio is flushed first; a child whose exec fails ends at once
// with _exit and never returns into the caller's work. The child is
// recorded as the server the package spawned (mysqld_spawned.h) before it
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

#endif
