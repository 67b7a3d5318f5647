// The proof that a target's newest copy restores: fetched from the target
// into a private folder, its files against the backup's manifest, then the
// verification's private server on it with every table checked and
// counted. Only an outcome is written: a proof cut off half way leaves the
// earlier one standing.
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_backup_files.h"
#include "mysqld_db_backup_verify.h"
#include "mysqld_disk_room.h"
#include "mysqld_offbox_restic.h"
#include "sys_calls.h"

namespace {

const char kszProofDir[] = OFFBOX_PROOF_DIR;
// Both bounds go to Run_Restic as msLimit: 86,400,000 ms for the fetch and a quarter of that for
// the check. A run over its bound comes back as MARIADB_ERR_OFFBOX_UNREACHABLE, so a slow target
// is not recorded as a damaged one.
const long long kmsFetch = 24LL * 3600 * 1000;
const long long kmsCheck = 6LL * 3600 * 1000;
// A proof that did not prove is tried again a day later.
const long long ktRetrySeconds = 24 * 3600;

// The proof itself; 0 proven, else the class and ptOutcome's reason.
int Prove(const T_RESTIC_REPO& tRepo, T_OFFBOX_STATE_FILE* ptState, T_OFFBOX_OUTCOME* ptOutcome) {
    std::vector<T_OFFBOX_COPY> rytCopies;
    int iRet = List_Restic_Copies(tRepo, rytCopies, ptOutcome->strReason);
    if (iRet != 0) return iRet;
    // List_Restic_Copies sorts oldest first and the loop has no break, so the last match, the
    // newest backup, stays. The pointer leads into rytCopies, which must not change from here on.
    const T_OFFBOX_COPY* ptCopy = nullptr;
    for (const T_OFFBOX_COPY& tCopy : rytCopies)
        if (tCopy.strKind == "backup" && Is_DB_Backup_Name(tCopy.strBackup.c_str())) ptCopy = &tCopy;
    if (!ptCopy) {
        ptOutcome->strReason = "the target holds no copy of a backup";
        return MARIADB_ERR_OFFBOX_NOT_PROVEN;
    }
    // Filled in before the steps that can fail, so that a failed proof still records which copy it
    // was about.
    ptOutcome->strSnapshot = ptCopy->strSnapshot;
    ptOutcome->strBackup = ptCopy->strBackup;
    ptOutcome->cbSize = ptCopy->cbSize;
    // The fetched copy lies on the box's disk for the time of the proof.
    Remove_Folder_Tree(kszProofDir, 0, nullptr);
    // Asked after the leftover folder is removed, so that an earlier proof's files do not count
    // against the room. A snapshot without a "bytes:" tag has cbSize 0 here.
    iRet = Check_Disk_Room(MARIADB_OFFBOX_DIR, ptCopy->cbSize, "The proof's copy of the backup", ptOutcome->strReason);
    if (iRet != 0) return iRet;
    if (Sys_Mkdir(kszProofDir, 0700) != 0) {
        ptOutcome->strReason = std::string("the proof's folder could not be made: ") + strerror(errno);
        return -errno;
    }
    Note_Offbox_Run(ptState, "proof", tRepo.tTarget.strId, "checking");
    // Without --read-data restic checks the repository's structure but not all its pack contents;
    // the file comparison further down covers the contents of this copy.
    iRet = Run_Restic(tRepo, {"check"}, nullptr, kmsCheck, nullptr, ptOutcome->strReason);
    if (iRet != 0) {
        // Just the unsorted class becomes damage. A refused login, a wrong key or a lost
        // connection keeps its own class, since it says nothing about the copy.
        if (iRet == MARIADB_ERR_OFFBOX_FAILED) iRet = MARIADB_ERR_OFFBOX_DAMAGED;
        ptOutcome->strReason = "the repository at the target does not check clean: " + ptOutcome->strReason;
        return iRet;
    }
    Note_Offbox_Run(ptState, "proof", tRepo.tTarget.strId, "fetching");
    iRet = Run_Restic(tRepo, {"restore", ptCopy->strSnapshot, "--target", kszProofDir}, nullptr, kmsFetch, nullptr,
                      ptOutcome->strReason);
    if (iRet != 0) {
        if (iRet == MARIADB_ERR_OFFBOX_FAILED) iRet = MARIADB_ERR_OFFBOX_DAMAGED;
        ptOutcome->strReason = "the copy could not be fetched: " + ptOutcome->strReason;
        return iRet;
    }
    Note_Offbox_Run(ptState, "proof", tRepo.tTarget.strId, "verifying");
    T_DB_BACKUP_INFO tInfo;
    // The proof's folder stands in for the backup folder here: the manifest is looked up by the
    // backup's name below it.
    if (Read_DB_Backup_Info(kszProofDir, ptCopy->strBackup, &tInfo) != 0) {
        ptOutcome->strReason = "the fetched copy holds no manifest of backup " + ptCopy->strBackup;
        return MARIADB_ERR_OFFBOX_NOT_PROVEN;
    }
    std::string strData = std::string(kszProofDir) + "/" + ptCopy->strBackup + "/data";
    std::vector<T_DB_BACKUP_FILE> rytFound;
    iRet = Sum_DB_Backup_Files(strData, rytFound);
    std::string strWhy;
    // strWhy stays empty when summing the files failed, and the reason then falls back to the
    // words of the code.
    if (iRet == 0) iRet = Compare_DB_Backup_Files(tInfo.rytFiles, rytFound, strWhy);
    if (iRet != 0) {
        ptOutcome->strReason =
            "the fetched copy is not as the backup was made: " + (strWhy.empty() ? Offbox_Error_Words(iRet) : strWhy);
        return MARIADB_ERR_OFFBOX_DAMAGED;
    }
    // The work folder lies inside the proof's folder, so removing that one tree clears both.
    std::string strWork = std::string(kszProofDir) + "/work";
    T_DB_BACKUP_INFO tCopy;
    iRet = Sys_Mkdir(strWork.c_str(), 0700) == 0 ? 0 : -errno;
    if (iRet == 0) iRet = Verify_DB_Backup_Copy(strData, strWork, &tCopy);
    // tCopy carries the reason of whichever step failed: the verification fills it, or the
    // comparison of its tables with the manifest's writes into it.
    if (iRet == 0) iRet = Compare_DB_Backup_Tables(tInfo, tCopy, tCopy.strReason);
    if (iRet != 0) {
        ptOutcome->strReason = "the fetched copy did not check clean: " +
                               (tCopy.strReason.empty() ? Offbox_Error_Words(iRet) : tCopy.strReason);
        return MARIADB_ERR_OFFBOX_NOT_PROVEN;
    }
    return 0;
}

}  // namespace

// The caller holds the offbox lock. The phases are written to the state file as they begin, but
// the target's proof fields change only after Prove has returned.
int Prove_Offbox_Locked(const T_OFFBOX_TARGET& tTarget, T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    ptOutcome->strTarget = tTarget.strId;
    T_OFFBOX_STATE_FILE tState;
    Read_Offbox_State(&tState);
    Note_Offbox_Run(&tState, "proof", tTarget.strId, "checking");
    time_t tStart = time(nullptr);
    T_RESTIC_REPO tRepo;
    // No typed secrets are passed: the proof uses the box's own key and the saved credentials, the
    // same ones a restore on this box would start from.
    int iRet = Open_Restic_Repo(tTarget, nullptr, &tRepo);
    if (iRet == 0) iRet = Prove(tRepo, &tState, ptOutcome);
    Release_Restic_Repo(&tRepo);
    if (iRet != 0 && ptOutcome->strReason.empty()) ptOutcome->strReason = Offbox_Error_Words(iRet);
    Remove_Folder_Tree(kszProofDir, 0, nullptr);
    ptOutcome->bProven = iRet == 0;
    ptOutcome->nSeconds = static_cast<long long>(time(nullptr) - tStart);
    T_OFFBOX_TARGET_STATE* ptTargetState = Offbox_Target_State(&tState, tTarget.strId);
    ptTargetState->tProof = time(nullptr);
    ptTargetState->bProven = iRet == 0;
    ptTargetState->strProofSnapshot = ptOutcome->strSnapshot;
    ptTargetState->strProofBackup = ptOutcome->strBackup;
    ptTargetState->strProofReason = iRet == 0 ? "" : ptOutcome->strReason;
    ptTargetState->iProofCode = iRet;
    // With nProofDays 7 a proven copy is due again after 604,800 seconds; a failed proof is due
    // after 86,400, whatever the target's setting.
    ptTargetState->tProofDue =
        ptTargetState->tProof + (iRet == 0 ? tTarget.nProofDays * 24LL * 3600 : ktRetrySeconds);
    // This write carries the outcome to the file. It still names the proof as running;
    // Prove_Offbox_Copy clears that afterwards.
    Note_Offbox_Run(&tState, "proof", tTarget.strId, "");
    return iRet;
}

int Prove_Offbox_Copy(const char* pszTarget, void (*pfnLocked)(int iRet, void* pv), void* pv,
                      T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    O_FILE_LOCK oLock(MARIADB_OFFBOX_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    // The caller learns whether the lock was got before the long work begins; RC_NO_DATA for an
    // unknown target can still follow a 0 here.
    if (pfnLocked) pfnLocked(oLock.Result() == 0 ? 0 : RC_BUSY, pv);
    if (oLock.Result() != 0) return RC_BUSY;
    T_OFFBOX_TARGET tTarget;
    if (Find_Offbox_Target(pszTarget, &tTarget) != 0) return RC_NO_DATA;
    int iRet = Prove_Offbox_Locked(tTarget, ptOutcome);
    T_OFFBOX_STATE_FILE tState;
    // Read afresh, because Prove_Offbox_Locked wrote the outcome through its own copy of the
    // state; writing an older copy would lose it.
    Read_Offbox_State(&tState);
    Note_Offbox_Run(&tState, nullptr, "", nullptr);
    return iRet;
}
