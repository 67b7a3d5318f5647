// Internal to the library: the server process as the pid file shows it.
#ifndef MARIADB_MYSQLD_PROCESS_H
#define MARIADB_MYSQLD_PROCESS_H

#include <sys/types.h>

// 0 and the server's pid when the pid file names a live process that is the
// server (named "mariadbd"); non-zero and -1 otherwise. A stale pid file that
// names a dead process, a zombie, a reused pid or another program never
// counts, so no foreign process is ever signalled.
int Get_Mysqld_Pid(pid_t* piPid);

// Polls the pid file every poll step until the server runs (bRunning 1) or
// has gone (0): 0 when that state came, -110 when msWait ran out first. The
// first check is made at once; a wait of msWait allows msWait/10 checks,
// rounded up.
int Wait_For_Mysqld(int bRunning, int msWait);

// Starts the server executable in a new session as a detached child, with the
// caller's environment and descriptors and one optional argument (NULL: none).
// The caller's stdio is flushed first; a child whose exec fails ends at once
// with _exit and never returns into the caller's work. Returns the child's
// pid, or -1 when no process could be created. Nobody waits for the child.
pid_t Spawn_Mysqld(const char* pszArg);

// 1 when the server with that pid has finished starting up: it listens on a
// TCP port and greets a client there; else 0. A server signalled before that
// can hang for good, so nothing signals a server that is not ready.
int Is_Mysqld_Ready(pid_t pid);
// Polls every poll step until the server is ready: 0; -110 when msWait ran
// out (a wait of 0 or less makes one check); -3 when the process has gone.
int Wait_For_Mysqld_Ready(pid_t pid, int msWait);

// The same for the server that the pid file names, if any: what a caller
// does after starting the server and before using it. The wait's result.
int Wait_For_Running_Mysqld_Ready(int msWait);

#endif
