// The confirmed restore to a point and the discard of a preview: the ready
// preview swapped in as the data folder the way a restore swaps a backup's
// copy in (the replaced data folder kept), or removed.
#include <sys/stat.h>

#include "deadline.h"
#include "file_lock.h"
#include "folder_tree.h"
#include "mysqld_data_swap.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_db_restore_swap.h"
#include "mysqld_pitr_plan.h"
#include "mysqld_pitr_state.h"

namespace {

// 1 when the folder of that name is the preview that the state names.
int Is_Ready_Preview(const T_PITR_STATE& tState) {
    struct stat tStat;
    return tState.strPhase == "ready" && lstat(MARIADB_PITR_PREVIEW_DIR, &tStat) == 0 && S_ISDIR(tStat.st_mode) &&
           static_cast<long long>(tStat.st_ino) == tState.iPreviewInode;
}

std::string Target_Words(const T_PITR_STATE& tState) {
    if (tState.tTarget.strLog.empty()) return PITR_Time_Words(tState.tTarget.tTime);
    return "before " + (tState.strTargetKind.empty() ? std::string("the statement") : tState.strTargetKind) +
           (tState.strTargetTable.empty() ? "" : " " + tState.strTargetTable) + " at " +
           PITR_Position_Text(tState.tTarget.strLog, tState.tTarget.iPos);
}

}  // namespace

int Confirm_PITR_Restore(long long tPreviewStart, T_PITR_OUTCOME* ptOutcome) {
    *ptOutcome = T_PITR_OUTCOME();
    ptOutcome->strPhase = "failed";
    O_FILE_LOCK oLock(MARIADB_PITR_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oLock.Result() != 0) {
        ptOutcome->strPhase = "busy";
        ptOutcome->strReason = "a preview or a restore to a point is under way";
        return RC_BUSY;
    }
    T_PITR_STATE tState;
    Read_PITR_State(&tState);
    ptOutcome->strBackup = tState.strBackup;
    if (!Is_Ready_Preview(tState)) {
        ptOutcome->strReason = "no preview is ready to be restored";
        return MARIADB_ERR_PITR_NO_PREVIEW;
    }
    if (tPreviewStart != 0 && tState.tStart != tPreviewStart) {
        ptOutcome->strReason = "the preview ready now is not the one confirmed";
        return MARIADB_ERR_PITR_PREVIEW_CHANGED;
    }
    // As a restore takes them: in this order, freed in the opposite one.
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, MARIADB_LOCK_WAIT_MS), oBackups, oData;
    if (oSettings.Result() != 0 || oBackups.Take(MARIADB_DB_BACKUP_LOCK_PATH, "lock", MARIADB_LOCK_TRY_MS) != 0 ||
        Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) != 0) {
        ptOutcome->strReason = "a backup, a restore or another operation on the data folder is under way";
        return RC_BUSY;
    }
    Complete_Killed_Mysqld_Data_Work_Locked();
    long long msStart = Monotonic_Ms();
    // The restore's own record, as the restore of a backup keeps it: the
    // page's way back (the replaced data folder) is the same.
    T_DB_BACKUP_STATE tBackupState;
    Read_DB_Backup_State(&tBackupState);
    tBackupState.strRestoreBackup = tState.strBackup;
    tBackupState.strRestorePoint = Target_Words(tState);
    tBackupState.iRestoreInode = 0;
    tBackupState.strRestoreOld.clear();
    tState.strPhase = "confirming";
    tState.strReason.clear();
    tState.tStart = time(nullptr);
    tState.tEnd = 0;
    Write_PITR_State(&tState, 1);
    std::string strReason;
    int iRet = Swap_In_Restored_Copy_Locked(MARIADB_PITR_PREVIEW_DIR, &tBackupState, strReason);
    tBackupState.strRestorePhase = iRet == 0 ? "done" : "failed";
    tBackupState.strRestoreReason = strReason;
    Write_DB_Backup_State(&tBackupState, 1);
    tState.strPhase = iRet == 0 ? "confirmed" : "failed";
    tState.strReason = iRet == 0 ? "" : "the restore to " + Target_Words(tState) + " failed: " + strReason;
    tState.strKept = tBackupState.strRestoreOld;
    tState.iPreviewInode = 0;
    tState.tEnd = time(nullptr);
    Write_PITR_State(&tState, 1);
    ptOutcome->strPhase = tState.strPhase;
    ptOutcome->strReason = tState.strReason;
    ptOutcome->strKept = tState.strKept;
    ptOutcome->nSeconds = (Monotonic_Ms() - msStart + 500) / 1000;
    return iRet;
}

int Discard_PITR_Preview() {
    O_FILE_LOCK oLock(MARIADB_PITR_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oLock.Result() != 0) return RC_BUSY;
    T_PITR_STATE tState;
    Read_PITR_State(&tState);
    if (!Is_Ready_Preview(tState)) return RC_NO_FILE;
    // A swap that a kill cut off is completed first: only then is the
    // preview's name surely no data folder.
    O_FILE_LOCK oData;
    if (Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) != 0) return RC_BUSY;
    Complete_Killed_Mysqld_Data_Work_Locked();
    if (!Is_Ready_Preview(tState)) return RC_NO_FILE;
    int iRet = Remove_Folder_Tree(MARIADB_PITR_PREVIEW_DIR, 0, nullptr);
    if (iRet != 0) return iRet;
    tState.strPhase = "discarded";
    tState.iPreviewInode = 0;
    tState.tEnd = time(nullptr);
    return Write_PITR_State(&tState, 1);
}
