// Internal to the library: the server process's name and the waits for it
// (the server that the pid file names: Get_Mysqld_Pid, public in
// mariadb_lib.h). Every wait ends at its one deadline on the monotonic
// clock, whatever its probes cost.
#ifndef MARIADB_MYSQLD_PROCESS_H
#define MARIADB_MYSQLD_PROCESS_H

#include <sys/types.h>

#include "deadline.h"
#include "mariadb_lib.h"

// The server's process name, which the sandbox's wrapper keeps by its exec;
// the pid file's process must bear it (Get_Mysqld_Pid, public in
// mariadb_lib.h).
#define MARIADB_DAEMON_NAME "mariadbd"

// Waits until the server process has ended (the server removes its pid file
// a moment before that, while it still holds its files and port): 0, or
// -110 at the deadline. The first check is made at once; between checks it
// wakes when the process ends, and sleeps at most one poll step.
int Wait_For_Mysqld_Gone(pid_t iProc, const T_DEADLINE& tDeadline);

// A descriptor that becomes readable when the process ends (close-on-exec,
// as every pidfd is), or -1 where the kernel has none: the waits then sleep
// their poll step instead.
int Open_Process_Handle(pid_t pid);
// One step of a wait: up to msStep, or until the process behind *pfdProc
// ends. 1 when it has ended: its handle is then closed and set to -1, and
// later steps sleep. Else 0.
int Wait_Step(int* pfdProc, int msStep);
// Closes a handle of Open_Process_Handle (-1: none).
void Close_Handle(int fd);

#endif
