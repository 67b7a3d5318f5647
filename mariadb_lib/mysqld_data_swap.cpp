// Putting the data backup folder in the data folder's place by one rename,
// keeping the replaced folder, and the kept folders' list and removal.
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
#include "posix_io.h"
#include "result_codes.h"

namespace {

#define SWAP_COPYING MARIADB_PKG_DIR "/mysql.restoring"
#define SWAP_COPY MARIADB_PKG_DIR "/mysql.restored"
// The mark file of the copy: where it lies tells whether the exchange was
// made. The server leaves a file of this name in its data folder alone.
const char kszMark[] = "/.restored-copy";
const char kszReplacedPrefix[] = "mysql.replaced-";

std::string Mark_In(const char* pszFolder) { return std::string(pszFolder) + kszMark; }

// 1 when the name is one that Keep_Replaced gives: the prefix, 8 digits, a
// dash, 6 digits, and at most a dash and 1 or 2 digits. Nothing else of the
// package's folder, and no path, ever matches.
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

// Writes every change of the copy to the disk before it is renamed into use.
int Sync_Folder_Tree(const char* pszFolder) {
    int fd = open(pszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    int iRet = syncfs(fd) == 0 ? 0 : -errno;
    close(fd);
    return iRet;
}

// 1 when the folder holds no entry (or cannot be read as one that does).
int Is_Empty_Folder(const char* pszFolder) {
    DIR* ptDir = opendir(pszFolder);
    if (!ptDir) return 0;
    int bEmpty = 1;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        if (strcmp(ptEntry->d_name, ".") != 0 && strcmp(ptEntry->d_name, "..") != 0) {
            bEmpty = 0;
            break;
        }
    }
    closedir(ptDir);
    return bEmpty;
}

// Renames the folder to a kept name with the local time now: 0 and the name
// in pszName, or a negative errno.
int Keep_Replaced(const char* pszFolder, char* pszName, size_t cbName) {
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
        std::string strPath = std::string(MARIADB_PKG_DIR "/") + szName;
        if (Check_File(strPath.c_str()) == 1) continue;
        if (rename(pszFolder, strPath.c_str()) != 0) return -errno;
        snprintf(pszName, cbName, "%s", szName);
        return 0;
    }
    return -EEXIST;
}

}  // namespace

int Prepare_Mysqld_Data_Copy(T_MYSQLD_ROLLBACK* ptRollback) {
    struct stat tStat;
    if (stat(MARIADB_DATA_BAK_DIR, &tStat) != 0 || !S_ISDIR(tStat.st_mode)) return MARIADB_ERR_SIGNAL;
    // cp -a and its like set the folder's times after filling it, so its
    // status change time is when the copy was made.
    ptRollback->sCopyTime = tStat.st_ctime;
    Remove_Folder_Tree(SWAP_COPYING, 0, nullptr);
    Remove_Folder_Tree(SWAP_COPY, 0, nullptr);
    int iRet = Copy_Folder_Tree(MARIADB_DATA_BAK_DIR, SWAP_COPYING, nullptr);
    if (iRet == 0) {
        int fd = open(Mark_In(SWAP_COPYING).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        iRet = fd < 0 ? -errno : 0;
        if (fd >= 0) close(fd);
    }
    if (iRet == 0) iRet = Sync_Folder_Tree(SWAP_COPYING);
    if (iRet == 0 && rename(SWAP_COPYING, SWAP_COPY) != 0) iRet = -errno;
    if (iRet == 0) return 0;
    Remove_Folder_Tree(SWAP_COPYING, 0, nullptr);
    return MARIADB_ERR_SIGNAL;
}

void Discard_Mysqld_Data_Copy() { Remove_Folder_Tree(SWAP_COPY, 0, nullptr); }

int Swap_In_Mysqld_Data_Copy(T_MYSQLD_ROLLBACK* ptRollback) {
    ptRollback->szReplaced[0] = '\0';
    if (Check_File(MARIADB_DATA_DIR) != 1) {
        if (rename(SWAP_COPY, MARIADB_DATA_DIR) != 0) return MARIADB_ERR_SIGNAL;
    } else if (renameat2(AT_FDCWD, SWAP_COPY, AT_FDCWD, MARIADB_DATA_DIR, RENAME_EXCHANGE) == 0) {
        // The copy is in place; the replaced folder gets its kept name.
        if (Keep_Replaced(SWAP_COPY, ptRollback->szReplaced, sizeof ptRollback->szReplaced) != 0)
            return MARIADB_ERR_SIGNAL;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the exchange: two renames, and a kill
        // between them leaves the data folder missing and the marked copy,
        // which Finish_Mysqld_Data_Swap puts in place.
        if (Keep_Replaced(MARIADB_DATA_DIR, ptRollback->szReplaced, sizeof ptRollback->szReplaced) != 0 ||
            rename(SWAP_COPY, MARIADB_DATA_DIR) != 0)
            return MARIADB_ERR_SIGNAL;
    } else {
        return MARIADB_ERR_SIGNAL;
    }
    return Remove_File(Mark_In(MARIADB_DATA_DIR).c_str()) == 0 ? 0 : MARIADB_ERR_SIGNAL;
}

void Finish_Mysqld_Data_Swap_Locked() {
    Remove_Folder_Tree(SWAP_COPYING, 0, nullptr);
    char szKept[MARIADB_REPLACED_NAME_MAX];
    if (Check_File(SWAP_COPY) == 1) {
        if (Check_File(Mark_In(SWAP_COPY).c_str()) == 1) {
            // The exchange was not made: the data folder is the old one.
            if (Check_File(MARIADB_DATA_DIR) == 1 && !Is_Empty_Folder(MARIADB_DATA_DIR)) return Discard_Mysqld_Data_Copy();
            if (Check_File(MARIADB_DATA_DIR) == 1) rmdir(MARIADB_DATA_DIR);
            if (rename(SWAP_COPY, MARIADB_DATA_DIR) != 0) return;
        } else if (Keep_Replaced(SWAP_COPY, szKept, sizeof szKept) != 0) {
            return;
        }
    }
    Remove_File(Mark_In(MARIADB_DATA_DIR).c_str());
}

void Finish_Mysqld_Data_Swap() {
    if (Check_File(SWAP_COPYING) != 1 && Check_File(SWAP_COPY) != 1 && Check_File(Mark_In(MARIADB_DATA_DIR).c_str()) != 1)
        return;
    int fdLock = -1;
    if (Get_File_Lock(MARIADB_UPGRADE_LOCK, 0, fdLock) != 0) return;
    Finish_Mysqld_Data_Swap_Locked();
    Release_File_Lock(fdLock);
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

int Remove_Mysqld_Replaced_Data(const char* pszName) {
    if (!Is_Replaced_Name(pszName)) return RC_INVALID;
    std::string strPath = std::string(MARIADB_PKG_DIR "/") + pszName;
    struct stat tStat;
    if (lstat(strPath.c_str(), &tStat) != 0) return -errno;
    if (!S_ISDIR(tStat.st_mode)) return RC_INVALID;
    return Remove_Folder_Tree(strPath.c_str(), 0, nullptr);
}
