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
#include "mariadb_lib.h"
#include "process.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strInitial = MARIADB_INITIAL_ROOT_PASSWORD;
const char szAdmin[] = "maint-admin";
const std::string strWrapper = MARIADB_UPGRADE_PATH;

int Run_Sql(int iPort, const std::string& strPassword, const std::string& strSql) {
    MYSQL* pConn = mysql_init(nullptr);
    int iErr = 0;
    if (!mysql_real_connect(pConn, "127.0.0.1", "root", strPassword.c_str(), nullptr, static_cast<unsigned>(iPort),
                            nullptr, 0) ||
        mysql_query(pConn, strSql.c_str()) != 0)
        iErr = static_cast<int>(mysql_errno(pConn));
    else if (MYSQL_RES* pRes = mysql_store_result(pConn))
        mysql_free_result(pRes);
    mysql_close(pConn);
    return iErr;
}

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

class Maintenance : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, true));
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
        m_strSid = New_Session(szAdmin, {"--admin"});
        Remove_Tree(MARIADB_DATA_BAK_DIR);
        remove(MARIADB_DB_VERSION_FILE);
    }
    void TearDown() override {
        Sandbox_Stop_Server();
        // These tests leave root's password and the database's version as
        // they please: the next test of the sandbox starts from a new one.
        Remove_Tree(MARIADB_DATA_DIR);
        Remove_Tree(MARIADB_DATA_BAK_DIR);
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
        if (nFailures > 0)
            strScript += "n=$(cat '" + strCount + "' 2>/dev/null || echo 0)\nif [ \"$n\" -lt " +
                         std::to_string(nFailures) + " ]; then echo $((n+1)) > '" + strCount + "'; exit " +
                         std::to_string(iStatus) + "; fi\n";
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

TEST_F(Maintenance, ResetGivesRootTheResetPassword) {
    ASSERT_EQ(Run_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY 'changed-since'"), 0);
    // From a running server and from a stopped, disabled one.
    for (bool bRunning : {true, false}) {
        if (!bRunning) {
            Sandbox_Stop_Server();
            Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 0);
        }
        long long iLastEvent = Last_Event_Id();
        EXPECT_EQ(Act("reset_pw"), "{ \"success\": true }\n");
        EXPECT_EQ(Texts(Events_After(iLastEvent)),
                  (std::vector<std::string>{"2 " + std::string(szAdmin) + " [MariaDB Server] Reset root password."}));
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
        EXPECT_NE(Sandbox_Login(m_iPort, "root", "changed-since"), 0);
        int bEnabled = 0;
        Get_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", &bEnabled);
        EXPECT_EQ(bEnabled, 1);
        ASSERT_EQ(Run_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY 'changed-since'"), 0);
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
    ASSERT_EQ(Run_Sql(m_iPort, strInitial, "CREATE DATABASE gone_after"), 0);
    ASSERT_EQ(Run_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY 'changed-since'"), 0);
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Act("init_db"), "{ \"success\": true }\n");
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"2 " + std::string(szAdmin) + " [MariaDB Server] Reinitialize database."}));
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
    EXPECT_NE(Run_Sql(m_iPort, strInitial, "USE gone_after"), 0);
    EXPECT_EQ(Read_File(strArgv), "-u\nroot\n");
    std::string strFolder = Read_File(strArgv + "-folder");
    EXPECT_EQ(strFolder.rfind(MARIADB_PKG_DIR "/.private-", 0), 0u) << strFolder;
    if (!strFolder.empty()) strFolder.pop_back();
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
    ASSERT_EQ(Run_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY " + Sql_Literal(strPassword)), 0);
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
    std::vector<std::string> ryEvents = Texts(Events_After(iLastEvent));
    EXPECT_EQ(ryEvents, (std::vector<std::string>{"1 " + std::string(szAdmin) +
                                                  " [MariaDB Server] Upgrade MariaDB database."}));
    char szVersion[32] = "";
    PT_STR_SECT_NODE ptList = nullptr;
    int cbVersion = sizeof szVersion;
    ASSERT_GE(Read_Conf_File(MARIADB_DB_VERSION_FILE, &ptList), 0);
    EXPECT_EQ(Get_Sect_String_Value(ptList, "version", "database", szVersion, &cbVersion), 0);
    Release_Sect_List(ptList);
    EXPECT_STREQ(szVersion, "10.7.3");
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
        ASSERT_EQ(Run_Sql(m_iPort, strInitial, "ALTER USER root@localhost IDENTIFIED BY " + Sql_Literal(strPassword)),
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
        ASSERT_EQ(Run_Sql(m_iPort, strPassword, "ALTER USER root@localhost IDENTIFIED BY " + Sql_Literal(strInitial)),
                  0);
    }
}

TEST_F(Maintenance, UpgradeRollsBackAndRetries) {
    struct Case {
        const char* pszWhat;
        bool bBackup, bServerDown;
        int nFailures;   // failing runs of the tool before it works
        int iExpect;     // result of the library
        bool bFromBackup;  // the data folder is the backup's copy afterwards
    } ryCases[] = {
        {"succeeds at once", true, false, 0, 0, false},
        {"fails once, rolled back", true, false, 1, 0, true},
        {"fails once while down, rolled back", true, true, 1, 0, true},
        {"fails twice", true, false, 2, 9, true},
        {"fails without a backup", false, false, 1, 9, false},
        {"server down, no backup", false, true, 0, 0, false},
    };
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszWhat);
        Remove_Tree(MARIADB_DATA_BAK_DIR);
        remove(MARIADB_DB_VERSION_FILE);
        remove((Sandbox_Root() + "/upgrade-failed-once").c_str());
        if (c.bBackup) Make_Backup("backup-marker");
        Wrap_Upgrade_Tool(c.nFailures, 9);
        if (c.bServerDown) Sandbox_Stop_Server();

        EXPECT_EQ(Upgrade_Mysqld_DB(0, strInitial.c_str()), c.iExpect);
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/backup-marker"), c.bFromBackup || (c.bBackup && c.bServerDown) ? 1 : 0);
        EXPECT_EQ(Check_File(MARIADB_DB_VERSION_FILE), c.iExpect == 0 ? 1 : 0);
        EXPECT_EQ(Check_File(MARIADB_DATA_BAK_DIR), c.bBackup && c.iExpect != 0 ? 1 : 0);
        EXPECT_GT(Sandbox_Server_Pid(), 0) << "the server runs afterwards";
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
        remove(MARIADB_DATA_DIR "/backup-marker");
    }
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
            int fdLock = -1;
            EXPECT_EQ(Get_File_Lock(c.pszLock, 0, fdLock), 0) << c.pszLock;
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
