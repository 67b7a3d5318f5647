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

#include <string>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mariadb_lib.h"
#include "mysqld_result_codes.h"
#include "port_registry.h"
#include "sys_calls.h"
#include "work_folder.h"

static const char szBakFolderName[] = "MySQL Server";
static const mode_t modeBakFolder = 0755;

// The settings backup folder's path is formed in a buffer of this size; a
// backup folder path longer than 4096 - "/" - "MySQL Server" - NUL (4082)
// does not fit.
enum { cbBakPath = 4096 };

// Forms "<pszpBakDir>/MySQL Server" into szPath. 0, or -22 for a missing
// folder name or one too long for the buffer (nothing written past it).
static int Form_Bak_Path(const char* pszpBakDir, char (&szPath)[cbBakPath]) {
    if (pszpBakDir == nullptr || *pszpBakDir == '\0') return RC_INVALID;
    int n = snprintf(szPath, sizeof szPath, "%s/%s", pszpBakDir, szBakFolderName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof szPath) return RC_INVALID;
    return 0;
}

// Creates the settings backup folder with exactly modeBakFolder: mkdir gives
// at most that (the umask may narrow it), the descriptor then widens it
// without following a link put in its place. 0 or -errno (-17: it exists).
static int Make_Bak_Folder(const char* pszPath) {
    if (Sys_Mkdir(pszPath, modeBakFolder) != 0) return -errno;
    int iRet = 0;
    int fd = open(pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fchmod(fd, modeBakFolder) != 0) iRet = -errno;
    if (fd >= 0) close(fd);
    // A folder with another mode is no backup folder: do not leave it to
    // block the next backup with -17.
    if (iRet != 0) Sys_Rmdir(pszPath);
    return iRet;
}

// The working name of a settings backup folder being written: the final
// name, this suffix and the writer's pid, beside the final one.
static const char szBakWorkSuffix[] = ".new-";

// A backup is written into a working folder and made final by one rename
// that never replaces a folder: a folder with the final name always holds
// both copies, and a killed backup leaves only a working folder, which the
// next backup into the same folder removes once its writer is dead.
int Backup_Mysqld_Settings(const char* pszpBakDir) {
    char szPath[cbBakPath];
    int iRet = Form_Bak_Path(pszpBakDir, szPath);
    if (iRet != 0) return iRet;
    char szWork[cbBakPath + 32];
    if ((iRet = Form_Work_Name(szPath, szBakWorkSuffix, szWork, sizeof szWork)) != 0) return iRet;
    char szPrefix[sizeof szBakFolderName + sizeof szBakWorkSuffix];
    snprintf(szPrefix, sizeof szPrefix, "%s%s", szBakFolderName, szBakWorkSuffix);
    // A backup folder that cannot be listed is told by the mkdir below.
    Remove_Dead_Work_Folders(pszpBakDir, szPrefix);

    struct stat tStat;
    if (lstat(szPath, &tStat) == 0) return -EEXIST;
    if ((iRet = Make_Bak_Folder(szWork)) != 0) return iRet;
    int iCopied = Copy_File_Into_Folder(MARIADB_SERVER_CNF, szWork);
    if (iCopied >= 0) iCopied = Copy_File_Into_Folder(MARIADB_SERVICE_CONF, szWork);
    iRet = iCopied;
    // RENAME_NOREPLACE: a backup that another run finished meanwhile stays.
    if (iRet >= 0 && Sys_Renameat2(AT_FDCWD, szWork, AT_FDCWD, szPath, RENAME_NOREPLACE) != 0) iRet = -errno;
    if (iRet < 0) Remove_Folder_Tree(szWork, 0, nullptr);
    return iRet;
}

// 0 when the open folder fdDir holds a file named as pszLive's last
// component, -2 when it does not, Check_Filename_At's failure otherwise.
static int Check_Bak_File(int fdDir, const char* pszLive) {
    int iRet = Check_Filename_At(fdDir, pszLive, 1);
    if (iRet == 1) return 0;
    return iRet == 0 ? RC_NO_FILE : iRet;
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
    if (pszpConf == nullptr) return RC_NO_MEMORY;
    snprintf(pszpConf, cbConf, "%s/%s", pszPath, pszFilename);

    // No default port here: a copy without a usable port cannot be judged.
    T_MYSQLD_SETTING_VALUE tBak, tCur;
    iRet = Read_Mysqld_Setting(ID_SETTING_PORT, ID_SETTING_FILE_SERVICE, pszpConf, &tBak);
    if (iRet >= 0) iRet = tBak.iRead;
    if (iRet >= 0) iRet = Read_Mysqld_Setting(ID_SETTING_PORT, ID_SETTING_FILE_SERVICE, nullptr, &tCur);
    if (iRet >= 0) iRet = tCur.iRead;
    int iPortBak = static_cast<int>(tBak.iValue), iPortCur = static_cast<int>(tCur.iValue);
    // A saved port no server can listen on is no setting to restore.
    if (iRet >= 0 && Check_Mysqld_Setting_Value(ID_SETTING_PORT, iPortBak) != 0) iRet = RC_INVALID;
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

// What the restore's change stages: the examined backup's two files, whole,
// beside the live ones.
struct T_RESTORE {
    const char* pszpBakDir;
    const char* pszPath;  // its settings backup folder
};

// The examination runs here, inside the change: after the door, so that
// recovery mode refuses a restore before the backup is looked at, and under
// the change's locks, so that the live port it compares is the one replaced.
static int Stage_Backup(const char* pszCnf, const char* pszConf, const void* pvContext) {
    const T_RESTORE* ptRestore = static_cast<const T_RESTORE*>(pvContext);
    int iRet = Examine_Mysqld_Backup_Data(ptRestore->pszpBakDir);
    if (iRet != 0) return iRet;
    std::string strFolder = std::string(ptRestore->pszPath) + "/";
    iRet = Copy_File((strFolder + strrchr(MARIADB_SERVER_CNF, '/')).c_str(), pszCnf, nullptr, nullptr);
    if (iRet == 0)
        iRet = Copy_File((strFolder + strrchr(MARIADB_SERVICE_CONF, '/')).c_str(), pszConf, nullptr, nullptr);
    return iRet;
}

// Both files and the registration change in one step, under the settings
// lock; recovery mode is refused at the change's door.
int Restore_Mysqld_Settings(const char* pszpBakDir) {
    char szPath[cbBakPath];
    int iRet = Form_Bak_Path(pszpBakDir, szPath);
    if (iRet != 0) return iRet;
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, MARIADB_LOCK_WAIT_MS);
    if (oSettings.Result() != 0) return RC_BUSY;
    T_MYSQLD_SETTING_VALUE tPrev;
    int iPrevPort = Read_Mysqld_Setting(ID_SETTING_PORT, -1, nullptr, &tPrev) == 0
                        ? static_cast<int>(tPrev.iValue) : MARIADB_DEFAULT_PORT;
    T_RESTORE tRestore = {pszpBakDir, szPath};
    T_MYSQLD_SETTINGS_CHANGE tChange = {nullptr, Stage_Backup, &tRestore, iPrevPort, 0, ID_SETTINGS_REG_REGISTER};
    return Change_Mysqld_Settings(&tChange, nullptr);
}
