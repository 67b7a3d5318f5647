// Whether the server takes clients, judged by a login of the package's probe
// account (or a greeting) at one of its own listening sockets; whether it is
// past its start-up. Every judgement of the running server's readiness is
// made here: the library's waits and signals call it, and so do the
// programs, to tell the running server's state (the console's status and a
// start still under way). Nothing here changes the server or its files.
#ifndef MARIADB_MYSQLD_READY_H
#define MARIADB_MYSQLD_READY_H

#include <sys/types.h>

#include "deadline.h"
#include "mariadb_lib.h"
#include "mysqld_sockets.h"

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

// How the console judges a running server at every status call, within a
// second however it hangs, and without a trace in its log where it can: 1
// when it takes clients, else 0; *pbResponding 0 when it does not respond.
// A server still starting up is told apart from one that no longer responds
// by its first minute (MARIADB_STARTUP_SECONDS after its start; iUptime in
// seconds, -1 unknown). The judgement:
// - a process the kernel holds stopped (frozen) does not respond, at once;
// - while the package's probe account can log in (its login leaves no line
//   in the server's log), and otherwise during its first minute, while a
//   client waits to be accepted, or when its descriptors cannot be read,
//   it is asked with a short probe at the sockets tSockets names;
// - otherwise it takes clients while it listens and none waits.
// Past its first minute a server that is not ready does not respond. Without
// the probe account the probe is not made at every call, because the server
// logs a warning for every client that leaves without logging in.
int Judge_Mysqld_Ready(pid_t pid, const T_SERVER_SOCKETS& tSockets, long long iUptime, int* pbResponding);

enum { MARIADB_STARTUP_SECONDS = 60 };

// Probes until the server is ready: 0; -110 at the deadline (one probe
// when it has passed already); -3 when the process has gone (a child that
// has ended and is not yet reaped included). msStep: the sleep between two
// probes, short by default (a start is up within some 100 ms).
int Wait_For_Mysqld_Ready(pid_t pid, const T_DEADLINE& tDeadline, int msStep = MARIADB_START_POLL_MS);

// The same for the server that the pid file names, if any, within msWait:
// what a caller does after starting the server and before using it.
int Wait_For_Running_Mysqld_Ready(int msWait);

#endif
