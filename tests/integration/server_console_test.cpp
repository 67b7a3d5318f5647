// What the console's status tells of the real server beyond the files:
// where it listens now, whether it responds, how its last run ended; and
// that the server it starts keeps none of the web request's descriptors.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "json_reply.h"
#include "conf_file.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "process.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const char szAdmin[] = "console-admin";
const char szBogusOption[] = "console-test-bogus-option";

// One sandbox and one session for the file; each case leaves the server
// stopped (or as the next case needs it) and the files as they were.
class ServerConsole : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(s_iPort));
        s_strSid = New_Session(szAdmin, {"--admin"});
    }
    static void TearDownTestSuite() {
        Sandbox_Stop_Server();
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Remove_Test_Log_Entries(szAdmin);
    }
    void TearDown() override {
        // A server this file froze is thawed before anything waits on it.
        if (m_pidFrozen > 0) kill(m_pidFrozen, SIGCONT);
        Sandbox_Stop_Server();
        Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", szBogusOption, nullptr);
        Set_Conf_File_Integer_Value(MARIADB_SERVER_CNF, "mysqld", "port", s_iPort);
        Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port", s_iPort);
        Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", "bind-address", "127.0.0.1");
        Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 0);
    }

    // The act through server-cgi as the web server runs it; killed after
    // sLimit seconds, which fails the case, so that a status that hangs on a
    // frozen server shows as a failure and not as a stuck suite. The limit
    // is a guard against a hang, not a measure of speed: a sanitizer build
    // on a machine busy with the rest of the suite may take seconds over
    // one status.
    std::string Act(const char* pszAct, int sLimit = 60) {
        std::string strAct = pszAct;
        return Run_Cgi(CgiRequest{"server-cgi", s_strSid, strAct == "status" ? "GET" : "POST", {{"act", pszAct}}, {},
                                  sLimit});
    }
    Json Status() { return Json(json_tokener_parse(Act("status", 30).c_str()), json_object_put); }
    void Start() {
        ASSERT_EQ(Act("start"), "{ \"success\": true }\n");
        ASSERT_GT(Sandbox_Server_Pid(), 0);
    }
    // Waits until the process has gone (it is the test's own server).
    static void Wait_Gone(pid_t iPid) {
        for (int i = 0; i < 3000 && Is_Process_Existed(iPid); ++i) usleep(10000);
        ASSERT_FALSE(Is_Process_Existed(iPid));
    }

    static int s_iPort;
    static std::string s_strSid;
    pid_t m_pidFrozen = -1;
};

int ServerConsole::s_iPort = 0;
std::string ServerConsole::s_strSid;

}  // namespace

// While a server program starts, the sandbox's server wrapper is one that
// only waits (up to sSleep seconds, or until Release) and fails, and writes
// its pid; the real wrapper is put back, by rename, when the object goes.
struct SlowWrapper {
    std::string strPath = Sandbox_Pkg("data/binary/sbin/mariadbd");
    std::string strSaved = strPath + ".console-test";
    TempDir tDir;
    SlowWrapper(int sSleep) {
        EXPECT_EQ(rename(strPath.c_str(), strSaved.c_str()), 0);
        std::string strNew = strPath + ".new";
        Write_File(strNew, "#!/bin/sh\necho $$ > '" + tDir / "pid" + "'\ni=0\nwhile [ ! -e '" + tDir / "release" +
                               "' ] && [ $i -lt " + std::to_string(sSleep * 10) + " ]; do sleep 0.1; i=$((i + 1)); done\n"
                               "exit 1\n");
        chmod(strNew.c_str(), 0755);
        EXPECT_EQ(rename(strNew.c_str(), strPath.c_str()), 0);
    }
    // Lets a waiting wrapper fail now.
    void Release() { Write_File(tDir / "release", ""); }
    ~SlowWrapper() {
        rename(strSaved.c_str(), strPath.c_str());
        Release();
        // It ends by itself; the next case must not meet it.
        pid_t iPid = atoi(Read_File(tDir / "pid").c_str());
        for (int i = 0; i < 1000 && iPid > 0 && Is_Process_Existed(iPid); ++i) usleep(10000);
    }
};

// The server started for a web request holds none of its descriptors: when
// the start gives up on a server that is slow to come up, the request's
// output closes as the program ends, not when the server gets round to
// reopening its own. (With the request's pipe the web server would keep
// the reply open until then.)
TEST_F(ServerConsole, StartedServerHoldsNoneOfTheRequestsPipes) {
    SlowWrapper tSlow(MARIADB_WAIT_MS / 1000 + 2);
    int ryOut[2];
    ASSERT_EQ(pipe2(ryOut, O_CLOEXEC), 0);
    std::string strBody = "act=start";
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=POST", "HTTP_HOST=127.0.0.1:8080", "SERVER_NAME=127.0.0.1",
                                      "SERVER_PORT=8080", "HTTP_COOKIE=sid=" + s_strSid, "QUERY_STRING=",
                                      "CONTENT_TYPE=application/x-www-form-urlencoded",
                                      "CONTENT_LENGTH=" + std::to_string(strBody.size())};
    TempDir tIn;
    Write_File(tIn / "body", strBody);
    std::string strProgram = Bin_Path("server-cgi"), strBodyPath = tIn / "body";
    Child tCgi([&] {
        int fdIn = open(strBodyPath.c_str(), O_RDONLY);
        dup2(fdIn, 0);
        dup2(ryOut[1], 1);
        dup2(ryOut[1], 2);
        std::vector<char*> ryEnvp;
        for (std::string& str : ryEnv) ryEnvp.push_back(&str[0]);
        ryEnvp.push_back(nullptr);
        char* ryArgv[] = {&strProgram[0], nullptr};
        execve(ryArgv[0], ryArgv, ryEnvp.data());
        return 127;
    });
    close(ryOut[1]);
    EXPECT_EQ(tCgi.Wait(), 0);
    // The program has ended: every byte it wrote is in the pipe, and the end
    // of the input follows at once unless another process holds the pipe.
    fcntl(ryOut[0], F_SETFL, O_NONBLOCK);
    std::string strOut;
    char szBuf[4096];
    ssize_t cb;
    while ((cb = read(ryOut[0], szBuf, sizeof szBuf)) > 0) strOut.append(szBuf, static_cast<size_t>(cb));
    EXPECT_EQ(cb, 0) << "the pipe is still held open (" << strerror(errno) << ")";
    close(ryOut[0]);
    EXPECT_NE(strOut.find("\"error_code\": 5036"), std::string::npos) << strOut;
}

// Settings changed under a running server (as a restore does) show apart
// from where it listens until it is restarted.
TEST_F(ServerConsole, StatusTellsWhereTheServerListensApartFromTheFiles) {
    Start();
    Json tSame = Status();
    EXPECT_EQ(Number(tSame, "live_port"), s_iPort);
    EXPECT_EQ(Number(tSame, "port"), s_iPort);
    EXPECT_EQ(Member(tSame, "live_bind_address"), "127.0.0.1");

    int iNewPort = Free_Port();
    ASSERT_EQ(Set_Conf_File_Integer_Value(MARIADB_SERVER_CNF, "mysqld", "port", iNewPort), 0);
    ASSERT_EQ(Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port", iNewPort), 0);
    ASSERT_EQ(Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", "bind-address", nullptr), 0);
    Json tChanged = Status();
    EXPECT_EQ(Number(tChanged, "port"), iNewPort);
    EXPECT_EQ(Member(tChanged, "bind_address"), "");
    EXPECT_EQ(Number(tChanged, "live_port"), s_iPort);
    EXPECT_EQ(Member(tChanged, "live_bind_address"), "127.0.0.1");

    ASSERT_EQ(Act("restart"), "{ \"success\": true }\n");
    Json tRestarted = Status();
    EXPECT_EQ(Number(tRestarted, "live_port"), iNewPort);
    EXPECT_EQ(Member(tRestarted, "live_bind_address"), "") << "every address";
    EXPECT_EQ(Number(tRestarted, "port"), iNewPort);

    Json tStopped = (Act("stop"), Status());
    EXPECT_EQ(Number(tStopped, "live_port"), 0);
}

// A frozen server answers no client: status says so at once, within its
// bound, counts the seconds from when it first found it so, and forgets
// that once the server responds again.
TEST_F(ServerConsole, FrozenServerIsNotResponding) {
    Start();
    pid_t iPid = Sandbox_Server_Pid();
    ASSERT_EQ(Number(Status(), "responding"), 1);
    ASSERT_EQ(kill(iPid, SIGSTOP), 0);
    m_pidFrozen = iPid;
    Json tFrozen = Status();
    EXPECT_EQ(Number(tFrozen, "running"), 1);
    EXPECT_EQ(Number(tFrozen, "responding"), 0);
    EXPECT_EQ(Number(tFrozen, "ready"), 0);
    EXPECT_EQ(Number(tFrozen, "silent_seconds"), 0);
    sleep(2);
    EXPECT_GE(Number(Status(), "silent_seconds"), 2);

    ASSERT_EQ(kill(iPid, SIGCONT), 0);
    Json tThawed = Status();
    EXPECT_EQ(Number(tThawed, "responding"), 1);
    EXPECT_EQ(Number(tThawed, "ready"), 1);
    EXPECT_EQ(Number(tThawed, "silent_seconds"), 0);

    // Frozen again: counted afresh, not from the first time.
    ASSERT_EQ(kill(iPid, SIGSTOP), 0);
    EXPECT_EQ(Number(Status(), "silent_seconds"), 0);
    kill(iPid, SIGCONT);
    m_pidFrozen = -1;
}

// A start under way shows as "starting" from its spawn, before the server's
// own pid file; a start then spawns nothing and says the first goes on. The
// wrapper only sleeps and fails, so "starting" ends with it.
TEST_F(ServerConsole, PendingStartIsStartingAndStartsNothingMore) {
    SlowWrapper tWrapper(60);
    EXPECT_EQ(Start_Mysqld(0), RC_TIMEOUT);
    pid_t iSpawned = -1;
    ASSERT_EQ(Get_Starting_Mysqld(&iSpawned), 1);
    Json tStarting = Status();
    EXPECT_EQ(Number(tStarting, "running"), 0);
    EXPECT_EQ(Number(tStarting, "starting"), 1);
    EXPECT_EQ(Number(tStarting, "starting_pid"), iSpawned);
    EXPECT_EQ(Member(tStarting, "last_end"), "<absent>") << "no end while it starts";
    EXPECT_EQ(Member(tStarting, "recovery_progress"), "<absent>");
    // A crash recovery's progress, as the server writes it while it starts.
    std::string strLog;
    ASSERT_EQ(Get_Mysqld_Error_Log_Path(strLog), 0);
    // An earlier run's recovery lines do not count, only the process's own.
    const std::string strAt = "2026-12-18  1:11:24 0 [Note] ";
    Write_File(strLog, Read_File(strLog) + strAt + "InnoDB: To recover: 99 pages\n" + strAt +
                           "Starting MariaDB 10.11 as process " + std::to_string(iSpawned) + "\n");
    EXPECT_EQ(Member(Status(), "recovery_progress"), "<absent>");
    Write_File(strLog, Read_File(strLog) + strAt + "InnoDB: To recover: 1234 pages\n");
    EXPECT_EQ(Member(Status(), "recovery_progress"), "InnoDB: To recover: 1234 pages");
    EXPECT_EQ(Act("start"), Message_Line(5440, "Start in progress"));
    pid_t iAgain = -1;
    EXPECT_EQ(Get_Starting_Mysqld(&iAgain), 1);
    EXPECT_EQ(iAgain, iSpawned) << "nothing more spawned";
    tWrapper.Release();
    for (int i = 0; i < 1000 && Is_Process_Existed(iSpawned); ++i) usleep(10000);
    int iStatus = 0;
    waitpid(iSpawned, &iStatus, 0);
    EXPECT_EQ(Number(Status(), "starting"), 0);
}

// The status's probes leave no trace in the server's error log, also in
// the first minute after a start, when every status probes: each logs in
// as the probe's own account and quits cleanly. The account's option file,
// when it has gone, is made again by the next start.
TEST_F(ServerConsole, StatusProbesLeaveNoLineInTheErrorLog) {
    for (int bFileRemoved = 0; bFileRemoved <= 1; ++bFileRemoved) {
        if (bFileRemoved) {
            Act("stop");
            ASSERT_EQ(unlink(Sandbox_Pkg("data/conf/probe_account.cnf").c_str()), 0);
        }
        Start();
        long long iMark = Get_Mysqld_Error_Log_Size();
        int nResponding = 0;
        for (int i = 0; i < 100; ++i) nResponding += Number(Status(), "responding") == 1;
        EXPECT_EQ(nResponding, 100) << bFileRemoved;
        std::vector<std::string> ryLines;
        Read_Mysqld_Error_Log_Tail(iMark, 10, 64 * 1024, ryLines);
        EXPECT_TRUE(ryLines.empty()) << bFileRemoved << ": " << (ryLines.empty() ? "" : ryLines[0]);
        struct stat tStat = {};
        EXPECT_EQ(stat(Sandbox_Pkg("data/conf/probe_account.cnf").c_str(), &tStat), 0);
        EXPECT_EQ(tStat.st_mode & 07777, 0600u);
    }
}

// A server meant to run that does not: stopped cleanly from outside the
// page, ended with errors (with its lines), or gone without a word.
TEST_F(ServerConsole, LastEndTellsStoppedFromFailed) {
    const std::regex rxTime("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");

    Start();
    Sandbox_Stop_Server();  // SIGTERM by its pid, as another administrator's tool would
    Json tStopped = Status();
    EXPECT_EQ(Number(tStopped, "running"), 0);
    EXPECT_EQ(Number(tStopped, "enable"), 1);
    EXPECT_EQ(Member(tStopped, "last_end"), "clean");
    EXPECT_TRUE(std::regex_match(Member(tStopped, "last_end_at"), rxTime)) << Member(tStopped, "last_end_at");
    // The time of this very stop, in local time as the server writes it.
    struct tm tAt = {};
    tAt.tm_isdst = -1;
    ASSERT_NE(strptime(Member(tStopped, "last_end_at").c_str(), "%Y-%m-%d %H:%M:%S", &tAt), nullptr);
    EXPECT_LE(std::llabs(static_cast<long long>(mktime(&tAt)) - static_cast<long long>(time(nullptr))), 60);
    EXPECT_EQ(Member(tStopped, "last_errors"), "<absent>");

    Start();
    pid_t iPid = Sandbox_Server_Pid();
    ASSERT_EQ(kill(iPid, SIGKILL), 0);
    Wait_Gone(iPid);
    Json tKilled = Status();
    EXPECT_EQ(Member(tKilled, "last_end"), "unknown");
    EXPECT_EQ(Member(tKilled, "last_end_at"), "<absent>");

    ASSERT_EQ(Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", szBogusOption, "1"), 0);
    EXPECT_NE(Act("start"), "{ \"success\": true }\n");
    Json tFailed = Status();
    EXPECT_EQ(Number(tFailed, "running"), 0);
    EXPECT_EQ(Member(tFailed, "last_end"), "errors");
    EXPECT_NE(Member(tFailed, "last_errors").find(szBogusOption), std::string::npos) << Member(tFailed, "last_errors");
}
