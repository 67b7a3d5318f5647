// Resetting the database root password by restarting the server once with
// the package's password reset init file.
#include "conf_file.h"
#include "deadline.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_process.h"
#include "result_codes.h"

static const char szInitFileArg[] = "--init-file=" MARIADB_RESET_PW_SQL;

// The steps after the lock is taken. The reset is done only when the server
// that comes up is the one started with the init file: when that one ends
// before it takes clients (it could not be executed, or it failed), a plain
// start brings the enabled server back, and the result still says that the
// password was not reset.
static int Reset_Locked(int msWait) {
    // A settings change cut off half way is undone first: undone later, it
    // would take the enable flag written here with it.
    Settle_Mysqld_Settings_If_Orphaned();
    Set_Pair_Format(0);
    int iRet = Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_ENABLED, 1);
    if (iRet != 0) return iRet;
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0 && (iRet = Stop_Mysqld(msWait)) != 0) return iRet;

    T_DEADLINE tDeadline = Deadline_After(msWait);
    pid_t pidChild = Spawn_Mysqld(szInitFileArg);
    if (pidChild < 0) {
        Start_Mysqld(msWait);
        return -11;
    }
    if (msWait <= 0) return RC_TIMEOUT;
    iRet = Wait_For_Spawned_Mysqld(pidChild, 1, tDeadline, &iProc);
    if (iRet == MARIADB_ERR_EARLY_EXIT) Start_Mysqld(msWait);
    return iRet;
}

int Reset_Mysqld_Password(int msWait) {
    int iRet = Settle_Folder(MARIADB_DATA_DIR, MARIADB_DATA_DIR_MODE);
    if (iRet == 0) return 0;
    if (iRet != 17) return MARIADB_ERR_SIGNAL;
    int fdLock = -1;
    if (Get_File_Lock(MARIADB_REINIT_LOCK, MARIADB_LOCK_WAIT_MS, fdLock) != 0) return RC_BUSY;
    iRet = Reset_Locked(msWait);
    Release_File_Lock(fdLock);
    return iRet;
}
