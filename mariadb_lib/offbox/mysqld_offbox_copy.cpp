// The copy of a folder to a target as one restic snapshot, the retention
// after it, the copy of a verified backup to the targets, and the
// scheduled work of run-due.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "deadline.h"
#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "json_util.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_offbox_restic.h"
#include "sys_calls.h"

namespace {

// A copy may take long over a slow line; it is still bounded.
const long long kmsCopy = 24LL * 3600 * 1000;
const long long kmsForget = 3LL * 3600 * 1000;
// How often the retention runs on a target's copies of backups.
const long long ktRetentionSeconds = 20 * 3600;
// A target whose copy failed is tried again by run-due at most this often.
const long long ktRetrySeconds = 900;
// A failed target's copy of the binary logs, tried each minute else, waits
// this long.
const long long ktBinlogRetrySeconds = 300;
// Where a backup's files are linked for the time of its copy.
const char kszLinkFolder[] = OFFBOX_LINK_FOLDER;

bool Is_Tag(const std::string& strTag) {
    if (strTag.empty() || strTag.size() > 200) return false;
    for (char c : strTag)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr(".-:_", c)) return false;
    return true;
}

// The tree strFrom linked (hard links, no data copied) as strTo, which must
// not exist. 0 or -errno (a file system without hard links: -EPERM,
// -EXDEV, -EMLINK...).
int Link_Tree(const std::string& strFrom, const std::string& strTo) {
    struct stat tStat;
    if (lstat(strFrom.c_str(), &tStat) != 0) return -errno;
    if (!S_ISDIR(tStat.st_mode)) return Sys_Link(strFrom.c_str(), strTo.c_str()) == 0 ? 0 : -errno;
    if (Sys_Mkdir(strTo.c_str(), tStat.st_mode & 07777) != 0) return -errno;
    DIR* pDir = opendir(strFrom.c_str());
    if (!pDir) return -errno;
    int iRet = 0;
    while (struct dirent* pEntry = readdir(pDir)) {
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0) continue;
        iRet = Link_Tree(strFrom + "/" + pEntry->d_name, strTo + "/" + pEntry->d_name);
        if (iRet != 0) break;
    }
    closedir(pDir);
    return iRet;
}

// The snapshot id in the summary line of restic backup --json.
std::string Summary_Snapshot(const std::string& strOut) {
    size_t iLine = strOut.rfind("\"message_type\":\"summary\"");
    if (iLine == std::string::npos) return "";
    size_t iStart = strOut.rfind('\n', iLine);
    size_t iEnd = strOut.find('\n', iLine);
    std::string strLine = strOut.substr(iStart == std::string::npos ? 0 : iStart + 1,
                                        iEnd == std::string::npos ? std::string::npos : iEnd - iStart - 1);
    json_object* ptj = json_tokener_parse(strLine.c_str());
    std::string strId = ptj ? Json_Member_Text(ptj, "snapshot_id") : "";
    if (ptj) json_object_put(ptj);
    return strId;
}

// The newest verified backup of the box: 0 and its record, or RC_NO_DATA.
int Newest_Verified_Backup(T_DB_BACKUP_INFO* ptInfo) {
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    List_Known_DB_Backups(tSettings, rytBackups);
    for (auto it = rytBackups.rbegin(); it != rytBackups.rend(); ++it)
        if (it->bVerified) {
            *ptInfo = *it;
            return 0;
        }
    return RC_NO_DATA;
}

// Copies one backup to one target, with the lock held: its files linked
// aside under the backup lock (so that a backup's own retention cannot take
// them away half way; the lock is kept for the whole copy where the folder
// takes no links).
int Copy_Backup_Locked(const T_OFFBOX_TARGET& tTarget, const T_DB_BACKUP_INFO& tInfo, T_OFFBOX_OUTCOME* ptOutcome) {
    std::string strLinks = tInfo.strFolder + "/" + kszLinkFolder;
    Remove_Folder_Tree(strLinks.c_str(), 0, nullptr);
    O_FILE_LOCK oBackups(MARIADB_DB_BACKUP_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oBackups.Result() != 0) {
        ptOutcome->strReason = "a backup or restore runs";
        return RC_BUSY;
    }
    std::string strSource = tInfo.strFolder + "/" + tInfo.strName;
    int iRet = Sys_Mkdir(strLinks.c_str(), 0700) == 0 ? 0 : -errno;
    if (iRet == 0) iRet = Link_Tree(strSource, strLinks + "/" + tInfo.strName);
    if (iRet == 0) {
        strSource = strLinks + "/" + tInfo.strName;
        oBackups.Release();
    } else {
        Remove_Folder_Tree(strLinks.c_str(), 0, nullptr);
    }
    iRet = Copy_Offbox_Folder(&tTarget, strSource,
                              {"backup", "name:" + tInfo.strName, "bytes:" + std::to_string(tInfo.cbSize)}, ptOutcome);
    Remove_Folder_Tree(strLinks.c_str(), 0, nullptr);
    return iRet;
}

}  // namespace

int Copy_Offbox_Folder(const T_OFFBOX_TARGET* ptTarget, const std::string& strFolder,
                       const std::vector<std::string>& ryTags, T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    ptOutcome->strTarget = ptTarget->strId;
    if (ryTags.empty() || strFolder.size() < 2 || strFolder[0] != '/' || strFolder.back() == '/') return RC_INVALID;
    for (const std::string& strTag : ryTags)
        if (!Is_Tag(strTag)) return RC_INVALID;
    size_t iSlash = strFolder.rfind('/');
    std::string strParent = iSlash == 0 ? "/" : strFolder.substr(0, iSlash), strName = strFolder.substr(iSlash + 1);
    bool bBackup = ryTags[0] == "backup";
    for (const std::string& strTag : ryTags) {
        if (strTag.compare(0, 5, "name:") == 0) ptOutcome->strBackup = strTag.substr(5);
        if (strTag.compare(0, 6, "bytes:") == 0) ptOutcome->cbSize = atoll(strTag.c_str() + 6);
    }
    if (ptOutcome->cbSize <= 0) ptOutcome->cbSize = Folder_Bytes(strFolder);
    T_OFFBOX_STATE_FILE tState;
    Read_Offbox_State(&tState);
    Note_Offbox_Run(&tState, "copy", ptTarget->strId, "copying");
    T_RESTIC_REPO tRepo;
    int iRet = Open_Restic_Repo(*ptTarget, nullptr, &tRepo);
    long long msStart = Monotonic_Ms();
    std::string strOut;
    // The folder's name alone, from its parent: the snapshot holds the
    // folder under its own name, wherever the box kept it.
    std::vector<std::string> ryArgs = {"backup", "--json", "--tag", OFFBOX_PACKAGE_TAG};
    for (const std::string& strTag : ryTags) ryArgs.insert(ryArgs.end(), {"--tag", strTag});
    ryArgs.push_back(strName);
    if (iRet == 0) iRet = Run_Restic(tRepo, ryArgs, strParent.c_str(), kmsCopy, &strOut, ptOutcome->strReason);
    if (iRet == 0) ptOutcome->strSnapshot = Summary_Snapshot(strOut);
    // A file it could not read still makes restic save a snapshot (exit
    // status 3): an incomplete copy must never be the newest one a proof or
    // a restore takes, so it goes again.
    std::string strIncomplete = iRet != 0 ? Summary_Snapshot(strOut) : "";
    if (!strIncomplete.empty()) {
        std::string strForget;
        Run_Restic(tRepo, {"forget", strIncomplete}, nullptr, kmsForget, nullptr, strForget);
    }
    if (iRet == 0 && ptOutcome->strSnapshot.empty()) {
        ptOutcome->strReason = "restic made no snapshot";
        iRet = MARIADB_ERR_OFFBOX_FAILED;
    }
    ptOutcome->nSeconds = (Monotonic_Ms() - msStart + 500) / 1000;
    T_OFFBOX_TARGET_STATE* ptTargetState = Offbox_Target_State(&tState, ptTarget->strId);
    long long tNow = time(nullptr);
    // Retention runs with a copy of a backup, for every kind of copy: a
    // forget and prune on each minute's copy of the binary logs would cost
    // more than the copy.
    bool bRetention =
        bBackup && (ptTargetState->tRetention == 0 ? ptTargetState->tCopy > 0
                                                   : tNow - ptTargetState->tRetention >= ktRetentionSeconds);
    if (iRet == 0 && bBackup) {
        ptTargetState->strCopySnapshot = ptOutcome->strSnapshot;
        ptTargetState->strCopyBackup = ptOutcome->strBackup;
        ptTargetState->tCopy = tNow;
        ptTargetState->cbCopy = ptOutcome->cbSize;
        ptTargetState->nCopySeconds = ptOutcome->nSeconds;
    }
    if (iRet == 0) {
        ptTargetState->tFail = 0;
        ptTargetState->iFailCode = 0;
        ptTargetState->strFailReason.clear();
    }
    if (iRet == 0 && bRetention) {
        // Retention, on the package's snapshots of each kind apart: the
        // copies of the binary logs first, then those of the backups, whose
        // prune removes what both left.
        Note_Offbox_Run(&tState, "copy", ptTarget->strId, "forgetting");
        std::string strForget;
        int iForget = 0;
        for (const char* pszKind : {"binlogs", "backup"}) {
            std::vector<std::string> ryForget = {"forget", "--tag", std::string(OFFBOX_PACKAGE_TAG) + "," + pszKind,
                                                 "--group-by", "", "--keep-daily", std::to_string(ptTarget->nKeepDaily),
                                                 "--keep-weekly", std::to_string(ptTarget->nKeepWeekly), "--keep-monthly",
                                                 std::to_string(ptTarget->nKeepMonthly)};
            if (strcmp(pszKind, "backup") == 0) ryForget.push_back("--prune");
            if (iForget == 0) iForget = Run_Restic(tRepo, ryForget, nullptr, kmsForget, nullptr, strForget);
        }
        if (iForget != 0) {
            iRet = iForget;
            ptOutcome->strReason = "the copy was made, but older copies could not be removed: " + strForget;
        } else if (bBackup) {
            ptTargetState->tRetention = tNow;
        }
    }
    Release_Restic_Repo(&tRepo);
    if (iRet != 0 && ptOutcome->strReason.empty()) ptOutcome->strReason = Offbox_Error_Words(iRet);
    if (iRet != 0) {
        ptTargetState->tFail = time(nullptr);
        ptTargetState->iFailCode = iRet;
        ptTargetState->strFailReason = ptOutcome->strReason;
    }
    Note_Offbox_Run(&tState, "copy", ptTarget->strId, "");
    return iRet;
}

int Copy_Offbox_Binlogs(const std::string& strArchive, long long tNewest,
                        void (*pfnEach)(int iRet, const T_OFFBOX_TARGET& tTarget, const T_OFFBOX_OUTCOME& tOutcome,
                                        void* pv),
                        void* pv) {
    O_FILE_LOCK oLock(MARIADB_OFFBOX_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oLock.Result() != 0) return RC_BUSY;
    std::vector<T_OFFBOX_TARGET> rytTargets;
    int iFirst = Read_Offbox_Targets(rytTargets, nullptr);
    long long tNow = time(nullptr);
    for (const T_OFFBOX_TARGET& tTarget : rytTargets) {
        T_OFFBOX_STATE_FILE tState;
        Read_Offbox_State(&tState);
        T_OFFBOX_TARGET_STATE tBefore = *Offbox_Target_State(&tState, tTarget.strId);
        if (tBefore.tBinlogs >= tNewest || (tBefore.tFail != 0 && tNow - tBefore.tFail < ktBinlogRetrySeconds))
            continue;
        T_OFFBOX_OUTCOME tOutcome;
        int iRet = Copy_Offbox_Folder(&tTarget, strArchive, {"binlogs"}, &tOutcome);
        if (iRet == 0) {
            Read_Offbox_State(&tState);
            Offbox_Target_State(&tState, tTarget.strId)->tBinlogs = tNewest;
            iRet = Write_Offbox_State(&tState);
        }
        // The same failure again, a few minutes on, is nothing new to tell.
        bool bRepeat = iRet != 0 && tBefore.tFail != 0 && tBefore.iFailCode == iRet;
        if (pfnEach && !bRepeat) pfnEach(iRet, tTarget, tOutcome, pv);
        if (iFirst == 0) iFirst = iRet;
    }
    return iFirst;
}

int Copy_Offbox_Backup(const char* pszTarget, const char* pszBackup, void (*pfnLocked)(int iRet, void* pv), void* pv,
                       T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    if (pszBackup && !Is_DB_Backup_Name(pszBackup)) return RC_INVALID;
    O_FILE_LOCK oLock(MARIADB_OFFBOX_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (pfnLocked) pfnLocked(oLock.Result() == 0 ? 0 : RC_BUSY, pv);
    if (oLock.Result() != 0) return RC_BUSY;
    std::vector<T_OFFBOX_TARGET> rytTargets;
    int iRet = Read_Offbox_Targets(rytTargets, nullptr);
    if (iRet != 0) return iRet;
    if (pszTarget) {
        T_OFFBOX_TARGET tOne;
        if (Find_Offbox_Target(pszTarget, &tOne) != 0) return RC_NO_DATA;
        rytTargets = {tOne};
    }
    if (rytTargets.empty()) return RC_NO_DATA;
    T_DB_BACKUP_INFO tInfo;
    iRet = pszBackup ? Find_DB_Backup(pszBackup, &tInfo) : Newest_Verified_Backup(&tInfo);
    if (iRet != 0 || !tInfo.bVerified) {
        ptOutcome->strReason = iRet != 0 ? "there is no verified backup to copy" : "the backup is not verified";
        return RC_NO_DATA;
    }
    int iFirst = 0;
    for (const T_OFFBOX_TARGET& tTarget : rytTargets) {
        T_OFFBOX_OUTCOME tOne;
        iRet = Copy_Backup_Locked(tTarget, tInfo, &tOne);
        if (iFirst == 0 || iRet != 0) *ptOutcome = tOne;
        if (iFirst == 0) iFirst = iRet;
    }
    T_OFFBOX_STATE_FILE tState;
    Read_Offbox_State(&tState);
    Note_Offbox_Run(&tState, nullptr, "", nullptr);
    return iFirst;
}

void Remove_Killed_Offbox_Work_Locked() {
    Remove_Folder_Tree(OFFBOX_PROOF_DIR, 0, nullptr);
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    for (const char* pszName : {OFFBOX_LINK_FOLDER, OFFBOX_FETCH_FOLDER})
        Remove_Folder_Tree((tSettings.strFolder + "/" + pszName).c_str(), 0, nullptr);
}

int Run_Offbox_Due(long long tNow, void (*pfnEach)(int iRan, int iRet, const T_OFFBOX_TARGET& tTarget,
                                                   const T_OFFBOX_OUTCOME& tOutcome, void* pv),
                   void* pv, int* pnDone) {
    *pnDone = 0;
    O_FILE_LOCK oLock(MARIADB_OFFBOX_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oLock.Result() != 0) return 0;
    // Nothing of the copies off the box runs now: what a kill left goes.
    Remove_Killed_Offbox_Work_Locked();
    std::vector<T_OFFBOX_TARGET> rytTargets;
    int iRet = Read_Offbox_Targets(rytTargets, nullptr);
    if (iRet != 0 || rytTargets.empty()) return iRet;
    T_DB_BACKUP_INFO tInfo;
    bool bHaveBackup = Newest_Verified_Backup(&tInfo) == 0;
    int iFirst = 0;
    for (const T_OFFBOX_TARGET& tTarget : rytTargets) {
        T_OFFBOX_STATE_FILE tState;
        Read_Offbox_State(&tState);
        T_OFFBOX_TARGET_STATE tTargetState = *Offbox_Target_State(&tState, tTarget.strId);
        bool bRetryDue = tTargetState.tFail == 0 || tNow - tTargetState.tFail >= ktRetrySeconds;
        if (bHaveBackup && tTargetState.strCopyBackup != tInfo.strName && bRetryDue) {
            T_OFFBOX_OUTCOME tOutcome;
            int iCopy = Copy_Backup_Locked(tTarget, tInfo, &tOutcome);
            if (iCopy != RC_BUSY) ++*pnDone;
            if (pfnEach) pfnEach(OFFBOX_RAN_COPY, iCopy, tTarget, tOutcome, pv);
            if (iFirst == 0) iFirst = iCopy;
            Read_Offbox_State(&tState);
            tTargetState = *Offbox_Target_State(&tState, tTarget.strId);
        }
        if (tTargetState.tCopy > 0 && tTargetState.tProofDue <= tNow) {
            T_OFFBOX_OUTCOME tOutcome;
            int iProof = Prove_Offbox_Locked(tTarget, &tOutcome);
            ++*pnDone;
            if (pfnEach) pfnEach(OFFBOX_RAN_PROOF, iProof, tTarget, tOutcome, pv);
            if (iFirst == 0) iFirst = iProof;
        }
    }
    T_OFFBOX_STATE_FILE tState;
    Read_Offbox_State(&tState);
    Note_Offbox_Run(&tState, nullptr, "", nullptr);
    return iFirst;
}
