// Resetting the database root password by restarting the server once with
// a private init file that gives root the chosen or the initial password.
#include <cstring>
#include <string>

#include "client_option_file.h"
#include "deadline.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_data_swap.h"
#include "mysqld_initial_password.h"
#include "mysqld_lifecycle.h"
#include "mysqld_process.h"
#include "mysqld_result_codes.h"
#include "mysqld_spawned.h"
#include "mysqld_start_process.h"
#include "secret.h"

// Writes the private init file that gives root the password: 0 and the file, or a
// negative errno with nothing left behind. The session's binary character
// set and empty SQL mode make the quoted literal reach PASSWORD() byte for
// byte.
static int Write_Reset_Init_File(const char* pszNewPwd, T_PRIVATE_FILE* ptFile) {
    std::string strSql = "SET NAMES binary;\nSET sql_mode = '';\n"
                         "ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR mysql_native_password "
                         "USING PASSWORD(" + Quote_Sql_Value(pszNewPwd) + ");\nFLUSH PRIVILEGES;\n";
    int iRet = Write_Private_File("reset.sql", strSql, ptFile);
    Wipe_Secret(&strSql[0], strSql.size());
    return iRet;
}

// The steps after the lock is taken. The reset is done only when the server
// that comes up is the one started with the init file: when that one ends
// before it takes clients (it could not be executed, or it failed), a plain
// start brings the enabled server back, and the result still says that the
// password was not reset. pszInitArg: "--init-file=" and the file.
static int Reset_Locked(int msWait, const char* pszInitArg) {
    // A change of its own, which first undoes one cut off half way: undone
    // later, that one would take the enable flag written here with it.
    int iRet = Set_Mysqld_Enable_Flag(1);
    if (iRet != 0) return iRet;
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0 && (iRet = Stop_Mysqld_By(msWait, MARIADB_STOP_BY_RESET_PASSWORD)) != 0) return iRet;

    // The init file goes when this returns: a server that read it too late
    // would not reset the password, so it gets the long wait.
    T_DEADLINE tDeadline = Deadline_After(Long_Start_Wait(msWait));
    pid_t pidChild = Spawn_Mysqld(pszInitArg);
    if (pidChild < 0) {
        Start_Mysqld_Holding_Data(msWait);
        return -EAGAIN;
    }
    if (msWait <= 0) return RC_TIMEOUT;
    iRet = Wait_For_Spawned_Mysqld(pidChild, 1, tDeadline, &iProc);
    if (iRet == MARIADB_ERR_EARLY_EXIT) Start_Mysqld_Holding_Data(msWait);
    return iRet;
}

// The reset to pszNewPwd, which is not empty. bLeaveUnwaited: with no wait
// (msWait <= 0) the init file stays for the server to read after this
// returns, and goes with the next run as a killed run's does; for the
// initial password only, which its setting holds on the disk as privately.
static int Reset_To(int msWait, const char* pszNewPwd, int bLeaveUnwaited) {
    if (strlen(pszNewPwd) > MARIADB_NEW_PASSWORD_MAX) return RC_INVALID;
    O_FILE_LOCK oReinit(MARIADB_REINIT_LOCK_PATH, MARIADB_LOCK_WAIT_MS), oData;
    if (oReinit.Result() != 0) return RC_BUSY;
    if (Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) != 0) return RC_BUSY;
    Complete_Killed_Mysqld_Data_Work_Locked();
    int iRet = Settle_Folder(MARIADB_DATA_DIR, MARIADB_DATA_DIR_MODE);
    // A server started on a folder without a whole database would make
    // what is missing anew (an empty system tablespace, say) over the rest.
    if (iRet != FOLDER_EXISTED || !Is_Mysqld_Database_Installed()) return iRet == 0 ? 0 : MARIADB_ERR_SIGNAL_OR_DATA;
    T_PRIVATE_FILE tInit;
    iRet = Write_Reset_Init_File(pszNewPwd, &tInit);
    if (iRet != 0) return iRet;
    // A server that has come up has run its init file: the file goes at
    // once, on every path (a file of a killed run goes with the next run).
    iRet = Reset_Locked(msWait, (std::string("--init-file=") + tInit.szFile).c_str());
    if (!(bLeaveUnwaited && msWait <= 0)) Remove_Private_File(&tInit);
    return iRet;
}

int Reset_Mysqld_Password(int msWait) { return Reset_Mysqld_Password_To(msWait, nullptr); }

int Reset_Mysqld_Password_To(int msWait, const char* pszNewPwd) {
    if (pszNewPwd && pszNewPwd[0]) return Reset_To(msWait, pszNewPwd, 0);
    // The initial password is the setting's, read before anything is
    // touched: a bad setting leaves the server as it is.
    std::string strInitial;
    int iRet = Get_Mysqld_Initial_Password(strInitial);
    if (iRet == 0) iRet = Reset_To(msWait, strInitial.c_str(), 1);
    Wipe_Secret(&strInitial[0], strInitial.size());
    return iRet;
}
