// Facts of the server read from /proc, the package's files and the file
// system: data size, free disk, version, option-file values.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "conf_file.h"
#include "folder_tree.h"
#include "json_util.h"
#include "mariadb_lib.h"
#include "server_facts.h"


long long Get_Folder_Tree_Bytes(const char* pszPath, int nMaxEntries) {
    int fdTop = open(pszPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fdTop < 0) return -1;
    return Sum_Folder_Tree_Bytes(fdTop, 1, nMaxEntries);
}

long long Get_Free_Disk_Bytes(const char* pszPath) {
    struct statvfs tFs;
    if (statvfs(pszPath, &tFs) != 0) return -1;
    return static_cast<long long>(tFs.f_bavail) * static_cast<long long>(tFs.f_frsize);
}

// A manifest is a few hundred bytes; this bounds what a broken one costs.
enum { nManifestMax = 64 * 1024 };

std::string Read_Server_Version() {
    PT_JSON ptjManifest = Json_Read_Fixed_File(MARIADB_MANIFEST, nManifestMax, nullptr);
    PT_JSON ptjGeneral = nullptr;
    const char* pszVersion = "";
    std::string strVersion;
    if (Json_Dict_Find_Dict(ptjManifest, "general", &ptjGeneral) == 0 &&
        Json_Dict_Find_Str(ptjGeneral, "version", &pszVersion) == 0) {
        strVersion = pszVersion;
        // The package's own revision follows the server's three numbers.
        size_t iDot = strVersion.find('.');
        if (iDot != std::string::npos) iDot = strVersion.find('.', iDot + 1);
        if (iDot != std::string::npos) iDot = strVersion.find('.', iDot + 1);
        if (iDot != std::string::npos) strVersion.resize(iDot);
    }
    Json_Free(ptjManifest);
    return strVersion;
}

