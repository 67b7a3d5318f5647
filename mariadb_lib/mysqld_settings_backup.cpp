// Saving the package's two configuration files into a caller's folder,
// checking such a copy, and putting it back with the port registered for the
// package. Only the configuration files are touched: the server and its data
// are left alone.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "port_registry.h"

static const char szBakFolderName[] = "MySQL Server";
static const mode_t modeBakFolder = 0755;

// The settings backup folder's path is formed in a buffer of this size; a
// backup folder path longer than 4096 - "/" - "MySQL Server" - NUL (4082)
// does not fit.
enum { cbBakPath = 4096 };

// Forms "<pszpBakDir>/MySQL Server" into szPath. 0, or -22 for a missing
// folder name or one too long for the buffer (nothing written past it).
static int Form_Bak_Path(const char* pszpBakDir, char (&szPath)[cbBakPath]) {
    if (pszpBakDir == nullptr || *pszpBakDir == '\0') return -22;
    int n = snprintf(szPath, sizeof szPath, "%s/%s", pszpBakDir, szBakFolderName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof szPath) return -22;
    return 0;
}

// Creates the settings backup folder with exactly modeBakFolder: mkdir gives
// at most that (the umask may narrow it), the descriptor then widens it
// without following a link put in its place. 0 or -errno (-17: it exists).
static int Make_Bak_Folder(const char* pszPath) {
    if (mkdir(pszPath, modeBakFolder) != 0) return -errno;
    int iRet = 0;
    int fd = open(pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fchmod(fd, modeBakFolder) != 0) iRet = -errno;
    if (fd >= 0) close(fd);
    // A folder with another mode is no backup folder: do not leave it to
    // block the next backup with -17.
    if (iRet != 0) rmdir(pszPath);
    return iRet;
}

// Creates "<pszpBakDir>/MySQL Server" (mode 0755, never over an existing one)
// and copies the server option file and the service configuration file into
// it. 0 or more on success; -22 for a null, empty or too long folder name;
// -17 when the settings backup folder exists, -2 when pszpBakDir does not,
// another -errno of the creation; a copy's negative result. A failing copy
// leaves the new folder with what was copied so far. No lock is taken.
int Backup_Mysqld_Settings(const char* pszpBakDir) {
    char szPath[cbBakPath];
    int iRet = Form_Bak_Path(pszpBakDir, szPath);
    if (iRet != 0) return iRet;
    if ((iRet = Make_Bak_Folder(szPath)) != 0) return iRet;
    if ((iRet = Copy_File_Into_Folder(MARIADB_SERVER_CNF, szPath)) < 0) return iRet;
    return Copy_File_Into_Folder(MARIADB_SERVICE_CONF, szPath);
}

// 0 when the open folder fdDir holds a file named as pszLive's last
// component, -2 when it does not, Check_Filename_At's failure otherwise.
static int Check_Bak_File(int fdDir, const char* pszLive) {
    int iRet = Check_Filename_At(fdDir, pszLive, 1);
    if (iRet == 1) return 0;
    return iRet == 0 ? -2 : iRet;
}

// Reads the saved port, then the live one, and compares them. The path of
// the copy is allocated here and freed before returning. 0, -318 or a
// failure code as Examine_Mysqld_Backup_Data says.
static int Compare_Ports(const char* pszPath) {
    const char* pszFilename = nullptr;
    int iRet = Get_Filename(MARIADB_SERVICE_CONF, &pszFilename);
    if (iRet < 0) return iRet;
    // pszPath ends in "MySQL Server", never in a slash.
    size_t cbConf = strlen(pszPath) + 1 + strlen(pszFilename) + 1;
    char* pszpConf = static_cast<char*>(malloc(cbConf));
    if (pszpConf == nullptr) return -12;
    snprintf(pszpConf, cbConf, "%s/%s", pszPath, pszFilename);

    int iPortBak = 0, iPortCur = 0;
    Set_Pair_Format(0);
    // No default port here: a copy without a usable port cannot be judged.
    iRet = Get_Conf_File_Int32_Value(pszpConf, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, &iPortBak);
    if (iRet >= 0)
        iRet = Get_Conf_File_Int32_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, &iPortCur);
    if (iRet >= 0) {
        iRet = 0;
        if (iPortBak != iPortCur) {
            // A failing registry check (a port out of range included) is
            // told as itself, not as a clash.
            int iReg = Is_Port_Registered(iPortBak, nullptr);
            iRet = iReg < 0 ? iReg : (iReg != 0 ? MARIADB_ERR_PORT_IN_USE : 0);
        }
    }
    free(pszpConf);
    return iRet;
}

// Checks "<pszpBakDir>/MySQL Server" without changing anything: both files
// must be there, and a saved port that differs from the live one must not be
// registered. 0: the copy can be restored; -22 for a null, empty or too long
// folder name; -errno when the folder cannot be opened (-2: missing); -2 a
// file is missing; -12 out of memory; -318 the saved port differs and is
// registered; any other failure of a platform call (reading either port, the
// registry) unchanged. The folder is closed and the path freed on every path.
int Examine_Mysqld_Backup_Data(const char* pszpBakDir) {
    char szPath[cbBakPath];
    int iRet = Form_Bak_Path(pszpBakDir, szPath);
    if (iRet != 0) return iRet;
    DIR* ptDir = opendir(szPath);
    if (ptDir == nullptr) return -errno;
    int fdDir = dirfd(ptDir);
    if (fdDir < 0) {
        iRet = -errno;
        closedir(ptDir);
        return iRet;
    }
    iRet = Check_Bak_File(fdDir, MARIADB_SERVER_CNF);
    if (iRet == 0) iRet = Check_Bak_File(fdDir, MARIADB_SERVICE_CONF);
    if (iRet == 0) iRet = Compare_Ports(szPath);
    closedir(ptDir);
    return iRet;
}

// The steps of the restore under the settings lock.
static int Restore_Locked(const char* pszPath) {
    int iRet = Restore_File_From_Folder(MARIADB_SERVER_CNF, pszPath);
    if (iRet < 0) return iRet;
    if ((iRet = Restore_File_From_Folder(MARIADB_SERVICE_CONF, pszPath)) < 0) return iRet;
    int iPort = 0;
    Set_Pair_Format(0);
    if ((iRet = Get_Conf_File_Int32_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, &iPort)) < 0)
        return iRet;
    return Register_Mysqld_Port(iPort);
}

// Copies both files of "<pszpBakDir>/MySQL Server" over the live ones (each
// atomically: a reader sees the old or the restored file) and registers the
// restored port for the package, under the settings lock. The copy is not
// examined first and the server is left alone. 0 when registered; -22 for a
// null, empty or too long folder name; -37 the settings lock was not obtained
// within the lock wait; a negative result of restoring a file or of reading
// the restored port; otherwise the registration's result. Nothing is rolled
// back: a failure after the first file leaves what was restored so far.
int Restore_Mysqld_Settings(const char* pszpBakDir) {
    char szPath[cbBakPath];
    int iRet = Form_Bak_Path(pszpBakDir, szPath);
    if (iRet != 0) return iRet;
    int fdLock = -1;
    if (Get_File_Lock(MARIADB_SETTINGS_LOCK, MARIADB_LOCK_WAIT_MS, fdLock) != 0) return -37;
    iRet = Restore_Locked(szPath);
    Release_File_Lock(fdLock);
    return iRet;
}
