// Starting, stopping, reloading and restarting the server. Concurrent
// callers coordinate through the pid file and the record of the server
// spawned; only a start takes locks: the data folder's, while it settles
// the folder and starts the server on it, and briefly one around its spawn.
// Each wait ends at one deadline, msWait after the call, on the monotonic
// clock; a restart is a stop and a start, each with its own msWait.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "app_pkg.h"
#include "deadline.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mariadb_upgrade_state.h"
#include "mysqld_data_swap.h"
#include "mysqld_lifecycle.h"
#include "mysqld_process.h"
#include "mysqld_ready.h"
#include "mysqld_reinit.h"
#include "mysqld_error_log.h"
#include "mysqld_error_log_rotation.h"
#include "mysqld_spawned.h"
#include "mysqld_start_cause.h"
#include "sys_calls.h"
#include "result_codes.h"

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
static void Stop_Pending_Mysqld_Later(pid_t pid) {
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
        Carry_Out_Later_Stop(pid, iProc))
        Wait_For_Mysqld_Gone(iProc, Deadline_After(MARIADB_WAIT_MS));
    _exit(0);
}

// Stops the server spawned as pid that has not come up yet (see
// Stop_Mysqld). Before the server program proper has begun (a wrapper
// still at work), the process ends on the signal at once; after, the
// signal waits until the server is up and ready.
static int Stop_Pending_Mysqld(pid_t pid, const T_DEADLINE& tDeadline, int msWait) {
    if (!Has_Mysqld_Begun(pid)) {
        if (kill(pid, SIGTERM) != 0) return MARIADB_ERR_SIGNAL;
        if (msWait <= 0) return RC_TIMEOUT;
        return Wait_For_Mysqld_Gone(pid, tDeadline);
    }
    pid_t iProc = -1;
    int iRet = msWait > 0 ? Wait_For_Spawned_Mysqld(pid, 1, tDeadline, &iProc) : RC_TIMEOUT;
    if (iRet == MARIADB_ERR_EARLY_EXIT) return 0;
    if (iRet != 0) {
        Stop_Pending_Mysqld_Later(pid);
        return RC_TIMEOUT;
    }
    if (kill(iProc, SIGTERM) != 0) return MARIADB_ERR_SIGNAL;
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
// The readiness wait and the wait for the end share the one deadline.
static int Send_Signal_To_Terminate_Mysqld(int iSig, int msWait) {
    T_DEADLINE tDeadline = Deadline_After(msWait > 0 ? msWait : nOneCheckMs);
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) {
        pid_t iPending = -1;
        if (iSig == SIGTERM && Get_Pending_Mysqld(&iPending) == 1) return Stop_Pending_Mysqld(iPending, tDeadline, msWait);
        return MARIADB_NOT_RUNNING;
    }
    if (iSig != SIGTERM || !Has_Mysqld_Started_Up(iProc)) {
        int iReady = Wait_For_Mysqld_Ready(iProc, tDeadline);
        if (iReady == RC_NO_PROCESS) return MARIADB_NOT_RUNNING;
        if (iReady != 0) return RC_TIMEOUT;
    }
    if (kill(iProc, iSig) != 0) return MARIADB_ERR_SIGNAL;
    if (msWait <= 0) return RC_TIMEOUT;
    if (iSig == SIGHUP) return Get_Mysqld_Pid(&iProc) == 0 ? 0 : RC_TIMEOUT;
    return Wait_For_Mysqld_Gone(iProc, tDeadline);
}

int Stop_Mysqld(int msWait) { return Send_Signal_To_Terminate_Mysqld(SIGTERM, msWait); }

int Force_Stop_Mysqld(int msWait) {
    T_DEADLINE tDeadline = Deadline_After(msWait);
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0 && Get_Pending_Mysqld(&iProc) != 1) return MARIADB_NOT_RUNNING;
    if (kill(iProc, SIGKILL) != 0) return MARIADB_ERR_SIGNAL;
    return Wait_For_Mysqld_Gone(iProc, tDeadline);
}

int Reload_Mysqld(int msWait) { return Send_Signal_To_Terminate_Mysqld(SIGHUP, msWait); }

int Get_Starting_Mysqld(pid_t* piPid) { return Get_Pending_Mysqld(piPid); }

int Start_Mysqld(int msWait) {
    // The data folder is judged, and a swap's leftovers settled, only while
    // no other operation is at work on it.
    O_FILE_LOCK oData;
    if (Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) != 0) return RC_BUSY;
    return Start_Mysqld_Holding_Data(msWait);
}

int Start_Mysqld_Holding_Data(int msWait) {
    // The user's last word wins: a stop asked of a starting server, still
    // waiting for it to come up, is called off.
    Cancel_Later_Stop();
    // An earlier start's failure is no longer the current one, also when
    // this start fails before it spawns anything: its cause is never told
    // for this one.
    Clear_Mysqld_Start_Failure();
    pid_t iPending = -1;
    if (Get_Pending_Mysqld(&iPending) == 1) return MARIADB_START_PENDING;
    // The server reads the option files: a change cut off half way is
    // undone before it does.
    Settle_Mysqld_Settings_If_Orphaned();
    if (Settle_Mysqld_Data_Dir_Locked() != 0) return MARIADB_ERR_SIGNAL;
    return Start_Mysqld_Process(msWait);
}

int Start_Mysqld_Process(int msWait) {
    T_DEADLINE tDeadline = Deadline_After(msWait);
    // From the look at what runs until the record names the child, no other
    // start may spawn one.
    O_FILE_LOCK oSpawn(MARIADB_SPAWNED_FILE, MARIADB_LOCK_WAIT_MS);
    if (oSpawn.Result() != 0) return RC_TIMEOUT;
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0 || Get_Pending_Mysqld(&iProc) == 1)
        return Get_Mysqld_Pid(&iProc) == 0 ? MARIADB_ALREADY_RUNNING : MARIADB_START_PENDING;
    // A stopped server writes nothing: its log is put aside by a rename.
    Rotate_Mysqld_Error_Log(MARIADB_ERROR_LOG_ROTATE_BYTES);
    // The failure's cause is told from what the server writes after this
    // mark, never from an earlier start's lines.
    long long iMark = Get_Mysqld_Error_Log_Size();
    // A start that does not end (a timeout) leaves no cause: the server may
    // still come up. An earlier start's record goes with this start.
    Clear_Mysqld_Start_Failure();
    pid_t pidChild = Spawn_Mysqld(nullptr);
    oSpawn.Release();
    if (pidChild < 0) return RC_TIMEOUT;
    if (msWait <= 0) return RC_TIMEOUT;
    int iRet = Wait_For_Spawned_Mysqld(pidChild, 0, tDeadline, &iProc);
    if (iRet == MARIADB_ERR_EARLY_EXIT) Record_Mysqld_Start_Failure(iMark);
    if (iRet != 0) return iRet;
    if (Is_Mariadb_Database_Upgraded() == 0) Revive_Mysql_Reference_Apps();
    return 0;
}

int Long_Start_Wait(int msWait) { return msWait > INT_MAX / 6 ? INT_MAX : msWait * 6; }

int Restart_Mysqld(int msWait) {
    int iRet = Stop_Mysqld(msWait);
    if (iRet < 0) return iRet;
    return Start_Mysqld(msWait);
}
