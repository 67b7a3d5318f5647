// A stop the server does not follow in time: the enable flag keeps what the
// user asked, and the console's status says when the stop was asked while
// that very server still runs, and forgets it once the server has ended or
// a start is asked. The server is frozen (SIGSTOP) so that the stop times
// out; thawed, it ends (by the stop's signal, or by the test's own when the
// stop found it too frozen to be signalled) and the record goes with it.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "cgi_client.h"
#include "conf_file.h"
#include "mariadb_lib.h"
#include "process.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const char szAdmin[] = "stop-asked-admin";
const char szRecord[] = MARIADB_CONSOLE_STATE_DIR "/stop-asked";

using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

long long Number(const Json& ptj, const char* pszKey) {
    json_object* ptjMember = nullptr;
    if (!ptj || !json_object_object_get_ex(ptj.get(), pszKey, &ptjMember)) return -999;
    return json_object_get_int64(ptjMember);
}

// One sandbox and one session for the file; each case leaves the server
// stopped, thawed and disabled.
class StopAsked : public ::testing::Test {
public:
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
        if (m_pidFrozen > 0) kill(m_pidFrozen, SIGCONT);
        Sandbox_Stop_Server();
        Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 0);
    }

    std::string Cgi(const char* pszProgram, const Form& ryForm) {
        return Run_Cgi(CgiRequest{pszProgram, s_strSid, "POST", ryForm, {}, 60});
    }
    Json Status() {
        return Json(json_tokener_parse(
                        Run_Cgi(CgiRequest{"server-cgi", s_strSid, "GET", {{"act", "status"}}, {}, 5}).c_str()),
                    json_object_put);
    }
    // A running server, enabled, then frozen; its pid.
    pid_t Start_Frozen() {
        EXPECT_EQ(Cgi("server-cgi", {{"act", "start"}}), "{ \"success\": true }\n");
        pid_t iPid = Sandbox_Server_Pid();
        EXPECT_GT(iPid, 0);
        if (iPid > 0 && kill(iPid, SIGSTOP) == 0) m_pidFrozen = iPid;
        return iPid;
    }
    // Thaws the server. A server that never greeted the stop's probe was
    // not sent the signal and runs on: it is still told as asked to stop.
    // Then it is ended (by its pid, as another administrator's tool would)
    // if it has not ended by itself.
    void Thaw_And_End(long long tAsked) {
        pid_t iPid = m_pidFrozen;
        ASSERT_EQ(kill(iPid, SIGCONT), 0);
        m_pidFrozen = -1;
        for (int i = 0; i < 300 && Is_Process_Existed(iPid); ++i) usleep(10000);
        if (Is_Process_Existed(iPid)) {
            Json tThawed = Status();
            EXPECT_EQ(Number(tThawed, "running"), 1);
            EXPECT_EQ(Number(tThawed, "stop_asked_at"), tAsked);
            Sandbox_Stop_Server();
        }
        ASSERT_FALSE(Is_Process_Existed(iPid));
    }

    static int s_iPort;
    static std::string s_strSid;
    pid_t m_pidFrozen = -1;
};

int StopAsked::s_iPort = 0;
std::string StopAsked::s_strSid;

}  // namespace

// Every way of asking a stop: the page's stop and restart, "set" with the
// server disabled, the server tool. Each times out on the frozen server;
// the flag keeps what was asked, the status names the time of the ask, and
// once the server has followed the stop both the status and the record
// forget it.
TEST_F(StopAsked, TimedOutStopIsToldUntilTheServerEnds) {
    struct Ask {
        const char* pszName;
        std::function<bool(StopAsked&)> fnAsk;  // true when the ask timed out as the frozen server makes it
        int bEnableAfter;
    };
    const Ask ryAsks[] = {
        {"page stop",
         [](StopAsked& t) { return t.Cgi("server-cgi", {{"act", "stop"}}).find("\"error_code\": 5037") != std::string::npos; },
         0},
        {"page restart",
         [](StopAsked& t) { return t.Cgi("server-cgi", {{"act", "restart"}}).find("\"success\": false") != std::string::npos; },
         1},
        {"settings set, disabled",
         [](StopAsked& t) {
             return t.Cgi("settings-cgi", {{"act", "set"}, {"enable", "0"}, {"port", std::to_string(s_iPort)},
                                           {"remote_access", "0"}})
                        .find("\"success\": false") != std::string::npos;
         },
         0},
        {"server tool", [](StopAsked&) { return Run_Program({Bin_Path("kelvane-mysql-server-util"), "stop"}).iExit == 1; },
         1},
    };
    for (const Ask& tAsk : ryAsks) {
        SCOPED_TRACE(tAsk.pszName);
        pid_t iPid = Start_Frozen();
        ASSERT_GT(m_pidFrozen, 0);
        long long tBefore = time(nullptr);
        EXPECT_TRUE(tAsk.fnAsk(*this));
        long long tAfter = time(nullptr);

        Json tAsked = Status();
        EXPECT_EQ(Number(tAsked, "running"), 1);
        EXPECT_EQ(Number(tAsked, "pid"), iPid);
        EXPECT_EQ(Number(tAsked, "enable"), tAsk.bEnableAfter);
        EXPECT_GE(Number(tAsked, "stop_asked_at"), tBefore);
        EXPECT_LE(Number(tAsked, "stop_asked_at"), tAfter);

        Thaw_And_End(Number(tAsked, "stop_asked_at"));
        Json tEnded = Status();
        EXPECT_EQ(Number(tEnded, "running"), 0);
        EXPECT_EQ(Number(tEnded, "stop_asked_at"), 0);
        EXPECT_NE(access(szRecord, F_OK), 0) << "the record outlived its server";
        Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 0);
    }
}

// A start asked while the stopped-in-vain server still runs ends the record
// (the user now wants it running); a stop that the server follows leaves
// none.
TEST_F(StopAsked, StartAskedOrStopFollowedLeavesNoRecord) {
    Start_Frozen();
    ASSERT_GT(m_pidFrozen, 0);
    EXPECT_EQ(Run_Program({Bin_Path("kelvane-mysql-server-util"), "stop"}).iExit, 1);
    EXPECT_GT(Number(Status(), "stop_asked_at"), 0);
    // The frozen server counts as running: the start has nothing to do but
    // to take the user's new wish.
    Cgi("server-cgi", {{"act", "start"}});
    EXPECT_NE(access(szRecord, F_OK), 0);
    EXPECT_EQ(Number(Status(), "stop_asked_at"), 0);
    Thaw_And_End(0);

    EXPECT_EQ(Cgi("server-cgi", {{"act", "start"}}), "{ \"success\": true }\n");
    EXPECT_EQ(Cgi("server-cgi", {{"act", "stop"}}), "{ \"success\": true }\n");
    EXPECT_NE(access(szRecord, F_OK), 0);
    EXPECT_EQ(Number(Status(), "stop_asked_at"), 0);
}
