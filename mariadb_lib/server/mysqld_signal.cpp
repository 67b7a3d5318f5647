// Signalling the running server: a stop, a forced stop, a reload. A server
// still starting is signalled only once it is up (a stop asked meanwhile is
// left to a detached waiter); each wait ends at one deadline, msWait after
// the call, on the monotonic clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "deadline.h"
#include "mariadb_lib.h"
#include "mysqld_own_stop.h"
#include "mysqld_process.h"
#include "mysqld_ready.h"
#include "mysqld_result_codes.h"
#include "mysqld_spawned.h"
#include "sys_calls.h"

// How long a call with no wait (msWait 0 or less) may look whether the
// server is ready, which it must be before it is signalled: a ready server
// on a loaded machine can take some hundred milliseconds to greet.
enum { nOneCheckMs = 1000 };
// How long the detached waiter of a stop during a start waits for the
// server to come up (a long crash recovery included) before it gives up.
enum { nPendingStopWaitMs = 30 * 60 * 1000 };

// In a detached child (its own session, /dev/null for its standard files,
// no other descriptor of the caller's: no lock and no reply pipe stays held
// by it): waits until the server spawned as pid is up and stops it, unless a
// start was asked meanwhile. The caller does not wait for it.
static void Stop_Pending_Mysqld_Later(pid_t pid, const char* pszBy) {
    Record_Later_Stop(pid);
    fflush(nullptr);
    pid_t pidChild = Sys_Fork();
    if (pidChild != 0) {
        // The middle child ends at once, so the waiter is nobody's child.
        if (pidChild > 0) waitpid(pidChild, nullptr, 0);
        return;
    }
    if (Sys_Fork() != 0) _exit(0);
    setsid();
    int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
        if (fdNull >= 0) dup2(fdNull, fd);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != fdNull) close(fd);
    pid_t iProc = -1;
    if (Wait_For_Spawned_Mysqld(pid, 1, Deadline_After(nPendingStopWaitMs), &iProc) == 0 &&
        Carry_Out_Later_Stop(pid, iProc, pszBy))
        Wait_For_Mysqld_Gone(iProc, Deadline_After(MARIADB_WAIT_MS));
    _exit(0);
}

// Stops the server spawned as pid that has not come up yet (see
// Stop_Mysqld). Before the server program proper has begun (a wrapper
// still at work), the process ends on the signal at once; after, the
// signal waits until the server is up and ready. Every signal is recorded
// as pszBy's stop before it is sent.
static int Stop_Pending_Mysqld(pid_t pid, const T_DEADLINE& tDeadline, int msWait, const char* pszBy) {
    if (!Has_Mysqld_Begun(pid)) {
        Record_Mysqld_Own_Stop(pid, pszBy);
        if (kill(pid, SIGTERM) != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
        if (msWait <= 0) return RC_TIMEOUT;
        return Wait_For_Mysqld_Gone(pid, tDeadline);
    }
    pid_t iProc = -1;
    int iRet = msWait > 0 ? Wait_For_Spawned_Mysqld(pid, 1, tDeadline, &iProc) : RC_TIMEOUT;
    if (iRet == MARIADB_ERR_EARLY_EXIT) return 0;
    if (iRet != 0) {
        Stop_Pending_Mysqld_Later(pid, pszBy);
        return RC_TIMEOUT;
    }
    Record_Mysqld_Own_Stop(iProc, pszBy);
    if (kill(iProc, SIGTERM) != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
    return Wait_For_Mysqld_Gone(iProc, tDeadline);
}

// Signals the running server and, for SIGTERM, waits until it has gone.
// 301 when it does not run (nothing sent); -161 when the signal could not be
// delivered; -110 when msWait is 0 or less (the signal has been sent) or the
// server still runs at the deadline. A SIGHUP makes the server flush
// privileges, logs and tables and go on running, so a reload succeeds (0) as
// soon as the signal is delivered and the server still runs.
//
// A server that is still starting up is signalled only once it is ready: a
// signal that reaches it earlier can hang it for good. One that does not get
// ready by the deadline (frozen, swamped, still starting) is not signalled,
// and the result is -110. A stop of a server past its start-up (its error log
// said it was ready since the process started) signals it at once, whether
// it answers or not: a frozen or swamped one then ends as soon as it runs
// again. A reload still waits for an answer: nothing is lost by holding it.
// The readiness wait and the wait for the end share the one deadline. A
// stop is recorded as pszBy's before its signal is sent.
static int Send_Signal_To_Terminate_Mysqld(int iSig, int msWait, const char* pszBy) {
    T_DEADLINE tDeadline = Deadline_After(msWait > 0 ? msWait : nOneCheckMs);
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) {
        pid_t iPending = -1;
        if (iSig == SIGTERM && Get_Starting_Mysqld(&iPending) == 1) return Stop_Pending_Mysqld(iPending, tDeadline, msWait, pszBy);
        return MARIADB_NOT_RUNNING;
    }
    if (iSig != SIGTERM || !Has_Mysqld_Started_Up(iProc)) {
        int iReady = Wait_For_Mysqld_Ready(iProc, tDeadline);
        if (iReady == RC_NO_PROCESS) return MARIADB_NOT_RUNNING;
        if (iReady != 0) return RC_TIMEOUT;
    }
    if (iSig == SIGTERM) Record_Mysqld_Own_Stop(iProc, pszBy);
    if (kill(iProc, iSig) != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
    if (msWait <= 0) return RC_TIMEOUT;
    if (iSig == SIGHUP) return Get_Mysqld_Pid(&iProc) == 0 ? 0 : RC_TIMEOUT;
    return Wait_For_Mysqld_Gone(iProc, tDeadline);
}

int Stop_Mysqld(int msWait) { return Stop_Mysqld_By(msWait, MARIADB_STOP_BY_PACKAGE); }

int Stop_Mysqld_By(int msWait, const char* pszBy) { return Send_Signal_To_Terminate_Mysqld(SIGTERM, msWait, pszBy); }

int Force_Stop_Mysqld(int msWait) { return Force_Stop_Mysqld_By(msWait, MARIADB_STOP_BY_PACKAGE); }

int Force_Stop_Mysqld_By(int msWait, const char* pszBy) {
    T_DEADLINE tDeadline = Deadline_After(msWait);
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0 && Get_Starting_Mysqld(&iProc) != 1) return MARIADB_NOT_RUNNING;
    Record_Mysqld_Own_Stop(iProc, pszBy);
    if (kill(iProc, SIGKILL) != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
    return Wait_For_Mysqld_Gone(iProc, tDeadline);
}

int Reload_Mysqld(int msWait) { return Send_Signal_To_Terminate_Mysqld(SIGHUP, msWait, nullptr); }
