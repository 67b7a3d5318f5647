// Making a database backup: mariadb-backup's hot copy into a working
// folder, its prepare and verification, the manifest, and the one rename
// that makes it a backup; the number kept; the backup account.
#include "mysqld_db_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mysqld_data_swap.h"
#include "mysqld_db_backup_files.h"
#include "mysqld_db_backup_folder.h"
#include "mysqld_db_backup_paths.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_db_backup_verify.h"
#include "mysqld_db_tool.h"
#include "mysqld_process.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

const char kszWorkPrefix[] = ".partial-";
const char kszDeletePrefix[] = ".deleting-";

// What a tick of the copy needs: the state to write, where the copy grows,
// the backup folder whose disk must keep its margin, and why the copy was
// stopped ("" while it runs).
struct T_COPY_PROGRESS {
    T_DB_BACKUP_STATE* ptState;
    std::string strData;
    std::string strFolder;
    std::string strStopped;
};

// Non-zero when the copy must end: its disk fell below the margin.
int Report_Copy_Progress(void* pv) {
    T_COPY_PROGRESS* ptProgress = static_cast<T_COPY_PROGRESS*>(pv);
    ptProgress->ptState->cbDone = Folder_Bytes(ptProgress->strData);
    if (ptProgress->ptState->cbDone > ptProgress->ptState->cbTotal)
        ptProgress->ptState->cbTotal = ptProgress->ptState->cbDone;
    Write_DB_Backup_State(ptProgress->ptState, 0);
    if (ptProgress->strStopped.empty()) Check_DB_Backup_Margin(ptProgress->strFolder, ptProgress->strStopped);
    return ptProgress->strStopped.empty() ? 0 : 1;
}

// Why a tool ended by a signal, naming it: not its last line, which is
// only what it was doing when it was ended.
std::string Tool_Signal_Reason(const char* pszMode, int iSignal) {
    const char* pszName = sigabbrev_np(iSignal);
    return std::string("mariadb-backup was ended by signal ") + std::to_string(iSignal) +
           (pszName ? std::string(" (SIG") + pszName + ")" : std::string()) + " while " +
           (strcmp(pszMode, "--backup") == 0 ? "copying the data" : "preparing the copy");
}

// The last line of a tool's log that reports an error (else its last line).
std::string Tool_Failure(const std::string& strLog) {
    std::string strText;
    Read_Fixed_File(strLog.c_str(), 1, 1 << 22, 1, strText, nullptr);
    std::string strLast, strError;
    size_t iPos = 0;
    while (iPos < strText.size()) {
        size_t iEnd = strText.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strText.size();
        std::string strLine = strText.substr(iPos, iEnd - iPos);
        if (!strLine.empty()) strLast = strLine;
        if (strLine.find("rror") != std::string::npos) strError = strLine;
        iPos = iEnd + 1;
    }
    std::string str = strError.empty() ? strLast : strError;
    return str.substr(0, 400);
}

// 1 when the tool's failure came from a full disk: its log names the error,
// or the folder's filesystem has (next to) no room left while the copy is
// still there.
bool Ran_Out_Of_Space(const std::string& strFolder, const std::string& strLog) {
    std::string strText;
    Read_Fixed_File(strLog.c_str(), 1, 1 << 22, 1, strText, nullptr);
    if (strText.find("No space left") != std::string::npos || strText.find("errno: 28") != std::string::npos ||
        strText.find("errno 28") != std::string::npos)
        return true;
    struct statvfs tFs;
    return statvfs(strFolder.c_str(), &tFs) == 0 &&
           static_cast<unsigned long long>(tFs.f_bavail) * tFs.f_frsize < (1ull << 20);
}

// Runs mariadb-backup with the account's option file, its output into the
// log. 0, MARIADB_ERR_TOOL_FAILED (strReason says why), or -errno.
int Run_Backup_Tool(const char* pszMode, const std::string& strTarget, const std::string& strLog,
                    T_COPY_PROGRESS* ptProgress, std::string& strReason) {
    int fdLog = Sys_Openat(AT_FDCWD, strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fdLog < 0) return -errno;
    std::string strTargetArg = "--target-dir=" + strTarget;
    const char* ryArgv[] = {MARIADB_DB_BACKUP_TOOL, "--defaults-file=" MARIADB_DB_BACKUP_ACCOUNT_CNF, pszMode,
                            strTargetArg.c_str(), nullptr};
    T_DB_TOOL_RUN tRun = {ryArgv, nullptr, nullptr, fdLog, fdLog,
                          ptProgress ? Report_Copy_Progress : nullptr, ptProgress, 500, -1, nullptr, nullptr};
    int iStatus = 0;
    int iRet = Run_DB_Tool(&tRun, &iStatus);
    close(fdLog);
    if (iRet == 0 && ptProgress && !ptProgress->strStopped.empty()) {
        strReason = ptProgress->strStopped;
        return -ENOSPC;
    }
    if (iRet == 0 && iStatus > 128 && iStatus < 128 + NSIG) {
        strReason = Tool_Signal_Reason(pszMode, iStatus - 128);
        return MARIADB_ERR_TOOL_FAILED;
    }
    if (iRet == 0 && iStatus != 0) {
        strReason = std::string("mariadb-backup ") + (pszMode + 2) + " failed: " + Tool_Failure(strLog);
        if (Ran_Out_Of_Space(strTarget, strLog))
            strReason = "the backup folder's disk is full (" + strReason + ")";
        iRet = MARIADB_ERR_TOOL_FAILED;
    }
    return iRet;
}

// A value of the "key = value" lines that mariadb-backup writes beside a copy.
std::string Backup_Info_Value(const std::string& strFile, const char* pszKey) {
    std::string strText;
    if (Read_Fixed_File(strFile.c_str(), 1, 1 << 16, 1, strText, nullptr) != 0) return "";
    std::string strPrefix = std::string(pszKey) + " = ";
    size_t iPos = 0;
    while (iPos < strText.size()) {
        size_t iEnd = strText.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strText.size();
        if (strText.compare(iPos, strPrefix.size(), strPrefix) == 0)
            return strText.substr(iPos + strPrefix.size(), iEnd - iPos - strPrefix.size());
        iPos = iEnd + 1;
    }
    return "";
}

// 1 when the account logs in with the password its option file holds.
bool Account_Logs_In() {
    if (Check_File(MARIADB_DB_BACKUP_ACCOUNT_CNF) != 1) return false;
    const char* ryArgv[] = {MARIADB_CLIENT_PATH, "--defaults-file=" MARIADB_DB_BACKUP_ACCOUNT_CNF, "--batch", nullptr};
    std::string strSql = "SELECT 1;\n", strOut;
    T_DB_TOOL_RUN tRun = {ryArgv, &strSql, &strOut, -1, -1, nullptr, nullptr, 0, -1, nullptr, nullptr};
    int iStatus = 0;
    return Run_DB_Tool(&tRun, &iStatus) == 0 && iStatus == 0;
}

// Renamed away first, so that it never looks like a whole backup while it goes.
int Remove_Backup_Folder(const std::string& strFolder, const std::string& strName) {
    std::string strFrom = strFolder + "/" + strName, strTo = strFolder + "/" + kszDeletePrefix + strName;
    if (Sys_Rename(strFrom.c_str(), strTo.c_str()) != 0) return -errno;
    return Remove_Folder_Tree(strTo.c_str(), 0, nullptr);
}

// The oldest backups beyond the number kept go, never the newest verified
// one nor the newest of all.
void Remove_Old_Backups(const T_DB_BACKUP_SETTINGS& tSettings) {
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    if (List_DB_Backups(tSettings.strFolder, rytBackups) != 0) return;
    std::string strNewestVerified;
    for (const T_DB_BACKUP_INFO& tInfo : rytBackups)
        if (tInfo.bVerified) strNewestVerified = tInfo.strName;
    size_t nLeft = rytBackups.size();
    for (const T_DB_BACKUP_INFO& tInfo : rytBackups) {
        if (nLeft <= static_cast<size_t>(tSettings.nKeep)) break;
        // The newest backup (the one just made) stays too.
        if (tInfo.strName == strNewestVerified || &tInfo == &rytBackups.back()) continue;
        if (Remove_Backup_Folder(tSettings.strFolder, tInfo.strName) == 0) --nLeft;
    }
}

// The schedule's record of a try. At its start (bEnd 0) the next try is
// set an hour on, which stands when the try fails or is killed; at its end
// a backup made (verified or not, iRet) is the day's backup, and no try is
// pending.
void Note_Backup_Try(T_DB_BACKUP_STATE* ptState, bool bEnd, int iRet) {
    if (!bEnd) {
        ptState->tNextTry = static_cast<long long>(time(nullptr)) + DB_BACKUP_RETRY_SECONDS;
    } else if (iRet == 0 || iRet == MARIADB_ERR_NOT_VERIFIED) {
        ptState->tMadeStart = ptState->tStart;
        ptState->tNextTry = 0;
    }
}

// The backup itself, with the lock held. Fills ptOutcome; the result as
// Run_DB_Backup gives it.
int Make_Backup(T_DB_BACKUP_STATE* ptState, T_DB_BACKUP_OUTCOME* ptOutcome) {
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    const std::string& strFolder = tSettings.strFolder;
    if (strFolder == MARIADB_DB_BACKUP_DIR) Settle_Folder(strFolder.c_str(), 0700);
    // Leftovers of cut-off runs: working folders and half-deleted backups.
    const char* const rypszLeftover[] = {kszWorkPrefix, kszDeletePrefix};
    Remove_Leftover_Entries(strFolder.c_str(), rypszLeftover, 2, LEFTOVERS_TREES);
    pid_t pid = -1;
    if (Get_Mysqld_Pid(&pid) != 0) {
        ptOutcome->strReason = "the server is not running";
        return MARIADB_NOT_RUNNING;
    }
    if (!Account_Logs_In()) {
        std::string strError;
        int iRet = Repair_DB_Backup_Account(strError);
        if (iRet != 0) {
            ptOutcome->strReason = "the backup account could not be made: " + strError;
            return iRet;
        }
    }
    // The copy takes about the data folder's size. A backup that would
    // leave its disk (the data disk, by default) less than the margin is
    // not begun: the server must never be the one that finds it full.
    long long cbData = Folder_Bytes(MARIADB_DATA_DIR);
    int iRoom = Check_DB_Backup_Room(strFolder, cbData, ptOutcome->strReason);
    if (iRoom == -ENOSPC) return iRoom;
    ptOutcome->strReason.clear();
    char szName[32];
    time_t tStart = time(nullptr);
    struct tm tmStart;
    strftime(szName, sizeof szName, "%Y%m%d-%H%M%S", localtime_r(&tStart, &tmStart));
    if (Check_File((strFolder + "/" + szName).c_str()) == 1) {
        ptOutcome->strReason = "a backup of this second exists";
        return -EEXIST;
    }
    std::string strWork = strFolder + "/" + kszWorkPrefix + szName, strData = strWork + "/data";
    if (Sys_Mkdir(strWork.c_str(), 0700) != 0 || Sys_Mkdir(strData.c_str(), 0700) != 0) {
        int iErr = -errno;
        ptOutcome->strReason = std::string("the working folder could not be made: ") + strerror(-iErr);
        Remove_Folder_Tree(strWork.c_str(), 0, nullptr);
        return iErr;
    }
    T_DB_BACKUP_INFO tInfo;
    tInfo.strName = szName;
    tInfo.tStart = tStart;
    ptState->tStart = tStart;
    ptState->strPhase = "copying";
    ptState->cbDone = 0;
    ptState->cbTotal = cbData;
    Write_DB_Backup_State(ptState, 0);
    T_COPY_PROGRESS tProgress = {ptState, strData, strFolder, ""};
    int iRet = Run_Backup_Tool("--backup", strData, strWork + "/backup.log", &tProgress, ptOutcome->strReason);
    if (iRet == 0) {
        ptState->strPhase = "preparing";
        ptState->cbTotal = ptState->cbDone = Folder_Bytes(strData);
        Write_DB_Backup_State(ptState, 0);
        iRet = Run_Backup_Tool("--prepare", strData, strWork + "/prepare.log", nullptr, ptOutcome->strReason);
    }
    if (iRet != 0) {
        if (ptOutcome->strReason.empty()) ptOutcome->strReason = std::string("mariadb-backup: ") + strerror(-iRet);
        Remove_Folder_Tree(strWork.c_str(), 0, nullptr);
        return iRet;
    }
    // mariadb-backup copies the databases, not the data folder's record of
    // the version it was upgraded to; without it a restored folder would
    // look as if it needed an upgrade. The server that was copied runs on
    // this very folder, so its record holds for the copy.
    for (const char* pszInfo : {"mysql_upgrade_info", "mariadb_upgrade_info"}) {
        std::string strLive = std::string(MARIADB_DATA_DIR "/") + pszInfo, strCopy = strData + "/" + pszInfo;
        if (Check_File(strLive.c_str()) == 1 && Check_File(strCopy.c_str()) != 1)
            Copy_File(strLive.c_str(), strCopy.c_str(), nullptr, nullptr);
    }
    tInfo.strVersion = Backup_Info_Value(strData + "/xtrabackup_info", "server_version");
    tInfo.strBinlog = Backup_Info_Value(strData + "/xtrabackup_info", "binlog_pos");
    ptState->strPhase = "verifying";
    Write_DB_Backup_State(ptState, 0);
    int iVerify = Verify_DB_Backup_Copy(strData, strWork, &tInfo);
    if (iVerify != 0 && iVerify != MARIADB_ERR_NOT_VERIFIED) {
        tInfo.strReason = std::string("the verification could not run: ") + strerror(-iVerify);
        iVerify = MARIADB_ERR_NOT_VERIFIED;
    }
    tInfo.bVerified = iVerify == 0;
    // Each file as it is now, after the verification's server ran on it:
    // what a restore checks its copy against.
    iRet = Sum_DB_Backup_Files(strData, tInfo.rytFiles);
    if (iRet != 0) {
        ptOutcome->strReason = std::string("the backup's files could not be read back: ") + strerror(-iRet);
        Remove_Folder_Tree(strWork.c_str(), 0, nullptr);
        return iRet;
    }
    tInfo.tEnd = time(nullptr);
    tInfo.cbSize = Folder_Bytes(strData);
    std::string strFinal = strFolder + "/" + szName;
    // Everything of the copy is on the disk before it gets its name: after a
    // power cut a folder with a backup's name holds a whole backup.
    Sync_Folder_Tree(strWork.c_str());
    iRet = Write_DB_Backup_Manifest(strWork, &tInfo);
    if (iRet == 0 && Sys_Rename(strWork.c_str(), strFinal.c_str()) != 0) iRet = -errno;
    if (iRet != 0) {
        ptOutcome->strReason = std::string("the backup could not be completed: ") + strerror(-iRet);
        Remove_Folder_Tree(strWork.c_str(), 0, nullptr);
        return iRet;
    }
    Sync_Folder(strFolder.c_str());
    ptOutcome->strName = szName;
    ptOutcome->bVerified = tInfo.bVerified;
    ptOutcome->strReason = tInfo.strReason;
    Remove_Old_Backups(tSettings);
    return tInfo.bVerified ? 0 : MARIADB_ERR_NOT_VERIFIED;
}

}  // namespace

int Run_DB_Backup(void (*pfnLocked)(int iRet, void* pv), void* pv, T_DB_BACKUP_OUTCOME* ptOutcome) {
    *ptOutcome = T_DB_BACKUP_OUTCOME();
    O_FILE_LOCK oBackups(MARIADB_DB_BACKUP_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oBackups.Result() != 0) {
        if (pfnLocked) pfnLocked(RC_BUSY, pv);
        return RC_BUSY;
    }
    if (pfnLocked) pfnLocked(0, pv);
    T_DB_BACKUP_STATE tState;
    Read_DB_Backup_State(&tState);
    Note_Backup_Try(&tState, false, 0);
    int iRet = Make_Backup(&tState, ptOutcome);
    Note_Backup_Try(&tState, true, iRet);
    tState.strPhase.clear();
    tState.strLastName = ptOutcome->strName;
    tState.strLastOutcome = iRet == 0 ? "verified" : iRet == MARIADB_ERR_NOT_VERIFIED ? "not_verified" : "failed";
    tState.strLastReason = ptOutcome->strReason;
    tState.tLastEnd = time(nullptr);
    Write_DB_Backup_State(&tState, 1);
    return iRet;
}

int Delete_DB_Backup(const char* pszName) {
    if (!Is_DB_Backup_Name(pszName)) return RC_INVALID;
    O_FILE_LOCK oBackups(MARIADB_DB_BACKUP_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oBackups.Result() != 0) return RC_BUSY;
    T_DB_BACKUP_INFO tInfo;
    int iRet = Find_DB_Backup(pszName, &tInfo);
    if (iRet == 0) iRet = Remove_Backup_Folder(tInfo.strFolder, pszName);
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    // Saved again, an earlier folder left without backups drops out.
    if (iRet == 0 && tInfo.strFolder != tSettings.strFolder) Set_DB_Backup_Settings(&tSettings);
    return iRet;
}

int Repair_DB_Backup_Account(std::string& strError) {
    return Make_Package_Account(MARIADB_DB_BACKUP_ACCOUNT_CNF,
                                "# The database backups' own account; written by the package, read only by root.\n"
                                "!include " MARIADB_SERVER_DEFAULTS "\n",
                                MARIADB_DB_BACKUP_USER, "RELOAD, PROCESS, LOCK TABLES, BINLOG MONITOR", strError);
}
