// "upgrade_db": after the root password is checked, the request splits: a
// child upgrades the database and outlives the reply, while the parent
// watches for the upgrade to show and answers the page.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "app_pkg.h"
#include "client_option_file.h"
#include "command_line.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "mariadb_upgrade_state.h"
#include "posix_io.h"
#include "process.h"
#include "reply_line.h"
#include "root_login.h"
#include "run_upgrade_db.h"
#include "sys_calls.h"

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

// One event-log entry for each roll-back: the time of the copy that the
// database went back to, and where the data that it replaced is kept.
static void Log_Rollbacks(const T_MYSQLD_UPGRADE_REPORT& tReport, const char* pszLogUser) {
    for (int i = 0; i < tReport.nRollbacks; ++i) {
        const T_MYSQLD_ROLLBACK& tRollback = tReport.rytRollbacks[i];
        char szTime[32] = "";
        struct tm tLocal;
        if (localtime_r(&tRollback.sCopyTime, &tLocal)) strftime(szTime, sizeof szTime, "%Y-%m-%d %H:%M:%S", &tLocal);
        if (tRollback.szReplaced[0])
            Log_Event<ID_EVENT_DB_ROLLED_BACK_KEPT>(pszLogUser, szTime, MARIADB_PKG_DIR, tRollback.szReplaced);
        else
            Log_Event<ID_EVENT_DB_ROLLED_BACK>(pszLogUser, szTime);
    }
}

// The upgrade itself, as the child (or, when no child could be made, the
// request) runs it: the outcome goes to the event log only.
static int Upgrade_And_Log(const char* pszPwd, const char* pszLogUser) {
    T_MYSQLD_UPGRADE_REPORT tReport;
    int iRet = Upgrade_Mysqld_DB_Reporting(MARIADB_WAIT_MS, pszPwd, &tReport);
    Log_Rollbacks(tReport, pszLogUser);
    if (iRet != 0) {
        Log_Event<ID_EVENT_DB_UPGRADE_FAILED>(pszLogUser, iRet);
        return iRet;
    }
    // The entry comes last: when it stands, the apps that wait for the
    // server are enabled again too.
    Revive_Mysql_Reference_Apps();
    Log_Event<ID_EVENT_DB_UPGRADED>(pszLogUser, tReport.szVersion);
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
// mysql_upgrade process of this package running; or for the child's result,
// which it writes into fdResult when it has one. 0 when a sign showed or the
// child succeeded; the child's failure; RC_TIMEOUT when nothing showed.
static int Watch_Upgrade(int fdResult) {
    for (int nSecCnt = 0; nSecCnt < nWatchPolls; ++nSecCnt) {
        struct pollfd tPoll = {fdResult, POLLIN, 0};
        if (poll(&tPoll, 1, 1000) > 0) {
            int iResult = 0;
            size_t cbRead = 0;
            // A child that ended without a word (killed) counts as a sign no
            // more than any other silence; the watch goes on.
            if (Read_All(fdResult, &iResult, sizeof iResult, &cbRead) == 0 && cbRead == sizeof iResult) return iResult;
            if (tPoll.revents & POLLHUP) fdResult = -1;  // poll ignores it from now on, and sleeps
        }
        if (Is_Mariadb_Database_Upgraded() == 0) return 0;
        if (Count_Mysqld_Upgrade_Processes() > 0) return 0;
    }
    return RC_TIMEOUT;
}

void Run_Upgrade_DB(O_APP_CGI_AGENT* pocgiAgent) {
    if (Is_Mariadb_Database_Upgraded() == 0) return Print_Success_Line();
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "admin");
    const char* pszPwd = pocgiAgent->Get_Param("password");
    if (!pszPwd || !pszPwd[0]) return Print_Reply(ID_REPLY_NO_UPGRADE_PASSWORD);
    // No server, no password check: say so, rather than blame the password.
    if (Wait_For_Mysqld_Clients(0) == MARIADB_NOT_RUNNING) return Print_Reply(ID_REPLY_UPGRADE_SERVER_STOPPED);
    // The password argument of the check is a private option file, gone
    // again before anything else happens.
    T_PRIVATE_FILE tOptions;
    if (Write_Client_Password_File(pszPwd, &tOptions) != 0)
        return Print_Reply(ID_REPLY_PASSWORD_PREP_FAILED);
    std::string strDefaults = std::string("--defaults-file=") + tOptions.szFile;
    int iRet = Check_Password(pszPwd, strDefaults.c_str());
    Remove_Private_File(&tOptions);
    if (iRet != 0) return Print_Reply(ID_REPLY_WRONG_ROOT_PASSWORD);

    // The child tells its result through a pipe that nothing it starts
    // inherits (the server above all, which would keep it open for good).
    int ryfdResult[2] = {-1, -1};
    if (pipe2(ryfdResult, O_CLOEXEC) != 0) ryfdResult[0] = ryfdResult[1] = -1;
    fflush(nullptr);  // the child must not print the parent's output again
    pid_t iPid = Sys_Fork();
    if (iPid == 0) {
        if (ryfdResult[0] >= 0) close(ryfdResult[0]);
        // Kept above the numbers that the detach closes and reopens.
        int fdResult = ryfdResult[1] >= 0 && ryfdResult[1] <= 3 ? fcntl(ryfdResult[1], F_DUPFD_CLOEXEC, 4) : ryfdResult[1];
        Detach_From_Request();
        int iUpgrade = Upgrade_And_Log(pszPwd, pszLogUser);
        if (fdResult >= 0) {
            Write_All(fdResult, &iUpgrade, sizeof iUpgrade);
            close(fdResult);
        }
        return;
    }
    if (ryfdResult[1] >= 0) close(ryfdResult[1]);
    if (iPid < 0) {
        // No child: upgrade within the request and answer with its outcome.
        if (ryfdResult[0] >= 0) close(ryfdResult[0]);
        int iUpgrade = Upgrade_And_Log(pszPwd, pszLogUser);
        if (iUpgrade == 0)
            Print_Success_Line();
        else
            Print_Numbered_Reply(ID_REPLY_UPGRADE_NOT_STARTED, iUpgrade);
        return;
    }
    iRet = Watch_Upgrade(ryfdResult[0]);
    if (ryfdResult[0] >= 0) close(ryfdResult[0]);
    if (iRet == 0)
        Print_Success_Line();
    else
        Print_Numbered_Reply(ID_REPLY_UPGRADE_NOT_STARTED, iRet);
}
