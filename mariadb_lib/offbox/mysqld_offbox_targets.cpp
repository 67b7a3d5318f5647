// The targets: their settings file, their S3 credentials (a private file),
// and setting one, which opens or makes its repository and proves it works
// before anything is saved.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "file_lock.h"
#include "file_util.h"
#include "json_util.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_backup_folder.h"
#include "mysqld_offbox_restic.h"
#include "posix_io.h"
#include "secret.h"

namespace {

// How long restic may take to open, make or list a repository.
const long long kmsOpen = 300000;

// True for the parent itself and for what lies below it. The slash test keeps neighbours out:
// "/data/backup2" begins with "/data/backup", but its character at index 12 is '2', not '/'.
bool Is_Within(const std::string& strPath, const std::string& strParent) {
    return strPath == strParent || (strPath.size() > strParent.size() &&
                                    strPath.compare(0, strParent.size(), strParent) == 0 &&
                                    strPath[strParent.size()] == '/');
}

// Falls back to the path as given when it cannot be resolved, so a backup folder that is gone
// still takes part in the comparison.
std::string Real_Path(const std::string& strPath) {
    char szReal[PATH_MAX];
    return realpath(strPath.c_str(), szReal) ? std::string(szReal) : strPath;
}

// A folder target: an existing folder that may hold backups (as the backup
// folder's setting judges), but none of the box's own backup folders, nor
// one that holds them: a copy there would go with the box's disk.
int Check_Folder_Target(std::string& strAddress) {
    if (strAddress.empty() || strAddress[0] != '/' || strAddress.size() >= PATH_MAX) return RC_INVALID;
    char szReal[PATH_MAX];
    // Links and ".." are resolved before the folders are compared; otherwise a link elsewhere that
    // leads into a backup folder would pass as another place.
    if (!realpath(strAddress.c_str(), szReal)) return -errno;
    struct stat tStat;
    if (stat(szReal, &tStat) != 0) return -errno;
    if (!S_ISDIR(tStat.st_mode) || !Is_Allowed_DB_Backup_Folder(szReal)) return RC_INVALID;
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    // Earlier folders count as well as the current and the default one.
    std::vector<std::string> ryBackupFolders = tSettings.ryEarlierFolders;
    ryBackupFolders.push_back(tSettings.strFolder);
    ryBackupFolders.push_back(MARIADB_DB_BACKUP_DIR);
    for (const std::string& strFolder : ryBackupFolders) {
        std::string strReal = Real_Path(strFolder);
        // Tested both ways: the target may not lie in a backup folder, and a backup folder may not
        // lie in the target.
        if (Is_Within(szReal, strReal) || Is_Within(strReal, szReal)) return RC_INVALID;
    }
    // The resolved path replaces the typed one, so the folder that was checked is the one that is
    // saved, and a link changed later does not redirect the copies.
    strAddress = szReal;
    return 0;
}

// Checks the form only and contacts nothing. For a folder it also rewrites the address, so the
// caller must go on with the checked record and not its own input.
int Check_Target(T_OFFBOX_TARGET* ptTarget) {
    for (int n : {ptTarget->nKeepDaily, ptTarget->nKeepWeekly, ptTarget->nKeepMonthly})
        if (n < 0 || n > OFFBOX_KEEP_MAX) return RC_INVALID;
    // Each count may be 0 but not all of them: 7, 0, 0 passes, while 0, 0, 0 would be a rule that
    // keeps no copy.
    if (ptTarget->nKeepDaily + ptTarget->nKeepWeekly + ptTarget->nKeepMonthly == 0) return RC_INVALID;
    if (ptTarget->nProofDays < 1 || ptTarget->nProofDays > OFFBOX_PROOF_DAYS_MAX) return RC_INVALID;
    // Port 0 is allowed and stands for the kind's default, as the host key functions read it.
    if (ptTarget->iPort < 0 || ptTarget->iPort > 65535) return RC_INVALID;
    for (char c : ptTarget->strAddress)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return RC_INVALID;
    if (ptTarget->strKind == "folder") return Check_Folder_Target(ptTarget->strAddress);
    if (ptTarget->strKind == "sftp") {
        std::string strUser, strHost, strPath;
        return Split_Sftp_Address(ptTarget->strAddress, strUser, strHost, strPath);
    }
    if (ptTarget->strKind == "s3") {
        const std::string& str = ptTarget->strAddress;
        // iHost is where the host starts: 8 after https, 7 after http, 0 for anything else, which
        // is refused. With https and a one-letter host the slash is at index 9, and at least one
        // more character must follow to name the bucket.
        size_t iHost = str.compare(0, 8, "https://") == 0 ? 8 : str.compare(0, 7, "http://") == 0 ? 7 : 0;
        size_t iSlash = iHost ? str.find('/', iHost) : std::string::npos;
        if (iSlash == std::string::npos || iSlash == iHost || iSlash + 1 >= str.size() || str.size() > 1024 ||
            str.find_first_of(" \"'\\") != std::string::npos)
            return RC_INVALID;
        return 0;
    }
    return RC_INVALID;
}

// Builds a new object that the caller owns. The names must match those in Read_Offbox_Targets, and
// no credentials go in, since the settings file is readable by other users.
json_object* Target_Json(const T_OFFBOX_TARGET& t) {
    json_object* ptj = json_object_new_object();
    Json_Put_Text(ptj, "id", t.strId);
    Json_Put_Text(ptj, "kind", t.strKind);
    Json_Put_Text(ptj, "address", t.strAddress);
    Json_Put_Int(ptj, "port", t.iPort);
    Json_Put_Int(ptj, "keep_daily", t.nKeepDaily);
    Json_Put_Int(ptj, "keep_weekly", t.nKeepWeekly);
    Json_Put_Int(ptj, "keep_monthly", t.nKeepMonthly);
    Json_Put_Int(ptj, "proof_days", t.nProofDays);
    return ptj;
}

// The next id is saved with the list, so the number of a removed target is not given out again.
int Write_Targets(const std::vector<T_OFFBOX_TARGET>& rytTargets, int iNextId) {
    json_object* ptj = json_object_new_object();
    Json_Put_Int(ptj, "next_id", iNextId);
    json_object* ptjList = json_object_new_array();
    for (const T_OFFBOX_TARGET& t : rytTargets) json_object_array_add(ptjList, Target_Json(t));
    json_object_object_add(ptj, "targets", ptjList);
    return Offbox_Json_Write(MARIADB_OFFBOX_SETTINGS, ptj, 0644);
}

// Replaces (or, with both empty, removes) a target's S3 credentials.
int Write_Credentials(const std::string& strId, const std::string& strKeyId, const std::string& strSecret) {
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_OFFBOX_CREDENTIALS, 1 << 16, nullptr);
    // A file that is missing, unreadable or not an object is started anew with this target's entry
    // alone.
    if (!ptj || !json_object_is_type(ptj, json_type_object)) {
        if (ptj) Json_Free(ptj);
        ptj = json_object_new_object();
    }
    // The old entry goes first in both cases; deleting one that is not there does no harm, so
    // targets of other kinds can be passed too.
    json_object_object_del(ptj, strId.c_str());
    if (!strKeyId.empty()) {
        json_object* ptjOne = json_object_new_object();
        Json_Put_Text(ptjOne, "key_id", strKeyId);
        Json_Put_Text(ptjOne, "secret", strSecret);
        json_object_object_add(ptj, strId.c_str(), ptjOne);
    }
    return Offbox_Json_Write(MARIADB_OFFBOX_CREDENTIALS, ptj, 0600);
}

// Opens the repository with the key, or makes one where there is none, and
// proves it answers: the class of a failure with strReason.
int Open_Or_Init(const T_RESTIC_REPO& tRepo, std::string& strReason) {
    std::string strOut;
    // Reading the repository's config needs both a reachable place and the right key, so this
    // tells an existing repository from a missing one without changing it.
    int iRet = Run_Restic(tRepo, {"cat", "config"}, nullptr, kmsOpen, &strOut, strReason);
    // A repository is made only when restic says the config file could not be opened. Other
    // failures, such as a wrong key, return as they are and never lead to an init. The test leans
    // on restic's wording: if that changes, a new place is reported as unreachable.
    if (iRet == MARIADB_ERR_OFFBOX_UNREACHABLE && strReason.find("unable to open config file") != std::string::npos) {
        std::string strInitReason;
        iRet = Run_Restic(tRepo, {"init"}, nullptr, kmsOpen, nullptr, strInitReason);
        if (iRet != 0) {
            strReason = "no repository could be made there: " + strInitReason;
            return iRet;
        }
    } else if (iRet != 0) {
        return iRet;
    }
    std::vector<T_OFFBOX_COPY> rytCopies;
    // The list itself is thrown away; that it can be read is the proof, both for a new repository
    // and an old one.
    return List_Restic_Copies(tRepo, rytCopies, strReason);
}

}  // namespace

// A settings file that is absent means no targets and gives 0. Other read errors are returned, so
// that callers who rewrite the file stop instead of replacing a list they could not read.
int Read_Offbox_Targets(std::vector<T_OFFBOX_TARGET>& rytTargets, int* piNextId) {
    rytTargets.clear();
    if (piNextId) *piNextId = 1;
    int iErr = 0;
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_OFFBOX_SETTINGS, 1 << 16, &iErr);
    if (!ptj) return iErr == RC_NO_FILE ? 0 : iErr;
    // Ids start at 1, so a zero or negative number in the file is raised to it.
    if (piNextId) *piNextId = std::max(1, static_cast<int>(Json_Member_Int(ptj, "next_id")));
    json_object* ptjList = nullptr;
    if (json_object_object_get_ex(ptj, "targets", &ptjList) && json_object_is_type(ptjList, json_type_array))
        for (size_t i = 0; i < json_object_array_length(ptjList); ++i) {
            json_object* ptjOne = json_object_array_get_idx(ptjList, i);
            T_OFFBOX_TARGET t;
            t.strId = Json_Member_Text(ptjOne, "id");
            t.strKind = Json_Member_Text(ptjOne, "kind");
            t.strAddress = Json_Member_Text(ptjOne, "address");
            t.iPort = static_cast<int>(Json_Member_Int(ptjOne, "port"));
            t.nKeepDaily = static_cast<int>(Json_Member_Int(ptjOne, "keep_daily"));
            t.nKeepWeekly = static_cast<int>(Json_Member_Int(ptjOne, "keep_weekly"));
            t.nKeepMonthly = static_cast<int>(Json_Member_Int(ptjOne, "keep_monthly"));
            t.nProofDays = static_cast<int>(Json_Member_Int(ptjOne, "proof_days"));
            // An entry without an id is left out: lookups, credentials and state all go by the id,
            // and an empty one means a new target elsewhere.
            if (!t.strId.empty()) rytTargets.push_back(t);
        }
    Json_Free(ptj);
    return 0;
}

int Get_Offbox_Targets(std::vector<T_OFFBOX_TARGET>& rytTargets) {
    return Read_Offbox_Targets(rytTargets, nullptr);
}

// ptTarget is written only on a match. A null or unknown id gives RC_NO_DATA, and a settings file
// that cannot be read gives its own error.
int Find_Offbox_Target(const char* pszId, T_OFFBOX_TARGET* ptTarget) {
    std::vector<T_OFFBOX_TARGET> rytTargets;
    int iRet = Read_Offbox_Targets(rytTargets, nullptr);
    if (iRet != 0) return iRet;
    for (const T_OFFBOX_TARGET& t : rytTargets)
        if (pszId && t.strId == pszId) {
            *ptTarget = t;
            return 0;
        }
    return RC_NO_DATA;
}

// Both texts are cleared first, so after RC_NO_DATA they are empty. After 0 the secret is in the
// caller's hands, who should wipe it when done.
int Read_Offbox_Credentials(const std::string& strId, std::string& strKeyId, std::string& strSecret) {
    strKeyId.clear();
    strSecret.clear();
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_OFFBOX_CREDENTIALS, 1 << 16, nullptr);
    json_object* ptjOne = nullptr;
    int iRet = ptj && json_object_object_get_ex(ptj, strId.c_str(), &ptjOne) ? 0 : RC_NO_DATA;
    if (iRet == 0) {
        strKeyId = Json_Member_Text(ptjOne, "key_id");
        strSecret = Json_Member_Text(ptjOne, "secret");
    }
    if (ptj) Json_Free(ptj);
    return iRet;
}

// Adds a target when the id is empty, else changes the one with that id. The order carries the
// promise: check, lock, key, host pin, open the repository, and only then write credentials and
// settings, so a target that does not work is never listed.
int Set_Offbox_Target(const T_OFFBOX_TARGET* ptTarget, const T_OFFBOX_SECRETS* ptSecrets,
                      const std::string& strExpectFingerprint, T_OFFBOX_TARGET* ptSaved,
                      std::string& strFingerprint, std::string& strReason) {
    *ptSaved = T_OFFBOX_TARGET();
    strFingerprint.clear();
    strReason.clear();
    T_OFFBOX_TARGET tTarget = *ptTarget;
    int iRet = Check_Target(&tTarget);
    if (iRet != 0) return iRet;
    // Held to the end of the function. It keeps the settings from changing between reading and
    // writing them, and keeps copies and restores from starting meanwhile.
    O_FILE_LOCK oLock(MARIADB_OFFBOX_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oLock.Result() != 0) return RC_BUSY;
    std::vector<T_OFFBOX_TARGET> rytTargets;
    int iNextId = 1;
    if ((iRet = Read_Offbox_Targets(rytTargets, &iNextId)) != 0) return iRet;
    auto itTarget = std::find_if(rytTargets.begin(), rytTargets.end(),
                                 [&](const T_OFFBOX_TARGET& t) { return t.strId == tTarget.strId; });
    // After this a non-empty id has a valid itTarget. For a new target the iterator may be the end
    // and must not be followed.
    if (!tTarget.strId.empty() && itTarget == rytTargets.end()) return RC_NO_DATA;
    // The limit holds for additions only, so a full list can still be changed.
    if (tTarget.strId.empty() && rytTargets.size() >= OFFBOX_TARGETS_MAX) return RC_OVERFLOW;
    // One key for every target of the box. On a box without targets the
    // key typed by the owner (a new box taking over copies) replaces it.
    std::string strTyped = ptSecrets ? ptSecrets->strKey : "";
    if (Check_File(MARIADB_OFFBOX_KEY) != 1 || (rytTargets.empty() && !strTyped.empty())) {
        if ((iRet = Settle_Offbox_Dir()) != 0 || (iRet = Make_Offbox_Key(strTyped)) != 0) {
            strReason = std::string("the key could not be written: ") + strerror(-iRet);
            return iRet;
        }
    }
    if (tTarget.strKind == "sftp") {
        std::string strUser, strHost, strPath, strPublic;
        Split_Sftp_Address(tTarget.strAddress, strUser, strHost, strPath);
        if ((iRet = Get_Offbox_Ssh_Public_Key(strPublic)) != 0) {
            strReason = "the package's SSH key could not be made";
            return iRet;
        }
        // Comes before the repository is opened, because ssh checks the host against the pinned
        // keys when it connects.
        iRet = Pin_Offbox_Host_Key(strHost, tTarget.iPort, strExpectFingerprint, strFingerprint, strReason);
        if (iRet != 0) return iRet;
    }
    T_OFFBOX_SECRETS tSecrets;
    if (ptSecrets) tSecrets = *ptSecrets;
    // The typed key has done its part above, so the repository is opened here without it.
    tSecrets.strKey.clear();
    // An existing target sent without S3 credentials keeps its saved ones, so the owner can
    // change, say, how many copies are kept without typing the secret again.
    if (tTarget.strKind == "s3" && tSecrets.strS3KeyId.empty() && !tTarget.strId.empty())
        Read_Offbox_Credentials(tTarget.strId, tSecrets.strS3KeyId, tSecrets.strS3Secret);
    T_RESTIC_REPO tRepo;
    iRet = Open_Restic_Repo(tTarget, &tSecrets, &tRepo);
    if (iRet == 0) iRet = Open_Or_Init(tRepo, strReason);
    Release_Restic_Repo(&tRepo);
    if (iRet != 0) {
        Wipe_Secret(&tSecrets.strS3Secret[0], tSecrets.strS3Secret.size());
        return iRet;
    }
    bool bNew = tTarget.strId.empty();
    // Compared before *itTarget is overwritten below; afterwards both sides would be equal and no
    // move would be noticed.
    bool bMoved = !bNew && (itTarget->strKind != tTarget.strKind || itTarget->strAddress != tTarget.strAddress ||
                            itTarget->iPort != tTarget.iPort);
    if (bNew) {
        // With iNextId at 3 the target becomes "t3" and 4 is saved for the next one. The push_back
        // may move the list, so itTarget is not used after it.
        tTarget.strId = "t" + std::to_string(iNextId++);
        rytTargets.push_back(tTarget);
    } else {
        *itTarget = tTarget;
    }
    // Credentials go before the settings, so an S3 target is not listed until its credentials are
    // stored. A target changed from S3 to another kind has its old ones removed.
    if (tTarget.strKind == "s3") iRet = Write_Credentials(tTarget.strId, tSecrets.strS3KeyId, tSecrets.strS3Secret);
    else if (!bNew) iRet = Write_Credentials(tTarget.strId, "", "");
    Wipe_Secret(&tSecrets.strS3Secret[0], tSecrets.strS3Secret.size());
    if (iRet == 0) iRet = Write_Targets(rytTargets, iNextId);
    if (iRet != 0) {
        strReason = std::string("the target could not be saved: ") + strerror(-iRet);
        return iRet;
    }
    // Another place is another repository: what was known of the old one
    // does not hold for it.
    if (bNew || bMoved) {
        // A change of the keep counts or proof days alone skips this, so the target keeps its
        // record of copies and proofs.
        T_OFFBOX_STATE_FILE tState;
        Read_Offbox_State(&tState);
        *Offbox_Target_State(&tState, tTarget.strId) = T_OFFBOX_TARGET_STATE();
        Write_Offbox_State(&tState);
    }
    *ptSaved = tTarget;
    return 0;
}

// Forgets the target on this box only: the settings entry, the credentials and the state go, while
// the copies at the target itself are not touched.
int Remove_Offbox_Target(const char* pszId) {
    O_FILE_LOCK oLock(MARIADB_OFFBOX_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oLock.Result() != 0) return RC_BUSY;
    std::vector<T_OFFBOX_TARGET> rytTargets;
    int iNextId = 1;
    int iRet = Read_Offbox_Targets(rytTargets, &iNextId);
    if (iRet != 0) return iRet;
    auto it = std::find_if(rytTargets.begin(), rytTargets.end(),
                           [&](const T_OFFBOX_TARGET& t) { return pszId && t.strId == pszId; });
    // Covers a null id as well, since the search then matches nothing; below this pszId can be
    // used freely.
    if (it == rytTargets.end()) return RC_NO_DATA;
    rytTargets.erase(it);
    // The settings go first. If this write fails, the target is still whole, with its credentials
    // and state, and the removal can be tried again.
    if ((iRet = Write_Targets(rytTargets, iNextId)) != 0) return iRet;
    Write_Credentials(pszId, "", "");
    T_OFFBOX_STATE_FILE tState;
    Read_Offbox_State(&tState);
    tState.rytTargets.erase(std::remove_if(tState.rytTargets.begin(), tState.rytTargets.end(),
                                           [&](const std::pair<std::string, T_OFFBOX_TARGET_STATE>& t) {
                                               return t.first == pszId;
                                           }),
                            tState.rytTargets.end());
    return Write_Offbox_State(&tState);
}
