// server-cgi's "console" against the acts whose replies it gathers, run as
// the web server runs them on the real package: each member says what its
// own act says at the same moment, a viewer gets none of the members that
// only administrators may read, and a part that fails fails alone.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "json_reply.h"
#include "mariadb_lib.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const char szAdmin[] = "console-reply-admin";
const char szViewer[] = "console-reply-viewer";
const std::string strKept = "mysql.replaced-20260102-030405";

// A member of "console" and the act that gives the same part alone.
struct Part {
    const char* pszMember;
    const char* pszProgram;
    const char* pszMethod;
    Form ryForm;
};

// The parameters that the page sends with "console" and with the parts'
// own acts: a number of log lines, the settings table and an event search.
const Form ryLogForm = {{"lines", "7"}};
const Form ryTableForm = {{"table", "1"}};
const Form ryEventForm = {{"count", "3"}, {"text", "console-reply"}};

const Part ryParts[] = {
    {"status", "server-cgi", "GET", {{"act", "status"}}},
    {"settings", "settings-cgi", "GET", {{"act", "get"}, ryTableForm[0]}},
    {"who", "login-cgi", "GET", {{"act", "whoami"}}},
    {"db_backups", "server-cgi", "GET", {{"act", "db_backup_status"}}},
    {"log", "server-cgi", "GET", {{"act", "log"}, ryLogForm[0]}},
    {"examine", "server-cgi", "GET", {{"act", "examine"}}},
    {"replaced_data", "settings-cgi", "POST", {{"act", "replaced_data"}}},
    {"events", "events-cgi", "GET", ryEventForm},
    {"logins", "users-cgi", "GET", {{"act", "list"}}},
    {"offbox", "server-cgi", "GET", {{"act", "offbox_status"}}},
    {"pitr", "server-cgi", "GET", {{"act", "pitr_range"}}},
};
const std::set<std::string> ryEveryone = {"success", "status", "settings", "who"};

// The reply of the program to the request, as the web server runs it.
std::string Request(const char* pszProgram, const std::string& strSid, const char* pszMethod, const Form& ryForm) {
    return Run_Cgi(CgiRequest{pszProgram, strSid, pszMethod, ryForm, {}, 0});
}

// The members' names of an object.
std::set<std::string> Keys(json_object* ptj) {
    std::set<std::string> ryKeys;
    if (!ptj || !json_object_is_type(ptj, json_type_object)) return ryKeys;
    json_object_object_foreach(ptj, pszKey, ptjValue) {
        (void)ptjValue;
        ryKeys.insert(pszKey);
    }
    return ryKeys;
}

// A member as plain JSON text, with the members that change from one moment
// to the next (the free space of a disk other tests write to) left out.
std::string Stable_Text(json_object* ptj) {
    if (!ptj) return "<absent>";
    json_object* ptjCopy = nullptr;
    if (json_object_deep_copy(ptj, &ptjCopy, nullptr) != 0) return "<no copy>";
    if (json_object_is_type(ptjCopy, json_type_object)) json_object_object_del(ptjCopy, "disk_free_bytes");
    std::string strText = json_object_to_json_string_ext(ptjCopy, JSON_C_TO_STRING_PLAIN);
    json_object_put(ptjCopy);
    return strText;
}

class ConsoleReply : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(s_iPort));
        s_strAdminSid = New_Session(szAdmin, {"--admin"});
        s_strViewerSid = New_Session(szViewer);
    }
    static void TearDownTestSuite() {
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Remove_Test_Log_Entries("console-reply");
    }
    void SetUp() override {
        // Something in every part: a settings backup, a kept data folder,
        // lines in the error log and entries that the search finds.
        ASSERT_EQ(Request("server-cgi", s_strAdminSid, "POST", {{"act", "backup"}}),
                  "{ \"success\": true }\n");
        Remove_Tree(Sandbox_Pkg(strKept));
        ASSERT_EQ(mkdir(Sandbox_Pkg(strKept).c_str(), 0700), 0);
        Write_File(Sandbox_Pkg(strKept + "/ibdata1"), std::string(5000, 'x'));
        std::string strLog;
        for (int i = 1; i <= 20; ++i) strLog += "log line " + std::to_string(i) + "\n";
        Write_File(Log_Path(), strLog);
        ASSERT_EQ(Run_Program({Bin_Path("platformctl"), "event-add", "1", szAdmin, "console-reply entry", "--repeat",
                               "4"})
                      .iExit,
                  0);
    }
    void TearDown() override {
        Sandbox_Stop_Server();
        Remove_Tree(Sandbox_Pkg(strKept));
        Remove_Tree(Sandbox_Pkg("settings_backup"));
    }

    static std::string Log_Path() { return Sandbox_Root() + "/var/log/mariadb.err"; }
    // Waits until the server has written nothing to its log for half a
    // second (at most 30 s): a server that has just started still reports.
    static void Wait_Log_Quiet() {
        std::string strBefore = Read_File(Log_Path());
        for (int i = 0; i < 60; ++i) {
            usleep(500000);
            std::string strNow = Read_File(Log_Path());
            if (strNow == strBefore) return;
            strBefore = strNow;
        }
    }
    static Json Console(const std::string& strSid, const Form& ryMore = {}) {
        Form ryForm = {{"act", "console"}};
        ryForm.insert(ryForm.end(), ryMore.begin(), ryMore.end());
        return Parse(Request("server-cgi", strSid, "GET", ryForm));
    }
    // What the page sends with "console".
    static Form Page_Form() {
        Form ryMore = ryLogForm;
        ryMore.insert(ryMore.end(), ryTableForm.begin(), ryTableForm.end());
        ryMore.insert(ryMore.end(), ryEventForm.begin(), ryEventForm.end());
        return ryMore;
    }
    static Json Admin_Console() { return Console(s_strAdminSid, Page_Form()); }
    static json_object* Get(const Json& ptj, const char* pszKey) {
        json_object* ptjMember = nullptr;
        return ptj && json_object_object_get_ex(ptj.get(), pszKey, &ptjMember) ? ptjMember : nullptr;
    }
    static std::string Own_Act(const Part& tPart, const std::string& strSid) {
        return Request(tPart.pszProgram, strSid, tPart.pszMethod, tPart.ryForm);
    }

    static int s_iPort;
    static std::string s_strAdminSid, s_strViewerSid;
};

int ConsoleReply::s_iPort = 0;
std::string ConsoleReply::s_strAdminSid;
std::string ConsoleReply::s_strViewerSid;

// With the server stopped and running, each member is what its own act
// replies right after: the whole reply, read the same way.
TEST_F(ConsoleReply, EveryMemberIsWhatItsOwnActSays) {
    for (bool bRunning : {false, true}) {
        if (bRunning) {
            ASSERT_EQ(Request("server-cgi", s_strAdminSid, "POST", {{"act", "start"}}),
                      "{ \"success\": true }\n");
            Wait_Log_Quiet();
        }
        Json ptjConsole = Admin_Console();
        ASSERT_TRUE(ptjConsole);
        EXPECT_EQ(Member(ptjConsole, "success"), "true");
        std::set<std::string> ryWanted = {"success"};
        for (const Part& tPart : ryParts) {
            ryWanted.insert(tPart.pszMember);
            json_object* ptjMember = Get(ptjConsole, tPart.pszMember);
            Json ptjOwn = Parse(Own_Act(tPart, s_strAdminSid));
            ASSERT_TRUE(ptjOwn) << tPart.pszMember;
            EXPECT_EQ(Member(ptjOwn, "success"), "true") << tPart.pszMember;
            // A running server's uptime and silence count on in seconds.
            if (bRunning && std::string(tPart.pszMember) == "status") {
                EXPECT_EQ(json_object_get_int(json_object_object_get(ptjMember, "pid")), Sandbox_Server_Pid());
                continue;
            }
            EXPECT_EQ(Stable_Text(ptjMember), Stable_Text(ptjOwn.get())) << tPart.pszMember << " running " << bRunning;
        }
        EXPECT_EQ(Keys(ptjConsole.get()), ryWanted);
    }
    Sandbox_Stop_Server();
    // The parts carry what this test put there, so the equality above is
    // not one of empty replies.
    Json ptjConsole = Admin_Console();
    EXPECT_EQ(Stable_Text(json_object_object_get(Get(ptjConsole, "replaced_data"), "replaced_data")),
              "[\"" + strKept + "\"]");
    EXPECT_EQ(json_object_array_length(json_object_object_get(Get(ptjConsole, "log"), "lines")), 7u);
    EXPECT_EQ(json_object_array_length(json_object_object_get(Get(ptjConsole, "events"), "events")), 3u);
    EXPECT_NE(Member(ptjConsole, "examine").find("\"exists\":1"), std::string::npos) << Member(ptjConsole, "examine");
}

// A viewer, who may read the status, the settings and who is logged in but
// none of the other parts, gets those three members only, whatever the
// request asks; their own acts refuse the viewer as before. Without a live
// session of the app nothing is read.
TEST_F(ConsoleReply, ViewerGetsNoAdministratorMember) {
    Json ptjConsole = Console(s_strViewerSid, Page_Form());
    EXPECT_EQ(Keys(ptjConsole.get()), ryEveryone);
    EXPECT_EQ(Member(ptjConsole, "who"), "{\"success\":true,\"user\":\"" + std::string(szViewer) + "\",\"admin\":0}");
    for (const Part& tPart : ryParts) {
        if (ryEveryone.count(tPart.pszMember)) {
            EXPECT_EQ(Stable_Text(Get(ptjConsole, tPart.pszMember)), Stable_Text(Parse(Own_Act(tPart, s_strViewerSid)).get()))
                << tPart.pszMember;
        } else {
            EXPECT_EQ(Own_Act(tPart, s_strViewerSid), Code_Line(5053)) << tPart.pszMember;
        }
    }
    for (const std::string& strSid : {std::string(), New_Session(szAdmin, {"--admin", "--no-app"}),
                                      New_Session(szAdmin, {"--admin", "--ttl", "0"})})
        EXPECT_EQ(Request("server-cgi", strSid, "GET", {{"act", "console"}}), Code_Line(5000)) << strSid;
}

// Each part broken in turn: its member holds the failed reply that its own
// act gives, and every other member is still a success.
TEST_F(ConsoleReply, OneFailingPartFailsAlone) {
    const std::string strServiceConf = MARIADB_SERVICE_CONF;
    const std::string strServiceText = Read_File(strServiceConf);
    struct Case {
        const char* pszMember;
        void (*pfnBreak)();
        void (*pfnMend)();
    } ryCases[] = {
        // The error log no regular file: the log cannot be read.
        {"log", [] { remove(Log_Path().c_str()), mkdir(Log_Path().c_str(), 0700); },
         [] { Remove_Tree(Log_Path()); }},
        // A backup folder without its files: the examination fails.
        {"examine",
         [] {
             Remove_Tree(Sandbox_Pkg("settings_backup"));
             mkdir(Sandbox_Pkg("settings_backup").c_str(), 0755);
             mkdir(Sandbox_Pkg("settings_backup/MySQL Server").c_str(), 0755);
         },
         [] { Remove_Tree(Sandbox_Pkg("settings_backup")); }},
        // The service's configuration no regular file: "get" cannot read it.
        {"settings", [] { remove(MARIADB_SERVICE_CONF), mkdir(MARIADB_SERVICE_CONF, 0700); },
         [] { Remove_Tree(MARIADB_SERVICE_CONF); }},
        // Recovery mode: settings-cgi refuses every act but "get", the
        // listing of the kept data folders too.
        {"replaced_data", [] { ASSERT_EQ(Write_Mysqld_Recovery_Option(1), 0); },
         [] { ASSERT_EQ(Remove_Mysqld_Recovery_Option(), 0); }},
    };
    for (const Case& c : ryCases) {
        c.pfnBreak();
        Json ptjConsole = Admin_Console();
        for (const Part& tPart : ryParts) {
            json_object* ptjMember = Get(ptjConsole, tPart.pszMember);
            bool bBroken = std::string(tPart.pszMember) == c.pszMember;
            EXPECT_EQ(json_object_get_boolean(json_object_object_get(ptjMember, "success")), !bBroken)
                << c.pszMember << " broken: " << tPart.pszMember << " " << Stable_Text(ptjMember);
            if (bBroken) {
                EXPECT_EQ(Stable_Text(ptjMember), Stable_Text(Parse(Own_Act(tPart, s_strAdminSid)).get()));
            }
        }
        c.pfnMend();
    }
    Write_File(strServiceConf, strServiceText);
}

}  // namespace
