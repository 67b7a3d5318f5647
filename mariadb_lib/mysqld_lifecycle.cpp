// Starting, stopping, reloading and restarting the server. None of these
// takes a lock: concurrent callers coordinate through the pid file alone.
// Each wait ends at one deadline, msWait after the call, on the monotonic
// clock; a restart is a stop and a start, each with its own msWait.
#include <signal.h>

#include "app_pkg.h"
#include "deadline.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mariadb_upgrade_state.h"
#include "mysqld_lifecycle.h"
#include "mysqld_process.h"
#include "mysqld_ready.h"
#include "mysqld_reinit.h"
#include "mysqld_error_log.h"
#include "mysqld_error_log_rotation.h"
#include "mysqld_start_cause.h"
#include "result_codes.h"

// How long a call with no wait (msWait 0 or less) may look whether the
// server is ready, which it must be before it is signalled: a ready server
// on a loaded machine can take some hundred milliseconds to greet.
enum { nOneCheckMs = 1000 };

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
// and the result is -110. The readiness wait and the wait for the end share
// the one deadline.
static int Send_Signal_To_Terminate_Mysqld(int iSig, int msWait) {
    T_DEADLINE tDeadline = Deadline_After(msWait > 0 ? msWait : nOneCheckMs);
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) return MARIADB_NOT_RUNNING;
    int iReady = Wait_For_Mysqld_Ready(iProc, tDeadline);
    if (iReady == RC_NO_PROCESS) return MARIADB_NOT_RUNNING;
    if (iReady != 0) return RC_TIMEOUT;
    if (kill(iProc, iSig) != 0) return MARIADB_ERR_SIGNAL;
    if (msWait <= 0) return RC_TIMEOUT;
    if (iSig == SIGHUP) return Get_Mysqld_Pid(&iProc) == 0 ? 0 : RC_TIMEOUT;
    return Wait_For_Mysqld_Gone(iProc, tDeadline);
}

int Stop_Mysqld(int msWait) { return Send_Signal_To_Terminate_Mysqld(SIGTERM, msWait); }

int Reload_Mysqld(int msWait) { return Send_Signal_To_Terminate_Mysqld(SIGHUP, msWait); }

int Start_Mysqld(int msWait) {
    // The server reads the option files: a change cut off half way is
    // undone before it does.
    Settle_Mysqld_Settings_If_Orphaned();
    if (Settle_Mysqld_Data_Dir() != 0) return MARIADB_ERR_SIGNAL;
    return Start_Mysqld_Process(msWait);
}

int Start_Mysqld_Process(int msWait) {
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0) return MARIADB_ALREADY_RUNNING;
    T_DEADLINE tDeadline = Deadline_After(msWait);
    // A stopped server writes nothing: its log is put aside by a rename.
    Rotate_Mysqld_Error_Log(MARIADB_ERROR_LOG_ROTATE_BYTES);
    // The failure's cause is told from what the server writes after this
    // mark, never from an earlier start's lines.
    long long iMark = Get_Mysqld_Error_Log_Size();
    // A start that does not end (a timeout) leaves no cause: the server may
    // still come up. An earlier start's record goes with this start.
    Clear_Mysqld_Start_Failure();
    pid_t pidChild = Spawn_Mysqld(nullptr);
    if (pidChild < 0) return RC_TIMEOUT;
    if (msWait <= 0) return RC_TIMEOUT;
    int iRet = Wait_For_Spawned_Mysqld(pidChild, 0, tDeadline, &iProc);
    if (iRet == MARIADB_ERR_EARLY_EXIT) Record_Mysqld_Start_Failure(iMark);
    if (iRet != 0) return iRet;
    if (Is_Mariadb_Database_Upgraded() == 0) Revive_Mysql_Reference_Apps();
    return 0;
}

int Restart_Mysqld(int msWait) {
    int iRet = Stop_Mysqld(msWait);
    if (iRet < 0) return iRet;
    return Start_Mysqld(msWait);
}
