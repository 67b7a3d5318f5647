// Starting and restarting the server. Concurrent callers coordinate through
// the pid file and the record of the server spawned; only a start takes
// locks: the data folder's, while it makes sure of the database and starts
// the server on it, and briefly one around its spawn (mysqld_start_process.cpp). Each
// wait ends at one deadline, msWait after the call, on the monotonic clock; a
// restart is a stop (mysqld_signal.cpp) and a start, each with its own msWait.
#include "file_lock.h"
#include "mariadb_lib.h"
#include "mysqld_data_swap.h"
#include "mysqld_lifecycle.h"
#include "mysqld_reinit.h"
#include "mysqld_result_codes.h"
#include "mysqld_spawned.h"
#include "mysqld_start_cause.h"
#include "mysqld_start_process.h"

int Start_Mysqld(int msWait) {
    // The data folder is judged, and a swap's leftovers completed, only while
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
    if (Get_Starting_Mysqld(&iPending) == 1) return MARIADB_START_PENDING;
    // The server reads the option files: a change cut off half way is
    // undone before it does.
    Undo_Orphaned_Mysqld_Settings_Change();
    if (Ensure_Mysqld_Database_Locked() != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
    return Start_Mysqld_Process(msWait);
}

int Restart_Mysqld(int msWait) { return Restart_Mysqld_By(msWait, MARIADB_STOP_BY_PACKAGE); }

int Restart_Mysqld_By(int msWait, const char* pszBy) {
    int iRet = Stop_Mysqld_By(msWait, pszBy);
    if (iRet < 0) return iRet;
    return Start_Mysqld(msWait);
}
