// Root password reset, reinitialization and upgrade: the library and the
// maintenance acts of settings-cgi, against the real server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "app_pkg.h"
#include "cgi_client.h"
#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mariadb_upgrade_state.h"
#include "mariadb_lib.h"
#include "mysqld_data_swap.h"
#include "process.h"
#include <stdio.h>
#include <cstdlib>
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strInitial = MARIADB_INITIAL_ROOT_PASSWORD;
const char szAdmin[] = "maint-admin";
const std::string strWrapper = MARIADB_UPGRADE_PATH;

std::string Sql_Literal(const std::string& str) {
    std::string strOut = "'";
    for (char c : str) {
        if (c == '\'' || c == '\\') strOut += '\\';
        strOut += c;
    }
    return strOut + "'";
}

std::vector<std::string> Texts(const std::vector<Event>& ryEvents) {
    std::vector<std::string> ryTexts;
    for (const Event& e : ryEvents) ryTexts.push_back(std::to_string(e.idLevel) + " " + e.strUser + " " + e.strText);
    return ryTexts;
}

double Now_S() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// What roll-backs left in the package's folder: kept data folders, copies.
void Remove_Rollback_Leftovers() {
    for (const std::string& strName : List_Folder(MARIADB_PKG_DIR))
        if (strName.rfind("mysql.re", 0) == 0) Remove_Tree(MARIADB_PKG_DIR "/" + strName);
}

class Maintenance : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, true));
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
        m_strSid = New_Session(szAdmin, {"--admin"});
        Remove_Rollback_Leftovers();
        Remove_Tree(MARIADB_DATA_BAK_DIR);
        remove(MARIADB_DB_VERSION_FILE);
    }
    void TearDown() override {
        Sandbox_Stop_Server();
        // These tests leave root's password and the database's version as
        // they please: the next test of the sandbox starts from a new one.
        Sandbox_Forget_Database();
        Remove_Tree(MARIADB_DATA_BAK_DIR);
        Remove_Rollback_Leftovers();
        for (const char* pszSuffix : {"", "-argv", "-folders"})
            remove((Sandbox_Root() + "/upgrade-args" + pszSuffix).c_str());
        remove((Sandbox_Root() + "/upgrade-failed-once").c_str());
    }

    std::string Act(const std::string& strAct, const Form& ryMore = {}) {
        Form ryForm = {{"act", strAct}};
        ryForm.insert(ryForm.end(), ryMore.begin(), ryMore.end());
        return Run_Cgi(CgiRequest{"settings-cgi", m_strSid, "POST", ryForm, {}});
    }
    std::string Get() { return Run_Cgi(CgiRequest{"settings-cgi", m_strSid, "GET", {{"act", "get"}}, {}}); }

    // An older server's database: the upgrade is needed.
    static void Make_Outdated() { Write_File(MARIADB_DATA_DIR "/mysql_upgrade_info", "10.7.3-MariaDB"); }
    // A data backup folder, as a package script would make it.
    static void Make_Backup(const std::string& strMarker) {
        ASSERT_EQ(Copy_Folder_Tree(MARIADB_DATA_DIR, MARIADB_DATA_BAK_DIR, nullptr), 0);
        Write_File(MARIADB_DATA_BAK_DIR "/" + strMarker, "from the backup");
    }
    // Replaces the upgrade tool's wrapper: it records its arguments (a private
    // option file as "--defaults-file=PRIVATE", its folder's and its own mode
    // and the password that the tools' reader finds in it, the folder's path),
    // fails with iStatus on its first nFailures runs, then runs the real tool
    // as the package's wrapper does (or, bReal false, succeeds without it).
    static void Wrap_Upgrade_Tool(int nFailures, int iStatus, bool bReal = true) {
        std::string strArgs = Sandbox_Root() + "/upgrade-args";
        std::string strCount = Sandbox_Root() + "/upgrade-failed-once";
        std::string strScript =
            "#!/bin/bash\n"
            "for a in \"$@\"; do\n"
            "  case \"$a\" in\n"
            "    --defaults-file=" MARIADB_PKG_DIR "/.private-*/client.cnf)\n"
            "      f=${a#--defaults-file=}; echo \"${f%/*}\" >> '" + strArgs + "-folders'\n"
            "      echo --defaults-file=PRIVATE; stat -c %a \"${f%/*}\" \"$f\"\n"
            "      /usr/bin/my_print_defaults --defaults-file=\"$f\" client | grep -- '^--password=' ;;\n"
            "    *) printf '%s\\n' \"$a\" ;;\n"
            "  esac\n"
            "done >> '" + strArgs + "'\n"
            "printf '%s\\n' \"$@\" >> '" + strArgs + "-argv'\n";
        // The failures are the upgrade's runs; the password check passes.
        if (nFailures > 0)
            strScript += "case \"$*\" in *--check-if-upgrade-is-needed*) ;; *)\n"
                         "n=$(cat '" + strCount + "' 2>/dev/null || echo 0)\nif [ \"$n\" -lt " +
                         std::to_string(nFailures) + " ]; then echo $((n+1)) > '" + strCount + "'; exit " +
                         std::to_string(iStatus) + "; fi ;;\nesac\n";
        strScript += bReal ? "case \"$1\" in --defaults-file=*) exec /usr/bin/mysql_upgrade \"$@\" ;; esac\n"
                             "exec /usr/bin/mysql_upgrade --defaults-file=" + Sandbox_Pkg("data/conf/my.cnf") + " \"$@\"\n"
                           : "sleep 1; exit 0\n";
        Write_File(strWrapper, strScript);
        chmod(strWrapper.c_str(), 0755);
    }
    // What the tool's runs were given, with the password as the tool read it
    // from its option file: check, then upgrade.
    static std::string Expected_Args(const std::string& strPassword) {
        const std::string strOptions = "--defaults-file=PRIVATE\n700\n600\n--password=" + strPassword + "\n";
        return strOptions + "--check-if-upgrade-is-needed\n-u\nroot\n" + strOptions + "-f\n";
    }
    // The password stood on no command line of the tool, and every private
    // folder is gone.
    static void Expect_No_Password_Left(const std::string& strPassword) {
        std::string strArgv = Read_File(Sandbox_Root() + "/upgrade-args-argv");
        EXPECT_FALSE(strArgv.empty());
        EXPECT_EQ(strArgv.find(strPassword), std::string::npos) << strArgv;
        std::string strFolders = Read_File(Sandbox_Root() + "/upgrade-args-folders");
        EXPECT_FALSE(strFolders.empty());
        for (size_t iAt = 0, iEnd; (iEnd = strFolders.find('\n', iAt)) != std::string::npos; iAt = iEnd + 1)
            EXPECT_EQ(Check_File(strFolders.substr(iAt, iEnd - iAt).c_str()), 0) << strFolders;
    }
    static std::string Tool_Args() { return Read_File(Sandbox_Root() + "/upgrade-args"); }

    int m_iPort = 0;
    std::string m_strSid;
};

const std::string strInitialDone = "{ \"success\": true, \"root_password\": \"initial\" }\n";
const std::string strChosenDone = "{ \"success\": true, \"root_password\": \"chosen\" }\n";

// The private folders that are left in the package's folder.
std::vector<std::string> Private_Folders() {
    std::vector<std::string> ryLeft;
    for (const std::string& strName : List_Folder(MARIADB_PKG_DIR))
        if (strName.rfind(".private-", 0) == 0) ryLeft.push_back(strName);
    return ryLeft;
}

TEST_F(Maintenance, ResetGivesRootTheResetPassword) {
    ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY 'changed-since'"), 0);
    // From a running server and from a stopped, disabled one.
    for (bool bRunning : {true, false}) {
        if (!bRunning) {
            Sandbox_Stop_Server();
            Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 0);
        }
        long long iLastEvent = Last_Event_Id();
        EXPECT_EQ(Act("reset_pw"), strInitialDone);
        EXPECT_EQ(Texts(Events_After(iLastEvent)),
                  (std::vector<std::string>{"2 " + std::string(szAdmin) +
                                            " [MariaDB Server] Reset root password. Root's password is now the initial "
                                            "password."}));
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
        EXPECT_NE(Sandbox_Login(m_iPort, "root", "changed-since"), 0);
        int bEnabled = 0;
        Get_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", &bEnabled);
        EXPECT_EQ(bEnabled, 1);
        ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY 'changed-since'"), 0);
    }
}

// Root gets the password that the administrator chose, byte for byte,
// through a private init file that is gone once the server is up; the reply
// and the event log say "chosen" and never hold it. A password the page
// cannot send whole is refused before anything changes.
TEST_F(Maintenance, ResetAndReinitializeSetTheChosenPassword) {
    const char* const ryPasswords[] = {
        "it's \\ a \"test\"; --", "#first; DROP TABLE x;", "ünïcödé €", "ends with ;", "\\",
    };
    for (const char* pszAct : {"reset_pw", "init_db"}) {
        for (const char* pszPassword : ryPasswords) {
            SCOPED_TRACE(std::string(pszAct) + " " + pszPassword);
            long long iLastEvent = Last_Event_Id();
            EXPECT_EQ(Act(pszAct, {{"new_password", pszPassword}}), strChosenDone);
            ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, pszPassword));
            EXPECT_NE(Sandbox_Login(m_iPort, "root", strInitial), 0);
            std::vector<std::string> ryEvents = Texts(Events_After(iLastEvent));
            ASSERT_EQ(ryEvents.size(), 1u);
            EXPECT_NE(ryEvents[0].find("Root's password is now the one the administrator chose."), std::string::npos);
            EXPECT_EQ(ryEvents[0].find(pszPassword), std::string::npos);
            EXPECT_EQ(Private_Folders(), std::vector<std::string>{});
        }
        // Empty: the initial password, as without the field.
        EXPECT_EQ(Act(pszAct, {{"new_password", ""}}), strInitialDone);
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
    }
    pid_t iServer = Sandbox_Server_Pid();
    for (const std::string& strBad : {std::string("line\nend"), std::string(MARIADB_NEW_PASSWORD_MAX + 1, 'x')}) {
        EXPECT_EQ(Act("reset_pw", {{"new_password", strBad}}), Message_Line(5302, "new_password"));
        EXPECT_EQ(Sandbox_Server_Pid(), iServer) << "nothing changed";
    }
}

// The initial password reaches root through the client reading a private
// file: on no command line, and the file's folder is gone afterwards.
TEST_F(Maintenance, ReinitializeThrowsTheDatabaseAway) {
    const std::string strClient = MARIADB_PKG_DIR "/data/binary/bin/mysql";
    const std::string strArgv = Sandbox_Root() + "/client-argv";
    remove(strArgv.c_str());
    // The wrapper records its arguments and the folder of the file that its
    // standard input reads.
    Write_File(strClient, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + strArgv + "'\nf=$(readlink /proc/$$/fd/0)\necho \"${f%/*}\" >> '" +
                              strArgv + "-folder'\nexec /usr/bin/mysql --defaults-file=" + Sandbox_Pkg("data/conf/my.cnf") +
                              " \"$@\"\n");
    chmod(strClient.c_str(), 0755);
    ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strInitial, "CREATE DATABASE gone_after"), 0);
    ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY 'changed-since'"), 0);
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Act("init_db"), strInitialDone);
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"2 " + std::string(szAdmin) +
                                        " [MariaDB Server] Reinitialize database. Root's password is now the initial "
                                        "password."}));
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
    EXPECT_NE(Sandbox_Root_Sql(m_iPort, strInitial, "USE gone_after"), 0);
    // The client also runs at the start to make the readiness probe's
    // account, and after the install for the backups' account (their
    // statements go through standard input); the reinitialization's own run
    // is the one with "-u root". No secret is on any command line.
    std::string strArgs = Read_File(strArgv);
    EXPECT_NE(strArgs.find("-u\nroot\n"), std::string::npos) << strArgs;
    EXPECT_EQ(strArgs.find(strInitial), std::string::npos) << strArgs;
    std::string strFolders = Read_File(strArgv + "-folder"), strFolder;
    size_t iAt = strFolders.find(MARIADB_PKG_DIR "/.private-");
    EXPECT_NE(iAt, std::string::npos) << strFolders;
    if (iAt != std::string::npos) strFolder = strFolders.substr(iAt, strFolders.find('\n', iAt) - iAt);
    EXPECT_EQ(Check_File(strFolder.c_str()), 0) << strFolder;
    remove(strArgv.c_str());
    remove((strArgv + "-folder").c_str());
}

// Another reset or reinitialization holds the lock beyond the lock wait.
TEST_F(Maintenance, BusyLockIsReportedAsInProgress) {
    pid_t pidHolder = Hold_Lock_In_Child(MARIADB_INSTALL_DB_PATH);
    ASSERT_GT(pidHolder, 0);
    pid_t iServer = Sandbox_Server_Pid();
    struct Case {
        const char* pszAct;
        std::string strReply, strEvent;
    } ryCases[] = {
        {"reset_pw", Message_Line(5022, "reset the mysqld root password was in progress"),
         "4 " + std::string(szAdmin) + " [MariaDB Server] Failed to reset root password. (Ref. -37)"},
        {"init_db", Message_Line(5022, "re-initialize mysqld database was in progress"),
         "4 " + std::string(szAdmin) + " [MariaDB Server] Failed to reinitialize database. (Ref. -37)"},
    };
    for (const Case& c : ryCases) {
        long long iLastEvent = Last_Event_Id();
        EXPECT_EQ(Act(c.pszAct), c.strReply);
        EXPECT_EQ(Texts(Events_After(iLastEvent)), std::vector<std::string>{c.strEvent});
        EXPECT_EQ(Sandbox_Server_Pid(), iServer) << "nothing changed";
    }
    kill(pidHolder, SIGKILL);
    waitpid(pidHolder, nullptr, 0);
}

TEST_F(Maintenance, ResetEdgeCases) {
    // No data folder: it is created, nothing else happens.
    Sandbox_Stop_Server();
    ASSERT_EQ(rename(MARIADB_DATA_DIR, MARIADB_DATA_DIR ".aside"), 0);
    std::string strConf = Read_File(MARIADB_SERVICE_CONF);
    EXPECT_EQ(Reset_Mysqld_Password(MARIADB_WAIT_MS), 0);
    struct stat tStat = {};
    EXPECT_EQ(stat(MARIADB_DATA_DIR, &tStat), 0);
    EXPECT_EQ(tStat.st_mode & 07777, 0700u);
    EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), strConf);
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
    Remove_Tree(MARIADB_DATA_DIR);
    ASSERT_EQ(rename(MARIADB_DATA_DIR ".aside", MARIADB_DATA_DIR), 0);

    // No wait, server stopped: the child starts one, the result is -110.
    EXPECT_EQ(Reset_Mysqld_Password(0), -110);
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
    int fdLock = -1;
    EXPECT_EQ(Get_File_Lock(MARIADB_INSTALL_DB_PATH, 0, fdLock), 0) << "the lock was released";
    Release_File_Lock(fdLock);

    // No wait, server running: signalled, -110 at once, no new server.
    pid_t iOld = Sandbox_Server_Pid();
    EXPECT_EQ(Reset_Mysqld_Password(0), -110);
    for (int i = 0; i < 3000 && Is_Process_Existed(iOld); ++i) usleep(10000);
    usleep(1200000);
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
    EXPECT_EQ(Get_File_Lock(MARIADB_INSTALL_DB_PATH, 0, fdLock), 0);
    Release_File_Lock(fdLock);
}

TEST_F(Maintenance, UpgradeRefusalsStartNothing) {
    // Upgraded already: success at once, no password asked for.
    EXPECT_EQ(Act("upgrade_db"), "{ \"success\": true }\n");
    Make_Outdated();
    Wrap_Upgrade_Tool(0, 0);
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Act("upgrade_db"), Code_Line(5302));
    EXPECT_EQ(Act("upgrade_db", {{"password", ""}}), Code_Line(5302));
    EXPECT_EQ(Act("upgrade_db", {{"password", "wrong"}}), Message_Line(5014, "The password is incorrect."));
    EXPECT_EQ(Tool_Args(), "") << "a wrong password starts no tool";
    EXPECT_TRUE(Events_After(iLastEvent).empty());
    EXPECT_EQ(Check_File(MARIADB_DB_VERSION_FILE), 0);
}

// The whole road with the real tool, and a password that a shell would
// mangle. (mysql_upgrade itself cannot take a password with a single quote
// or a backslash: it hands the password on through an option file of its
// own, where those are read as quoting. See the next test.)
TEST_F(Maintenance, UpgradeRunsBehindTheReply) {
    const std::string strPassword = "a b\"c$HOME`id`#x";
    ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY " + Sql_Literal(strPassword)), 0);
    Make_Outdated();
    Make_Backup("backup-marker");
    Wrap_Upgrade_Tool(0, 0);
    Settle_Folder(PAKYARD_ROOT "/usr/builtin/etc/pakyard", 0755);
    const std::string strApp = "maint-app-" + std::to_string(getpid());
    ASSERT_EQ(App_Install(strApp.c_str(), 0), 0);
    Write_File(MARIADB_ENABLE_LIST, strApp + "\n");
    long long iLastEvent = Last_Event_Id();

    double sStart = Now_S();
    EXPECT_EQ(Act("upgrade_db", {{"password", strPassword}}), "{ \"success\": true }\n");
    double sReply = Now_S() - sStart;
    RecordProperty("reply_seconds", std::to_string(sReply));
    printf("upgrade reply after %.2f s\n", sReply);

    // Followed through "get" until done, as the page does.
    bool bSawUpgraded = false;
    for (int i = 0; i < 1200 && !bSawUpgraded; ++i) {
        std::string strGet = Get();
        bSawUpgraded = strGet.find("\"database_upgraded\": 1, \"database_upgrading\": 0") != std::string::npos;
        if (!bSawUpgraded) usleep(100000);
    }
    EXPECT_TRUE(bSawUpgraded);
    for (int i = 0; i < 300 && Check_File(MARIADB_DB_VERSION_FILE) != 1; ++i) usleep(100000);
    // The version file and the entry name the version that the tool reached.
    std::string strReached;
    ASSERT_EQ(Read_Mariadb_Upgrade_Info(MARIADB_DATA_DIR, strReached), 0);
    strReached = strReached.substr(0, strReached.find('-'));
    EXPECT_NE(strReached, "10.7.3");
    // The entry is written by the background run once the upgrade is done.
    std::vector<std::string> ryEvents = Texts(Wait_For_Events_After(iLastEvent, 1));
    EXPECT_EQ(ryEvents, (std::vector<std::string>{"1 " + std::string(szAdmin) +
                                                  " [MariaDB Server] Upgrade MariaDB database. It is now at version " +
                                                  strReached + "."}));
    char szVersion[32] = "";
    PT_STR_SECT_NODE ptList = nullptr;
    int cbVersion = sizeof szVersion;
    ASSERT_GE(Read_Conf_File(MARIADB_DB_VERSION_FILE, &ptList), 0);
    EXPECT_EQ(Get_Sect_String_Value(ptList, "version", "database", szVersion, &cbVersion), 0);
    Release_Sect_List(ptList);
    EXPECT_EQ(szVersion, strReached);
    EXPECT_EQ(Check_File(MARIADB_DATA_BAK_DIR), 0);
    int bEnabled = 0;
    EXPECT_EQ(App_Status_Get(strApp.c_str(), &bEnabled), 0);
    EXPECT_EQ(bEnabled, 1);
    // The password reached the tool unchanged, in the check and the upgrade.
    EXPECT_EQ(Tool_Args(), Expected_Args(strPassword));
    Expect_No_Password_Left(strPassword);
    App_Remove(strApp.c_str());
}

// Every byte of the password reaches the tool as typed, in the check and in
// the upgrade, through a private option file: no shell reads it and no
// command line shows it.
TEST_F(Maintenance, UpgradePasswordReachesToolUnchanged) {
    const char* const ryPasswords[] = {
        "a b'c\"d$HOME\\e`id`;f", "#hash first", ";semicolon first", "ends in \\", "\"in quotes\"", "  blanks  ",
    };
    for (const char* pszPassword : ryPasswords) {
        SCOPED_TRACE(pszPassword);
        const std::string strPassword = pszPassword;
        ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY " + Sql_Literal(strPassword)),
                  0);
        remove(MARIADB_DB_VERSION_FILE);
        for (const char* pszSuffix : {"", "-argv", "-folders"})
            remove((Sandbox_Root() + "/upgrade-args" + pszSuffix).c_str());
        Make_Outdated();
        Wrap_Upgrade_Tool(0, 0, false);
        EXPECT_EQ(Act("upgrade_db", {{"password", strPassword}}), "{ \"success\": true }\n");
        for (int i = 0; i < 300 && Check_File(MARIADB_DB_VERSION_FILE) != 1; ++i) usleep(100000);
        EXPECT_EQ(Tool_Args(), Expected_Args(strPassword));
        Expect_No_Password_Left(strPassword);
        ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strPassword, "ALTER USER root@localhost IDENTIFIED BY " + Sql_Literal(strInitial)),
                  0);
    }
}

// The kept replaced data folders, by name.
std::vector<std::string> Kept_Folders() { return Sandbox_Kept_Data(); }

TEST_F(Maintenance, UpgradeRollsBackAndRetries) {
    struct Case {
        const char* pszWhat;
        bool bBackup, bServerDown;
        int nFailures;   // failing runs of the tool before it works
        int iExpect;     // result of the library
        bool bFromBackup;  // the data folder is the backup's copy afterwards
        int nRollbacks;  // data folders replaced, and kept
    } ryCases[] = {
        {"succeeds at once", true, false, 0, 0, false, 0},
        {"fails once, rolled back", true, false, 1, 0, true, 1},
        {"fails once while down, rolled back", true, true, 1, 0, true, 2},
        {"fails twice", true, false, 2, 9, true, 1},
        {"fails without a backup", false, false, 1, 9, false, 0},
        {"server down, no backup", false, true, 0, 0, false, 0},
    };
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszWhat);
        Remove_Tree(MARIADB_DATA_BAK_DIR);
        remove(MARIADB_DB_VERSION_FILE);
        remove((Sandbox_Root() + "/upgrade-failed-once").c_str());
        if (c.bBackup) Make_Backup("backup-marker");
        // Written after the backup: what a roll-back must not lose.
        Write_File(MARIADB_DATA_DIR "/after-backup", "written since");
        Wrap_Upgrade_Tool(c.nFailures, 9);
        if (c.bServerDown) Sandbox_Stop_Server();

        T_MYSQLD_UPGRADE_REPORT tReport;
        EXPECT_EQ(Upgrade_Mysqld_DB_Reporting(0, strInitial.c_str(), &tReport), c.iExpect);
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/backup-marker"), c.bFromBackup || (c.bBackup && c.bServerDown) ? 1 : 0);
        EXPECT_EQ(Check_File(MARIADB_DB_VERSION_FILE), c.iExpect == 0 ? 1 : 0);
        // The version the tool reached, as the data folder names it.
        std::string strReached;
        if (c.iExpect == 0) Read_Mariadb_Upgrade_Info(MARIADB_DATA_DIR, strReached);
        EXPECT_EQ(tReport.szVersion, strReached.substr(0, strReached.find('-')));
        EXPECT_EQ(Check_File(MARIADB_DATA_BAK_DIR), c.bBackup && c.iExpect != 0 ? 1 : 0);
        EXPECT_GT(Sandbox_Server_Pid(), 0) << "the server runs afterwards";
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
        // Each replaced folder is kept under the name the report gives; the
        // first holds what was written after the backup.
        std::vector<std::string> ryKept = Kept_Folders();
        ASSERT_EQ(tReport.nRollbacks, c.nRollbacks);
        ASSERT_EQ(ryKept.size(), static_cast<size_t>(c.nRollbacks));
        for (int i = 0; i < c.nRollbacks; ++i) {
            EXPECT_EQ(ryKept[i], tReport.rytRollbacks[i].szReplaced);
            EXPECT_LE(std::llabs(static_cast<long long>(time(nullptr) - tReport.rytRollbacks[i].sCopyTime)), 120);
        }
        if (c.nRollbacks > 0) {
            EXPECT_EQ(Read_File(MARIADB_PKG_DIR "/" + ryKept[0] + "/after-backup"), "written since");
        }
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/after-backup"), c.bFromBackup ? 0 : 1);
        for (const std::string& strKept : ryKept) EXPECT_EQ(Remove_Mysqld_Replaced_Data(strKept.c_str()), 0);
        EXPECT_EQ(Kept_Folders(), std::vector<std::string>{});
        remove(MARIADB_DATA_DIR "/backup-marker");
        remove(MARIADB_DATA_DIR "/after-backup");
    }
}

const std::string strCopying = MARIADB_UPGRADE_COPY_DIR;
// The names an earlier version's roll-back copied under.
const std::string strCopy = MARIADB_PKG_DIR "/mysql.restored";

// Runs the upgrade in a child of its own group and kills it (by its pid)
// once bReached says the moment has come, polled every millisecond for up
// to 60 s; waits until the tools it started have ended too. False when the
// moment never came.
bool Kill_Upgrade_When(bool (*bReached)()) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        _exit(Upgrade_Mysqld_DB(MARIADB_WAIT_MS, MARIADB_INITIAL_ROOT_PASSWORD) == 0 ? 0 : 1);
    }
    setpgid(pid, pid);
    bool bCame = false;
    for (int i = 0; i < 60000 && !(bCame = bReached()); ++i) usleep(1000);
    // The whole group the test made: the upgrade and the tool it runs.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (int n = 0; n < 300 && Live_Processes_In_Group(pid) > 0; ++n) usleep(100000);
    return bCame;
}

// A roll-back killed while it copies the backup, and killed after it
// swapped the copy in: the data folder is whole either way (the old one, or
// the restored one with the old kept), the server that served it still
// does or starts on it, and the next start clears what the kill left.
TEST_F(Maintenance, KilledRollBackLeavesOneWholeDataFolder) {
    Make_Backup("backup-marker");
    // Enough files that the copy takes a while.
    Settle_Folder(MARIADB_DATA_BAK_DIR "/bulk", 0700);
    for (int i = 0; i < 3000; ++i) Write_File(MARIADB_DATA_BAK_DIR "/bulk/f" + std::to_string(i), Pattern(2048));
    Write_File(MARIADB_DATA_DIR "/after-backup", "written since");
    Make_Outdated();
    struct Case {
        const char* pszWhat;
        bool (*bReached)();
        bool bRestored;  // the data folder is the backup's copy afterwards
    } ryCases[] = {
        {"during the copy", [] { return Check_File(strCopying.c_str()) == 1; }, false},
        {"after the swap", [] { return !Kept_Folders().empty(); }, true},
    };
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszWhat);
        Wrap_Upgrade_Tool(1, 9, false);
        remove((Sandbox_Root() + "/upgrade-failed-once").c_str());
        ASSERT_TRUE(Kill_Upgrade_When(c.bReached));
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/mysql/global_priv.frm"), 1);
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/backup-marker"), c.bRestored ? 1 : 0);
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/after-backup"), c.bRestored ? 0 : 1);
        // The next start finds a database, installs none, and clears the rest.
        Sandbox_Stop_Server();
        EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
        EXPECT_EQ(Check_File(strCopying.c_str()), 0);
        EXPECT_EQ(Check_File(strCopy.c_str()), 0);
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/.restored-copy"), 0);
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/after-backup"), c.bRestored ? 0 : 1);
        std::vector<std::string> ryKept = Kept_Folders();
        ASSERT_EQ(ryKept.size(), c.bRestored ? 1u : 0u);
        if (c.bRestored) {
            EXPECT_EQ(Read_File(MARIADB_PKG_DIR "/" + ryKept[0] + "/after-backup"), "written since");
        }
        EXPECT_EQ(Private_Folders(), std::vector<std::string>{}) << "no password file outlives the kill";
    }
}

// The record a roll-back writes before its swap: the copy's name and
// inode, and the name the replaced data folder gets.
void Write_Swap_Record(const std::string& strKept) {
    struct stat tStat;
    ASSERT_EQ(stat(strCopying.c_str(), &tStat), 0);
    Write_File(MARIADB_DATA_SWAP_RECORD, "incoming=" + strCopying.substr(strlen(MARIADB_PKG_DIR "/")) +
                                             "\ninode=" + std::to_string(tStat.st_ino) + "\noutgoing=" + strKept + "\n");
}

// What a roll-back killed between its steps leaves, as the next start
// finds it: the start knows from the swap's record which folder is which,
// and keeps the folders an earlier version left under its own names.
TEST_F(Maintenance, NextStartCompletesACutOffSwap) {
    Sandbox_Stop_Server();
    Make_Backup("backup-marker");
    Write_File(MARIADB_DATA_DIR "/old-marker", "old");
    struct Case {
        const char* pszWhat;
        void (*pfnLeave)();
        const char* pszDataMarker;  // what the data folder holds afterwards
        size_t nKept;
    } ryCases[] = {
        {"copy cut off, no record", [] { Copy_Folder_Tree(MARIADB_DATA_BAK_DIR, strCopying.c_str(), nullptr); },
         "old-marker", 0},
        {"recorded, not swapped",
         [] {
             Copy_Folder_Tree(MARIADB_DATA_BAK_DIR, strCopying.c_str(), nullptr);
             Write_Swap_Record("mysql.replaced-20261217-000000");
         },
         "old-marker", 0},
        {"exchanged, old not yet renamed",
         [] {
             Copy_Folder_Tree(MARIADB_DATA_BAK_DIR, strCopying.c_str(), nullptr);
             Write_Swap_Record("mysql.replaced-20261217-000000");
             renameat2(AT_FDCWD, strCopying.c_str(), AT_FDCWD, MARIADB_DATA_DIR, RENAME_EXCHANGE);
         },
         "backup-marker", 1},
        {"an earlier version's exchange, old not yet renamed",
         [] {
             Copy_Folder_Tree(MARIADB_DATA_BAK_DIR, strCopy.c_str(), nullptr);
             renameat2(AT_FDCWD, strCopy.c_str(), AT_FDCWD, MARIADB_DATA_DIR, RENAME_EXCHANGE);
         },
         "backup-marker", 1},
    };
    Copy_Folder_Tree(MARIADB_DATA_DIR, (Sandbox_Root() + "/old-data").c_str(), nullptr);
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszWhat);
        c.pfnLeave();
        EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial)) << "no new database was installed";
        EXPECT_EQ(Check_File((MARIADB_DATA_DIR "/" + std::string(c.pszDataMarker)).c_str()), 1);
        EXPECT_EQ(Check_File(MARIADB_DATA_SWAP_RECORD), 0);
        EXPECT_EQ(Check_File(strCopy.c_str()), 0);
        EXPECT_EQ(Check_File(strCopying.c_str()), 0);
        std::vector<std::string> ryKept = Kept_Folders();
        EXPECT_EQ(ryKept.size(), c.nKept);
        if (!ryKept.empty()) {
            EXPECT_EQ(Check_File((MARIADB_PKG_DIR "/" + ryKept[0] + "/old-marker").c_str()), 1);
        }
        // Back to the old data folder for the next case.
        Sandbox_Stop_Server();
        for (const std::string& strKept : ryKept) Remove_Mysqld_Replaced_Data(strKept.c_str());
        Remove_Tree(MARIADB_DATA_DIR);
        Copy_Folder_Tree((Sandbox_Root() + "/old-data").c_str(), MARIADB_DATA_DIR, nullptr);
    }
    Remove_Tree(Sandbox_Root() + "/old-data");
}

// Through the page: the roll-back's entry names the copy's time and the
// kept folder, which "replaced_data" lists and removes; no request reaches
// anything but a kept folder.
TEST_F(Maintenance, RollBackIsLoggedAndItsDataRemovedFromThePage) {
    Make_Outdated();
    Make_Backup("backup-marker");
    Wrap_Upgrade_Tool(1, 9, false);
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Act("upgrade_db", {{"password", strInitial}}), "{ \"success\": true }\n");
    for (int i = 0; i < 600 && Check_File(MARIADB_DB_VERSION_FILE) != 1; ++i) usleep(100000);
    std::vector<std::string> ryKept = Kept_Folders();
    ASSERT_EQ(ryKept.size(), 1u);
    std::vector<std::string> ryEvents = Texts(Wait_For_Events_After(iLastEvent, 2));
    ASSERT_EQ(ryEvents.size(), 2u);
    const std::string strPrefix = "2 " + std::string(szAdmin) + " [MariaDB Server] Rolled the database back to its copy of ";
    EXPECT_EQ(ryEvents[0].rfind(strPrefix, 0), 0u) << ryEvents[0];
    EXPECT_NE(ryEvents[0].find("; the data it replaced is kept in " MARIADB_PKG_DIR "/" + ryKept[0] + " until"),
              std::string::npos)
        << ryEvents[0];
    EXPECT_NE(ryEvents[1].find("[MariaDB Server] Upgrade MariaDB database."), std::string::npos) << ryEvents[1];

    long long cbKept = Get_Mysqld_Replaced_Data_Bytes(ryKept[0].c_str());
    EXPECT_GT(cbKept, 1 << 20) << "the kept folder's size is its files'";
    const std::string strListed = "{ \"success\": true, \"replaced_data\": [ \"" + ryKept[0] +
                                  "\" ], \"replaced_bytes\": [ " + std::to_string(cbKept) + " ] }\n";
    EXPECT_EQ(Act("replaced_data"), strListed);
    for (const char* pszBad : {"", "mysql", "../mysql", "mysql_bak", "mysql.replaced-20261217-000000/..",
                               "mysql.replaced-2026121-0000000", "mysql.replaced-20261217-000000-100"}) {
        EXPECT_EQ(Act("replaced_data", {{"remove", pszBad}}), Message_Line(5302, "replaced_data")) << pszBad;
    }
    EXPECT_EQ(Act("replaced_data"), strListed) << "nothing was removed";
    EXPECT_EQ(Act("replaced_data", {{"remove", ryKept[0]}}),
              "{ \"success\": true, \"replaced_data\": [ ], \"replaced_bytes\": [ ] }\n");
    EXPECT_EQ(Check_File((MARIADB_PKG_DIR "/" + ryKept[0]).c_str()), 0);
    EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/mysql/global_priv.frm"), 1);
}

// The upgrade's failures name their cause: a server that does not run, and
// the failed tool's own status, told as soon as the upgrade has ended.
TEST_F(Maintenance, UpgradeRepliesNameTheCause) {
    Make_Outdated();
    Sandbox_Stop_Server();
    EXPECT_EQ(Act("upgrade_db", {{"password", strInitial}}), Message_Line(5401, "The database server is not running."));
    ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
    // The tool is killed at once (no backup: no roll-back); its check of
    // the password passes.
    Write_File(strWrapper, "#!/bin/sh\ncase \"$*\" in *--check-if-upgrade-is-needed*) exit 0 ;; esac\nkill -9 $$\n");
    long long iLastEvent = Last_Event_Id();
    double sStart = Now_S();
    EXPECT_EQ(Act("upgrade_db", {{"password", strInitial}}),
              "{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"upgrade failed. (137)\" }\n");
    printf("failed upgrade's reply after %.2f s\n", Now_S() - sStart);
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"4 " + std::string(szAdmin) +
                                        " [MariaDB Server] Failed to upgrade database. (Ref. 137)"}));
    EXPECT_EQ(Check_File(MARIADB_DB_VERSION_FILE), 0);
}

// A private folder is cleared by the next run of the package's programs as
// soon as the run that made it has ended, whatever its age; a live run's
// stays.
TEST_F(Maintenance, PasswordFilesOfEndedRunsAreCleared) {
    pid_t pidEnded = fork();
    if (pidEnded == 0) _exit(0);
    waitpid(pidEnded, nullptr, 0);
    unsigned long long nTicks = 0;
    ASSERT_EQ(Get_Process_Start_Ticks(getpid(), &nTicks), 0);
    const std::string strOwn = ".private-" + std::to_string(getpid()) + "-" + std::to_string(nTicks) + "-own";
    const std::string ryLeft[] = {
        ".private-" + std::to_string(pidEnded) + "-" + std::to_string(nTicks) + "-ended",
        ".private-" + std::to_string(getpid()) + "-" + std::to_string(nTicks + 1) + "-reused",
        ".private-garbage",
    };
    for (const std::string& strName : ryLeft) {
        Settle_Folder((MARIADB_PKG_DIR "/" + strName).c_str(), 0700);
        Write_File(MARIADB_PKG_DIR "/" + strName + "/client.cnf", "[client]\npassword = secret\n");
    }
    Settle_Folder((MARIADB_PKG_DIR "/" + strOwn).c_str(), 0700);
    EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
    EXPECT_EQ(Private_Folders(), std::vector<std::string>{strOwn});
    Remove_Tree(MARIADB_PKG_DIR "/" + strOwn);

    // A killed upgrade's option file goes with the next start.
    Make_Outdated();
    Write_File(strWrapper, "#!/bin/sh\nsleep 30\n");
    chmod(strWrapper.c_str(), 0755);
    ASSERT_TRUE(Kill_Upgrade_When([] { return !Private_Folders().empty(); }));
    EXPECT_EQ(Private_Folders().size(), 1u);
    EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
    EXPECT_EQ(Private_Folders(), std::vector<std::string>{});
}

// A maintenance run killed at any moment leaves no lock behind and the
// files whole.
TEST_F(Maintenance, KilledRunsLeaveNoWedgedLock) {
    std::mt19937 tRandom(4242);
    struct Case {
        const char* pszLock;
        int (*pfnRun)();
    } ryCases[] = {
        {MARIADB_INSTALL_DB_PATH, [] { return Reset_Mysqld_Password(MARIADB_WAIT_MS); }},
        {MARIADB_INSTALL_DB_PATH, [] { return Reinitialize_Mysqld_DB(MARIADB_WAIT_MS); }},
        {MARIADB_UPGRADE_PATH, [] { return Upgrade_Mysqld_DB(MARIADB_WAIT_MS, MARIADB_INITIAL_ROOT_PASSWORD); }},
    };
    for (const Case& c : ryCases) {
        for (int i = 0; i < 3; ++i) {
            fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                // A group of its own: the tools it starts can be waited for
                // without mistaking another suite's for them.
                setpgid(0, 0);
                _exit(c.pfnRun() == 0 ? 0 : 1);
            }
            setpgid(pid, pid);
            usleep(std::uniform_int_distribution<int>(0, 1500000)(tRandom));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            // Free at once, or as soon as a child that the run forked just
            // before its end has executed its program or left.
            int fdLock = -1;
            EXPECT_EQ(Get_File_Lock(c.pszLock, 5000, fdLock), 0) << c.pszLock;
            Release_File_Lock(fdLock);
            for (const char* pszFile : {MARIADB_SERVICE_CONF, MARIADB_SERVER_CNF}) {
                PT_STR_SECT_NODE ptList = nullptr;
                EXPECT_GE(Read_Conf_File(pszFile, &ptList), 0);
                Release_Sect_List(ptList);
            }
            EXPECT_GE(Last_Event_Id(), 0);
            // The killed run's own children (installer, tools) go on by
            // themselves; let them end, then start over from a new database.
            for (int n = 0; n < 300 && Live_Processes_In_Group(pid) > 0; ++n) usleep(100000);
            Sandbox_Stop_Server();
            ASSERT_TRUE(Sandbox_Prepare(m_iPort, true));
            EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
            ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
        }
    }
}

}  // namespace
