// The data folder's guard and its swap (see mysqld_data_swap.h), the
// upgrade's copy of the data backup folder, and the kept replaced folders'
// list and removal.
#include "mysqld_data_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_pitr_state.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

const char kszReplacedPrefix[] = "mysql.replaced-";
const char kszPkgDir[] = MARIADB_PKG_DIR "/";

// The working folders' paths: nothing but the operation that made one uses
// it, and only while it holds the lock.
const char* const kryWorkingDirs[] = {MARIADB_UPGRADE_COPY_DIR, MARIADB_DB_RESTORE_NEW_DIR,
                                      MARIADB_DB_RESTORE_CHECK_DIR, MARIADB_DB_RESTORE_FAILED_DIR};
// A folder a swap may move that the preview's own rule settles
// (Settle_PITR_Work_Locked), not the rule of the working folders above.
const char* const kryPreviewDirs[] = {MARIADB_PITR_PREVIEW_DIR};
// Folders that earlier versions of the package left beside the data folder;
// what they hold is not known for sure (after a cut-off swap, the old data),
// so they are kept, never removed.
const char* const kryLegacyNames[] = {"mysql.restoring", "mysql.restored", "mysql.before-restore"};

// What a swap under way recorded: the incoming folder's name and inode, and
// the name the replaced data folder gets. Names are of the package folder.
struct T_SWAP_RECORD {
    std::string strIncoming, strOutgoing;
    unsigned long long iInode;
};

// 1 when the name is one that Name_Kept_Mysqld_Data gives: the prefix, 8
// digits, a dash, 6 digits, and at most a dash and 1 or 2 digits. Nothing
// else of the package's folder, and no path, ever matches.
int Is_Replaced_Name(const char* pszName) {
    if (!pszName || strncmp(pszName, kszReplacedPrefix, sizeof kszReplacedPrefix - 1) != 0) return 0;
    const char* pch = pszName + sizeof kszReplacedPrefix - 1;
    for (int i = 0; i < 15; ++i, ++pch) {
        if (i == 8 ? *pch != '-' : (*pch < '0' || *pch > '9')) return 0;
    }
    if (!*pch) return 1;
    if (*pch++ != '-') return 0;
    int nDigits = 0;
    for (; *pch >= '0' && *pch <= '9'; ++pch) ++nDigits;
    return !*pch && nDigits >= 1 && nDigits <= 2;
}

// The name within the package folder of a path directly inside it that a
// swap may move: a working folder or a kept one. "" for anything else, so
// that neither a bad caller nor a tampered record moves another path.
std::string Swap_Name(const std::string& strPath) {
    if (strPath.compare(0, sizeof kszPkgDir - 1, kszPkgDir) != 0) return "";
    std::string strName = strPath.substr(sizeof kszPkgDir - 1);
    if (Is_Replaced_Name(strName.c_str())) return strName;
    for (const char* pszDir : kryWorkingDirs)
        if (strPath == pszDir) return strName;
    for (const char* pszDir : kryPreviewDirs)
        if (strPath == pszDir) return strName;
    return "";
}

int Write_Swap_Record(const T_SWAP_RECORD& tRecord) {
    std::string strText = "incoming=" + tRecord.strIncoming + "\ninode=" + std::to_string(tRecord.iInode) +
                          "\noutgoing=" + tRecord.strOutgoing + "\n";
    int iRet = Replace_File_Text(MARIADB_DATA_SWAP_RECORD, ".new", 0600, nullptr, strText.data(), strText.size());
    return iRet == 0 ? Sync_Folder(MARIADB_PKG_DIR) : iRet;
}

// 0 and the record; RC_NO_FILE when there is none; RC_BAD_DATA when it
// names anything a swap may not move (it is then left for a person).
int Read_Swap_Record(T_SWAP_RECORD* ptRecord) {
    std::string strText;
    int iRet = Read_Fixed_File(MARIADB_DATA_SWAP_RECORD, 1, 4096, 1, strText, nullptr);
    if (iRet != 0) return iRet;
    char szIncoming[128] = "", szOutgoing[128] = "";
    if (sscanf(strText.c_str(), "incoming=%127s inode=%llu outgoing=%127s", szIncoming, &ptRecord->iInode,
               szOutgoing) != 3)
        return RC_BAD_DATA;
    ptRecord->strIncoming = szIncoming;
    ptRecord->strOutgoing = szOutgoing;
    if (Swap_Name(kszPkgDir + ptRecord->strIncoming).empty() || Swap_Name(kszPkgDir + ptRecord->strOutgoing).empty())
        return RC_BAD_DATA;
    return 0;
}

// Completes the recorded swap, then removes the record. 0 when no record
// is left to complete, else the failing step's -errno (the record stays).
int Complete_Recorded_Swap() {
    T_SWAP_RECORD tRecord;
    int iRet = Read_Swap_Record(&tRecord);
    if (iRet == RC_NO_FILE) return 0;
    if (iRet != 0) return iRet;
    std::string strIncoming = kszPkgDir + tRecord.strIncoming, strOutgoing = kszPkgDir + tRecord.strOutgoing;
    struct stat tStat;
    if (lstat(strIncoming.c_str(), &tStat) == 0 && S_ISDIR(tStat.st_mode)) {
        if (static_cast<unsigned long long>(tStat.st_ino) != tRecord.iInode) {
            // The exchange was made: the replaced data folder stands under
            // the incoming name and gets its own.
            if (Check_File(strOutgoing.c_str()) == 1) return -EEXIST;
            if (Sys_Rename(strIncoming.c_str(), strOutgoing.c_str()) != 0) return -errno;
        } else if (Check_File(MARIADB_DATA_DIR) != 1) {
            // It was to take the place of an absent data folder.
            if (Sys_Rename(strIncoming.c_str(), MARIADB_DATA_DIR) != 0) return -errno;
        }
        // Otherwise the exchange was not made: the data folder is the old
        // one, and the incoming folder is a working copy (removed with the
        // others) or a kept folder (it stays).
    }
    if ((iRet = Sync_Folder(MARIADB_PKG_DIR)) != 0) return iRet;
    if (Sys_Unlink(MARIADB_DATA_SWAP_RECORD) != 0 && errno != ENOENT) return -errno;
    return Sync_Folder(MARIADB_PKG_DIR);
}

// Keeps a folder of an unknown past under a kept name.
void Keep_Legacy_Folder(const char* pszName) {
    std::string strPath = kszPkgDir + std::string(pszName);
    struct stat tStat;
    char szKept[MARIADB_REPLACED_NAME_MAX];
    if (lstat(strPath.c_str(), &tStat) != 0 || !S_ISDIR(tStat.st_mode)) return;
    if (Name_Kept_Mysqld_Data(szKept, sizeof szKept) == 0)
        Sys_Rename(strPath.c_str(), (kszPkgDir + std::string(szKept)).c_str());
}

}  // namespace

int Lock_Mysqld_Data(int msWait, O_FILE_LOCK& rLock) {
    return rLock.Take(MARIADB_DATA_DIR, "lock", msWait) == 0 ? 0 : RC_BUSY;
}

int Name_Kept_Mysqld_Data(char* pszName, size_t cbName) {
    time_t sNow = time(nullptr);
    struct tm tLocal;
    localtime_r(&sNow, &tLocal);
    char szStamp[32];
    strftime(szStamp, sizeof szStamp, "%Y%m%d-%H%M%S", &tLocal);
    for (int n = 1; n < 100; ++n) {
        char szName[96];
        if (n == 1)
            snprintf(szName, sizeof szName, "%s%s", kszReplacedPrefix, szStamp);
        else
            snprintf(szName, sizeof szName, "%s%s-%d", kszReplacedPrefix, szStamp, n);
        if (strlen(szName) >= cbName || !Is_Replaced_Name(szName)) return -EINVAL;
        struct stat tStat;
        if (lstat((kszPkgDir + std::string(szName)).c_str(), &tStat) == 0) continue;
        snprintf(pszName, cbName, "%s", szName);
        return 0;
    }
    return -EEXIST;
}

int Swap_In_Mysqld_Data_Folder(const char* pszIncoming, const char* pszOutgoing) {
    T_SWAP_RECORD tRecord;
    tRecord.strIncoming = Swap_Name(pszIncoming);
    tRecord.strOutgoing = Swap_Name(pszOutgoing);
    if (tRecord.strIncoming.empty() || tRecord.strOutgoing.empty() || tRecord.strIncoming == tRecord.strOutgoing)
        return RC_INVALID;
    struct stat tStat, tOutgoing;
    if (lstat(pszIncoming, &tStat) != 0) return -errno;
    if (!S_ISDIR(tStat.st_mode)) return RC_INVALID;
    if (lstat(pszOutgoing, &tOutgoing) == 0) return -EEXIST;
    tRecord.iInode = tStat.st_ino;
    int iRet = Write_Swap_Record(tRecord);
    if (iRet != 0) return iRet;
    if (Check_File(MARIADB_DATA_DIR) != 1) {
        if (Sys_Rename(pszIncoming, MARIADB_DATA_DIR) != 0) iRet = -errno;
    } else if (Sys_Renameat2(AT_FDCWD, pszIncoming, AT_FDCWD, MARIADB_DATA_DIR, RENAME_EXCHANGE) == 0) {
        if (Sys_Rename(pszIncoming, pszOutgoing) != 0) iRet = -errno;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the exchange: two renames; a kill between
        // them leaves no data folder, and the record puts the incoming one
        // in its place.
        if (Sys_Rename(MARIADB_DATA_DIR, pszOutgoing) != 0 || Sys_Rename(pszIncoming, MARIADB_DATA_DIR) != 0)
            iRet = -errno;
    } else {
        iRet = -errno;
    }
    // The record has done its work, or tells the next holder what is left.
    int iComplete = Complete_Recorded_Swap();
    return iRet != 0 ? iRet : iComplete;
}

void Complete_Killed_Mysqld_Data_Work_Locked() {
    // A record that cannot be completed means its incoming folder may hold the
    // old data: no working folder is touched then.
    if (Complete_Recorded_Swap() != 0) return;
    for (const char* pszDir : kryWorkingDirs) Remove_Folder_Tree(pszDir, 0, nullptr);
    // A ready preview of a restore to a point is kept until the user decides.
    Settle_PITR_Work_Locked();
    for (const char* pszName : kryLegacyNames) Keep_Legacy_Folder(pszName);
}

int Sync_Folder_Tree(const char* pszFolder) {
    int fd = open(pszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    int iRet = Sys_Syncfs(fd) == 0 ? 0 : -errno;
    close(fd);
    return iRet;
}

int Prepare_Mysqld_Data_Copy(T_MYSQLD_ROLLBACK* ptRollback) {
    struct stat tStat;
    if (stat(MARIADB_DATA_BAK_DIR, &tStat) != 0 || !S_ISDIR(tStat.st_mode)) return MARIADB_ERR_SIGNAL_OR_DATA;
    // cp -a and its like set the folder's times after filling it, so its
    // status change time is when the copy was made.
    ptRollback->sCopyTime = tStat.st_ctime;
    Remove_Folder_Tree(MARIADB_UPGRADE_COPY_DIR, 0, nullptr);
    int iRet = Copy_Folder_Tree(MARIADB_DATA_BAK_DIR, MARIADB_UPGRADE_COPY_DIR, nullptr);
    if (iRet == 0) iRet = Sync_Folder_Tree(MARIADB_UPGRADE_COPY_DIR);
    if (iRet == 0) return 0;
    Remove_Folder_Tree(MARIADB_UPGRADE_COPY_DIR, 0, nullptr);
    return MARIADB_ERR_SIGNAL_OR_DATA;
}

int Swap_In_Mysqld_Data_Copy(T_MYSQLD_ROLLBACK* ptRollback) {
    ptRollback->szReplaced[0] = '\0';
    char szKept[MARIADB_REPLACED_NAME_MAX];
    if (Name_Kept_Mysqld_Data(szKept, sizeof szKept) != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
    std::string strKept = kszPkgDir + std::string(szKept);
    int bHadData = Check_File(MARIADB_DATA_DIR) == 1;
    if (Swap_In_Mysqld_Data_Folder(MARIADB_UPGRADE_COPY_DIR, strKept.c_str()) != 0) return MARIADB_ERR_SIGNAL_OR_DATA;
    // An empty data folder held nothing worth a place in the list.
    if (bHadData && Sys_Rmdir(strKept.c_str()) != 0)
        snprintf(ptRollback->szReplaced, sizeof ptRollback->szReplaced, "%s", szKept);
    return 0;
}

int List_Mysqld_Replaced_Data(char ryszNames[][MARIADB_REPLACED_NAME_MAX], int nMax) {
    DIR* ptDir = opendir(MARIADB_PKG_DIR);
    if (!ptDir) return -errno;
    std::vector<std::string> ryNames;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        struct stat tStat;
        if (Is_Replaced_Name(ptEntry->d_name) &&
            fstatat(dirfd(ptDir), ptEntry->d_name, &tStat, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(tStat.st_mode))
            ryNames.push_back(ptEntry->d_name);
    }
    closedir(ptDir);
    // The names hold their time: in name order, oldest first ("-N" after
    // the plain one of the same second).
    std::sort(ryNames.begin(), ryNames.end());
    for (int i = 0; i < nMax && i < static_cast<int>(ryNames.size()); ++i)
        snprintf(ryszNames[i], MARIADB_REPLACED_NAME_MAX, "%s", ryNames[i].c_str());
    return static_cast<int>(ryNames.size());
}

long long Get_Mysqld_Replaced_Data_Bytes(const char* pszName) {
    if (!Is_Replaced_Name(pszName)) return -1;
    return Folder_Bytes(kszPkgDir + std::string(pszName));
}

int Remove_Mysqld_Replaced_Data(const char* pszName) {
    if (!Is_Replaced_Name(pszName)) return RC_INVALID;
    std::string strPath = kszPkgDir + std::string(pszName);
    struct stat tStat;
    if (lstat(strPath.c_str(), &tStat) != 0) return -errno;
    if (!S_ISDIR(tStat.st_mode)) return RC_INVALID;
    // A swap may be naming it (a restore's roll-back brings a kept folder
    // back): it goes only while no operation is at work on the folders.
    O_FILE_LOCK oData;
    if (Lock_Mysqld_Data(0, oData) != 0) return RC_BUSY;
    return Remove_Folder_Tree(strPath.c_str(), 0, nullptr);
}
