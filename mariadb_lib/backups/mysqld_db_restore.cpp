// Restoring a database backup. Nothing is replaced until the backup has
// proven itself: its files are checked against the manifest while they are
// copied beside the data folder, and a private server checks every table of
// the copy. The data folder is then only ever swapped whole, under the data
// folder's lock (mysqld_data_swap.h): a kill at any moment leaves the old
// data folder or the restored one in place, and the one replaced is kept
// under a name with its time until the user removes it. The state file says
// which step the restore was at, and the restored copy's inode tells which
// folder is live.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mysqld_data_swap.h"
#include "mysqld_binlog_archive.h"
#include "mysqld_db_backup_files.h"
#include "mysqld_db_restore_swap.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_db_backup_verify.h"
#include "mysqld_disk_room.h"
#include "mysqld_error_log.h"
#include "mysqld_lifecycle.h"
#include "mysqld_start_process.h"
#include "mysqld_process.h"
#include "sys_calls.h"

namespace {

const char kszPkgDir[] = MARIADB_PKG_DIR "/";

// A step is written without a sync, the outcome ("done", "failed") with one.
void Set_Phase(T_DB_BACKUP_STATE* ptState, const char* pszPhase, const std::string& strReason = "") {
    ptState->strRestorePhase = pszPhase;
    ptState->strRestoreReason = strReason;
    std::string strPhase = pszPhase;
    Write_DB_Backup_State(ptState, strPhase == "done" || strPhase == "failed");
}

// What a start's result says when the server wrote nothing about it.
std::string Start_Failure_Words(int iRet) {
    switch (iRet) {
    case RC_TIMEOUT:
        return "it took no clients within " + std::to_string(Long_Start_Wait(MARIADB_WAIT_MS) / 1000) + " s";
    case MARIADB_START_PENDING: return "another start of the server was under way";
    case MARIADB_ERR_EARLY_EXIT: return "it ended while it started";
    case MARIADB_ERR_SIGNAL_OR_DATA: return "its data folder could not be settled";
    default: return "result " + std::to_string(iRet);
    }
}

// Copies the backup beside the data folder and proves the copy: its files
// against the manifest, then, for a verified backup, its tables on a
// private server (one that is not verified, restored on the user's word,
// is known to fail that check). 0, or the failure with strReason; nothing
// of the copy is left on a failure.
int Copy_And_Check(const std::string& strBackup, const T_DB_BACKUP_INFO& tInfo, T_DB_BACKUP_STATE* ptState,
                   std::string& strReason) {
    Set_Phase(ptState, "copying");
    std::string strWhy;
    int iRet = Copy_DB_Backup_Checked(strBackup + "/data", MARIADB_DB_RESTORE_NEW_DIR, tInfo.rytFiles, strWhy);
    if (iRet == 0) iRet = chmod(MARIADB_DB_RESTORE_NEW_DIR, MARIADB_DATA_DIR_MODE) == 0 ? 0 : -errno;
    // The copy is on the disk before it becomes the data folder: a power cut
    // after the swap must not leave a torn one in its place.
    if (iRet == 0) iRet = Sync_Folder_Tree(MARIADB_DB_RESTORE_NEW_DIR);
    if (iRet != 0) {
        strReason = iRet == MARIADB_ERR_BACKUP_CHANGED ? "the backup is not as it was made: " + strWhy
                                                       : "the backup could not be copied: " + strWhy;
        Remove_Folder_Tree(MARIADB_DB_RESTORE_NEW_DIR, 0, nullptr);
        return iRet;
    }
    if (!tInfo.bVerified) return 0;
    Set_Phase(ptState, "checking");
    T_DB_BACKUP_INFO tCopy;
    iRet = Sys_Mkdir(MARIADB_DB_RESTORE_CHECK_DIR, 0700) == 0 ? 0 : -errno;
    if (iRet == 0) iRet = Verify_DB_Backup_Copy(MARIADB_DB_RESTORE_NEW_DIR, MARIADB_DB_RESTORE_CHECK_DIR, &tCopy);
    if (iRet == 0) iRet = Compare_DB_Backup_Tables(tInfo, tCopy, tCopy.strReason);
    Remove_Folder_Tree(MARIADB_DB_RESTORE_CHECK_DIR, 0, nullptr);
    if (iRet != 0) {
        strReason = "the backup's copy did not check clean: " +
                    (tCopy.strReason.empty() ? std::string(strerror(-iRet)) : tCopy.strReason);
        Remove_Folder_Tree(MARIADB_DB_RESTORE_NEW_DIR, 0, nullptr);
        return MARIADB_ERR_BACKUP_BAD;
    }
    return 0;
}

// Puts the old data folder back after the restored one failed, and starts
// it when it ran. 0 or the failing step's code. The old data folder was in
// recovery mode (iRecoveryLevel > 0): the mode comes back with it, before
// the swap, so that it never starts without it.
int Roll_Back(T_DB_BACKUP_STATE* ptState, int bWasRunning, int iRecoveryLevel) {
    Set_Phase(ptState, "rolling back", ptState->strRestoreReason);
    int iRet = Stop_Mysqld_By(MARIADB_WAIT_MS, MARIADB_STOP_BY_RESTORE);
    if (iRet != 0 && iRet != MARIADB_NOT_RUNNING) return iRet;
    if (iRecoveryLevel > 0 && (iRet = Write_Mysqld_Recovery_Option(iRecoveryLevel)) != 0) return iRet;
    if (!ptState->strRestoreOld.empty()) {
        std::string strOld = kszPkgDir + ptState->strRestoreOld;
        iRet = Swap_In_Mysqld_Data_Folder(strOld.c_str(), MARIADB_DB_RESTORE_FAILED_DIR);
        if (iRet != 0) return iRet;
        // The restored data that failed is a copy of the backup, which stays.
        Remove_Folder_Tree(MARIADB_DB_RESTORE_FAILED_DIR, 0, nullptr);
        ptState->strRestoreOld.clear();
    }
    if (!bWasRunning) return 0;
    iRet = Start_Mysqld_Holding_Data(Long_Start_Wait(MARIADB_WAIT_MS));
    return iRet == MARIADB_ALREADY_RUNNING ? 0 : iRet;
}

// The restore with every lock held, from the copy to the restored server's
// start. 0 or the failure with strReason.
int Restore_Locked(const std::string& strBackup, const T_DB_BACKUP_INFO& tInfo, T_DB_BACKUP_STATE* ptState,
                   std::string& strReason) {
    Complete_Killed_Mysqld_Data_Work_Locked();
    int iRet = Copy_And_Check(strBackup, tInfo, ptState, strReason);
    if (iRet != 0) return iRet;
    return Swap_In_Restored_Copy_Locked(MARIADB_DB_RESTORE_NEW_DIR, ptState, strReason);
}

}  // namespace

int Swap_In_Restored_Copy_Locked(const char* pszCopy, T_DB_BACKUP_STATE* ptState, std::string& strReason) {
    int iRet = 0;
    Set_Phase(ptState, "stopping");
    pid_t pid = -1;
    int bWasRunning = Get_Mysqld_Pid(&pid) == 0;
    // The enable flag as the files hold it, whether the server agrees or not.
    T_MYSQLD_OPTIONS tOptions = {};
    int iRead = Get_Mysqld_Options(&tOptions);
    int bLeaveRunning = bWasRunning || ((iRead == 0 || iRead == MARIADB_STATE_MISMATCH) && tOptions.bEnable);
    iRet = Stop_Mysqld_By(MARIADB_WAIT_MS, MARIADB_STOP_BY_RESTORE);
    if (iRet != 0 && iRet != MARIADB_NOT_RUNNING) {
        strReason = "the server did not stop";
        Remove_Folder_Tree(pszCopy, 0, nullptr);
        return iRet;
    }
    char szKept[MARIADB_REPLACED_NAME_MAX] = "";
    if ((iRet = Name_Kept_Mysqld_Data(szKept, sizeof szKept)) != 0) {
        strReason = "no name could be found to keep the data folder under";
        Remove_Folder_Tree(pszCopy, 0, nullptr);
        return iRet;
    }
    struct stat tStat;
    stat(pszCopy, &tStat);
    ptState->iRestoreInode = static_cast<long long>(tStat.st_ino);
    ptState->strRestoreOld = Check_File(MARIADB_DATA_DIR) == 1 ? szKept : "";
    // Synced: from the swap on, the status tells the two folders apart by it.
    ptState->strRestorePhase = "swapping";
    Write_DB_Backup_State(ptState, 1);
    std::string strKept = kszPkgDir + std::string(szKept);
    // The restored server numbers its binary logs on from the live ones.
    std::string strBreak;
    Carry_Binlog_History_Locked(pszCopy, "restore of " + ptState->strRestoreBackup, strBreak);
    iRet = Swap_In_Mysqld_Data_Folder(pszCopy, strKept.c_str());
    if (iRet != 0) {
        strReason = std::string("the data folder could not be swapped: ") + strerror(-iRet);
        Complete_Killed_Mysqld_Data_Work_Locked();
        if (bWasRunning) Start_Mysqld_Holding_Data(MARIADB_WAIT_MS);
        return iRet;
    }
    // Recovery mode belongs to the data folder it was entered for: the
    // restored one starts normally, so the mode ends here (and comes back
    // with the old data folder if the restored one does not start).
    int iRecoveryLevel = Get_Mysqld_Recovery_Level();
    if (iRecoveryLevel > 0) Remove_Mysqld_Recovery_Option();
    Set_Phase(ptState, "starting");
    long long iMark = Get_Mysqld_Error_Log_Size();
    iRet = Start_Mysqld_Holding_Data(Long_Start_Wait(MARIADB_WAIT_MS));
    if (iRet != 0 && iRet != MARIADB_ALREADY_RUNNING) {
        std::string strWhy = Describe_Mysqld_Failure(iMark, 400);
        if (strWhy.empty()) strWhy = Start_Failure_Words(iRet);
        strReason = "the restored server did not start: " + strWhy;
        ptState->strRestoreReason = strReason;
        int iBack = Roll_Back(ptState, bWasRunning, iRecoveryLevel);
        // The old data's logs go on where they were: no break in their history.
        if (iBack == 0) Forget_Binlog_Break(strBreak);
        if (iBack != 0) strReason += "; the old data folder could not be started again either";
        return MARIADB_ERR_RESTORE_FAILED;
    }
    if (!bLeaveRunning) Stop_Mysqld_By(MARIADB_WAIT_MS, MARIADB_STOP_BY_RESTORE);
    return 0;
}


int Restore_DB_Backup(const char* pszName, int bUnverifiedConfirmed, std::string& strReason) {
    strReason.clear();
    if (!Is_DB_Backup_Name(pszName)) return RC_INVALID;
    T_DB_BACKUP_INFO tInfo;
    if (Find_DB_Backup(pszName, &tInfo) != 0) return RC_NO_FILE;
    std::string strBackup = tInfo.strFolder + "/" + pszName;
    if (Check_File((strBackup + "/data").c_str()) != 1) return RC_NO_FILE;
    if (!tInfo.bVerified && !bUnverifiedConfirmed) {
        strReason = "the backup is not verified: " + (tInfo.strReason.empty() ? "no reason was kept" : tInfo.strReason);
        return MARIADB_ERR_UNCONFIRMED;
    }
    // The copy lies beside the data folder until it replaces it.
    long long cbNeeded = tInfo.cbSize > 0 ? tInfo.cbSize : Folder_Bytes(strBackup + "/data");
    int iRet = Check_Disk_Room(MARIADB_PKG_DIR, cbNeeded, "The restore's copy of the backup", strReason);
    if (iRet != 0) return iRet;
    // Taken in this order, freed in the opposite one.
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, MARIADB_LOCK_WAIT_MS), oBackups, oData;
    if (oSettings.Result() != 0) return RC_BUSY;
    if (oBackups.Take(MARIADB_DB_BACKUP_LOCK_PATH, "lock", 0) != 0 ||
        Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) != 0)
        return RC_BUSY;
    T_DB_BACKUP_STATE tState;
    Read_DB_Backup_State(&tState);
    // Until the copy is whole, no folder is this restore's restored one.
    tState.strRestoreBackup = pszName;
    tState.strRestorePoint.clear();
    tState.iRestoreInode = 0;
    tState.strRestoreOld.clear();
    iRet = Restore_Locked(strBackup, tInfo, &tState, strReason);
    Set_Phase(&tState, iRet == 0 ? "done" : "failed", strReason);
    return iRet;
}

int Remove_DB_Restore_Old_Folder() {
    T_DB_BACKUP_STATE tState;
    Read_DB_Backup_State(&tState);
    if (tState.strRestoreOld.empty()) return RC_NO_FILE;
    return Remove_Mysqld_Replaced_Data(tState.strRestoreOld.c_str());
}
