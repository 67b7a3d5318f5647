// The room the server has: disk space, the files that take it, and memory.
#include "mysqld_space_users.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "folder_tree.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_binlog_archive.h"
#include "mysqld_option_scan.h"
#include "mysqld_pitr.h"
#include "posix_io.h"
#include "sys_calls.h"

// Measures what the server has to live on: free disk space, the largest files in the folders it
// writes, and the memory limit. The list of large files and the removal of old logs both start
// from Find_All, which walks the folders, drops double entries and marks the logs that may go.
// Each call walks afresh, so the removal acts on the marks of that moment and not on a list shown
// earlier. Binary log indexes are rewritten only after the files are gone, because the rewrite
// keeps just the names whose files still exist.
enum { nSpaceUsersShown = 8, nWalkEntriesMax = 100000, nWalkDepth = 2 };

long long Get_Mysqld_Free_Bytes() {
    struct statvfs tFs;
    // The package's folder stands in when the data folder cannot be asked, for example before it
    // exists; -1 when neither answers.
    if (statvfs(MARIADB_DATA_DIR, &tFs) != 0 && statvfs(MARIADB_PKG_DIR, &tFs) != 0) return -1;
    // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize; both
    // are widened before the product so that it cannot overflow a 32-bit type.
    return static_cast<long long>(tFs.f_bavail) * static_cast<long long>(tFs.f_frsize);
}

// An empty string is no number, so a name that ends in a bare "." is not taken for a rotated log.
static bool Is_Digits(const std::string& str) {
    return !str.empty() && str.find_first_not_of("0123456789") == std::string::npos;
}

// Called back by the tree walk with the vector behind pvFiles; folders, links and sockets are
// passed over. Each file starts as not removable until Mark_Removable has seen the full list.
static void Add_Regular_File(const std::string& strFolder, const char* pszName, const struct stat& tStat,
                             void* pvFiles) {
    if (S_ISREG(tStat.st_mode))
        static_cast<std::vector<T_SPACE_USER>*>(pvFiles)->push_back(
            {strFolder + "/" + pszName, static_cast<long long>(tStat.st_size), 0});
}

// Every regular file under the folder, to nDepth levels, never following a
// symbolic link; at most *pnBudget entries, counted down.
static void Walk(const std::string& strDir, int nDepth, int* pnBudget, std::vector<T_SPACE_USER>& ryFiles) {
    int fdDir = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fdDir >= 0) Walk_Folder_Tree(fdDir, strDir, nDepth, pnBudget, Add_Regular_File, &ryFiles);
}

// Marks the logs that may go: binary logs ("<base>.NNNNNN" beside
// "<base>.index") older than the newest of their base, and rotated error
// logs ("<log>.N", "<log>.N.gz"). The package's own binary logs go only
// once archived whole (or of use to no backup): before that they hold the
// only record of the changes since the last backup.
static void Mark_Removable(std::vector<T_SPACE_USER>& ryFiles, const std::string& strErrorLog) {
    std::map<std::string, std::string> mapNewestBinlog;
    auto Binlog_Base = [&](const std::string& strPath) -> std::string {
        size_t iDot = strPath.rfind('.');
        // Seven is the dot and six digits: in "binlog.000012" the dot is at 6 and the length is
        // 13, so the base is "binlog".
        if (iDot == std::string::npos || strPath.size() - iDot != 7 || !Is_Digits(strPath.substr(iDot + 1))) return "";
        std::string strBase = strPath.substr(0, iDot);
        // The index beside it tells a binary log from some other file whose name happens to end in
        // six digits.
        return access((strBase + ".index").c_str(), F_OK) == 0 ? strBase : "";
    };
    for (const T_SPACE_USER& tFile : ryFiles) {
        std::string strBase = Binlog_Base(tFile.strPath);
        // With six digits each, text order is number order ("000009" before "000010"). A base seen
        // first gets an empty entry, which any path exceeds.
        if (!strBase.empty() && tFile.strPath > mapNewestBinlog[strBase]) mapNewestBinlog[strBase] = tFile.strPath;
    }
    for (T_SPACE_USER& tFile : ryFiles) {
        std::string strBase = Binlog_Base(tFile.strPath);
        // The newest log of a base never gets here, as a running server writes to it. Logs of
        // another base are marked at once; those of the package's base are looked up by file name
        // without the folder.
        if (!strBase.empty() && tFile.strPath != mapNewestBinlog[strBase])
            tFile.bRemovable = strBase != MARIADB_DATA_DIR "/" MARIADB_BINLOG_BASE ||
                               Is_Server_Log_Archived(tFile.strPath.substr(tFile.strPath.rfind('/') + 1));
        // The "." after the log's name keeps the current log itself out. "error.log.2.gz" leaves
        // "2.gz", then "2", and is marked; "error.log.old" is not.
        if (!strErrorLog.empty() && tFile.strPath.compare(0, strErrorLog.size() + 1, strErrorLog + ".") == 0) {
            std::string strRest = tFile.strPath.substr(strErrorLog.size() + 1);
            if (strRest.size() > 3 && strRest.compare(strRest.size() - 3, 3, ".gz") == 0)
                strRest.resize(strRest.size() - 3);
            if (Is_Digits(strRest)) tFile.bRemovable = 1;
        }
    }
}

static std::string Folder_Of(const std::string& strPath) {
    size_t iSlash = strPath.rfind('/');
    return iSlash == std::string::npos || iSlash == 0 ? "/" : strPath.substr(0, iSlash);
}

// Every file of the folders the server writes, marked.
static void Find_All(std::vector<T_SPACE_USER>& ryFiles) {
    std::string strErrorLog, strTmp;
    Get_Mysqld_Error_Log_Path(strErrorLog);
    std::vector<std::string> ryDirs = {MARIADB_DATA_DIR};
    // An empty path means no log folder to walk and, later, no rotated log to mark.
    if (!strErrorLog.empty()) ryDirs.push_back(Folder_Of(strErrorLog));
    if (Get_Mysqld_Server_Default("tmpdir", strTmp) == 0 && !strTmp.empty()) ryDirs.push_back(strTmp);
    // unique drops only neighbours that are equal, so the sort must come first.
    std::sort(ryDirs.begin(), ryDirs.end());
    ryDirs.erase(std::unique(ryDirs.begin(), ryDirs.end()), ryDirs.end());
    // One budget for all folders: a large folder early in the order leaves fewer entries for those
    // after it.
    int nBudget = nWalkEntriesMax;
    for (const std::string& strDir : ryDirs)
        Walk(strDir, strDir == MARIADB_DATA_DIR ? nWalkDepth : 1, &nBudget, ryFiles);
    // A folder inside another (the log in the data folder) is walked twice.
    std::sort(ryFiles.begin(), ryFiles.end(),
              [](const T_SPACE_USER& a, const T_SPACE_USER& b) { return a.strPath < b.strPath; });
    // Without this a file would be listed twice, and in Remove_Mysqld_Old_Logs its second unlink
    // would fail and end the removal.
    ryFiles.erase(std::unique(ryFiles.begin(), ryFiles.end(),
                              [](const T_SPACE_USER& a, const T_SPACE_USER& b) { return a.strPath == b.strPath; }),
                  ryFiles.end());
    Mark_Removable(ryFiles, strErrorLog);
}

void Find_Mysqld_Space_Users(std::vector<T_SPACE_USER>& rySpaceUsers) {
    std::vector<T_SPACE_USER> ryFiles;
    Find_All(ryFiles);
    std::sort(ryFiles.begin(), ryFiles.end(),
              [](const T_SPACE_USER& a, const T_SPACE_USER& b) { return a.cbSize > b.cbSize; });
    // Cut only after the sort by size, so that the largest ones stay.
    if (ryFiles.size() > nSpaceUsersShown) ryFiles.resize(nSpaceUsersShown);
    rySpaceUsers = ryFiles;
}

// Rewrites a binary log index without the names of removed logs.
static void Rewrite_Binlog_Index(const std::string& strIndex) {
    std::string strText;
    if (Read_Fixed_File(strIndex.c_str(), 1, 16 * 1024 * 1024, 0, strText, nullptr) != 0) return;
    std::string strOut;
    size_t iPos = 0;
    std::string strFolder = Folder_Of(strIndex);
    while (iPos < strText.size()) {
        size_t iEol = strText.find('\n', iPos);
        if (iEol == std::string::npos) iEol = strText.size();
        std::string strName = strText.substr(iPos, iEol - iPos);
        iPos = iEol + 1;
        // A name that does not begin with "/" is taken from the index's own folder, not from this
        // process's working folder.
        std::string strPath = strName[0] == '/' ? strName : strFolder + "/" + strName;
        if (access(strPath.c_str(), F_OK) == 0) strOut += strName + "\n";
    }
    Replace_File_Text(strIndex.c_str(), ".new", 0660, nullptr, strOut.data(), strOut.size());
}

long long Remove_Mysqld_Old_Logs() {
    std::vector<T_SPACE_USER> ryFiles;
    Find_All(ryFiles);
    long long cbFreed = 0;
    std::vector<std::string> ryIndexes;
    for (const T_SPACE_USER& tFile : ryFiles) {
        if (!tFile.bRemovable) continue;
        if (Sys_Unlink(tFile.strPath.c_str()) != 0) return -errno;
        cbFreed += tFile.cbSize;
        size_t iDot = tFile.strPath.rfind('.');
        // "binlog.000012" gives "binlog.index". A rotated "error.log.1" gives "error.log.index",
        // and the check below drops it when there is no such file.
        std::string strIndex = tFile.strPath.substr(0, iDot) + ".index";
        if (access(strIndex.c_str(), F_OK) == 0) ryIndexes.push_back(strIndex);
    }
    // Several removed logs of one base name the same index; it is rewritten once.
    std::sort(ryIndexes.begin(), ryIndexes.end());
    ryIndexes.erase(std::unique(ryIndexes.begin(), ryIndexes.end()), ryIndexes.end());
    for (const std::string& strIndex : ryIndexes) Rewrite_Binlog_Index(strIndex);
    return cbFreed;
}

// The smallest of the machine's memory, this process's address space limit and the control group's
// limit; -1 when none of them is known.
long long Get_Mysqld_Memory_Limit() {
    long long cbLimit = -1;
    std::string strInfo;
    if (Read_Fixed_File("/proc/meminfo", 1, 16 * 1024, 1, strInfo, nullptr) == 0) {
        size_t iPos = strInfo.find("MemTotal:");
        // The 9 skips "MemTotal:", and atoll skips the blanks after it. The figure is in kB:
        // 2048000 becomes 2097152000 bytes.
        if (iPos != std::string::npos) cbLimit = atoll(strInfo.c_str() + iPos + 9) * 1024;
    }
    struct rlimit tLimit;
    if (getrlimit(RLIMIT_AS, &tLimit) == 0 && tLimit.rlim_cur != RLIM_INFINITY &&
        (cbLimit < 0 || static_cast<long long>(tLimit.rlim_cur) < cbLimit))
        cbLimit = static_cast<long long>(tLimit.rlim_cur);
    std::string strGroup;
    // A group without a limit reads "max", which fails the digit test and changes nothing. The
    // newline is cut off first, as it would fail that test too.
    if (Read_Fixed_File("/sys/fs/cgroup/memory.max", 1, 64, 1, strGroup, nullptr) == 0 && Is_Digits(strGroup.substr(0, strGroup.find('\n')))) {
        long long cb = atoll(strGroup.c_str());
        if (cbLimit < 0 || cb < cbLimit) cbLimit = cb;
    }
    return cbLimit;
}
