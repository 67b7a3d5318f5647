/*
 * Makes folders whose names carry their maker's identity and removes those whose maker has ended.
 * Make_Owned_Folder first sweeps the parent through Remove_Ended_Owned_Folders, which asks
 * Is_Maker_Alive about each matching folder, and then creates its own. The name is the only record
 * of ownership used here, so its format and the parser must change together.
 */
#include "owned_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "folder_tree.h"
#include "process.h"
#include "sys_calls.h"

namespace {

// 1 while the maker named after the prefix, "<pid>-<ticks>-", lives. A name
// that holds no maker is nobody's.
int Is_Maker_Alive(const char* pszAfterPrefix) {
    char* pszEnd = nullptr;
    // strtol and strtoull report overflow through errno, so it is cleared first; the check after
    // the pid leaves it 0 for the second parse.
    errno = 0;
    long iPid = strtol(pszAfterPrefix, &pszEnd, 10);
    if (errno != 0 || pszEnd == pszAfterPrefix || *pszEnd != '-' || iPid <= 0) return 0;
    const char* psz = pszEnd + 1;
    unsigned long long nTicks = strtoull(psz, &pszEnd, 10);
    if (errno != 0 || pszEnd == psz || *pszEnd != '-') return 0;
    unsigned long long nNow = 0;
    // The ticks tell a reused pid apart: for "70-500-", if pid 70 now started at tick 900, the
    // maker counts as ended.
    return Get_Process_Start_Ticks(static_cast<pid_t>(iPid), &nNow) == 0 && nNow == nTicks;
}

}  // namespace

void Remove_Ended_Owned_Folders(const char* pszParent, const char* pszPrefix) {
    DIR* ptDir = opendir(pszParent);
    if (!ptDir) return;
    size_t cbPrefix = strlen(pszPrefix);
    while (struct dirent* ptEntry = readdir(ptDir)) {
        struct stat tStat;
        if (strncmp(ptEntry->d_name, pszPrefix, cbPrefix) != 0 ||
            fstatat(dirfd(ptDir), ptEntry->d_name, &tStat, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(tStat.st_mode) ||
            Is_Maker_Alive(ptEntry->d_name + cbPrefix))
            continue;
        std::string strFolder = std::string(pszParent) + "/" + ptEntry->d_name;
        Remove_Folder_Tree(strFolder.c_str(), 0, nullptr);
    }
    closedir(ptDir);
}

int Make_Owned_Folder(const char* pszParent, const char* pszPrefix, std::string& strFolder) {
    Remove_Ended_Owned_Folders(pszParent, pszPrefix);
    unsigned long long nTicks = 0;
    int iRet = Get_Process_Start_Ticks(getpid(), &nTicks);
    if (iRet != 0) return iRet;
    std::string strTemplate = std::string(pszParent) + "/" + pszPrefix + std::to_string(getpid()) + "-" +
                              std::to_string(nTicks) + "-XXXXXX";
    // mkdtemp makes the folder 0700 whatever the umask: nobody else may
    // even look up the names in it.
    if (!Sys_Mkdtemp(&strTemplate[0])) return -errno;
    strFolder = strTemplate;
    return 0;
}
