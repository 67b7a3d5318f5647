// The backups' settings, their list and manifests, their state file and
// the schedule's due rule.
#include "mysqld_db_backup_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "file_lock.h"
#include "folder_tree.h"
#include "json_util.h"
#include "mysqld_data_swap.h"
#include "mysqld_db_backup_folder.h"
#include "mysqld_db_backup_paths.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

const size_t kcbJsonMax = 4 << 20;
// How long a writer of the state file waits for another: each holds the
// write lock for one small read and one small write.
const int kmsStateWrite = 5000;

int Write_Json(const char* pszPath, json_object* ptj, mode_t mode) {
    const char* pszText = json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_PRETTY);
    std::string strText = std::string(pszText) + "\n";
    return Replace_File_Text(pszPath, ".new", mode, nullptr, strText.data(), strText.size());
}

// The same without the sync: a temporary file beside it, renamed over it.
int Write_Json_Unsynced(const char* pszPath, json_object* ptj, mode_t mode) {
    std::string strText = std::string(json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_PRETTY)) + "\n";
    std::string strTemp = std::string(pszPath) + ".step";
    int fd = Retry_Eintr([&] {
        return Sys_Openat(AT_FDCWD, strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    });
    if (fd < 0) return -errno;
    int iRet = Write_All(fd, strText.data(), strText.size());
    if (close(fd) != 0 && iRet == 0) iRet = -errno;
    if (iRet == 0 && Sys_Rename(strTemp.c_str(), pszPath) != 0) iRet = -errno;
    if (iRet != 0) Sys_Unlink(strTemp.c_str());
    return iRet;
}

}  // namespace

int Get_DB_Backup_Settings(T_DB_BACKUP_SETTINGS* ptSettings) {
    ptSettings->strFolder = MARIADB_DB_BACKUP_DIR;
    ptSettings->nKeep = DB_BACKUP_KEEP_DEFAULT;
    ptSettings->iDailyMinute = -1;
    int iErr = 0;
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_DB_BACKUP_SETTINGS, 65536, &iErr);
    if (!ptj) return iErr == RC_NO_FILE ? 0 : iErr;
    std::string strFolder = Json_Member_Text(ptj, "folder");
    if (!strFolder.empty()) ptSettings->strFolder = strFolder;
    long long nKeep = Json_Member_Int(ptj, "keep", DB_BACKUP_KEEP_DEFAULT);
    if (nKeep >= 1 && nKeep <= DB_BACKUP_KEEP_MAX) ptSettings->nKeep = static_cast<int>(nKeep);
    long long iMinute = Json_Member_Int(ptj, "daily_minute", -1);
    if (iMinute >= -1 && iMinute < 24 * 60) ptSettings->iDailyMinute = static_cast<int>(iMinute);
    json_object* ptjEarlier = nullptr;
    if (json_object_object_get_ex(ptj, "earlier_folders", &ptjEarlier) && json_object_is_type(ptjEarlier, json_type_array))
        for (size_t i = 0; i < json_object_array_length(ptjEarlier); ++i) {
            json_object* ptjFolder = json_object_array_get_idx(ptjEarlier, i);
            if (json_object_is_type(ptjFolder, json_type_string) && json_object_get_string(ptjFolder)[0] == '/')
                ptSettings->ryEarlierFolders.push_back(json_object_get_string(ptjFolder));
        }
    Json_Free(ptj);
    return 0;
}

int Set_DB_Backup_Settings(const T_DB_BACKUP_SETTINGS* ptSettings) {
    const std::string& strFolder = ptSettings->strFolder;
    if (ptSettings->nKeep < 1 || ptSettings->nKeep > DB_BACKUP_KEEP_MAX) return RC_INVALID;
    if (ptSettings->iDailyMinute < -1 || ptSettings->iDailyMinute >= 24 * 60) return RC_INVALID;
    if (strFolder.empty() || strFolder[0] != '/' || strFolder.size() >= PATH_MAX) return RC_INVALID;
    if (strFolder != MARIADB_DB_BACKUP_DIR) {
        // The folder as the kernel resolves it, so neither "..", a link nor
        // a doubled slash can lead it into the data folder.
        char szReal[PATH_MAX];
        if (!realpath(strFolder.c_str(), szReal)) return -errno;
        struct stat tStat;
        if (stat(szReal, &tStat) != 0) return -errno;
        if (!S_ISDIR(tStat.st_mode) || !Is_Allowed_DB_Backup_Folder(szReal)) return RC_INVALID;
    }
    // The folders that hold backups stay known: the one set until now
    // joins the earlier ones when it holds any, and the one set now is no
    // earlier one.
    T_DB_BACKUP_SETTINGS tSaved;
    Get_DB_Backup_Settings(&tSaved);
    std::vector<std::string> ryEarlier;
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    tSaved.ryEarlierFolders.push_back(tSaved.strFolder);
    for (const std::string& strEarlier : tSaved.ryEarlierFolders)
        if (strEarlier != strFolder && std::find(ryEarlier.begin(), ryEarlier.end(), strEarlier) == ryEarlier.end() &&
            List_DB_Backups(strEarlier, rytBackups) == 0 && !rytBackups.empty())
            ryEarlier.push_back(strEarlier);
    json_object* ptj = json_object_new_object();
    Json_Put_Text(ptj, "folder", strFolder);
    Json_Put_Int(ptj, "keep", ptSettings->nKeep);
    Json_Put_Int(ptj, "daily_minute", ptSettings->iDailyMinute);
    json_object* ptjEarlier = json_object_new_array();
    for (const std::string& strEarlier : ryEarlier)
        json_object_array_add(ptjEarlier, json_object_new_string(Json_Valid_Utf8(strEarlier.c_str()).c_str()));
    json_object_object_add(ptj, "earlier_folders", ptjEarlier);
    int iRet = Write_Json(MARIADB_DB_BACKUP_SETTINGS, ptj, 0644);
    json_object_put(ptj);
    return iRet;
}

int Is_DB_Backup_Name(const char* pszName) {
    if (!pszName || strlen(pszName) != DB_BACKUP_NAME_LEN) return 0;
    for (int i = 0; i < DB_BACKUP_NAME_LEN; ++i)
        if (i == 8 ? pszName[i] != '-' : (pszName[i] < '0' || pszName[i] > '9')) return 0;
    return 1;
}

int Write_DB_Backup_Manifest(const std::string& strFolder, const T_DB_BACKUP_INFO* ptInfo) {
    json_object* ptj = json_object_new_object();
    Json_Put_Text(ptj, "version", ptInfo->strVersion);
    Json_Put_Int(ptj, "start", ptInfo->tStart);
    Json_Put_Int(ptj, "end", ptInfo->tEnd);
    Json_Put_Int(ptj, "bytes", ptInfo->cbSize);
    Json_Put_Text(ptj, "binlog", ptInfo->strBinlog);
    json_object_object_add(ptj, "verified", json_object_new_boolean(ptInfo->bVerified));
    Json_Put_Text(ptj, "reason", ptInfo->strReason);
    json_object* ptjTables = json_object_new_array();
    for (const T_DB_TABLE_COUNT& tTable : ptInfo->rytTables) {
        json_object* ptjTable = json_object_new_object();
        Json_Put_Text(ptjTable, "name", tTable.strName);
        Json_Put_Int(ptjTable, "rows", tTable.nRows);
        json_object_array_add(ptjTables, ptjTable);
    }
    json_object_object_add(ptj, "tables", ptjTables);
    json_object* ptjFiles = json_object_new_array();
    for (const T_DB_BACKUP_FILE& tFile : ptInfo->rytFiles) {
        json_object* ptjFile = json_object_new_object();
        Json_Put_Text(ptjFile, "path", tFile.strPath);
        Json_Put_Int(ptjFile, "bytes", tFile.cbSize);
        Json_Put_Text(ptjFile, "sha256", tFile.strSha256);
        json_object_array_add(ptjFiles, ptjFile);
    }
    json_object_object_add(ptj, "files", ptjFiles);
    int iRet = Write_Json((strFolder + "/manifest.json").c_str(), ptj, 0644);
    json_object_put(ptj);
    return iRet;
}

int Read_DB_Backup_Info(const std::string& strFolder, const std::string& strName, T_DB_BACKUP_INFO* ptInfo) {
    *ptInfo = T_DB_BACKUP_INFO();
    if (!Is_DB_Backup_Name(strName.c_str())) return RC_NO_FILE;
    std::string strManifest = strFolder + "/" + strName + "/manifest.json";
    PT_JSON ptj = Json_Read_Fixed_File(strManifest.c_str(), kcbJsonMax, nullptr);
    if (!ptj) return RC_NO_FILE;
    ptInfo->strName = strName;
    ptInfo->strFolder = strFolder;
    ptInfo->strVersion = Json_Member_Text(ptj, "version");
    ptInfo->tStart = Json_Member_Int(ptj, "start", 0);
    ptInfo->tEnd = Json_Member_Int(ptj, "end", 0);
    ptInfo->cbSize = Json_Member_Int(ptj, "bytes", 0);
    ptInfo->strBinlog = Json_Member_Text(ptj, "binlog");
    json_object* ptjVerified = nullptr;
    ptInfo->bVerified = json_object_object_get_ex(ptj, "verified", &ptjVerified) &&
                        json_object_is_type(ptjVerified, json_type_boolean) && json_object_get_boolean(ptjVerified);
    ptInfo->strReason = Json_Member_Text(ptj, "reason");
    json_object* ptjTables = nullptr;
    if (json_object_object_get_ex(ptj, "tables", &ptjTables) && json_object_is_type(ptjTables, json_type_array))
        for (size_t i = 0; i < json_object_array_length(ptjTables); ++i) {
            json_object* ptjTable = json_object_array_get_idx(ptjTables, i);
            ptInfo->rytTables.push_back({Json_Member_Text(ptjTable, "name"), Json_Member_Int(ptjTable, "rows", -1)});
        }
    json_object* ptjFiles = nullptr;
    if (json_object_object_get_ex(ptj, "files", &ptjFiles) && json_object_is_type(ptjFiles, json_type_array))
        for (size_t i = 0; i < json_object_array_length(ptjFiles); ++i) {
            json_object* ptjFile = json_object_array_get_idx(ptjFiles, i);
            ptInfo->rytFiles.push_back({Json_Member_Text(ptjFile, "path"), Json_Member_Int(ptjFile, "bytes", -1),
                                        Json_Member_Text(ptjFile, "sha256")});
        }
    Json_Free(ptj);
    return 0;
}

int List_DB_Backups(const std::string& strFolder, std::vector<T_DB_BACKUP_INFO>& rytBackups) {
    rytBackups.clear();
    DIR* ptDir = opendir(strFolder.c_str());
    if (!ptDir) return errno == ENOENT ? 0 : -errno;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        T_DB_BACKUP_INFO tInfo;
        if (Read_DB_Backup_Info(strFolder, ptEntry->d_name, &tInfo) == 0) rytBackups.push_back(tInfo);
    }
    closedir(ptDir);
    // The names are times, so their order is the backups' order.
    std::sort(rytBackups.begin(), rytBackups.end(),
              [](const T_DB_BACKUP_INFO& a, const T_DB_BACKUP_INFO& b) { return a.strName < b.strName; });
    return 0;
}

int List_Known_DB_Backups(const T_DB_BACKUP_SETTINGS& tSettings, std::vector<T_DB_BACKUP_INFO>& rytBackups) {
    int iRet = List_DB_Backups(tSettings.strFolder, rytBackups);
    for (const std::string& strEarlier : tSettings.ryEarlierFolders) {
        std::vector<T_DB_BACKUP_INFO> rytEarlier;
        List_DB_Backups(strEarlier, rytEarlier);
        for (const T_DB_BACKUP_INFO& tInfo : rytEarlier)
            if (std::none_of(rytBackups.begin(), rytBackups.end(),
                             [&](const T_DB_BACKUP_INFO& t) { return t.strName == tInfo.strName; }))
                rytBackups.push_back(tInfo);
    }
    std::sort(rytBackups.begin(), rytBackups.end(),
              [](const T_DB_BACKUP_INFO& a, const T_DB_BACKUP_INFO& b) { return a.strName < b.strName; });
    return iRet;
}

int Find_DB_Backup(const char* pszName, T_DB_BACKUP_INFO* ptInfo) {
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    if (Read_DB_Backup_Info(tSettings.strFolder, pszName, ptInfo) == 0) return 0;
    for (const std::string& strEarlier : tSettings.ryEarlierFolders)
        if (Read_DB_Backup_Info(strEarlier, pszName, ptInfo) == 0) return 0;
    return RC_NO_FILE;
}

int Is_DB_Backup_Due(long long tLast, long long tNow, int iDailyMinute) {
    if (iDailyMinute < 0 || iDailyMinute >= 24 * 60) return 0;
    time_t tNowT = static_cast<time_t>(tNow);
    struct tm tmSlot;
    localtime_r(&tNowT, &tmSlot);
    tmSlot.tm_hour = iDailyMinute / 60;
    tmSlot.tm_min = iDailyMinute % 60;
    tmSlot.tm_sec = 0;
    tmSlot.tm_isdst = -1;
    time_t tSlot = mktime(&tmSlot);
    // Before today's time the latest slot was yesterday's.
    if (tSlot > tNowT) {
        tmSlot.tm_mday -= 1;
        tmSlot.tm_isdst = -1;
        tSlot = mktime(&tmSlot);
    }
    return tLast < static_cast<long long>(tSlot) ? 1 : 0;
}

void Read_DB_Backup_State(T_DB_BACKUP_STATE* ptState) {
    *ptState = T_DB_BACKUP_STATE();
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_DB_BACKUP_STATE, 65536, nullptr);
    if (!ptj) return;
    ptState->strPhase = Json_Member_Text(ptj, "phase");
    ptState->cbDone = Json_Member_Int(ptj, "bytes_done", 0);
    ptState->cbTotal = Json_Member_Int(ptj, "bytes_total", 0);
    ptState->tStart = Json_Member_Int(ptj, "start", 0);
    ptState->strLastName = Json_Member_Text(ptj, "last_name");
    ptState->strLastOutcome = Json_Member_Text(ptj, "last_outcome");
    ptState->strLastReason = Json_Member_Text(ptj, "last_reason");
    ptState->tLastEnd = Json_Member_Int(ptj, "last_end", 0);
    ptState->strRestoreBackup = Json_Member_Text(ptj, "restore_backup");
    ptState->strRestorePoint = Json_Member_Text(ptj, "restore_point");
    ptState->strRestorePhase = Json_Member_Text(ptj, "restore_phase");
    ptState->strRestoreReason = Json_Member_Text(ptj, "restore_reason");
    ptState->strRestoreOld = Json_Member_Text(ptj, "restore_old");
    ptState->iRestoreInode = Json_Member_Int(ptj, "restore_inode", 0);
    // A state written before the retries knew only the last start.
    ptState->tMadeStart = Json_Member_Int(ptj, "made_start", ptState->tStart);
    ptState->tNextTry = Json_Member_Int(ptj, "next_try", 0);
    ptState->tDueCheck = Json_Member_Int(ptj, "due_check_at", 0);
    Json_Free(ptj);
}

namespace {

// Replaces the state file with the record as it is (the write lock held).
int Write_State_File(const T_DB_BACKUP_STATE* ptState, int bSync) {
    json_object* ptj = json_object_new_object();
    Json_Put_Text(ptj, "phase", ptState->strPhase);
    Json_Put_Int(ptj, "bytes_done", ptState->cbDone);
    Json_Put_Int(ptj, "bytes_total", ptState->cbTotal);
    Json_Put_Int(ptj, "start", ptState->tStart);
    Json_Put_Text(ptj, "last_name", ptState->strLastName);
    Json_Put_Text(ptj, "last_outcome", ptState->strLastOutcome);
    Json_Put_Text(ptj, "last_reason", ptState->strLastReason);
    Json_Put_Int(ptj, "last_end", ptState->tLastEnd);
    Json_Put_Text(ptj, "restore_backup", ptState->strRestoreBackup);
    Json_Put_Text(ptj, "restore_point", ptState->strRestorePoint);
    Json_Put_Text(ptj, "restore_phase", ptState->strRestorePhase);
    Json_Put_Text(ptj, "restore_reason", ptState->strRestoreReason);
    Json_Put_Text(ptj, "restore_old", ptState->strRestoreOld);
    Json_Put_Int(ptj, "restore_inode", ptState->iRestoreInode);
    Json_Put_Int(ptj, "made_start", ptState->tMadeStart);
    Json_Put_Int(ptj, "next_try", ptState->tNextTry);
    Json_Put_Int(ptj, "due_check_at", ptState->tDueCheck);
    int iRet = bSync ? Write_Json(MARIADB_DB_BACKUP_STATE, ptj, 0644)
                     : Write_Json_Unsynced(MARIADB_DB_BACKUP_STATE, ptj, 0644);
    json_object_put(ptj);
    return iRet;
}

}  // namespace

int Write_DB_Backup_State(const T_DB_BACKUP_STATE* ptState, int bSync) {
    // The schedule's check writes its time without the backup lock, also
    // while a backup runs: every writer holds the write lock for its read
    // and write and keeps the latest check's time of the file, so a backup
    // that read the state at its start does not write an older one back.
    // Without the lock (a holder stuck past the wait) the state is written
    // all the same: a lost check's time is told again by the next check.
    O_FILE_LOCK oWrite(MARIADB_DB_BACKUP_STATE, "write", kmsStateWrite);
    T_DB_BACKUP_STATE tState = *ptState, tOnFile;
    Read_DB_Backup_State(&tOnFile);
    tState.tDueCheck = std::max(tState.tDueCheck, tOnFile.tDueCheck);
    return Write_State_File(&tState, bSync);
}

// Records tNow as the schedule's check's time, keeping the rest of the
// state file as it is. A small write without a sync: losing it to a power
// cut only shows an older check. 0, or the lock's or the write's failure.
static int Record_DB_Backup_Due_Check(long long tNow) {
    O_FILE_LOCK oWrite(MARIADB_DB_BACKUP_STATE, "write", kmsStateWrite);
    if (oWrite.Result() != 0) return oWrite.Result();
    T_DB_BACKUP_STATE tState;
    Read_DB_Backup_State(&tState);
    tState.tDueCheck = tNow;
    return Write_State_File(&tState, 0);
}

int Check_DB_Backup_Due(long long tNow) {
    // A server in forced recovery leaves InnoDB's files as mariadb-backup
    // cannot open them: no backup is tried, so none is failed either.
    int iCheck = DB_BACKUP_CHECK_RECOVERY;
    if (Get_Mysqld_Recovery_Level() <= 0) {
        T_DB_BACKUP_SETTINGS tSettings;
        Get_DB_Backup_Settings(&tSettings);
        T_DB_BACKUP_STATE tState;
        Get_DB_Backup_State(&tState);
        iCheck = tState.bRunning ? DB_BACKUP_CHECK_BUSY
                 : Is_DB_Backup_Try_Due(tState.tMadeStart, tState.tNextTry, tNow, tSettings.iDailyMinute)
                     ? DB_BACKUP_CHECK_DUE
                     : DB_BACKUP_CHECK_NOT_DUE;
    }
    Record_DB_Backup_Due_Check(tNow);
    return iCheck;
}

const char* DB_Backup_Check_Word(int iCheck) {
    switch (iCheck) {
        case DB_BACKUP_CHECK_DUE: return "due";
        case DB_BACKUP_CHECK_BUSY: return "busy";
        case DB_BACKUP_CHECK_RECOVERY: return "recovery-mode";
        default: return "not-due";
    }
}

int Get_DB_Backup_State(T_DB_BACKUP_STATE* ptState) {
    Read_DB_Backup_State(ptState);
    O_FILE_LOCK oBackups(MARIADB_DB_BACKUP_LOCK_PATH, 0);
    if (oBackups.Result() == 0) {
        // Read again under the lock: a backup that ended between the first
        // read and the lock has written its outcome, and is no cut-off one.
        Read_DB_Backup_State(ptState);
        oBackups.Release();
        // Nobody runs: a phase still written was cut off by a kill.
        if (!ptState->strPhase.empty()) {
            ptState->strLastOutcome = "interrupted";
            ptState->strLastReason = "the backup was stopped in its " + ptState->strPhase + " phase";
            ptState->strPhase.clear();
        }
    } else {
        ptState->bRunning = 1;
    }
    struct stat tStat;
    ptState->bRestoreOldKept =
        !ptState->strRestoreOld.empty() && stat((MARIADB_PKG_DIR "/" + ptState->strRestoreOld).c_str(), &tStat) == 0;
    // The restored copy is told by its folder's inode, which the swap keeps.
    ptState->bRestoreLive = ptState->iRestoreInode != 0 && stat(MARIADB_DATA_DIR, &tStat) == 0 &&
                            static_cast<long long>(tStat.st_ino) == ptState->iRestoreInode;
    const std::string& strPhase = ptState->strRestorePhase;
    if (!ptState->bRunning && !strPhase.empty() && strPhase != "done" && strPhase != "failed") {
        ptState->strRestoreReason = "the restore was stopped in its " + strPhase + " step";
        ptState->strRestorePhase = "interrupted";
    }
    return 0;
}

long long Folder_Bytes(const std::string& strFolder) {
    int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : Sum_Folder_Tree_Bytes(fd, 0, INT_MAX);
}

int Is_DB_Backup_Try_Due(long long tMade, long long tNextTry, long long tNow, int iDailyMinute) {
    return tNow >= tNextTry && Is_DB_Backup_Due(tMade, tNow, iDailyMinute) ? 1 : 0;
}

long long DB_Backup_Next_Try(long long tMade, long long tNextTry, long long tNow, int iDailyMinute) {
    if (tNextTry == 0) return 0;
    long long tAt = tNextTry > tNow ? tNextTry : tNow;
    return Is_DB_Backup_Due(tMade, tAt, iDailyMinute) ? tAt : 0;
}
