// The remedies of a failed start that change files: each mends one cause
// and never touches the data files' content, the redo log or their names.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "conf_file.h"
#include "file_lock.h"
#include "mariadb_lib.h"
#include "mysqld_data_swap.h"
#include "mysqld_option_scan.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"

enum { nRepairEntriesMax = 1000000 };

int Set_Mysqld_Buffer_Pool_Size(long long cbSize) {
    if (cbSize < (8LL << 20)) return RC_INVALID;
    std::string strValue = std::to_string(cbSize >> 20) + "M";
    Set_Pair_Format(0);
    int iRet = Set_Conf_File_String_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, "innodb_buffer_pool_size",
                                          strValue.c_str());
    if (iRet < 0) return iRet;
    // A file that the server reads later would set it again: the size is
    // only set when the server will take it from here.
    T_MYSQLD_OPTION_PLACE tPlace;
    if (Find_Mysqld_Option("innodb_buffer_pool_size", tPlace) != 0 || tPlace.strFile != MARIADB_SERVER_CNF)
        return RC_BAD_DATA;
    return 0;
}

// Clears the flags that lock a file against every writer, root included
// (immutable, append only); a file system without such flags has none.
static void Clear_Lock_Flags(int fd) {
    int iFlags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &iFlags) != 0) return;
    if ((iFlags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0) return;
    iFlags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    ioctl(fd, FS_IOC_SETFLAGS, &iFlags);
}

// Owner, mode and lock flags of one entry (opened without following a
// link; links themselves are left alone), then of its folder's entries.
static int Repair_Entry(int fdDir, const char* pszName, uid_t uid, gid_t gid, int& nEntries) {
    if (++nEntries > nRepairEntriesMax) return 0;
    int fd = Retry_Eintr([&] { return openat(fdDir, pszName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0) return errno == ELOOP ? 0 : -errno;
    struct stat tStat;
    int iRet = 0;
    if (fstat(fd, &tStat) != 0) iRet = -errno;
    else if (S_ISREG(tStat.st_mode) || S_ISDIR(tStat.st_mode)) {
        Clear_Lock_Flags(fd);
        if ((tStat.st_uid != uid || tStat.st_gid != gid) && fchown(fd, uid, gid) != 0) iRet = -errno;
        mode_t mode = S_ISDIR(tStat.st_mode) ? 0700 : (tStat.st_mode & 0660) | 0660;
        if (iRet == 0 && (tStat.st_mode & 07777) != mode && fchmod(fd, mode) != 0) iRet = -errno;
        if (iRet == 0 && S_ISDIR(tStat.st_mode)) {
            int fdList = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            DIR* ptDir = fdList < 0 ? nullptr : fdopendir(fdList);
            if (!ptDir) {
                if (fdList >= 0) close(fdList);
                iRet = -errno;
            }
            while (ptDir && iRet == 0) {
                struct dirent* ptEnt = readdir(ptDir);
                if (!ptEnt) break;
                if (std::string(ptEnt->d_name) == "." || std::string(ptEnt->d_name) == "..") continue;
                iRet = Repair_Entry(fd, ptEnt->d_name, uid, gid, nEntries);
            }
            if (ptDir) closedir(ptDir);
        }
    }
    close(fd);
    return iRet;
}

int Repair_Mysqld_Data_Dir_Permissions() {
    T_MYSQLD_OPTION_PLACE tPlace;
    std::string strUser = Find_Mysqld_Option("user", tPlace) == 0 ? tPlace.strValue : "mysql";
    struct passwd* ptUser = getpwnam(strUser.c_str());
    if (!ptUser) return RC_NO_DATA;
    // Not while another operation moves the data folder (a restore's swap).
    O_FILE_LOCK oData;
    if (Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) != 0) return RC_BUSY;
    int nEntries = 0;
    return Repair_Entry(AT_FDCWD, MARIADB_DATA_DIR, ptUser->pw_uid, ptUser->pw_gid, nEntries);
}
