// Replacing the data folder's content by a new, empty database, and
// installing one where the folder holds none.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>

#include "client_option_file.h"
#include "command_line.h"
#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mariadb_lib.h"
#include "mysqld_data_swap.h"
#include "mysqld_initial_password.h"
#include "mysqld_db_backup.h"
#include "mysqld_process.h"
#include "mysqld_reinit.h"
#include "mysqld_result_codes.h"
#include "mysqld_start_cause.h"
#include "mysqld_start_process.h"
#include "process.h"
#include "secret.h"
#include "sys_calls.h"

// The search path that the maintenance tools run with.
static const char szMaintenancePath[] = "/sbin:/usr/sbin:/bin:/usr/bin:/usr/builtin/sbin:/usr/builtin/bin";

// Buffers for values quoted for the shell: paths under the root and the
// initial root password.
enum { nQuotedMax = 4096 + 16 };

// Installs a new database into the empty data folder. --skip-test-db: no
// anonymous accounts and no "test" database that every account may use.
static int Install_Database() {
    char szTool[nQuotedMax], szBase[nQuotedMax], szData[nQuotedMax];
    if (Quote_For_Shell(MARIADB_INSTALL_DB_PATH, szTool, sizeof szTool) != 0 ||
        Quote_For_Shell(MARIADB_BINARY_DIR, szBase, sizeof szBase) != 0 ||
        Quote_For_Shell(MARIADB_DATA_DIR, szData, sizeof szData) != 0)
        return RC_TOO_LONG;
    int iStatus = -1;
    int iRet = Execute_Command_Line(iStatus, "%s --user=root --basedir=%s --datadir=%s --skip-test-db >/dev/null 2>&1",
                                    szTool, szBase, szData);
    return iRet != 0 ? iRet : iStatus;
}

// Gives root the initial password, as "mysqladmin password" would (SET
// PASSWORD for the current user, root over the local socket, which keeps its
// socket login), but through the client reading the statements from a
// private file: the password stands on no command line. The session's binary
// character set and empty SQL mode make the quoted literal reach PASSWORD()
// byte for byte whatever it holds. The file is gone when this returns.
static int Set_Root_Password(const char* pszPwd) {
    std::string strSql = "SET NAMES binary;\nSET sql_mode = '';\nSET PASSWORD = PASSWORD(" + Quote_Sql_Value(pszPwd) + ");\n";
    T_PRIVATE_FILE tSql;
    int iRet = Write_Private_File("password.sql", strSql, &tSql);
    Wipe_Secret(&strSql[0], strSql.size());
    if (iRet != 0) return iRet;
    char szTool[nQuotedMax], szFile[nQuotedMax];
    int iStatus = -1;
    if (Quote_For_Shell(MARIADB_CLIENT_PATH, szTool, sizeof szTool) != 0 ||
        Quote_For_Shell(tSql.szFile, szFile, sizeof szFile) != 0)
        iRet = RC_TOO_LONG;
    else
        iRet = Execute_Command_Line(iStatus, "%s -u root <%s >/dev/null 2>&1", szTool, szFile);
    Remove_Private_File(&tSql);
    return iRet != 0 ? iRet : iStatus;
}

// Puts up a mark file, synced: 0 or a negative errno.
static int Set_Mark(const char* pszMark) {
    int fd = Sys_Openat(AT_FDCWD, pszMark, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -errno;
    int iRet = Sys_Fsync(fd) == 0 ? 0 : -errno;
    close(fd);
    return iRet;
}

// 1 when the folder exists and holds no entry.
static int Is_Empty_Folder(const char* pszFolder) {
    DIR* ptDir = opendir(pszFolder);
    if (!ptDir) return 0;
    int bEmpty = 1;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        if (strcmp(ptEntry->d_name, ".") != 0 && strcmp(ptEntry->d_name, "..") != 0) {
            bEmpty = 0;
            break;
        }
    }
    closedir(ptDir);
    return bEmpty;
}

// What the data folder holds, as a start must judge it before it runs a
// server on it or installs a new database into it.
enum { ID_DATA_WHOLE, ID_DATA_TO_INSTALL, ID_DATA_DAMAGED, ID_DATA_NO_FOLDER };

// A new database is installed only where an install was cut off half way
// (the install mark stands: the folder's content is the half-built
// database), or where the package has never had one: no data folder (or an
// empty one), no mark that a database was installed, no kept data folder
// and no swap left to complete.
// Anything else without its system tables or system tablespace is damage,
// told by *ppszWhat ("missing", "empty", "no_system_tables", "no_ibdata1"),
// and never a reason to install over it. Something else than a folder in
// its place is no data folder at all: nothing is judged of it.
static int Judge_Data_Folder(const char** ppszWhat) {
    struct stat tStat;
    int bExists = stat(MARIADB_DATA_DIR, &tStat) == 0;
    if (bExists && !S_ISDIR(tStat.st_mode)) return ID_DATA_NO_FOLDER;
    if (Check_File(MARIADB_INSTALL_MARK) == 1) return ID_DATA_TO_INSTALL;
    if (!bExists || Is_Empty_Folder(MARIADB_DATA_DIR)) {
        char ryszKept[1][MARIADB_REPLACED_NAME_MAX];
        if (Check_File(MARIADB_INSTALLED_MARK) != 1 && Check_File(MARIADB_DATA_SWAP_RECORD) != 1 &&
            List_Mysqld_Replaced_Data(ryszKept, 1) <= 0)
            return ID_DATA_TO_INSTALL;
        *ppszWhat = bExists ? "empty" : "missing";
        return ID_DATA_DAMAGED;
    }
    if (Check_File(MARIADB_DATA_DIR "/mysql") != 1) {
        *ppszWhat = "no_system_tables";
        return ID_DATA_DAMAGED;
    }
    if (Check_File(MARIADB_DATA_DIR "/ibdata1") != 1) {
        *ppszWhat = "no_ibdata1";
        return ID_DATA_DAMAGED;
    }
    return ID_DATA_WHOLE;
}

int Is_Mysqld_Database_Installed() {
    const char* pszWhat = nullptr;
    return Judge_Data_Folder(&pszWhat) == ID_DATA_WHOLE;
}

// A new database's first start gets the long wait. A server that is not up
// by then is stopped (as soon as it is up, when it is still starting), so
// that none is left running a database whose root has no password yet while
// the install mark says there is no database: the next start installs
// afresh, as it tells.
static int Start_Fresh_Server(int msWait) {
    int iRet = Start_Mysqld_Process(Long_Start_Wait(msWait));
    if (iRet == RC_TIMEOUT) Stop_Mysqld_By(msWait, MARIADB_STOP_BY_REINIT);
    return iRet;
}

// Installs the new database and brings it up, with root's password and the
// backup account: the install mark stands from
// before the old content goes until root has its password, so a failure or
// a kill on the way leaves a folder that the next start installs afresh. A
// failed install empties the folder again at once: nothing half-built is
// ever started.
static int Install_And_Start(int msWait, const char* pszPwd) {
    int iRet = Set_Mark(MARIADB_INSTALL_MARK);
    if (iRet != 0) return iRet;
    iRet = Settle_Folder(MARIADB_DATA_DIR, MARIADB_DATA_DIR_MODE);
    if (iRet != 0 && iRet != FOLDER_EXISTED) return iRet;
    if ((iRet = Remove_Folder_Tree(MARIADB_DATA_DIR, 1, nullptr)) < 0) return iRet;
    // Stays so for the rest of the process and for every program it starts.
    setenv("PATH", szMaintenancePath, 1);
    if ((iRet = Install_Database()) != 0) {
        Remove_Folder_Tree(MARIADB_DATA_DIR, 1, nullptr);
        return iRet;
    }
    if ((iRet = Start_Fresh_Server(msWait)) != 0) return iRet;
    // Root without its password, or the mark still standing: the database
    // is not one to run, and the next start installs afresh.
    if ((iRet = Set_Root_Password(pszPwd)) != 0 || (iRet = Set_Mark(MARIADB_INSTALLED_MARK)) != 0 ||
        (iRet = Remove_File(MARIADB_INSTALL_MARK)) != 0) {
        Stop_Mysqld_By(msWait, MARIADB_STOP_BY_REINIT);
        return iRet;
    }
    // The new database has no backup account, and the option file beside it
    // names the old one's password: made now, so that the first backup after
    // an install or a reinitialization finds it ready. A failure here leaves
    // the database whole; the backup repairs the account when it cannot log in.
    std::string strError;
    Repair_DB_Backup_Account(strError);
    return 0;
}

// The steps after the locks are taken; the first failing step's code.
static int Reinitialize_Locked(int msWait, const char* pszPwd) {
    Complete_Killed_Mysqld_Data_Work_Locked();
    // A change of its own, which first undoes one cut off half way: undone
    // later, that one would take the enable flag written here with it.
    int iRet = Set_Mysqld_Enable_Flag(1);
    if (iRet != 0) return iRet;
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0 && (iRet = Stop_Mysqld_By(msWait, MARIADB_STOP_BY_REINIT)) != 0) return iRet;
    return Install_And_Start(msWait, pszPwd);
}

int Reinitialize_Mysqld_DB(int msWait) { return Reinitialize_Mysqld_DB_With(msWait, nullptr); }

int Reinitialize_Mysqld_DB_With(int msWait, const char* pszNewPwd) {
    // The initial password is read before anything is touched: a bad
    // setting leaves the database as it is.
    std::string strInitial;
    if (!pszNewPwd || !pszNewPwd[0]) {
        int iRet = Get_Mysqld_Initial_Password(strInitial);
        if (iRet != 0) return iRet;
        pszNewPwd = strInitial.c_str();
    }
    int iRet = strlen(pszNewPwd) > MARIADB_NEW_PASSWORD_MAX ? RC_INVALID : 0;
    if (iRet == 0) {
        O_FILE_LOCK oReinit(MARIADB_REINIT_LOCK_PATH, MARIADB_LOCK_WAIT_MS), oData;
        if (oReinit.Result() != 0) iRet = RC_BUSY;
        if (iRet == 0) iRet = Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData);
        if (iRet == 0) iRet = Reinitialize_Locked(msWait, pszNewPwd);
    }
    Wipe_Secret(&strInitial[0], strInitial.size());
    return iRet;
}

int Ensure_Mysqld_Database_Locked() {
    // A swap killed half way is completed or cleared first: its data
    // folder may be missing for a moment, and must not get a new database.
    Complete_Killed_Mysqld_Data_Work_Locked();
    Remove_Stale_Private_Files();
    const char* pszWhat = nullptr;
    switch (Judge_Data_Folder(&pszWhat)) {
    case ID_DATA_WHOLE:
        // A package of an earlier version had no mark: its database is one.
        if (Check_File(MARIADB_INSTALLED_MARK) != 1) Set_Mark(MARIADB_INSTALLED_MARK);
        return 0;
    case ID_DATA_DAMAGED:
        Record_Mysqld_Data_Damage(pszWhat);
        return MARIADB_ERR_SIGNAL_OR_DATA;
    case ID_DATA_NO_FOLDER:
        return MARIADB_ERR_SIGNAL_OR_DATA;
    default: {
        std::string strInitial;
        int iRet = Get_Mysqld_Initial_Password(strInitial);
        if (iRet == 0) iRet = Reinitialize_Locked(MARIADB_WAIT_MS, strInitial.c_str());
        Wipe_Secret(&strInitial[0], strInitial.size());
        return iRet == 0 ? 0 : MARIADB_ERR_SIGNAL_OR_DATA;
    }
    }
}
