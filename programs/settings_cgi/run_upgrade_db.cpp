// "upgrade_db": after the root password is checked, the request splits: a
// child upgrades the database and outlives the reply, while the parent
// watches for the upgrade to show and answers the page.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "app_pkg.h"
#include "client_option_file.h"
#include "command_line.h"
#include "event_log.h"
#include "mariadb_lib.h"
#include "mariadb_upgrade_state.h"
#include "process.h"
#include "reply_line.h"
#include "root_login.h"
#include "run_upgrade_db.h"

enum { nWatchPolls = 31 };

// 0 when mysql_upgrade, asked only whether an upgrade is needed, exits 0.
// pszDefaults is its first argument, "--defaults-file=" and the private
// option file that holds the password: never the password itself, which any
// local user would read on a command line. Output discarded.
static int Run_Upgrade_Check(const char* pszDefaults) {
    const char* ryArgv[] = {"mysql_upgrade", pszDefaults, "--check-if-upgrade-is-needed", "-u", "root", nullptr};
    int iStatus = 0;
    int iRet = Execute_Program(iStatus, MARIADB_UPGRADE_PATH, ryArgv);
    return iRet != 0 ? iRet : iStatus;
}

// The root password must log root in over TCP before the tool is asked: the
// tool itself connects over the local socket, where root's account takes the
// system user's identity whatever password is given.
static int Check_Password(const char* pszPwd, const char* pszDefaults) {
    T_MYSQLD_OPTIONS tmdOpts;
    Get_Mysqld_Default(&tmdOpts);
    if (Get_Mysqld_Options(&tmdOpts) < 0) return -1;
    if (Check_Root_Login(pszPwd, tmdOpts.iPort) != 0) return -1;
    return Run_Upgrade_Check(pszDefaults);
}

// The upgrade itself, as the child (or, when no child could be made, the
// request) runs it: the outcome goes to the event log only.
static int Upgrade_And_Log(const char* pszPwd, const char* pszLogUser) {
    int iRet = Upgrade_Mysqld_DB(MARIADB_WAIT_MS, pszPwd);
    if (iRet != 0) {
        Log_System_Event(ID_LEVEL_LOG_ERROR, pszLogUser, "%s Failed to upgrade database. (Ref. %d)", EVENT_PREFIX, iRet);
        return iRet;
    }
    Log_System_Event(ID_LEVEL_LOG_INFO, pszLogUser, "[MariaDB Server] Upgrade MariaDB database.");
    Revive_Mysql_Reference_Apps();
    return 0;
}

// Detaches the child from the request's streams so that the web server sees
// the reply end: 0 to 3 closed, and 0 to 2 on /dev/null so that nothing of
// ours ever takes those numbers for something else.
static void Detach_From_Request() {
    for (int fd = 0; fd <= 3; ++fd) close(fd);
    for (int fd = 0; fd <= 2; ++fd) {
        if (open("/dev/null", O_RDWR) != fd) break;
    }
}

// Up to 31 one-second polls for a sign of the upgrade: done, or a
// mysql_upgrade process of this package running.
static int Watch_Upgrade() {
    for (int nSecCnt = 0; nSecCnt < nWatchPolls; ++nSecCnt) {
        sleep(1);
        if (Is_Mariadb_Database_Upgraded() == 0) return 1;
        if (Count_Mysqld_Upgrade_Processes() > 0) return 1;
    }
    return 0;
}

void Run_Upgrade_DB(O_APP_CGI_AGENT* pocgiAgent) {
    if (Is_Mariadb_Database_Upgraded() == 0) return Print_Success_Line();
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "admin");
    const char* pszPwd = pocgiAgent->Get_Param("password");
    if (!pszPwd || !pszPwd[0]) return Print_Reply(ID_REPLY_NO_UPGRADE_PASSWORD);
    // The password argument of the check is a private option file, gone
    // again before anything else happens.
    T_PRIVATE_FILE tOptions;
    if (Write_Client_Password_File(pszPwd, &tOptions) != 0)
        return Print_Reply(ID_REPLY_PASSWORD_PREP_FAILED);
    std::string strDefaults = std::string("--defaults-file=") + tOptions.szFile;
    int iRet = Check_Password(pszPwd, strDefaults.c_str());
    Remove_Private_File(&tOptions);
    if (iRet != 0) return Print_Reply(ID_REPLY_WRONG_ROOT_PASSWORD);

    fflush(nullptr);  // the child must not print the parent's output again
    pid_t iPid = fork();
    if (iPid == 0) {
        Detach_From_Request();
        Upgrade_And_Log(pszPwd, pszLogUser);
    } else if (iPid < 0) {
        // No child: upgrade within the request and answer with its outcome.
        int iUpgrade = Upgrade_And_Log(pszPwd, pszLogUser);
        if (iUpgrade == 0)
            Print_Success_Line();
        else
            Print_Numbered_Reply(ID_REPLY_UPGRADE_NOT_STARTED, iUpgrade);
    } else if (Watch_Upgrade()) {
        Print_Success_Line();
    } else {
        Print_Numbered_Reply(ID_REPLY_UPGRADE_NOT_STARTED, iRet);
    }
}
