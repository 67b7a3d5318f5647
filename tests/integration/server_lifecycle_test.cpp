// The server's lifecycle against the real mariadbd of the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_spawned.h"
#include "process.h"
#include "sandbox.h"
#include "test_support.h"

static const std::string strInitialPassword = MARIADB_INITIAL_ROOT_PASSWORD;

class ServerLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
    }
    void TearDown() override { Sandbox_Stop_Server(); }

    // A database that exists and a server that is stopped.
    void Ensure_Database() {
        if (Check_File(MARIADB_DATA_DIR "/mysql") == 1) return;
        Sandbox_Forget_Database();
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
        Sandbox_Stop_Server();
    }
    int Count_Servers() { return static_cast<int>(Sandbox_Server_Pids().size()); }

    int m_iPort = 0;
};

// The rows of a query as root, each row's columns joined by "@".
static std::vector<std::string> Query_Rows(int iPort, const char* pszSql) {
    std::vector<std::string> ryRows;
    MYSQL* pConn = mysql_init(nullptr);
    if (mysql_real_connect(pConn, "127.0.0.1", "root", strInitialPassword.c_str(), nullptr,
                           static_cast<unsigned>(iPort), nullptr, 0) &&
        mysql_query(pConn, pszSql) == 0) {
        MYSQL_RES* pRes = mysql_store_result(pConn);
        unsigned int nColumns = mysql_num_fields(pRes);
        while (MYSQL_ROW row = mysql_fetch_row(pRes)) {
            std::string strRow;
            for (unsigned int i = 0; i < nColumns; ++i) strRow += (i ? "@" : "") + std::string(row[i] ? row[i] : "");
            ryRows.push_back(strRow);
        }
        mysql_free_result(pRes);
    }
    mysql_close(pConn);
    return ryRows;
}

// The rows of mysql.user as "user@host".
static std::set<std::string> Accounts(int iPort) {
    std::vector<std::string> ryRows = Query_Rows(iPort, "SELECT user, host FROM mysql.user");
    return std::set<std::string>(ryRows.begin(), ryRows.end());
}

static int Run_Sql(int iPort, const char* pszSql) {
    MYSQL* pConn = mysql_init(nullptr);
    int iErr = 0;
    if (!mysql_real_connect(pConn, "127.0.0.1", "root", strInitialPassword.c_str(), nullptr,
                            static_cast<unsigned>(iPort), nullptr, 0) ||
        mysql_query(pConn, pszSql) != 0)
        iErr = static_cast<int>(mysql_errno(pConn));
    else if (MYSQL_RES* pRes = mysql_store_result(pConn))
        mysql_free_result(pRes);
    mysql_close(pConn);
    return iErr;
}

TEST_F(ServerLifecycle, FirstStartInstallsDatabaseWithOnlyRoot) {
    ASSERT_TRUE(Sandbox_Prepare(m_iPort, true));
    RunResult tRun = Run_Program({Bin_Path("kelvane-mysql-server-util"), "start"});
    EXPECT_EQ(tRun.iExit, 0) << "the server that the install started takes clients";
    EXPECT_EQ(tRun.strOut, "");

    struct stat tStat = {};
    ASSERT_EQ(stat(MARIADB_DATA_DIR, &tStat), 0);
    EXPECT_EQ(tStat.st_mode & 07777, 0700u);
    pid_t iPid = Sandbox_Server_Pid();
    ASSERT_GT(iPid, 0);
    EXPECT_EQ(std::stoi(Read_File(MARIADB_PID_FILE)), iPid);
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
    EXPECT_NE(Sandbox_Login(m_iPort, "root", "wrong"), 0);
    EXPECT_NE(Sandbox_Login(m_iPort, "", ""), 0) << "no anonymous account";
    // Besides root, only the readiness probe's account, which may do
    // nothing but log in, and the backups' account, made with the database
    // so that the first backup finds it.
    EXPECT_EQ(Accounts(m_iPort), (std::set<std::string>{"kelvane_backup@localhost", "kelvane_probe@localhost",
                                                        "mariadb.sys@localhost", "root@localhost"}));
    std::vector<std::string> ryGrants = Query_Rows(m_iPort, "SHOW GRANTS FOR 'kelvane_probe'@'localhost'");
    ASSERT_EQ(ryGrants.size(), 1u);
    EXPECT_EQ(ryGrants[0].rfind("GRANT USAGE ON *.* TO `kelvane_probe`@`localhost`", 0), 0u) << ryGrants[0];
    EXPECT_NE(Run_Sql(m_iPort, "USE test"), 0) << "no test database";
    int bEnabled = 0;
    EXPECT_EQ(Get_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", &bEnabled), 0);
    EXPECT_EQ(bEnabled, 1);
}

TEST_F(ServerLifecycle, StartStopReloadRestartCodes) {
    Ensure_Database();
    EXPECT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), MARIADB_NOT_RUNNING);
    EXPECT_EQ(Reload_Mysqld(MARIADB_WAIT_MS), MARIADB_NOT_RUNNING);

    EXPECT_EQ(Restart_Mysqld(MARIADB_WAIT_MS), 0) << "a restart of a stopped server is a plain start";
    pid_t iPid = Sandbox_Server_Pid();
    ASSERT_GT(iPid, 0);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));

    EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
    EXPECT_EQ(Sandbox_Server_Pid(), iPid);
    EXPECT_EQ(Count_Servers(), 1);

    EXPECT_EQ(Reload_Mysqld(MARIADB_WAIT_MS), 0) << "the server survives SIGHUP: a reload succeeds";
    EXPECT_EQ(Sandbox_Server_Pid(), iPid);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));

    EXPECT_EQ(Restart_Mysqld(MARIADB_WAIT_MS), 0);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
    pid_t iNewPid = Sandbox_Server_Pid();
    EXPECT_GT(iNewPid, 0);
    EXPECT_NE(iNewPid, iPid);
    EXPECT_FALSE(Is_Process_Existed(iPid));

    EXPECT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0);
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
    EXPECT_FALSE(Port_Answers(m_iPort));
}

TEST_F(ServerLifecycle, ToolExitStatuses) {
    Ensure_Database();
    struct Case {
        const char* pszArg;
        int iExit;
        bool bRunningAfter;
    } ryCases[] = {
        {"stop", 1, false},   // not running: 301
        {"reload", 1, false}, // not running: 301
        {"start", 0, true},
        {"start", 0, true},   // already running (300) and taking clients
        {"reload", 0, true},
        {"stop", 0, false},
    };
    for (const Case& c : ryCases) {
        RunResult tRun = Run_Program({Bin_Path("kelvane-mysql-server-util"), c.pszArg, "ignored"});
        EXPECT_EQ(tRun.iExit, c.iExit) << c.pszArg;
        EXPECT_EQ(tRun.strOut, "") << c.pszArg;
        EXPECT_EQ(tRun.strErr, "") << c.pszArg;
        EXPECT_EQ(Sandbox_Server_Pid() > 0, c.bRunningAfter) << c.pszArg;
        // As a user would: signal a server only once it answers.
        if (c.bRunningAfter) {
            EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
        }
    }
}

TEST_F(ServerLifecycle, ZeroWaitSignalsOrStartsAndReportsTimeout) {
    Ensure_Database();
    EXPECT_EQ(Start_Mysqld(0), -110);
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword)) << "the server was started all the same";
    pid_t iPid = Sandbox_Server_Pid();
    EXPECT_EQ(Stop_Mysqld(0), -110);
    for (int i = 0; i < 3000 && Is_Process_Existed(iPid); ++i) usleep(10000);
    EXPECT_FALSE(Is_Process_Existed(iPid)) << "the signal was sent";
}

// The start's child runs in a process of its own; when it cannot execute
// the server it must end without running the caller's work or flushing the
// caller's buffered output a second time, and the start sees it end.
TEST_F(ServerLifecycle, UnexecutableServerFailsWithoutDoubleOutput) {
    Ensure_Database();
    ASSERT_EQ(unlink(MARIADB_DAEMON_PATH), 0);
    int ryPipe[2];
    ASSERT_EQ(pipe2(ryPipe, O_CLOEXEC), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ryPipe[1], 1);
        close(ryPipe[0]);
        setvbuf(stdout, nullptr, _IOFBF, 4096);
        printf("before;");
        int iRet = Start_Mysqld(MARIADB_WAIT_MS);
        printf("result %d;", iRet);
        fflush(stdout);
        _exit(0);
    }
    close(ryPipe[1]);
    std::string strOut;
    char szBuf[256];
    ssize_t cb;
    while ((cb = read(ryPipe[0], szBuf, sizeof szBuf)) > 0) strOut.append(szBuf, static_cast<size_t>(cb));
    close(ryPipe[0]);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    EXPECT_EQ(strOut, "before;result -162;");
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
}

// A pid file that names something other than the live server: the server
// counts as stopped and the process named is never signalled.
TEST_F(ServerLifecycle, StalePidFileNeverSignalsForeignProcess) {
    Ensure_Database();
    enum { ID_DEAD, ID_ZOMBIE, ID_FOREIGN };
    for (int idCase : {ID_DEAD, ID_ZOMBIE, ID_FOREIGN}) {
        pid_t pid = fork();
        if (pid == 0) {
            if (idCase == ID_FOREIGN) execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        if (idCase == ID_DEAD) waitpid(pid, nullptr, 0);
        if (idCase == ID_ZOMBIE) usleep(100000);  // exited, not reaped
        if (idCase == ID_FOREIGN) usleep(100000);
        Write_File(MARIADB_PID_FILE, std::to_string(pid) + "\n");

        EXPECT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), MARIADB_NOT_RUNNING) << idCase;
        EXPECT_EQ(Reload_Mysqld(MARIADB_WAIT_MS), MARIADB_NOT_RUNNING) << idCase;
        if (idCase == ID_FOREIGN) {
            EXPECT_TRUE(Is_Process_Existed(pid)) << "the foreign process was not signalled";
            kill(pid, SIGKILL);
        }
        if (idCase != ID_DEAD) waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0) << "a stale pid file does not keep the server from starting";
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
}

TEST_F(ServerLifecycle, ReinitializeReplacesDatabase) {
    Ensure_Database();
    ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
    ASSERT_EQ(Run_Sql(m_iPort, "CREATE DATABASE keepme"), 0);

    EXPECT_EQ(Reinitialize_Mysqld_DB(MARIADB_WAIT_MS), 0);
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
    EXPECT_NE(Run_Sql(m_iPort, "USE keepme"), 0) << "the old database is gone";
}

TEST_F(ServerLifecycle, ReinitializeWaitsForLockThenGivesUp) {
    Ensure_Database();
    std::string strMarker = Sandbox_Pkg("mysql/marker");
    Write_File(strMarker, "x");
    std::string strServiceConf = Read_File(MARIADB_SERVICE_CONF);
    pid_t pid = Hold_Lock_In_Child(MARIADB_INSTALL_DB_PATH);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Reinitialize_Mysqld_DB(MARIADB_WAIT_MS), -37);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(Read_File(strMarker), "x") << "nothing changed";
    EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), strServiceConf) << "the enable flag was left alone";
    unlink(strMarker.c_str());
}

// The sandbox's server wrapper, made to run strScript first.
struct DelayedServer : WrappedProgram {
    explicit DelayedServer(const std::string& strScript)
        : WrappedProgram(Sandbox_Pkg("data/binary/sbin/mariadbd"), strScript) {}
};

// A new database's first start that outlasts the caller's wait (a busy
// box): the reinitialization waits longer for it and finishes, root with
// its password. One that outlasts even that, or a root password that
// cannot be given, leaves no server on the half-made database (stopped
// once it is up), and the next start installs afresh, as the install mark
// says. The server wrapper delays every run but the installer's, after
// saying that the server has begun.
TEST_F(ServerLifecycle, NewDatabaseNotSetUpLeavesNoServer) {
    Ensure_Database();
    DelayedServer tServer("");
    auto Delay_Server = [&](int sDelay) {
        tServer.Set("case \" $* \" in *' --bootstrap '*) ;; *)\n"
                    "echo \"0000-00-00  0:00:00 0 [Note] mariadbd (server) starting as process $$ ...\"\n"
                    "sleep " + std::to_string(sDelay) + " ;;\nesac\n");
    };

    // Up after 5 s of a 4 s wait: within the longer wait for a new database,
    // which leaves a busy box (a CI run beside a sanitizer build) 19 s more.
    Delay_Server(5);
    EXPECT_EQ(Reinitialize_Mysqld_DB(4000), 0);
    EXPECT_EQ(Is_Mysqld_Database_Installed(), 1);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
    ASSERT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0);

    // Up after 6 s of a 0.5 s wait: past it. Told as a timeout, no database,
    // and the server is stopped as soon as it is up.
    Delay_Server(6);
    EXPECT_EQ(Reinitialize_Mysqld_DB(500), RC_TIMEOUT);
    EXPECT_EQ(Is_Mysqld_Database_Installed(), 0);
    pid_t iSpawned = -1;
    EXPECT_EQ(Get_Starting_Mysqld(&iSpawned), 1);
    for (int i = 0; i < 6000 && (Is_Process_Existed(iSpawned) || Count_Servers() > 0); ++i) usleep(10000);
    EXPECT_FALSE(Is_Process_Existed(iSpawned)) << "the server of the half-made database still runs";
    EXPECT_EQ(Count_Servers(), 0);

    tServer.Restore();
    EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING) << "installed afresh, then started";
    EXPECT_EQ(Is_Mysqld_Database_Installed(), 1);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));

    // The client fails to give root its password: its status, and the
    // server it ran against is stopped.
    WrappedProgram tClient(Sandbox_Pkg("data/binary/bin/mysql"), "case \" $* \" in *' -u root '*) exit 1 ;; esac\n");
    EXPECT_EQ(Reinitialize_Mysqld_DB(MARIADB_WAIT_MS), 1);
    EXPECT_EQ(Is_Mysqld_Database_Installed(), 0);
    EXPECT_EQ(Count_Servers(), 0) << "a server runs a database whose root has no password";
    tClient.Restore();
    EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
}

// A password reset whose server comes up after the caller's wait (a busy
// box) is waited for: its init file is still there when the server reads it.
TEST_F(ServerLifecycle, ResetWaitsForASlowServer) {
    Ensure_Database();
    DelayedServer tServer("sleep 5\n");
    EXPECT_EQ(Reset_Mysqld_Password_To(4000, "slow box pw"), 0);
    tServer.Restore();
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, "slow box pw"));
    EXPECT_EQ(Reset_Mysqld_Password(MARIADB_WAIT_MS), 0);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
}

// A stop asked of a server that has begun but is not up yet times out and
// is carried out by a waiter once the server is up; a start asked after
// that stop calls it off, so the server the user asked for last keeps
// running. The wrapper says the server has begun, then holds it 3 s.
TEST_F(ServerLifecycle, StartAfterATimedOutStopKeepsTheServer) {
    Ensure_Database();
    DelayedServer tServer("echo \"0000-00-00  0:00:00 0 [Note] mariadbd (server) starting as process $$ ...\"\n"
                          "sleep 3\n");
    for (bool bStartAsked : {false, true}) {
        SCOPED_TRACE(bStartAsked ? "start asked after the stop" : "nothing asked after the stop");
        EXPECT_EQ(Start_Mysqld(0), RC_TIMEOUT);
        pid_t iSpawned = -1;
        ASSERT_EQ(Get_Starting_Mysqld(&iSpawned), 1);
        for (int i = 0; i < 1000 && !Has_Mysqld_Begun(iSpawned); ++i) usleep(1000);
        EXPECT_EQ(Stop_Mysqld(300), RC_TIMEOUT);
        if (bStartAsked) {
            EXPECT_EQ(Start_Mysqld(300), MARIADB_START_PENDING);
            EXPECT_EQ(Wait_For_Mysqld_Clients(MARIADB_WAIT_MS), 0);
            // The waiter acts within milliseconds of the server's coming up.
            usleep(1500000);
            EXPECT_EQ(Sandbox_Server_Pid(), iSpawned);
            EXPECT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0);
        } else {
            for (int i = 0; i < 1000 && Is_Process_Existed(iSpawned); ++i) usleep(10000);
            EXPECT_FALSE(Is_Process_Existed(iSpawned)) << "the waiter stopped it once it was up";
        }
        EXPECT_EQ(Count_Servers(), 0);
    }
}

// A slow start is one start: the server spawned is known before its pid
// file, a second start spawns nothing and says the first is pending, and a
// stop during the start leaves no server, whether the server program has
// begun in the process or not. The server wrapper sleeps before it runs the
// real one (as a long crash recovery delays the pid file).
TEST_F(ServerLifecycle, SlowStartIsOneStartAndAStopEndsIt) {
    Ensure_Database();
    DelayedServer tServer("sleep 3\n");
    auto Wait_Gone = [](pid_t iPid) {
        for (int i = 0; i < 1000 && Is_Process_Existed(iPid); ++i) usleep(10000);
        return !Is_Process_Existed(iPid);
    };

    // Start, start, wait: one server, the process spawned first.
    EXPECT_EQ(Start_Mysqld(500), RC_TIMEOUT);
    pid_t iSpawned = -1;
    ASSERT_EQ(Get_Starting_Mysqld(&iSpawned), 1);
    EXPECT_EQ(Start_Mysqld(500), MARIADB_START_PENDING);
    pid_t iAgain = -1;
    EXPECT_EQ(Get_Starting_Mysqld(&iAgain), 1);
    EXPECT_EQ(iAgain, iSpawned);
    EXPECT_EQ(Wait_For_Mysqld_Clients(MARIADB_WAIT_MS), 0);
    EXPECT_EQ(Sandbox_Server_Pid(), iSpawned);
    EXPECT_EQ(Count_Servers(), 1);
    EXPECT_EQ(Get_Starting_Mysqld(&iAgain), 0) << "up: running, no longer starting";
    EXPECT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0);

    // A stop while the wrapper still sleeps ends the process at once.
    EXPECT_EQ(Start_Mysqld(500), RC_TIMEOUT);
    ASSERT_EQ(Get_Starting_Mysqld(&iSpawned), 1);
    EXPECT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0);
    EXPECT_TRUE(Wait_Gone(iSpawned));
    EXPECT_EQ(Get_Starting_Mysqld(&iAgain), 0);

    // A stop right after the spawn of a server with no wrapper's delay:
    // whether the server had begun or not, it ends and nothing runs.
    tServer.Restore();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Start_Mysqld(0), RC_TIMEOUT);
        ASSERT_EQ(Get_Starting_Mysqld(&iSpawned), 1);
        EXPECT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0) << i;
        EXPECT_TRUE(Wait_Gone(iSpawned)) << i;
        EXPECT_EQ(Sandbox_Server_Pid(), -1) << i;
        EXPECT_EQ(Count_Servers(), 0) << i;
    }
}
