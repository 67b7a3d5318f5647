// Starting, stopping, reloading and restarting the server. None of these
// takes a lock: concurrent callers coordinate through the pid file alone.
#include <signal.h>

#include "app_pkg.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_process.h"

// Signals the running server and, for SIGTERM, waits until it has gone.
// 301 when it does not run (nothing sent); -161 when the signal could not be
// delivered; -110 when msWait is 0 or less (the signal has been sent) or the
// server still runs after msWait. A SIGHUP makes the server flush privileges,
// logs and tables and go on running, so a reload succeeds (0) as soon as the
// signal is delivered and the server still runs.
//
// A server that is still starting up is signalled only once it is ready
// (within msWait; one check when msWait is 0 or less): a signal that reaches
// it earlier can hang it for good. One that does not get ready in time is not
// signalled, and the result is -110.
static int Send_Signal_To_Terminate_Mysqld(int iSig, int msWait) {
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) return MARIADB_NOT_RUNNING;
    int iReady = Wait_For_Mysqld_Ready(iProc, msWait);
    if (iReady == -3) return MARIADB_NOT_RUNNING;
    if (iReady != 0) return -110;
    if (kill(iProc, iSig) != 0) return MARIADB_ERR_SIGNAL;
    if (msWait <= 0) return -110;
    if (iSig == SIGHUP) return Get_Mysqld_Pid(&iProc) == 0 ? 0 : -110;
    return Wait_For_Mysqld(0, msWait);
}

int Stop_Mysqld(int msWait) { return Send_Signal_To_Terminate_Mysqld(SIGTERM, msWait); }

int Reload_Mysqld(int msWait) { return Send_Signal_To_Terminate_Mysqld(SIGHUP, msWait); }

// Makes sure the data folder holds a database: a missing folder is created
// (0700) and a new database installed, which also starts the server. 0 when
// the folder was there or is ready now; -161 otherwise.
static int Settle_Mysqld_Data_Dir() {
    int iRet = Settle_Folder(MARIADB_DATA_DIR, MARIADB_DATA_DIR_MODE);
    if (iRet == 17) return 0;
    if (iRet != 0) return MARIADB_ERR_SIGNAL;
    return Reinitialize_Mysqld_DB(MARIADB_WAIT_MS) == 0 ? 0 : MARIADB_ERR_SIGNAL;
}

// 0 started; 300 already running; -110 not running after msWait (also when
// msWait is 0 or less, or no process could be created); -161 the data folder
// could not be settled. After a successful start with no upgrade pending, the
// apps that wait for the server are enabled again.
int Start_Mysqld(int msWait) {
    if (Settle_Mysqld_Data_Dir() != 0) return MARIADB_ERR_SIGNAL;
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0) return MARIADB_ALREADY_RUNNING;
    if (Spawn_Mysqld(nullptr) < 0) return -110;
    if (msWait <= 0) return -110;
    if (Wait_For_Mysqld(1, msWait) != 0) return -110;
    if (Is_Mariadb_Database_Upgraded() == 0) Revive_Mysql_Reference_Apps();
    return 0;
}

// A stop (a server that was not running is fine) followed by a start, each
// with msWait; a failed stop is returned unchanged.
int Restart_Mysqld(int msWait) {
    int iRet = Stop_Mysqld(msWait);
    if (iRet < 0) return iRet;
    return Start_Mysqld(msWait);
}
