// Where the database backups may live, and the free space they must leave
// on that disk: a backup on the data disk must never starve the server.
#include "mysqld_db_backup_folder.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <vector>

#include "mysqld_db_backup.h"

namespace {

const long long kcbMarginMax = 1LL << 30;

// The system's own folders: a backup there would mix with the system's
// files or vanish with a reboot (/tmp, /dev/shm, /run).
const char* const kryszSystemFolders[] = {"/bin",    "/boot", "/dev", "/etc",  "/lib", "/lib32",   "/lib64",
                                          "/libx32", "/proc", "/run", "/sbin", "/sys", "/usr",     "/var/lib",
                                          "/var/run", "/tmp", "/dev/shm"};
// The kernel's own file systems: nothing inside them is a disk.
const char* const kryszKernelFolders[] = {"/proc", "/sys", "/dev"};

// strPath is strParent or lies inside it (both absolute, without a
// trailing slash but for "/" itself, which holds every path).
bool Is_Path_Within(const std::string& strPath, const std::string& strParent) {
    if (strParent == "/") return !strPath.empty() && strPath[0] == '/';
    return strPath == strParent ||
           (strPath.size() > strParent.size() && strPath.compare(0, strParent.size(), strParent) == 0 &&
            strPath[strParent.size()] == '/');
}

// The folder as given and as the kernel resolves it (a link such as /lib
// -> /usr/lib, or /var/run -> /run), when that differs.
std::vector<std::string> Both_Spellings(const char* pszFolder) {
    std::vector<std::string> ryPaths = {pszFolder};
    char szReal[PATH_MAX];
    if (realpath(pszFolder, szReal) && ryPaths[0] != szReal) ryPaths.push_back(szReal);
    return ryPaths;
}

// A byte count for a person: "512 bytes", "3.4 MiB", "1.0 GiB".
std::string Bytes_Text(long long cb) {
    static const char* const kryszUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (cb < 1024) return std::to_string(cb) + " bytes";
    double dValue = static_cast<double>(cb) / 1024;
    size_t iUnit = 0;
    while (dValue >= 1024 && iUnit + 1 < sizeof kryszUnits / sizeof kryszUnits[0]) dValue /= 1024, ++iUnit;
    char szText[32];
    snprintf(szText, sizeof szText, "%.1f %s", dValue, kryszUnits[iUnit]);
    return szText;
}

}  // namespace

int Is_Allowed_DB_Backup_Folder(const std::string& strReal) {
    for (const char* pszKernel : kryszKernelFolders)
        if (Is_Path_Within(strReal, pszKernel)) return 0;
    for (const char* pszSystem : kryszSystemFolders)
        for (const std::string& strSystem : Both_Spellings(pszSystem))
            if (strReal == strSystem || Is_Path_Within(strSystem, strReal)) return 0;
    // The package's folders hold what the package runs on; only its own
    // backups folder is meant for backups. The data folder and the folders
    // beside it are named too: a link may put them elsewhere.
    std::vector<std::string> ryDefault = Both_Spellings(MARIADB_DB_BACKUP_DIR);
    for (const std::string& strDefault : ryDefault)
        if (strReal == strDefault) return 1;
    for (const char* pszOwn : {MARIADB_PKG_DIR, MARIADB_DATA_DIR, MARIADB_DB_RESTORE_NEW_DIR,
                               MARIADB_DB_RESTORE_OLD_DIR, MARIADB_DATA_BAK_DIR})
        for (const std::string& strOwn : Both_Spellings(pszOwn))
            if (Is_Path_Within(strReal, strOwn) || Is_Path_Within(strOwn, strReal)) return 0;
    return 1;
}

int Get_DB_Backup_Room(const std::string& strFolder, T_DB_BACKUP_ROOM* ptRoom) {
    struct statvfs tFs;
    if (statvfs(strFolder.c_str(), &tFs) != 0) return -errno;
    long long cbSize = static_cast<long long>(tFs.f_blocks) * static_cast<long long>(tFs.f_frsize);
    ptRoom->cbFree = static_cast<long long>(tFs.f_bavail) * static_cast<long long>(tFs.f_frsize);
    ptRoom->cbMargin = cbSize / 10 < kcbMarginMax ? cbSize / 10 : kcbMarginMax;
    return 0;
}

int Check_DB_Backup_Room(const std::string& strFolder, long long cbNeed, std::string& strReason) {
    T_DB_BACKUP_ROOM tRoom = {0, 0};
    int iRet = Get_DB_Backup_Room(strFolder, &tRoom);
    if (iRet != 0) return iRet;
    if (tRoom.cbFree - cbNeed >= tRoom.cbMargin) return 0;
    strReason = "the backup folder's disk is too full for a backup: the backup needs about " + Bytes_Text(cbNeed) +
                " (the size of the data folder), the disk has " + Bytes_Text(tRoom.cbFree) + " free, and " +
                Bytes_Text(tRoom.cbMargin) + " of it must stay free";
    return -ENOSPC;
}

int Check_DB_Backup_Margin(const std::string& strFolder, std::string& strReason) {
    T_DB_BACKUP_ROOM tRoom = {0, 0};
    if (Get_DB_Backup_Room(strFolder, &tRoom) != 0 || tRoom.cbFree >= tRoom.cbMargin) return 0;
    strReason = "the backup was stopped because the backup folder's disk was getting full: it had " +
                Bytes_Text(tRoom.cbFree) + " free, less than the " + Bytes_Text(tRoom.cbMargin) +
                " that must stay free";
    return -ENOSPC;
}
