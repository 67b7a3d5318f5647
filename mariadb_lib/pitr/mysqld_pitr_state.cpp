// The state file of the restores to a point: the preview's progress and
// result, the last confirmed restore and the measured rates.
#include "mysqld_pitr_state.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "json_util.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_pitr_records.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

// The phases that only a run at work writes. Found in the file while nobody holds the lock, they
// mean that the run died.
bool Is_Run_Phase(const std::string& strPhase) {
    return strPhase == "preparing" || strPhase == "replaying" || strPhase == "checking" || strPhase == "confirming";
}

}  // namespace

// A missing or unreadable file leaves the default state, which has no run phase and no ready
// preview. A new field must be added both here and in Write_PITR_State under the same key, or it
// is lost at the next write.
void Read_PITR_State(T_PITR_STATE* ptState) {
    *ptState = T_PITR_STATE();
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_PITR_STATE, 16 << 20, nullptr);
    if (!ptj) return;
    ptState->strPhase = Json_Member_Text(ptj, "phase");
    ptState->cbDone = Json_Member_Int(ptj, "done");
    ptState->cbTotal = Json_Member_Int(ptj, "total");
    ptState->tStart = Json_Member_Int(ptj, "start");
    ptState->tEnd = Json_Member_Int(ptj, "end");
    ptState->tTarget.tTime = Json_Member_Int(ptj, "target_time");
    ptState->tTarget.strLog = Json_Member_Text(ptj, "target_log");
    ptState->tTarget.iPos = Json_Member_Int(ptj, "target_pos");
    ptState->strTargetKind = Json_Member_Text(ptj, "target_kind");
    ptState->strTargetTable = Json_Member_Text(ptj, "target_table");
    ptState->strBackup = Json_Member_Text(ptj, "backup");
    ptState->strReason = Json_Member_Text(ptj, "reason");
    ptState->strKept = Json_Member_Text(ptj, "kept");
    ptState->cbReplayRate = Json_Member_Int(ptj, "replay_rate");
    ptState->cbCopyRate = Json_Member_Int(ptj, "copy_rate");
    ptState->msFixed = Json_Member_Int(ptj, "fixed_ms");
    ptState->iPreviewInode = Json_Member_Int(ptj, "preview_inode");
    json_object* ptjTables = nullptr;
    if (json_object_object_get_ex(ptj, "tables", &ptjTables) && json_object_is_type(ptjTables, json_type_array))
        for (size_t i = 0; i < json_object_array_length(ptjTables); ++i) {
            json_object* ptjTable = json_object_array_get_idx(ptjTables, i);
            json_object* ptjNow = nullptr;
            json_object* ptjAt = nullptr;
            json_object_object_get_ex(ptjTable, "now", &ptjNow);
            json_object_object_get_ex(ptjTable, "at", &ptjAt);
            ptState->rytTables.push_back({Json_Member_Text(ptjTable, "name"),
                                          ptjNow ? json_object_get_int64(ptjNow) : -1,
                                          ptjAt ? json_object_get_int64(ptjAt) : -1});
        }
    Json_Free(ptj);
}

int Write_PITR_State(const T_PITR_STATE* ptState, int bSync) {
    json_object* ptj = json_object_new_object();
    Json_Put_Text(ptj, "phase", ptState->strPhase);
    Json_Put_Int(ptj, "done", ptState->cbDone);
    Json_Put_Int(ptj, "total", ptState->cbTotal);
    Json_Put_Int(ptj, "start", ptState->tStart);
    Json_Put_Int(ptj, "end", ptState->tEnd);
    Json_Put_Int(ptj, "target_time", ptState->tTarget.tTime);
    Json_Put_Text(ptj, "target_log", ptState->tTarget.strLog);
    Json_Put_Int(ptj, "target_pos", ptState->tTarget.iPos);
    Json_Put_Text(ptj, "target_kind", ptState->strTargetKind);
    Json_Put_Text(ptj, "target_table", ptState->strTargetTable);
    Json_Put_Text(ptj, "backup", ptState->strBackup);
    Json_Put_Text(ptj, "reason", ptState->strReason);
    Json_Put_Text(ptj, "kept", ptState->strKept);
    Json_Put_Int(ptj, "replay_rate", ptState->cbReplayRate);
    Json_Put_Int(ptj, "copy_rate", ptState->cbCopyRate);
    Json_Put_Int(ptj, "fixed_ms", ptState->msFixed);
    Json_Put_Int(ptj, "preview_inode", ptState->iPreviewInode);
    json_object* ptjTables = json_object_new_array();
    for (const T_PITR_TABLE& tTable : ptState->rytTables) {
        json_object* ptjTable = json_object_new_object();
        Json_Put_Text(ptjTable, "name", tTable.strName);
        Json_Put_Int(ptjTable, "now", tTable.nRowsNow);
        Json_Put_Int(ptjTable, "at", tTable.nRowsAt);
        json_object_array_add(ptjTables, ptjTable);
    }
    // The object takes over the array, as the array took over each table, so freeing ptj frees
    // them all.
    json_object_object_add(ptj, "tables", ptjTables);
    // Record_Text frees ptj, which must not be used after this.
    std::string strText = Record_Text(ptj);
    if (bSync) return Replace_File_Text(MARIADB_PITR_STATE, ".new", 0600, nullptr, strText.data(), strText.size());
    // A step: a temporary file renamed over it, without the sync (a kill
    // loses nothing of what is in the page cache, and the copy's writes are
    // not forced out with it).
    const char* pszTemp = MARIADB_PITR_STATE ".step";
    int fd = Retry_Eintr(
        [&] { return Sys_Openat(AT_FDCWD, pszTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); });
    if (fd < 0) return -errno;
    int iRet = Write_All(fd, strText.data(), strText.size());
    // A delayed write error can show up only at close. It counts unless the write had failed
    // already, whose error is the one to report.
    if (close(fd) != 0 && iRet == 0) iRet = -errno;
    // The rename is atomic, so a reader sees either the old state or the new one whole. After an
    // earlier error it is skipped and the old state stays.
    if (iRet == 0 && Sys_Rename(pszTemp, MARIADB_PITR_STATE) != 0) iRet = -errno;
    if (iRet != 0) Sys_Unlink(pszTemp);
    return iRet;
}

// Tells a live run from a dead one by trying the lock. The interpretation is made in the caller's
// copy only; the file is left as it was.
int Get_PITR_State(T_PITR_STATE* ptState) {
    // This first read is the answer when a run holds the lock.
    Read_PITR_State(ptState);
    O_FILE_LOCK oLock(MARIADB_PITR_LOCK_PATH, 0);
    if (oLock.Result() == 0) {
        // Read again under the lock: a run that ended meanwhile wrote its outcome.
        Read_PITR_State(ptState);
        // Freed before the preview's folder is measured, which can take long, so that a new run is
        // not kept out meanwhile.
        oLock.Release();
        if (Is_Run_Phase(ptState->strPhase)) {
            ptState->strReason = "the " + std::string(ptState->strPhase == "confirming" ? "restore" : "preview") +
                                 " was stopped in its " + ptState->strPhase + " step";
            ptState->strPhase = "interrupted";
        }
    } else {
        ptState->bRunning = 1;
    }
    struct stat tStat;
    // The name alone is not enough: the inode shows that the folder is the one the state was
    // written for.
    ptState->bPreviewKept = ptState->strPhase == "ready" && lstat(MARIADB_PITR_PREVIEW_DIR, &tStat) == 0 &&
                            static_cast<long long>(tStat.st_ino) == ptState->iPreviewInode;
    ptState->cbPreview = ptState->bPreviewKept ? Folder_Bytes(MARIADB_PITR_PREVIEW_DIR) : 0;
    return 0;
}

// The caller holds the data folder's lock, while Confirm_PITR_Restore takes the two locks in the
// opposite order. Trying this one with a wait of 0 keeps the two from waiting for each other.
void Settle_PITR_Work_Locked() {
    O_FILE_LOCK oLock(MARIADB_PITR_LOCK_PATH, 0);
    if (oLock.Result() != 0) return;
    T_PITR_STATE tState;
    Read_PITR_State(&tState);
    struct stat tStat;
    bool bPreview = lstat(MARIADB_PITR_PREVIEW_DIR, &tStat) == 0 && S_ISDIR(tStat.st_mode);
    // The inode shows on which side of the swap a kill fell. If the state names inode 812 and the
    // folder still has it, no swap took place; if the name is gone or has another inode, the
    // preview has moved away.
    bool bOurs = bPreview && static_cast<long long>(tStat.st_ino) == tState.iPreviewInode;
    // With the lock obtained no private server's run is under way, so its working folder goes
    // whatever the phase.
    Remove_Folder_Tree(MARIADB_PITR_CHECK_DIR, 0, nullptr);
    if (tState.strPhase == "confirming") {
        // Cut off before the swap, the preview is whole and ready again;
        // after it, it is the data folder and the restore is done but for
        // the start that the next start makes.
        tState.strPhase = bOurs ? "ready" : "confirmed";
        tState.strReason = bOurs ? "the confirmed restore was stopped before the data folder was replaced"
                                 : "the confirmed restore was stopped after the data folder was replaced";
        Write_PITR_State(&tState, 1);
        // What bears the preview's name after the swap is a leftover and not the preview.
        if (!bOurs && bPreview) Remove_Folder_Tree(MARIADB_PITR_PREVIEW_DIR, 0, nullptr);
        return;
    }
    // A preview cut off half way goes even when its inode matches. The state file is not
    // rewritten, so Get_PITR_State still finds the run phase and reports it as interrupted.
    if (bPreview && !(bOurs && tState.strPhase == "ready")) Remove_Folder_Tree(MARIADB_PITR_PREVIEW_DIR, 0, nullptr);
}
