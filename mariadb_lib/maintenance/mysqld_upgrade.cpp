// Upgrading the data folder to the installed server with mysql_upgrade, with
// a roll-back to the data backup folder and one retry.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client_option_file.h"
#include "command_line.h"
#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mariadb_lib.h"
#include "mariadb_upgrade_state.h"
#include "mysqld_data_swap.h"
#include "mysqld_process.h"
#include "mysqld_ready.h"
#include "mysqld_result_codes.h"
#include "process.h"

static const char szUpgradeName[] = "mysql_upgrade";

enum { nMaxUpgradePids = 64 };

// 1 when the process runs the program at the path (its executable, links
// resolved, is the same file).
static int Runs_Program(pid_t pid, const char* pszRealPath) {
    char szLink[32], szExe[PATH_MAX];
    snprintf(szLink, sizeof szLink, "/proc/%d/exe", static_cast<int>(pid));
    ssize_t cb = readlink(szLink, szExe, sizeof szExe - 1);
    if (cb <= 0) return 0;
    szExe[cb] = '\0';
    return strcmp(szExe, pszRealPath) == 0;
}

// Processes of this package's upgrade: ones that run the package's own
// program (as their executable, or as the script an interpreter runs), or
// whose command line names the package's option file (as the package's
// wrapper of a shared program gives it); and for which the package's folder
// is ours (a process in another mount namespace may see another package
// under the same names).
int Count_Mysqld_Upgrade_Processes() {
    int ryAll[nMaxUpgradePids], ryByPath[nMaxUpgradePids], ryByConf[nMaxUpgradePids];
    int nAll = Search_Process(szUpgradeName, nullptr, nullptr, nMaxUpgradePids, ryAll);
    if (nAll <= 0) return 0;
    int nByPath = Search_Process(szUpgradeName, MARIADB_UPGRADE_PATH, nullptr, nMaxUpgradePids, ryByPath);
    int nByConf = Search_Process(szUpgradeName, MARIADB_SERVER_DEFAULTS, nullptr, nMaxUpgradePids, ryByConf);
    char szRealPath[PATH_MAX];
    const char* pszRealPath = realpath(MARIADB_UPGRADE_PATH, szRealPath);
    int nOwn = 0;
    for (int i = 0; i < nAll && i < nMaxUpgradePids; ++i) {
        int bOwn = pszRealPath && Runs_Program(ryAll[i], pszRealPath);
        for (int j = 0; j < nByPath && j < nMaxUpgradePids; ++j) bOwn |= ryByPath[j] == ryAll[i];
        for (int j = 0; j < nByConf && j < nMaxUpgradePids; ++j) bOwn |= ryByConf[j] == ryAll[i];
        // A process that has ended since it was listed is none either.
        int iSame = bOwn ? Process_Sees_Same_File(ryAll[i], MARIADB_PKG_DIR) : 0;
        if (iSame == 0 || iSame == RC_NO_PROCESS) bOwn = 0;
        nOwn += bOwn;
    }
    return nOwn;
}

// Runs mysql_upgrade -f with the password in a private option file (never on
// its command line, where any local user could read it) and its output
// discarded, and waits for it: its exit status (128 + n when killed by signal
// n), or a negative errno when it could not be run. Non-zero is a failure
// either way. The option file is gone when this returns.
static int Run_Upgrade_Tool(const char* pszPwd) {
    T_PRIVATE_FILE tOptions;
    int iRet = Write_Client_Password_File(pszPwd, &tOptions);
    if (iRet != 0) return iRet;
    std::string strDefaults = std::string("--defaults-file=") + tOptions.szFile;
    const char* ryArgv[] = {"mysql_upgrade", strDefaults.c_str(), "-f", nullptr};
    int iStatus = 0;
    iRet = Execute_Program(iStatus, MARIADB_UPGRADE_PATH, ryArgv);
    Remove_Private_File(&tOptions);
    return iRet != 0 ? iRet : iStatus;
}

// Puts a copy of the data backup folder in the data folder's place, the
// server stopped for the swap only (it is left stopped), and notes the
// roll-back in the report. The copy is made beside the data folder while
// the server still runs; a kill at any moment leaves the old data folder or
// the restored one whole (see mysqld_data_swap.h). The stop's failure, or
// MARIADB_ERR_SIGNAL_OR_DATA when no copy could be made or swapped in.
static int Restore_Data_Holding_Lock(T_MYSQLD_UPGRADE_REPORT* ptReport) {
    T_MYSQLD_ROLLBACK tRollback = {};
    Complete_Killed_Mysqld_Data_Work_Locked();
    if (Prepare_Mysqld_Data_Copy(&tRollback) != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
    pid_t iProc = -1;
    int iRet;
    if (Get_Mysqld_Pid(&iProc) == 0 && (iRet = Stop_Mysqld_By(MARIADB_WAIT_MS, MARIADB_STOP_BY_UPGRADE)) != 0) {
        Complete_Killed_Mysqld_Data_Work_Locked();
        return iRet;
    }
    iRet = Swap_In_Mysqld_Data_Copy(&tRollback);
    if (iRet == 0 && ptReport->nRollbacks < MARIADB_ROLLBACKS_MAX)
        ptReport->rytRollbacks[ptReport->nRollbacks++] = tRollback;
    return iRet;
}

// The same under the data folder's lock, which no other operation then
// holds: no start completes a swap or clears working folders meanwhile, and
// none runs a server on the data folder that goes.
static int Restore_Data_From_Backup(T_MYSQLD_UPGRADE_REPORT* ptReport) {
    O_FILE_LOCK oData;
    if (Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) != 0) return RC_BUSY;
    return Restore_Data_Holding_Lock(ptReport);
}

// After a failed run: put the backup in place, start the server and run the
// tool once more. The first failing step's code, or the second run's status.
static int Roll_Back_And_Retry(const char* pszPwd, T_MYSQLD_UPGRADE_REPORT* ptReport) {
    int iRet;
    if ((iRet = Restore_Data_From_Backup(ptReport)) != 0) return iRet;
    if ((iRet = Start_Mysqld(MARIADB_WAIT_MS)) != 0) return iRet;
    Wait_For_Running_Mysqld_Ready(MARIADB_WAIT_MS);
    return Run_Upgrade_Tool(pszPwd);
}

// Names in the database version file the version that the data folder's
// upgrade-info file names now, with the server's suffix ("-MariaDB...") left
// off: 0, or MARIADB_ERR_SIGNAL_OR_DATA.
static int Write_Reached_Version(T_MYSQLD_UPGRADE_REPORT* ptReport) {
    std::string strVersion;
    if (Read_Mariadb_Upgrade_Info(MARIADB_DATA_DIR, strVersion) != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
    strVersion.resize(strVersion.find_first_not_of("0123456789.") == std::string::npos
                          ? strVersion.size()
                          : strVersion.find_first_not_of("0123456789."));
    if (strVersion.empty() || strVersion.size() >= sizeof ptReport->szVersion) return MARIADB_ERR_SIGNAL_OR_DATA;
    if (Set_Conf_File_String_Value(MARIADB_DB_VERSION_FILE, "version", "database", strVersion.c_str()) != 0)
        return MARIADB_ERR_SIGNAL_OR_DATA;
    snprintf(ptReport->szVersion, sizeof ptReport->szVersion, "%s", strVersion.c_str());
    return 0;
}

static int Upgrade_Locked(const char* pszPwd, T_MYSQLD_UPGRADE_REPORT* ptReport) {
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) {
        // Nothing here is checked: a failure shows as a failed tool run below.
        if (Check_File(MARIADB_DATA_BAK_DIR) == 1) Restore_Data_From_Backup(ptReport);
        Start_Mysqld(MARIADB_WAIT_MS);
        Wait_For_Running_Mysqld_Ready(MARIADB_WAIT_MS);
    }
    int iRet = Run_Upgrade_Tool(pszPwd);
    if (iRet != 0 && Check_File(MARIADB_DATA_DIR) == 1 && Check_File(MARIADB_DATA_BAK_DIR) == 1)
        iRet = Roll_Back_And_Retry(pszPwd, ptReport);
    if (iRet != 0) return iRet;
    Remove_Folder_Tree(MARIADB_DATA_BAK_DIR, 0, nullptr);
    return Write_Reached_Version(ptReport);
}

int Upgrade_Mysqld_DB_Reporting(int /*msWait*/, const char* pszPwd, T_MYSQLD_UPGRADE_REPORT* ptReport) {
    *ptReport = T_MYSQLD_UPGRADE_REPORT{};
    O_FILE_LOCK oUpgrade(MARIADB_UPGRADE_LOCK_PATH, MARIADB_LOCK_WAIT_MS);
    if (oUpgrade.Result() != 0) return RC_BUSY;
    return Upgrade_Locked(pszPwd, ptReport);
}

int Upgrade_Mysqld_DB(int msWait, const char* pszPwd) {
    T_MYSQLD_UPGRADE_REPORT tReport;
    return Upgrade_Mysqld_DB_Reporting(msWait, pszPwd, &tReport);
}
