// Where the database backups may live, and the free space they must leave
// on that disk: a backup on the data disk must never starve the server.
#include "mysqld_db_backup_folder.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <vector>

#include "mysqld_data_swap.h"
#include "mysqld_db_backup.h"
#include "mysqld_disk_room.h"

namespace {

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
                               MARIADB_DB_RESTORE_CHECK_DIR, MARIADB_DATA_BAK_DIR})
        for (const std::string& strOwn : Both_Spellings(pszOwn))
            if (Is_Path_Within(strReal, strOwn) || Is_Path_Within(strOwn, strReal)) return 0;
    return 1;
}

int Check_DB_Backup_Room(const std::string& strFolder, long long cbNeed, std::string& strReason) {
    T_DISK_ROOM tRoom = {0, 0};
    int iRet = Get_Disk_Room(strFolder.c_str(), &tRoom);
    if (iRet != 0) return iRet;
    if (tRoom.cbFree - cbNeed >= tRoom.cbMargin) return 0;
    strReason = "the backup folder's disk is too full for a backup: the backup needs about " + Bytes_Words(cbNeed) +
                " (the size of the data folder), the disk has " + Bytes_Words(tRoom.cbFree) + " free, and " +
                Bytes_Words(tRoom.cbMargin) + " of it must stay free";
    return -ENOSPC;
}

int Check_DB_Backup_Margin(const std::string& strFolder, std::string& strReason) {
    T_DISK_ROOM tRoom = {0, 0};
    if (Get_Disk_Room(strFolder.c_str(), &tRoom) != 0 || tRoom.cbFree >= tRoom.cbMargin) return 0;
    strReason = "the backup was stopped because the backup folder's disk was getting full: it had " +
                Bytes_Words(tRoom.cbFree) + " free, less than the " + Bytes_Words(tRoom.cbMargin) +
                " that must stay free";
    return -ENOSPC;
}
