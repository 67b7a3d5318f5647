// Is the MariaDB database current? Compares two small files and starts no
// process, because the settings page asks on every "get".
#include "mariadb_upgrade_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cerrno>
#include <string>

#include "app_pkg.h"
#include "json_util.h"
#include "platform_paths.h"
#include "posix_io.h"
#include "version_compare.h"

namespace {

// A manifest is a few hundred bytes; anything near this is not one.
const size_t CB_MAX_MANIFEST = 64 * 1024;
// The upgrade-info file holds one version text; only its beginning matters.
const size_t CB_MAX_UPGRADE_INFO = 64;

// 0 and the manifest's general.version in strVersion; -22 when the manifest
// does not parse or has no such text; another negative errno.
int Read_Manifest_Version(const char* pszManifest, std::string& strVersion) {
    int iRc = 0;
    PT_JSON ptjManifest = Json_Read_Fixed_File(pszManifest, CB_MAX_MANIFEST, &iRc);
    if (!ptjManifest && iRc != -EINVAL) return iRc;
    PT_JSON ptjGeneral = nullptr;
    const char* pszVersion = nullptr;
    iRc = -EINVAL;
    if (Json_Dict_Find_Dict(ptjManifest, "general", &ptjGeneral) == 0 &&
        Json_Dict_Find_Str(ptjGeneral, "version", &pszVersion) == 0) {
        strVersion = pszVersion;
        iRc = 0;
    }
    Json_Free(ptjManifest);
    return iRc;
}

}  // namespace

// 0 and the version text of the data folder's upgrade-info file. Newer servers
// write "mariadb_upgrade_info"; a folder last upgraded by an older one has
// only "mysql_upgrade_info".
int Read_Mariadb_Upgrade_Info(const char* pszDataDir, std::string& strVersion) {
    std::string strDir = pszDataDir;
    int iRc = Read_Fixed_File((strDir + "/mariadb_upgrade_info").c_str(), 1, CB_MAX_UPGRADE_INFO, 1, strVersion, nullptr);
    if (iRc == -ENOENT) iRc = Read_Fixed_File((strDir + "/mysql_upgrade_info").c_str(), 1, CB_MAX_UPGRADE_INFO, 1,
                                                     strVersion, nullptr);
    if (iRc != 0) return iRc;
    // The server may end the text with a NUL or a line feed; only what comes
    // before counts.
    size_t cbEnd = strVersion.find_first_of(std::string("\0\r\n", 3));
    if (cbEnd != std::string::npos) strVersion.resize(cbEnd);
    return 0;
}


int Is_Mariadb_Upgraded_At(const char* pszManifest, const char* pszDataDir) {
    if (!pszManifest || !pszDataDir) return -EINVAL;
    std::string strInstalled, strDatabase;
    int iRc = Read_Manifest_Version(pszManifest, strInstalled);
    if (iRc == -EINVAL) return 1;
    if (iRc != 0) return iRc;
    iRc = Read_Mariadb_Upgrade_Info(pszDataDir, strDatabase);
    if (iRc != 0) return iRc;
    return Same_Major_Minor(strInstalled.c_str(), strDatabase.c_str()) ? 0 : 1;
}

int Is_Mariadb_Database_Upgraded() {
    return Is_Mariadb_Upgraded_At(PLATFORM_MARIADB_MANIFEST, PLATFORM_MARIADB_DATA_DIR);
}
