// A box whose own backups are gone takes them back from a target: the
// copies listed with the owner's key, one fetched into the backup folder
// under its name and checked against its manifest, then restored the way a
// local backup is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mysqld_db_backup.h"
#include "mysqld_data_swap.h"
#include "mysqld_db_backup_files.h"
#include "mysqld_db_backup_verify.h"
#include "mysqld_disk_room.h"
#include "mysqld_offbox_restic.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

// This folder sits inside the backup folder, so the move of a checked copy to its final name stays
// a rename and moves no data.
const char kszFetchFolder[] = OFFBOX_FETCH_FOLDER;
// 24 hours in milliseconds, 86,400,000, given to the one restic run that brings the whole copy
// over.
const long long kmsFetch = 24LL * 3600 * 1000;

// Accepts 8 to 64 lowercase hex digits: "1a2b3c4d" passes, "1A2B3C4D" and "1a2b3c" do not, and
// null counts as length 0. The lower bound matters because Restore_Offbox_Copy matches ids by
// their beginning, and an empty or very short id would fit many copies.
bool Is_Snapshot_Id(const char* psz) {
    size_t n = psz ? strlen(psz) : 0;
    if (n < 8 || n > 64) return false;
    for (size_t i = 0; i < n; ++i)
        if (!isxdigit(static_cast<unsigned char>(psz[i])) || isupper(static_cast<unsigned char>(psz[i]))) return false;
    return true;
}

// A target as given for a restore: one set here (by its id) as saved, or
// one given by kind and address whose form is checked as a setting's (an
// SFTP host not pinned yet is pinned now, as ptSecrets expects it).
int Resolve_Target(const T_OFFBOX_TARGET* ptTarget, const T_OFFBOX_SECRETS* ptSecrets, T_OFFBOX_TARGET* ptResolved,
                   std::string& strReason) {
    if (!ptTarget) return RC_INVALID;
    // An id wins over whatever else the caller filled in: kind, address and port then come from
    // the saved settings.
    if (!ptTarget->strId.empty()) return Find_Offbox_Target(ptTarget->strId.c_str(), ptResolved);
    *ptResolved = *ptTarget;
    if (ptResolved->strKind == "folder") {
        // A relative path would depend on the working directory of the process, so it is refused
        // before the folder is looked for.
        if (ptResolved->strAddress.empty() || ptResolved->strAddress[0] != '/') return RC_INVALID;
        return Check_File(ptResolved->strAddress.c_str()) == 1 ? 0 : RC_NO_FILE;
    }
    if (ptResolved->strKind == "sftp") {
        std::string strUser, strHost, strPath, strPublic, strFingerprint;
        int iRet = Split_Sftp_Address(ptResolved->strAddress, strUser, strHost, strPath);
        if (iRet != 0 || ptResolved->iPort < 0 || ptResolved->iPort > 65535) return RC_INVALID;
        // The public key itself is not used here. The call makes the key pair on a box that has
        // none yet, which a new box needs before it can log in.
        if ((iRet = Get_Offbox_Ssh_Public_Key(strPublic)) != 0) return iRet;
        // A pinned host is not scanned again, so the expected fingerprint is compared only at the
        // first pinning.
        if (Is_Offbox_Host_Pinned(strHost, ptResolved->iPort)) return 0;
        return Pin_Offbox_Host_Key(strHost, ptResolved->iPort, ptSecrets ? ptSecrets->strExpectFingerprint : "",
                                   strFingerprint, strReason);
    }
    if (ptResolved->strKind == "s3")
        return ptResolved->strAddress.compare(0, 4, "http") == 0 &&
                       ptResolved->strAddress.find_first_of(" \"'\\") == std::string::npos
                   ? 0
                   : RC_INVALID;
    // A kind other than the three above ends here, as does an empty one.
    return RC_INVALID;
}

// Fetches the copy into the backup folder under its backup's name. 0, or
// the failure with strReason; nothing of a failed fetch stays.
int Fetch_Copy(const T_RESTIC_REPO& tRepo, const T_OFFBOX_COPY& tCopy, T_OFFBOX_STATE_FILE* ptState,
               std::string& strReason) {
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    const std::string& strFolder = tSettings.strFolder;
    // Only the package's default folder has its mode settled here; a folder the owner chose is
    // used as it is found.
    if (strFolder == MARIADB_DB_BACKUP_DIR) Settle_Folder(strFolder.c_str(), 0700);
    T_DB_BACKUP_INFO tKnown;
    // Looked up before any byte is fetched: the copy ends under the backup's own name, and a
    // backup already there must be neither replaced nor mixed with it.
    if (Find_DB_Backup(tCopy.strBackup.c_str(), &tKnown) == 0) {
        strReason = "the box holds backup " + tCopy.strBackup + " already: restore that one";
        return -EEXIST;
    }
    int iRet = Check_Disk_Room(strFolder.c_str(), tCopy.cbSize, "The copy fetched from the target", strReason);
    if (iRet != 0) return iRet;
    std::string strFetch = strFolder + "/" + kszFetchFolder;
    // A fetch that was killed may have left its folder. It goes first, as the mkdir below fails
    // with EEXIST on an existing one, and old files would mix with the new copy.
    Remove_Folder_Tree(strFetch.c_str(), 0, nullptr);
    if (Sys_Mkdir(strFetch.c_str(), 0700) != 0) {
        iRet = -errno;
        strReason = "the folder to fetch into could not be made: " + std::string(strerror(-iRet));
        return iRet;
    }
    Note_Offbox_Run(ptState, "restore", tRepo.tTarget.strId, "fetching");
    iRet = Run_Restic(tRepo, {"restore", tCopy.strSnapshot, "--target", strFetch}, nullptr, kmsFetch, nullptr,
                      strReason);
    // Only restic's general failure is restated as a damaged copy. More exact classes, such as an
    // unreachable target or a refused login, pass through unchanged.
    if (iRet == MARIADB_ERR_OFFBOX_FAILED) iRet = MARIADB_ERR_OFFBOX_DAMAGED;
    if (iRet != 0) strReason = "the copy could not be fetched: " + strReason;
    T_DB_BACKUP_INFO tInfo;
    // From here each step runs only while iRet is 0, so every failure after the mkdir falls
    // through to the clean-up at the end instead of returning early.
    if (iRet == 0 && Read_DB_Backup_Info(strFetch, tCopy.strBackup, &tInfo) != 0) {
        strReason = "the fetched copy holds no manifest of backup " + tCopy.strBackup;
        iRet = MARIADB_ERR_OFFBOX_DAMAGED;
    }
    if (iRet == 0) {
        std::vector<T_DB_BACKUP_FILE> rytFound;
        std::string strWhy;
        // Sums the files that arrived and compares them with the list in the fetched manifest.
        // When the summing itself fails strWhy stays empty, and the words of the error code fill
        // the reason instead.
        int iCheck = Sum_DB_Backup_Files(strFetch + "/" + tCopy.strBackup + "/data", rytFound);
        if (iCheck == 0) iCheck = Compare_DB_Backup_Files(tInfo.rytFiles, rytFound, strWhy);
        if (iCheck != 0) {
            strReason = "the fetched copy is not as the backup was made: " +
                        (strWhy.empty() ? Offbox_Error_Words(iCheck) : strWhy);
            iRet = MARIADB_ERR_OFFBOX_DAMAGED;
        }
    }
    std::string strFinal = strFolder + "/" + tCopy.strBackup;
    if (iRet == 0) {
        // The contents reach the disk before the rename. In the other order a power cut could
        // leave a folder with a backup's name and incomplete files in it.
        Sync_Folder_Tree(strFetch.c_str());
        // The copy appears under its backup name in one step and only after the comparison, so a
        // half-fetched copy is never seen under that name.
        if (Sys_Rename((strFetch + "/" + tCopy.strBackup).c_str(), strFinal.c_str()) != 0) {
            iRet = -errno;
            strReason = "the fetched copy could not be put in the backup folder: " + std::string(strerror(-iRet));
        } else {
            // Makes the rename itself last: the new entry belongs to the backup folder, which the
            // sync of the fetched tree did not cover.
            Sync_Folder(strFolder.c_str());
        }
    }
    // Runs after success too, when the fetch folder has given up the backup and only its remains
    // are left.
    Remove_Folder_Tree(strFetch.c_str(), 0, nullptr);
    return iRet;
}

}  // namespace

// Takes no lock and writes no run state, so it can be called while a copy runs. It can still
// change the box: resolving an SFTP target given by address may make the SSH key and pin the host.
int List_Offbox_Copies(const T_OFFBOX_TARGET* ptTarget, const T_OFFBOX_SECRETS* ptSecrets,
                       std::vector<T_OFFBOX_COPY>& rytCopies, std::string& strReason) {
    rytCopies.clear();
    strReason.clear();
    T_OFFBOX_TARGET tTarget;
    int iRet = Resolve_Target(ptTarget, ptSecrets, &tTarget, strReason);
    if (iRet != 0) return iRet;
    T_RESTIC_REPO tRepo;
    iRet = Open_Restic_Repo(tTarget, ptSecrets, &tRepo);
    if (iRet == 0) iRet = List_Restic_Copies(tRepo, rytCopies, strReason);
    // Released on failure as well, so this must stay on the common path with no return between
    // opening and here.
    Release_Restic_Repo(&tRepo);
    return iRet;
}

// Resolves the target, takes the lock, finds the copy, fetches it and hands it to the local
// restore. A failure before the lock returns without calling pfnLocked and leaves the state file
// alone; one after it is recorded as the last restore.
int Restore_Offbox_Copy(const T_OFFBOX_TARGET* ptTarget, const T_OFFBOX_SECRETS* ptSecrets, const char* pszSnapshot,
                        void (*pfnLocked)(int iRet, void* pv), void* pv, T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    T_OFFBOX_TARGET tTarget;
    int iRet = Resolve_Target(ptTarget, ptSecrets, &tTarget, ptOutcome->strReason);
    if (iRet == 0 && !Is_Snapshot_Id(pszSnapshot)) iRet = RC_INVALID;
    if (iRet != 0) return iRet;
    ptOutcome->strTarget = tTarget.strId;
    O_FILE_LOCK oLock(MARIADB_OFFBOX_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    // Called once, before the long work, so the caller learns whether the restore has started or
    // another run holds the lock without waiting for the fetch.
    if (pfnLocked) pfnLocked(oLock.Result() == 0 ? 0 : RC_BUSY, pv);
    if (oLock.Result() != 0) return RC_BUSY;
    T_OFFBOX_STATE_FILE tState;
    // The state file is written whole each time, so it is read first to keep the records of the
    // other targets.
    Read_Offbox_State(&tState);
    Note_Offbox_Run(&tState, "restore", tTarget.strId, "fetching");
    time_t tStart = time(nullptr);
    T_RESTIC_REPO tRepo;
    iRet = Open_Restic_Repo(tTarget, ptSecrets, &tRepo);
    std::vector<T_OFFBOX_COPY> rytCopies;
    if (iRet == 0) iRet = List_Restic_Copies(tRepo, rytCopies, ptOutcome->strReason);
    const T_OFFBOX_COPY* ptCopy = nullptr;
    // Either id may be the shorter one: "1a2b3c4d" finds a listed "1a2b3c4d5e6f", and the long
    // form finds a listed short one. If several fit, the last in the list is taken. ptCopy points
    // into rytCopies, which must not change while it is in use.
    for (const T_OFFBOX_COPY& tCopy : rytCopies)
        if (tCopy.strSnapshot.compare(0, strlen(pszSnapshot), pszSnapshot) == 0 ||
            std::string(pszSnapshot).compare(0, tCopy.strSnapshot.size(), tCopy.strSnapshot) == 0)
            ptCopy = &tCopy;
    // The name comes from the target and becomes part of paths in Fetch_Copy, so its form is
    // checked before it is used.
    if (iRet == 0 && (!ptCopy || ptCopy->strKind != "backup" || !Is_DB_Backup_Name(ptCopy->strBackup.c_str()))) {
        ptOutcome->strReason = "the target holds no copy of a backup with that id";
        iRet = RC_NO_DATA;
    }
    if (iRet == 0) {
        ptOutcome->strSnapshot = ptCopy->strSnapshot;
        ptOutcome->strBackup = ptCopy->strBackup;
        ptOutcome->cbSize = ptCopy->cbSize;
        iRet = Fetch_Copy(tRepo, *ptCopy, &tState, ptOutcome->strReason);
    }
    // The target is no longer needed once the copy is local, so the repository is released before
    // the restore starts.
    Release_Restic_Repo(&tRepo);
    if (iRet == 0) {
        Note_Offbox_Run(&tState, "restore", tTarget.strId, "restoring");
        iRet = Restore_DB_Backup(ptOutcome->strBackup.c_str(), 0, ptOutcome->strReason);
        T_DB_BACKUP_STATE tBackupState;
        // The restore leaves this value in the backup state, so it can be read only afterwards,
        // and it is taken over only on success.
        Get_DB_Backup_State(&tBackupState);
        if (iRet == 0) ptOutcome->strRestoreOld = tBackupState.strRestoreOld;
    }
    if (iRet != 0 && ptOutcome->strReason.empty()) ptOutcome->strReason = Offbox_Error_Words(iRet);
    ptOutcome->nSeconds = static_cast<long long>(time(nullptr) - tStart);
    tState.tStatus.tRestore = time(nullptr);
    // Kind and address are kept rather than the id, since a target given by address for this
    // restore may have no id.
    tState.tStatus.strRestoreAddress = tTarget.strKind + " " + tTarget.strAddress;
    tState.tStatus.strRestoreSnapshot = ptOutcome->strSnapshot;
    tState.tStatus.strRestoreBackup = ptOutcome->strBackup;
    tState.tStatus.iRestoreCode = iRet;
    tState.tStatus.strRestoreReason = iRet == 0 ? "" : ptOutcome->strReason;
    tState.tStatus.strRestoreOld = ptOutcome->strRestoreOld;
    // Clears the run fields and writes the file, so the restore fields above must be filled before
    // this call to be saved with it.
    Note_Offbox_Run(&tState, nullptr, "", nullptr);
    return iRet;
}
