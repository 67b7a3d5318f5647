// Upgrading the data folder to the installed server with mysql_upgrade, with
// a roll-back to the data backup folder and one retry.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_process.h"

static const char szUpgradedVersion[] = "10.7.3";

// Runs mysql_upgrade -f -p<password> with an argument vector (no shell reads
// the password) and its output discarded; waits for it. Its exit status, 128
// + n when killed by signal n, 127 when it could not be executed, or a
// negative errno when no process could be created.
static int Run_Upgrade_Tool(const char* pszPwd) {
    std::string strPwdArg = std::string("-p") + (pszPwd ? pszPwd : "");
    int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fdNull < 0) return -errno;
    fflush(nullptr);  // or the child's copy of unwritten output could be printed twice
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fdNull, 1);
        dup2(fdNull, 2);
        execl(MARIADB_UPGRADE_PATH, "mysql_upgrade", "-f", strPwdArg.c_str(), static_cast<char*>(nullptr));
        _exit(127);  // never back into the caller's work
    }
    int iErr = errno;
    close(fdNull);
    if (pid < 0) return -iErr;
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0) {
        if (errno != EINTR) return -errno;
    }
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

// Replaces the data folder by a copy of the data backup folder.
static int Restore_Data_From_Backup() {
    if (Remove_Folder_Tree(MARIADB_DATA_DIR, 0, nullptr) < 0) return MARIADB_ERR_SIGNAL;
    if (Copy_Folder_Tree(MARIADB_DATA_BAK_DIR, MARIADB_DATA_DIR, nullptr) < 0) return MARIADB_ERR_SIGNAL;
    return 0;
}

// After a failed run: stop the server, put the backup in place, start the
// server and run the tool once more. The first failing step's code, or the
// second run's status.
static int Roll_Back_And_Retry(const char* pszPwd) {
    pid_t iProc = -1;
    int iRet;
    if (Get_Mysqld_Pid(&iProc) == 0 && (iRet = Stop_Mysqld(MARIADB_WAIT_MS)) != 0) return iRet;
    if ((iRet = Restore_Data_From_Backup()) != 0) return iRet;
    if ((iRet = Start_Mysqld(MARIADB_WAIT_MS)) != 0) return iRet;
    return Run_Upgrade_Tool(pszPwd);
}

static int Upgrade_Locked(const char* pszPwd) {
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) {
        // Nothing here is checked: a failure shows as a failed tool run below.
        if (Check_File(MARIADB_DATA_BAK_DIR) == 1) Restore_Data_From_Backup();
        Start_Mysqld(MARIADB_WAIT_MS);
    }
    int iRet = Run_Upgrade_Tool(pszPwd);
    if (iRet != 0 && Check_File(MARIADB_DATA_DIR) == 1 && Check_File(MARIADB_DATA_BAK_DIR) == 1)
        iRet = Roll_Back_And_Retry(pszPwd);
    if (iRet != 0) return iRet;
    Remove_Folder_Tree(MARIADB_DATA_BAK_DIR, 0, nullptr);
    if (Set_Conf_File_String_Value(MARIADB_DB_VERSION_FILE, "version", "database", szUpgradedVersion) != 0)
        return MARIADB_ERR_SIGNAL;
    return 0;
}

// 0 when the tool succeeded (at once or after the roll-back): the data
// backup folder is gone and the database version file written; -37 lock
// not obtained; -161 the roll-back could not replace the data folder, or the
// version file could not be written; otherwise the failed tool's status or
// the roll-back's failing stop or start. Every stop and start uses the
// standard wait, whatever msWait says. The password is passed on unchanged
// and never shown.
int Upgrade_Mysqld_DB(int /*msWait*/, const char* pszPwd) {
    int fdLock = -1;
    if (Get_File_Lock(MARIADB_UPGRADE_LOCK, MARIADB_LOCK_WAIT_MS, fdLock) != 0) return -37;
    int iRet = Upgrade_Locked(pszPwd);
    Release_File_Lock(fdLock);
    return iRet;
}
