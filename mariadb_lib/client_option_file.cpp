// Private files that carry a secret to a MariaDB client tool.
#include "client_option_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_util.h"
#include "folder_tree.h"
#include "posix_io.h"
#include "process.h"
#include "secret.h"

namespace {

const char kszPrefix[] = ".private-";

// 1 while the run that made the private folder of that name lives: the name
// holds its pid and start time ".private-<pid>-<ticks>-XXXXXX". A name that
// holds no owner is nobody's.
int Is_Owner_Alive(const char* pszName) {
    const char* psz = pszName + sizeof kszPrefix - 1;
    char* pszEnd = nullptr;
    errno = 0;
    long iPid = strtol(psz, &pszEnd, 10);
    if (errno != 0 || pszEnd == psz || *pszEnd != '-' || iPid <= 0) return 0;
    psz = pszEnd + 1;
    unsigned long long nTicks = strtoull(psz, &pszEnd, 10);
    if (errno != 0 || pszEnd == psz || *pszEnd != '-') return 0;
    unsigned long long nNow = 0;
    return Get_Process_Start_Ticks(static_cast<pid_t>(iPid), &nNow) == 0 && nNow == nTicks;
}

}  // namespace

void Remove_Stale_Private_Files() {
    DIR* ptDir = opendir(MARIADB_PKG_DIR);
    if (!ptDir) return;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        struct stat tStat;
        if (strncmp(ptEntry->d_name, kszPrefix, sizeof kszPrefix - 1) != 0 ||
            fstatat(dirfd(ptDir), ptEntry->d_name, &tStat, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(tStat.st_mode) ||
            Is_Owner_Alive(ptEntry->d_name))
            continue;
        std::string strFolder = std::string(MARIADB_PKG_DIR "/") + ptEntry->d_name;
        Remove_Folder_Tree(strFolder.c_str(), 0, nullptr);
    }
    closedir(ptDir);
}

int Write_Private_File(const char* pszName, const std::string& strText, T_PRIVATE_FILE* ptFile) {
    ptFile->szFolder[0] = ptFile->szFile[0] = '\0';
    Remove_Stale_Private_Files();
    char szFolder[PATH_MAX];
    unsigned long long nTicks = 0;
    int iRet = Get_Process_Start_Ticks(getpid(), &nTicks);
    if (iRet != 0) return iRet;
    if (snprintf(szFolder, sizeof szFolder, "%s/%s%d-%llu-XXXXXX", MARIADB_PKG_DIR, kszPrefix, static_cast<int>(getpid()),
                 nTicks) >= static_cast<int>(sizeof szFolder))
        return -ENAMETOOLONG;
    // mkdtemp makes the folder 0700 whatever the umask: nobody else may
    // even look up the file's name.
    if (!mkdtemp(szFolder)) return -errno;
    if (snprintf(ptFile->szFile, sizeof ptFile->szFile, "%s/%s", szFolder, pszName) >=
        static_cast<int>(sizeof ptFile->szFile)) {
        rmdir(szFolder);
        return -ENAMETOOLONG;
    }
    memcpy(ptFile->szFolder, szFolder, sizeof szFolder);
    int fd = Retry_Eintr(
        [&] { return open(ptFile->szFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    int iErr = fd < 0 ? -errno : Write_All(fd, strText.data(), strText.size());
    if (fd >= 0 && close(fd) != 0 && iErr == 0) iErr = -errno;
    if (iErr < 0) Remove_Private_File(ptFile);
    return iErr;
}

void Remove_Private_File(T_PRIVATE_FILE* ptFile) {
    if (!ptFile->szFolder[0]) return;
    unlink(ptFile->szFile);
    rmdir(ptFile->szFolder);
    ptFile->szFolder[0] = ptFile->szFile[0] = '\0';
}

std::string Quote_Option_Value(const char* pszValue) {
    std::string str = "\"";
    for (const char* pch = pszValue; *pch; ++pch) {
        switch (*pch) {
        case '\\': str += "\\\\"; break;
        case '"': str += "\\\""; break;
        case '\n': str += "\\n"; break;
        case '\r': str += "\\r"; break;
        case '\t': str += "\\t"; break;
        case '\b': str += "\\b"; break;
        default: str += *pch;
        }
    }
    return str + "\"";
}

std::string Quote_Sql_Value(const char* pszValue) {
    std::string str = "'";
    for (const char* pch = pszValue; *pch; ++pch) {
        switch (*pch) {
        case '\\': str += "\\\\"; break;
        case '\'': str += "\\'"; break;
        case '\n': str += "\\n"; break;
        case '\r': str += "\\r"; break;
        case '\x1a': str += "\\Z"; break;
        default: str += *pch;
        }
    }
    return str + "'";
}

int Write_Client_Password_File(const char* pszPassword, T_PRIVATE_FILE* ptFile) {
    std::string strText = "!include " MARIADB_PKG_OPTION_FILE "\n[client]\npassword = ";
    strText += Quote_Option_Value(pszPassword ? pszPassword : "");
    strText += '\n';
    int iErr = Write_Private_File("client.cnf", strText, ptFile);
    Wipe_Secret(&strText[0], strText.size());
    return iErr;
}
