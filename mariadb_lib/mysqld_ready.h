// Internal to the library: whether the server takes clients, judged by a
// greeting at one of its own listening sockets.
#ifndef MARIADB_MYSQLD_READY_H
#define MARIADB_MYSQLD_READY_H

#include <sys/types.h>

#include "deadline.h"

// 1 when the server with that pid has finished starting up: it greets a
// client at one of its listening sockets within a short probe; else 0. A
// server signalled before that can hang for good, so nothing signals a
// server that is not ready unless it is past its start-up.
int Is_Mysqld_Ready(pid_t pid);

// 1 when the server with that pid is past its start-up: its error log
// (with the newest rotated one) says "ready for connections" at or after the
// second the process started; else 0 (still starting, or no such process).
// Such a server takes a termination signal safely even when it does not
// answer (frozen, swamped), while one still starting can hang on it.
int Has_Mysqld_Started_Up(pid_t pid);

// Probes until the server is ready: 0; -110 at the deadline (one probe
// when it has passed already); -3 when the process has gone.
int Wait_For_Mysqld_Ready(pid_t pid, const T_DEADLINE& tDeadline);

// The same for the server that the pid file names, if any, within msWait:
// what a caller does after starting the server and before using it.
int Wait_For_Running_Mysqld_Ready(int msWait);

#endif
