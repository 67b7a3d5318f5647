// A stop the package itself made is told as the package's: each operation
// that stops the server and leaves it stopped while the enable flag is on
// (the page, the server tool, a restore whose data does not start, a
// settings change whose restart fails, a password reset whose server does
// not come up, a restore killed after its stop) gives a clean end with
// "stopped_by" naming it; a server ended from outside (a SIGTERM by its
// pid) gives none, whatever record an earlier stop of the package left.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "conf_file.h"
#include "json_reply.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_error_log.h"
#include "mysqld_own_stop.h"
#include "process.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const char szAdmin[] = "own-stop-admin";
// Every start of the live server ends before the server runs; the private
// servers that check a backup's copy (run with --no-defaults) are left be.
const char szFailEveryStart[] = "case \" $* \" in *' --no-defaults '*) ;; *) exit 1 ;; esac\n";

class OwnStop : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(s_iPort));
        s_strSid = New_Session(szAdmin, {"--admin"});
    }
    static void TearDownTestSuite() {
        Sandbox_Stop_Server();
        Remove_Tree(MARIADB_DB_BACKUP_DIR);
        Remove_Tree(MARIADB_DB_BACKUP_STATE);
        for (const std::string& strKept : Sandbox_Kept_Data()) Remove_Tree(Sandbox_Pkg(strKept));
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Remove_Test_Log_Entries(szAdmin);
    }
    void TearDown() override {
        Sandbox_Stop_Server();
        Set_Conf_File_Integer_Value(MARIADB_SERVER_CNF, "mysqld", "port", s_iPort);
        Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port", s_iPort);
        Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 0);
    }

    std::string Cgi(const char* pszProgram, const Form& ryForm, const char* pszMethod = "POST") {
        return Run_Cgi(CgiRequest{pszProgram, s_strSid, pszMethod, ryForm, {}, 120});
    }
    Json Status() { return Parse(Cgi("server-cgi", {{"act", "status"}}, "GET")); }
    // The server running and enabled, as the page's start leaves it.
    void Start() {
        ASSERT_EQ(Cgi("server-cgi", {{"act", "start"}}), "{ \"success\": true }\n");
        ASSERT_TRUE(Sandbox_Wait_Login(s_iPort, MARIADB_INITIAL_ROOT_PASSWORD));
    }
    // A verified backup of the live data: its name.
    static std::string Backup() {
        RunResult tRun = Run_Program({Bin_Path("kelvane-mysql-backup-util"), "now"});
        EXPECT_EQ(tRun.strOut.compare(0, 9, "verified "), 0) << tRun.strOut << tRun.strErr;
        T_DB_BACKUP_STATE tState;
        Get_DB_Backup_State(&tState);
        return tState.strLastName;
    }
    // Waits until no server of the sandbox runs or starts.
    static void Wait_No_Server() {
        for (int i = 0; i < 3000 && !Sandbox_Server_Pids().empty(); ++i) usleep(10000);
        ASSERT_TRUE(Sandbox_Server_Pids().empty());
    }

    static int s_iPort;
    static std::string s_strSid;
};

int OwnStop::s_iPort = 0;
std::string OwnStop::s_strSid;

}  // namespace

// Each of the package's stops that leaves the server stopped: the status
// tells a clean end by that operation, never one from outside.
TEST_F(OwnStop, EachOperationThatStopsIsNamed) {
    struct Case {
        const char* pszName;
        std::function<void(OwnStop&)> fnStop;  // from a running, enabled server
        const char* pszBy;
        int bEnableAfter;
    };
    const Case ryCases[] = {
        {"the page's stop",
         [](OwnStop& t) { EXPECT_EQ(t.Cgi("server-cgi", {{"act", "stop"}}), "{ \"success\": true }\n"); },
         MARIADB_STOP_BY_PAGE, 0},
        {"the server tool's stop",
         [](OwnStop&) { EXPECT_EQ(Run_Program({Bin_Path("kelvane-mysql-server-util"), "stop"}).iExit, 0); },
         MARIADB_STOP_BY_TOOL, 1},
        {"a restore whose data does not start, nor the old data after it",
         [](OwnStop& t) {
             std::string strName = Backup();
             WrappedProgram tServer(Sandbox_Pkg("data/binary/sbin/mariadbd"), szFailEveryStart);
             std::string strReply = t.Cgi("server-cgi", {{"act", "db_restore"}, {"backup", strName}});
             EXPECT_NE(strReply.find("\"error_code\": 5433"), std::string::npos) << strReply;
         },
         MARIADB_STOP_BY_RESTORE, 1},
        {"a settings change whose restart fails, and its putting back too",
         [](OwnStop& t) {
             WrappedProgram tServer(Sandbox_Pkg("data/binary/sbin/mariadbd"), szFailEveryStart);
             std::string strReply = t.Cgi("settings-cgi", {{"act", "set"}, {"enable", "1"},
                                                           {"port", std::to_string(Free_Port())}, {"remote_access", "0"}});
             EXPECT_NE(strReply.find("\"restored\": 1"), std::string::npos) << strReply;
             EXPECT_NE(strReply.find("\"running\": 0"), std::string::npos) << strReply;
         },
         MARIADB_STOP_BY_SETTINGS, 1},
        {"a password reset whose server does not come up",
         [](OwnStop&) {
             WrappedProgram tServer(Sandbox_Pkg("data/binary/sbin/mariadbd"), szFailEveryStart);
             EXPECT_NE(Reset_Mysqld_Password(MARIADB_WAIT_MS), 0);
         },
         MARIADB_STOP_BY_RESET_PASSWORD, 1},
        // Killed while it waits for the server it signalled to end (the
        // server has begun its shutdown): the server ends cleanly all the
        // same, and nothing starts it again.
        {"a restore killed after its stop",
         [](OwnStop&) {
             std::string strName = Backup();
             long long iMark = Get_Mysqld_Error_Log_Size();
             Child tRestore([&] {
                 std::string strReason;
                 return Restore_DB_Backup(strName.c_str(), 0, strReason) == 0 ? 0 : 1;
             });
             bool bSignalled = false;
             for (int i = 0; i < 60000 && !bSignalled; ++i) {
                 std::vector<std::string> ryLines;
                 Read_Mysqld_Error_Log_Tail(iMark, 50, 64 * 1024, ryLines);
                 for (const std::string& strLine : ryLines) bSignalled |= strLine.find("Normal shutdown") != std::string::npos;
                 if (!bSignalled) usleep(1000);
             }
             EXPECT_TRUE(bSignalled);
             EXPECT_EQ(kill(tRestore.Pid(), SIGKILL), 0);
             tRestore.Wait();
         },
         MARIADB_STOP_BY_RESTORE, 1},
    };
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszName);
        Start();
        pid_t iServer = Sandbox_Server_Pid();
        c.fnStop(*this);
        Wait_No_Server();
        Json tEnded = Status();
        EXPECT_EQ(Number(tEnded, "running"), 0);
        EXPECT_EQ(Number(tEnded, "enable"), c.bEnableAfter);
        EXPECT_EQ(Member(tEnded, "last_end"), "clean");
        EXPECT_EQ(Member(tEnded, "stopped_by"), c.pszBy);
        T_MYSQLD_OWN_STOP tStop = {};
        ASSERT_EQ(Get_Mysqld_Own_Stop(&tStop), 1);
        EXPECT_EQ(tStop.iPid, iServer);
        struct stat tStat = {};
        EXPECT_EQ(stat(MARIADB_OWN_STOP_FILE, &tStat), 0);
        EXPECT_EQ(tStat.st_mode & 07777, 0600u) << "the record is private";
    }
}

// A server ended from outside after the package had stopped an earlier one
// (whose record stays): the record names an ended pid, so the end is told
// as a stop from outside.
TEST_F(OwnStop, StopFromOutsideIsNotNamed) {
    Start();
    ASSERT_EQ(Run_Program({Bin_Path("kelvane-mysql-server-util"), "stop"}).iExit, 0);
    Start();
    pid_t iServer = Sandbox_Server_Pid();
    ASSERT_GT(iServer, 0);
    ASSERT_EQ(kill(iServer, SIGTERM), 0);
    Wait_No_Server();
    Json tEnded = Status();
    EXPECT_EQ(Number(tEnded, "enable"), 1);
    EXPECT_EQ(Member(tEnded, "last_end"), "clean");
    EXPECT_EQ(Member(tEnded, "stopped_by"), "<absent>");
    T_MYSQLD_OWN_STOP tStop = {};
    ASSERT_EQ(Get_Mysqld_Own_Stop(&tStop), 1);
    EXPECT_NE(tStop.iPid, iServer);
}
