// Restoring a database backup, with the data folder it replaces kept as the
// way back. The data folder is only ever swapped whole (one exchange of two
// folders), so a kill at any moment leaves the old data folder or the
// restored one in place, never a mix; the state file says which step it
// was at, and the restored copy's inode tells which folder is live.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_error_log.h"
#include "mysqld_lifecycle.h"
#include "mysqld_process.h"

namespace {

// A step is written without a sync, the outcome ("done", "failed") with one.
void Set_Phase(T_DB_BACKUP_STATE* ptState, const char* pszPhase, const std::string& strReason = "") {
    ptState->strRestorePhase = pszPhase;
    ptState->strRestoreReason = strReason;
    std::string strPhase = pszPhase;
    Write_DB_Backup_State(ptState, strPhase == "done" || strPhase == "failed");
}

// Exchanges the two folders in one step. 0 or -errno.
int Swap_Folders(const char* pszA, const char* pszB) {
    return renameat2(AT_FDCWD, pszA, AT_FDCWD, pszB, RENAME_EXCHANGE) == 0 ? 0 : -errno;
}

// What a cut-off restore left beside the data folder: the copy that was
// being put in goes; but after a swap cut before its rename, the copy
// folder that is not the restored copy holds the old data, and is kept as
// the way back.
void Tidy_Leftovers(const T_DB_BACKUP_STATE* ptState) {
    struct stat tStat;
    if (stat(MARIADB_DB_RESTORE_NEW_DIR, &tStat) != 0) return;
    if (ptState->strRestorePhase == "swapping" && ptState->iRestoreInode != 0 &&
        static_cast<long long>(tStat.st_ino) != ptState->iRestoreInode &&
        Check_File(MARIADB_DB_RESTORE_OLD_DIR) != 1 && rename(MARIADB_DB_RESTORE_NEW_DIR, MARIADB_DB_RESTORE_OLD_DIR) == 0)
        return;
    Remove_Folder_Tree(MARIADB_DB_RESTORE_NEW_DIR, 0, nullptr);
}

// Puts the old data folder back after the restored one failed, and starts
// it. 0 or the failing step's code.
// The old data folder was in recovery mode (iRecoveryLevel > 0): the mode
// comes back with it, before the swap, so that it never starts without it.
int Roll_Back(T_DB_BACKUP_STATE* ptState, int bWasRunning, int iRecoveryLevel) {
    Set_Phase(ptState, "rolling back", ptState->strRestoreReason);
    int iRet = Stop_Mysqld(MARIADB_WAIT_MS);
    if (iRet != 0 && iRet != MARIADB_NOT_RUNNING) return iRet;
    if (iRecoveryLevel > 0 && (iRet = Write_Mysqld_Recovery_Option(iRecoveryLevel)) != 0) return iRet;
    iRet = Swap_Folders(MARIADB_DB_RESTORE_OLD_DIR, MARIADB_DATA_DIR);
    if (iRet != 0) return iRet;
    Remove_Folder_Tree(MARIADB_DB_RESTORE_OLD_DIR, 0, nullptr);
    if (!bWasRunning) return 0;
    iRet = Start_Mysqld(Long_Start_Wait(MARIADB_WAIT_MS));
    return iRet == MARIADB_ALREADY_RUNNING ? 0 : iRet;
}

// What a start's result says when the server wrote nothing about it.
std::string Start_Failure_Words(int iRet) {
    switch (iRet) {
    case RC_TIMEOUT:
        return "it took no clients within " + std::to_string(Long_Start_Wait(MARIADB_WAIT_MS) / 1000) + " s";
    case MARIADB_START_PENDING: return "another start of the server was under way";
    case MARIADB_ERR_EARLY_EXIT: return "it ended while it started";
    case MARIADB_ERR_SIGNAL: return "its data folder could not be settled";
    default: return "result " + std::to_string(iRet);
    }
}

int Restore_Locked(const std::string& strCopy, T_DB_BACKUP_STATE* ptState, int bKeepOld, std::string& strReason) {
    Tidy_Leftovers(ptState);
    Set_Phase(ptState, "copying");
    int iRet = Copy_Folder_Tree(strCopy.c_str(), MARIADB_DB_RESTORE_NEW_DIR, nullptr);
    struct stat tStat;
    if (iRet == 0 && stat(MARIADB_DB_RESTORE_NEW_DIR, &tStat) != 0) iRet = -errno;
    if (iRet == 0 && chmod(MARIADB_DB_RESTORE_NEW_DIR, MARIADB_DATA_DIR_MODE) != 0) iRet = -errno;
    if (iRet != 0) {
        strReason = std::string("the backup could not be copied: ") + strerror(-iRet);
        Remove_Folder_Tree(MARIADB_DB_RESTORE_NEW_DIR, 0, nullptr);
        return iRet;
    }
    // The copy is on the disk before it becomes the data folder: a power cut
    // after the swap must not leave a torn one in its place.
    int fdCopy = open(MARIADB_DB_RESTORE_NEW_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdCopy >= 0) syncfs(fdCopy), close(fdCopy);
    ptState->iRestoreInode = static_cast<long long>(tStat.st_ino);
    Set_Phase(ptState, "stopping");
    pid_t pid = -1;
    int bWasRunning = Get_Mysqld_Pid(&pid) == 0;
    iRet = Stop_Mysqld(MARIADB_WAIT_MS);
    if (iRet != 0 && iRet != MARIADB_NOT_RUNNING) {
        strReason = "the server did not stop";
        Remove_Folder_Tree(MARIADB_DB_RESTORE_NEW_DIR, 0, nullptr);
        return iRet;
    }
    // The way back of an earlier restore gives place to this one's.
    Remove_Folder_Tree(MARIADB_DB_RESTORE_OLD_DIR, 0, nullptr);
    Set_Phase(ptState, "swapping");
    iRet = Swap_Folders(MARIADB_DB_RESTORE_NEW_DIR, MARIADB_DATA_DIR);
    if (iRet == 0 && rename(MARIADB_DB_RESTORE_NEW_DIR, MARIADB_DB_RESTORE_OLD_DIR) != 0) iRet = -errno;
    if (iRet != 0) {
        strReason = std::string("the data folder could not be swapped: ") + strerror(-iRet);
        if (bWasRunning) Start_Mysqld(MARIADB_WAIT_MS);
        return iRet;
    }
    // Recovery mode belongs to the data folder it was entered for: the
    // restored one starts normally, so the mode ends here (and comes back
    // with the old data folder if the restored one does not start).
    int iRecoveryLevel = Get_Mysqld_Recovery_Level();
    if (iRecoveryLevel > 0) Remove_Mysqld_Recovery_Option();
    Set_Phase(ptState, "starting");
    long long iMark = Get_Mysqld_Error_Log_Size();
    iRet = Start_Mysqld(Long_Start_Wait(MARIADB_WAIT_MS));
    if (iRet != 0 && iRet != MARIADB_ALREADY_RUNNING) {
        std::string strWhy = Describe_Mysqld_Failure(iMark, 400);
        if (strWhy.empty()) strWhy = Start_Failure_Words(iRet);
        strReason = "the restored server did not start: " + strWhy;
        ptState->strRestoreReason = strReason;
        int iBack = Roll_Back(ptState, bWasRunning, iRecoveryLevel);
        if (iBack != 0) strReason += "; the old data folder could not be started again either";
        return MARIADB_ERR_RESTORE_FAILED;
    }
    if (!bKeepOld) Remove_Folder_Tree(MARIADB_DB_RESTORE_OLD_DIR, 0, nullptr);
    if (!bWasRunning) Stop_Mysqld(MARIADB_WAIT_MS);
    return 0;
}

}  // namespace

int Restore_DB_Backup(const char* pszName, int bKeepOld, std::string& strReason) {
    strReason.clear();
    if (!Is_DB_Backup_Name(pszName)) return RC_INVALID;
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    std::string strBackup = tSettings.strFolder + "/" + pszName;
    if (Check_File((strBackup + "/manifest.json").c_str()) != 1 || Check_File((strBackup + "/data").c_str()) != 1)
        return RC_NO_FILE;
    int fdSettings = -1, fdBackup = -1;
    if (Get_File_Lock(MARIADB_SETTINGS_LOCK, MARIADB_LOCK_WAIT_MS, fdSettings) != 0) return RC_BUSY;
    if (Get_File_Lock(MARIADB_DB_BACKUP_LOCK, 0, fdBackup) != 0) {
        Release_File_Lock(fdSettings);
        return RC_BUSY;
    }
    T_DB_BACKUP_STATE tState;
    Read_DB_Backup_State(&tState);
    tState.strRestoreBackup = pszName;
    int iRet = Restore_Locked(strBackup + "/data", &tState, bKeepOld, strReason);
    Set_Phase(&tState, iRet == 0 ? "done" : "failed", strReason);
    Release_File_Lock(fdBackup);
    Release_File_Lock(fdSettings);
    return iRet;
}

int Remove_DB_Restore_Old_Folder() {
    int fdBackup = -1;
    if (Get_File_Lock(MARIADB_DB_BACKUP_LOCK, 0, fdBackup) != 0) return RC_BUSY;
    int iRet = Remove_Folder_Tree(MARIADB_DB_RESTORE_OLD_DIR, 0, nullptr);
    Release_File_Lock(fdBackup);
    return iRet;
}
