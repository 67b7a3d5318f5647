// Working folders and the clearing of those that killed writers left behind.
#include "work_folder.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "folder_tree.h"
#include "process.h"

int Form_Work_Name(const char* pszFinal, const char* pszSuffix, char* pszWork, unsigned long cbWork) {
    if (!pszFinal || !pszSuffix || !pszWork || cbWork == 0) return -EINVAL;
    int n = snprintf(pszWork, cbWork, "%s%s%ld", pszFinal, pszSuffix, static_cast<long>(getpid()));
    if (n < 0 || static_cast<unsigned long>(n) >= cbWork) {
        pszWork[0] = '\0';
        return -EINVAL;
    }
    return 0;
}

// The pid that the name carries after the prefix, or -1 when the rest of the
// name is not a plain decimal pid.
static pid_t Work_Pid(const char* pszName, const char* pszPrefix) {
    size_t cbPrefix = strlen(pszPrefix);
    if (strncmp(pszName, pszPrefix, cbPrefix) != 0) return -1;
    const char* psz = pszName + cbPrefix;
    if (*psz < '1' || *psz > '9') return -1;
    long long iPid = 0;
    for (; *psz; ++psz) {
        if (*psz < '0' || *psz > '9') return -1;
        iPid = iPid * 10 + (*psz - '0');
        if (iPid > INT_MAX) return -1;
    }
    return static_cast<pid_t>(iPid);
}

int Remove_Dead_Work_Folders(const char* pszFolder, const char* pszPrefix) {
    if (!pszFolder || !*pszFolder || !pszPrefix || !*pszPrefix) return -EINVAL;
    // The names are gathered first and removed after the listing is closed:
    // removing while reading would change the listing under the reader.
    std::vector<std::string> ryDead;
    DIR* ptDir = opendir(pszFolder);  // close-on-exec, as glibc opens it
    if (!ptDir) return -errno;
    const pid_t pidSelf = getpid();
    while (struct dirent* ptEnt = readdir(ptDir)) {
        pid_t pid = Work_Pid(ptEnt->d_name, pszPrefix);
        if (pid > 0 && (pid == pidSelf || !Is_Process_Existed(pid))) ryDead.push_back(ptEnt->d_name);
    }
    closedir(ptDir);
    int nRemoved = 0;
    for (const std::string& strName : ryDead) {
        std::string strPath = std::string(pszFolder) + "/" + strName;
        if (Remove_Folder_Tree(strPath.c_str(), 0, nullptr) == 0) ++nRemoved;
    }
    return nRemoved;
}
