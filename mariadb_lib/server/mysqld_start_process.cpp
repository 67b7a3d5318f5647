// Starting the server process itself: the one spawn of a start, with the
// error log rotated before it and the cause recorded when it fails.
#include "mysqld_start_process.h"

#include <climits>

#include "deadline.h"
#include "file_lock.h"
#include "mariadb_lib.h"
#include "mariadb_upgrade_state.h"
#include "mysqld_error_log.h"
#include "mysqld_error_log_rotation.h"
#include "mysqld_process.h"
#include "mysqld_result_codes.h"
#include "mysqld_spawned.h"
#include "mysqld_start_cause.h"

int Start_Mysqld_Process(int msWait) {
    T_DEADLINE tDeadline = Deadline_After(msWait);
    // From the look at what runs until the record names the child, no other
    // start may spawn one.
    O_FILE_LOCK oSpawn(MARIADB_SPAWNED_FILE, MARIADB_LOCK_WAIT_MS);
    if (oSpawn.Result() != 0) return RC_TIMEOUT;
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0 || Get_Starting_Mysqld(&iProc) == 1)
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
