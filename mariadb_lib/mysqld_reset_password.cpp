// Resetting the database root password by restarting the server once with
// the package's password reset init file.
#include <unistd.h>

#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_process.h"

static const char szInitFileArg[] = "--init-file=" MARIADB_RESET_PW_SQL;

// The steps after the lock is taken.
static int Reset_Locked(int msWait) {
    Set_Pair_Format(0);
    int iRet = Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_ENABLED, 1);
    if (iRet != 0) return iRet;
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0 && (iRet = Stop_Mysqld(msWait)) != 0) return iRet;

    if (Spawn_Mysqld(szInitFileArg) < 0) {
        // No server could be started with the init file, so the password is
        // not reset: bring the enabled server back as it was and say so.
        Start_Mysqld(msWait);
        return -11;
    }
    // Give the child's server time to write its pid file; if it has not come
    // up by then (it could not be executed, or it ended), a plain start is
    // the fallback, and it starts nothing when the child's server runs.
    sleep(1);
    Start_Mysqld(msWait);
    if (msWait <= 0) return -110;
    return Wait_For_Mysqld(1, msWait);
}

// 0 when a server runs after the restart with the init file (also when the
// data folder was missing: it is created 0700 and nothing else is done);
// -37 lock not obtained; -110 a wait ran out; -161 the data folder is
// neither new nor present; -11 no server process could be created (the
// server is started again without the init file); otherwise the failing
// write of the enable flag or the failing stop.
int Reset_Mysqld_Password(int msWait) {
    int iRet = Settle_Folder(MARIADB_DATA_DIR, MARIADB_DATA_DIR_MODE);
    if (iRet == 0) return 0;
    if (iRet != 17) return MARIADB_ERR_SIGNAL;
    int fdLock = -1;
    if (Get_File_Lock(MARIADB_REINIT_LOCK, MARIADB_LOCK_WAIT_MS, fdLock) != 0) return -37;
    iRet = Reset_Locked(msWait);
    Release_File_Lock(fdLock);
    return iRet;
}
