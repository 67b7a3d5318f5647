// settings-cgi as the web server runs it, against the real server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cgi_client.h"
#include "conf_file.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "port_registry.h"
#include "process.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

// Both Sandbox_Wait_Login and Query_Value log in with this, so a test that talks to the server
// relies on the database still having its initial root password.
const std::string strRootPassword = MARIADB_INITIAL_ROOT_PASSWORD;
// The account behind m_strSid. The event log records the session's user, so the expected event
// texts are built from this name too.
const char szAdmin[] = "settings-admin";

// The settings as both files hold them: "enabled port | port bind".
std::string File_State() {
    return Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled") + " " +
           Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port") + " | " +
           Conf_Value(MARIADB_SERVER_CNF, "mysqld", "port") + " " +
           Conf_Value(MARIADB_SERVER_CNF, "mysqld", "bind-address");
}

// The port that the package has registered, or -1.
int Registered_Port(int iFirst, int iLast) {
    // Both ends are included. The tests pass the same port twice to ask about that port alone:
    // they get the port back if the package holds it and -1 if it is free or belongs to someone
    // else.
    for (int iPort = iFirst; iPort <= iLast; ++iPort) {
        PT_PORT_REGISTER ptReg = nullptr;
        // The entry is tested before its owner is read, because a free port may leave ptReg null.
        // A port registered to another owner does not count as the package's.
        int bMine = Is_Port_Registered(iPort, &ptReg) == 1 && ptReg && std::string(ptReg->szOwner) == MARIADB_PORT_OWNER;
        // The owner has been compared by now, so the entry can go. Freeing it here covers both the
        // return and the next round, and free accepts a null pointer.
        free(ptReg);
        if (bMine) return iPort;
    }
    return -1;
}

// Returns the first column of the first row as text. A failed connection or query gives "<no
// answer>", and an empty result or an SQL NULL gives "<null>", so a caller can compare without
// handling errors. Wait for a login first, or a server that is still starting looks like a wrong
// value.
std::string Query_Value(int iPort, const char* pszSql) {
    MYSQL* pConn = mysql_init(nullptr);
    std::string strValue = "<no answer>";
    // The address is written as a number on purpose: for "localhost" the client library would use
    // the Unix socket and ignore the port, and the query would prove nothing about where the
    // server listens.
    if (mysql_real_connect(pConn, "127.0.0.1", "root", strRootPassword.c_str(), nullptr, static_cast<unsigned>(iPort),
                           nullptr, 0) &&
        mysql_query(pConn, pszSql) == 0) {
        MYSQL_RES* pRes = mysql_store_result(pConn);
        MYSQL_ROW row = pRes ? mysql_fetch_row(pRes) : nullptr;
        // The row points into the result, so its text is copied before mysql_free_result releases
        // it.
        strValue = row && row[0] ? row[0] : "<null>";
        mysql_free_result(pRes);
    }
    mysql_close(pConn);
    return strValue;
}

// Turns each event into "level user text", for instance "1 settings-admin [MariaDB Server] Service
// started.". Ids are left out because they differ from run to run; order and number are kept, so
// comparing two vectors also catches an extra or a missing event.
std::vector<std::string> Texts(const std::vector<Event>& ryEvents) {
    std::vector<std::string> ryTexts;
    for (const Event& e : ryEvents) ryTexts.push_back(std::to_string(e.idLevel) + " " + e.strUser + " " + e.strText);
    return ryTexts;
}

// Gives each test its own free port, a prepared sandbox with a database and an administrator's
// session. Requests go through Set or Request to Run_Cgi, and the tests then compare the reply
// with what really changed: both files, the port registration, the event log and the server
// process. The server is stopped at the start, so a test that needs it running calls Start_Server
// first.
class SettingsCgi : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        // The port has to be chosen before this, since the sandbox is prepared for it. A failure
        // here keeps the test body from running, but TearDown still runs.
        ASSERT_TRUE(Sandbox_Prepare_With_Database(m_iPort));
        m_strSid = New_Session(szAdmin, {"--admin"});
    }
    void TearDown() override {
        // The server and the registration live outside the fixture object, so both are removed by
        // hand. Otherwise the next test would start with a port still registered to the package.
        Sandbox_Stop_Server();
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
    }

    // The method and the headers can be varied to play a request that a browser would send from
    // elsewhere. Headers are given in their CGI form, as "HTTP_ORIGIN=...".
    std::string Request(const std::string& strSid, const Form& ryForm, const std::string& strMethod = "POST",
                        const std::vector<std::string>& ryHeaders = {}) {
        return Run_Cgi(CgiRequest{"settings-cgi", strSid, strMethod, ryForm, ryHeaders});
    }
    // Sends the fields just as given, after "act", with the administrator's session. Nothing is
    // filled in or checked, so a test can leave a field out or give it a bad value.
    std::string Set(const Form& ryForm) {
        Form ryAll = {{"act", "set"}};
        ryAll.insert(ryAll.end(), ryForm.begin(), ryForm.end());
        return Request(m_strSid, ryAll);
    }
    // Builds the whole reply to "get", including spacing, key order and the final newline, because
    // the tests compare it exactly. "running" is no parameter: it is taken from the process at the
    // moment of this call, so call it while the server is in the state the reply should show.
    std::string Settings_Line(int bEnable, int iPort, int bRemote, int bUpgraded = 1, int bUpgrading = 0,
                              int bExists = 1) {
        int bRunning = Sandbox_Server_Pid() > 0;
        return "{ \"success\": true, \"enable\": " + std::to_string(bEnable) + ", \"port\": " + std::to_string(iPort) +
               ", \"remote_access\": " + std::to_string(bRemote) + ", \"database_upgraded\": " +
               std::to_string(bUpgraded) + ", \"database_upgrading\": " + std::to_string(bUpgrading) +
               ", \"version\": \"" + Short_Version() + "\", \"running\": " + std::to_string(bRunning) +
               ", \"database_exists\": " + std::to_string(bExists) + " }\n";
    }
    // The installed server's major.minor, as the manifest holds it.
    static std::string Short_Version() {
        std::string strManifest = Read_File(MARIADB_MANIFEST);
        // The text searched for is 12 characters long, so iAt + 12 is the first character of the
        // version, and the next quote ends it.
        size_t iAt = strManifest.find("\"version\": \"");
        std::string strVersion = strManifest.substr(iAt + 12, strManifest.find('"', iAt + 12) - iAt - 12);
        // Cuts at the second dot: in "10.7.3" the dots are at 2 and 4, which leaves "10.7". With
        // fewer dots the search finds nothing and the text stays whole.
        return strVersion.substr(0, strVersion.find('.', strVersion.find('.') + 1));
    }
    // Marks the service enabled before starting it, so that the file and the process agree;
    // enabled and stopped, or disabled and running, is what Check_Mysqld_Status reports as a
    // mismatch. It returns void because the ASSERT macros leave the function with a plain return.
    void Start_Server() {
        ASSERT_EQ(Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 1), 0);
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strRootPassword));
    }

    int m_iPort = 0;
    // Set sends this session with each request; a test that wants another session calls Request
    // with its own.
    std::string m_strSid;
};

// Every act against every kind of session: the session checks come first,
// and nothing is read, written or logged without a valid one.
TEST_F(SettingsCgi, SessionChecksComeFirst) {
    // Built while the server is stopped, so it says "running": 0. It stays right for the whole
    // test because none of the requests may start the server.
    const std::string strSettings = Settings_Line(0, m_iPort, 0);
    // The order matters: ryReplies below is matched by index, the loop over the changing acts
    // expects index 4 to be the user without administrator rights, and it leaves out the last
    // entry, the administrator.
    struct Session {
        const char* pszName;
        std::string strSid;
    } rySessions[] = {
        {"none", ""},
        {"unknown", "0123456789abcdef0123456789abcdef"},
        {"expired", New_Session(szAdmin, {"--admin", "--ttl", "0"})},
        {"no access to the app", New_Session(szAdmin, {"--admin", "--no-app"})},
        {"not an administrator", New_Session("settings-user")},
        {"administrator", m_strSid},
    };
    // Expected replies per session kind, in the order of rySessions.
    struct Act {
        const char* pszAct;  // nullptr: no "act" at all
        // The first four sessions get 5000 whatever they ask. After that the exact text "get" is
        // the only act open to an ordinary user: "GET" and "get " with a trailing space already
        // give 5053, while the administrator passes that check and gets 5301 for an unknown act.
        // With no act at all both get 5301.
        std::vector<std::string> ryReplies;
    } ryActs[] = {
        {"get", {Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5000), strSettings, strSettings}},
        {nullptr, {Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5301), Code_Line(5301)}},
        {"", {Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5053), Code_Line(5301)}},
        {"GET", {Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5053), Code_Line(5301)}},
        {"get ", {Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5053), Code_Line(5301)}},
        {"bogus", {Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5000), Code_Line(5053), Code_Line(5301)}},
    };
    const char* ryChanging[] = {"set", "reset_pw", "init_db", "upgrade_db"};
    std::string strFiles = File_State();
    long long iLastEvent = Last_Event_Id();
    for (const Act& tAct : ryActs) {
        for (size_t i = 0; i < std::size(rySessions); ++i) {
            Form ryForm;
            if (tAct.pszAct) ryForm.push_back({"act", tAct.pszAct});
            EXPECT_EQ(Request(rySessions[i].strSid, ryForm), tAct.ryReplies[i])
                << (tAct.pszAct ? tAct.pszAct : "<none>") << " / " << rySessions[i].pszName;
        }
    }
    // The acts that change something, short of the administrator's.
    for (const char* pszAct : ryChanging) {
        // For "set" no field is missing, so a refusal must come from the session check and not
        // from a parameter. If a request did get through, the new port and the enabled flag would
        // show in the checks at the end.
        Form ryForm = {{"act", pszAct}, {"enable", "1"}, {"port", "1"}, {"remote_access", "1"}, {"password", "x"}};
        // Stops one short of the end: the administrator's POST would be carried out.
        for (size_t i = 0; i + 1 < std::size(rySessions); ++i) {
            // Index 4 is a valid session that lacks the rights, hence its own code; indexes 0 to 3
            // have no usable session.
            std::string strExpect = Code_Line(i == 4 ? 5053 : 5000);
            EXPECT_EQ(Request(rySessions[i].strSid, ryForm), strExpect) << pszAct << " / " << rySessions[i].pszName;
        }
        // An administrator's session, but not a POST from this site.
        EXPECT_EQ(Request(m_strSid, ryForm, "GET"), Code_Line(5000)) << pszAct << " by GET";
        // The session and the method are both right here, so the foreign origin alone must cause
        // the refusal.
        EXPECT_EQ(Request(m_strSid, ryForm, "POST", {"HTTP_ORIGIN=http://elsewhere.example"}), Code_Line(5000))
            << pszAct << " from another site";
    }
    // The state was recorded before the first request, so one comparison at the end covers all the
    // requests above, including those with "get".
    EXPECT_EQ(File_State(), strFiles);
    EXPECT_TRUE(Events_After(iLastEvent).empty());
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
}

// Walks "get" through four states: stopped, running, database of an older version, upgrade in
// progress. "get" changes nothing and is therefore accepted by GET, unlike the changing acts.
TEST_F(SettingsCgi, GetReportsSettingsAndState) {
    EXPECT_EQ(Request(m_strSid, {{"act", "get"}}, "GET"), Settings_Line(0, m_iPort, 0));
    Start_Server();
    EXPECT_EQ(Request(m_strSid, {{"act", "get"}}, "GET"), Settings_Line(1, m_iPort, 0));

    // An older database in the data folder: an upgrade is offered.
    std::string strInfo = Read_File(MARIADB_DATA_DIR "/mysql_upgrade_info");
    // The file holds the version the data was last upgraded to. With 10.7.3 in it the reply must
    // turn to "database_upgraded": 0 and stay the same otherwise. The real text is put back
    // afterwards, since the next step expects 1 again.
    Write_File(MARIADB_DATA_DIR "/mysql_upgrade_info", "10.7.3-MariaDB");
    EXPECT_EQ(Request(m_strSid, {{"act", "get"}}, "GET"), Settings_Line(1, m_iPort, 0, 0));
    Write_File(MARIADB_DATA_DIR "/mysql_upgrade_info", strInfo);

    // The package's own mysql_upgrade running: an upgrade in progress. (A
    // shell that stays keeps the program's name.)
    Write_File(MARIADB_UPGRADE_PATH, "#!/bin/sh\nwhile :; do sleep 0.2; done\n");
    chmod(MARIADB_UPGRADE_PATH, 0755);
    // Output still in the buffers would otherwise exist in both processes after the fork.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The kernel runs the script through /bin/sh. The loop in it keeps that shell alive, where
        // a single sleep as the last command could replace it and the name with it.
        execl(MARIADB_UPGRADE_PATH, "mysql_upgrade", static_cast<char*>(nullptr));
        // Reached only if the program could not be executed. _exit skips the exit handlers and
        // buffers inherited from the test program.
        _exit(127);
    }
    // Gives the child time to get past execl; until then it still carries the name of the test
    // program.
    usleep(100000);
    EXPECT_EQ(Request(m_strSid, {{"act", "get"}}, "GET"), Settings_Line(1, m_iPort, 0, 1, 1));
    kill(pid, SIGKILL);
    // Collects the child, so that no dead process with the name of the upgrade program stays in
    // the process list.
    waitpid(pid, nullptr, 0);
}

TEST_F(SettingsCgi, GetCutsManifestVersion) {
    // Major and minor together have 73 characters here: "10." and seventy sevens. The reply is
    // expected to carry the first 63 of them, "10." and sixty sevens.
    const std::string strLong = "10." + std::string(70, '7') + ".3";
    struct Case {
        const char* pszWhat;
        const char* pszManifest;  // nullptr: no manifest file
        std::string strVersion;
    } ryCases[] = {
        {"missing", nullptr, ""},
        {"unparsable", "{ \"general\": ", ""},
        {"without general", "{ \"other\": { \"version\": \"10.7.3.1\" } }", ""},
        {"version not a text", "{ \"general\": { \"version\": 10 } }", ""},
        {"four parts", "{ \"general\": { \"version\": \"10.7.3.1\" } }", "10.7"},
        {"two parts", "{ \"general\": { \"version\": \"10.7\" } }", "10.7"},
        {"one part", "{ \"general\": { \"version\": \"10\" } }", "10"},
        {"64 characters or more", nullptr, strLong.substr(0, 63)},
    };
    for (const Case& c : ryCases) {
        // Takes away the previous case's manifest, so that "missing" really has none.
        remove(MARIADB_MANIFEST);
        if (c.pszManifest) Write_File(MARIADB_MANIFEST, c.pszManifest);
        // This manifest is put together at run time and cannot stand in the table as a literal, so
        // the case is recognised by its name. Rename it in both places.
        if (std::string(c.pszWhat) == "64 characters or more")
            Write_File(MARIADB_MANIFEST, "{ \"general\": { \"version\": \"" + strLong + "\" } }");
        std::string strReply = Request(m_strSid, {{"act", "get"}}, "GET");
        // Compares the reply from the version to its end. The closing quote and the next key
        // belong to the text searched for, so "10.7" does not match a reply that says "10.7.3".
        EXPECT_NE(strReply.find("\"version\": \"" + c.strVersion + "\", \"running\": 0, \"database_exists\": 1 }\n"), std::string::npos)
            << c.pszWhat << ": " << strReply;
    }
}

// A FIFO where a file of fixed path belongs reads as a missing file: every
// program answers at once instead of waiting for a writer that never comes.
// Each runs under a time limit, so a regression fails rather than hangs.
TEST_F(SettingsCgi, FifoAtAFixedPathReadsAsNoFile) {
    // Seconds. It has to leave room for a real server start, which two of the steps below include.
    const int sLimit = 30;
    // Calls Run_Cgi directly because Request has no way to pass a time limit.
    auto Request_In_Time = [&](const Form& ryForm, const char* pszMethod) {
        return Run_Cgi(CgiRequest{"settings-cgi", m_strSid, pszMethod, ryForm, {}, sLimit});
    };
    const std::string strManifest = Read_File(MARIADB_MANIFEST);
    remove(MARIADB_MANIFEST);
    ASSERT_EQ(mkfifo(MARIADB_MANIFEST, 0644), 0);
    std::string strReply = Request_In_Time({{"act", "get"}}, "GET");
    // The FIFO is removed before the manifest is written back, so that the write does not meet it.
    remove(MARIADB_MANIFEST);
    Write_File(MARIADB_MANIFEST, strManifest);
    EXPECT_NE(strReply.find("\"version\": \"\""), std::string::npos) << strReply;

    // The dependent-app list is read after every start; "set" reads it while
    // it holds the settings lock, so a hang there would hang every later "set".
    Settle_Folder(PAKYARD_ROOT "/usr/builtin/etc/pakyard", 0755);
    // mkfifo fails if the path already exists.
    remove(MARIADB_ENABLE_LIST);
    ASSERT_EQ(mkfifo(MARIADB_ENABLE_LIST, 0644), 0);
    const std::string strPort = std::to_string(m_iPort);
    EXPECT_EQ(Request_In_Time({{"act", "set"}, {"enable", "1"}, {"port", strPort}, {"remote_access", "0"}}, "POST"),
              "{ \"success\": true }\n");
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strRootPassword));
    // Stops the server again, so that the utility's "start" below has a server to start and
    // reaches the list as well.
    EXPECT_EQ(Request_In_Time({{"act", "set"}, {"enable", "0"}, {"port", strPort}, {"remote_access", "0"}}, "POST"),
              "{ \"success\": true }\n");
    // The utility is not run through Run_Cgi, so timeout supplies the limit. A program that hangs
    // is killed, and its exit status is then not 0.
    RunResult tStart = Run_Program(
        {"/usr/bin/timeout", "-s", "KILL", std::to_string(sLimit), Bin_Path("kelvane-mysql-server-util"), "start"});
    EXPECT_EQ(tStart.iExit, 0) << tStart.strErr;
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strRootPassword));
    remove(MARIADB_ENABLE_LIST);
}

// Each row of the server table, against the real server: the port and remote
// access really change where the server listens.
TEST_F(SettingsCgi, SetBringsServerInLine) {
    const int iNewPort = Free_Port();
    const std::string strUser = szAdmin;

    // Stopped, enabled with a new port and remote access: started there.
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Set({{"enable", "1"}, {"port", std::to_string(iNewPort)}, {"remote_access", "1"}}),
              "{ \"success\": true }\n");
    // The order counts: remote access, then the port, then the service. One entry is expected for
    // each thing that changed, so a step that changes less, like the next one, has a shorter list.
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{
                  "1 " + strUser + " [MariaDB Server] Remote access was enabled, port: " + std::to_string(iNewPort) + ".",
                  "1 " + strUser + " [MariaDB Server] Changed port number from " + std::to_string(m_iPort) + " to " +
                      std::to_string(iNewPort) + ".",
                  "1 " + strUser + " [MariaDB Server] Service started."}));
    // Remote access is stored by leaving bind-address out, and both files carry the new port.
    EXPECT_EQ(File_State(), "TRUE " + std::to_string(iNewPort) + " | " + std::to_string(iNewPort) + " <absent>");
    // The registration has to move: a port that stayed registered would be blocked for others
    // although nothing uses it.
    EXPECT_EQ(Registered_Port(m_iPort, m_iPort), -1);
    EXPECT_EQ(Registered_Port(iNewPort, iNewPort), iNewPort);
    ASSERT_TRUE(Sandbox_Wait_Login(iNewPort, strRootPassword));
    EXPECT_FALSE(Port_Answers(m_iPort));
    // Asks the server itself, not the file. Without bind-address it reports its own default, so
    // the test only rules out the local address.
    EXPECT_NE(Query_Value(iNewPort, "SELECT @@bind_address"), "127.0.0.1");
    // Kept to prove the restart in the next step: an unchanged pid would mean that the old process
    // went on with the old address.
    pid_t iFirstPid = Sandbox_Server_Pid();

    // Running, enabled, same port, local only: restarted, listening locally.
    iLastEvent = Last_Event_Id();
    EXPECT_EQ(Set({{"enable", "1"}, {"port", std::to_string(iNewPort)}, {"remote_access", "0"}}),
              "{ \"success\": true }\n");
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{
                  "1 " + strUser + " [MariaDB Server] Remote access was disabled, port: " + std::to_string(iNewPort) +
                      ".",
                  "1 " + strUser + " [MariaDB Server] Service restarted."}));
    ASSERT_TRUE(Sandbox_Wait_Login(iNewPort, strRootPassword));
    EXPECT_NE(Sandbox_Server_Pid(), iFirstPid);
    EXPECT_EQ(Query_Value(iNewPort, "SELECT @@bind_address"), "127.0.0.1");
    EXPECT_EQ(File_State(), "TRUE " + std::to_string(iNewPort) + " | " + std::to_string(iNewPort) + " 127.0.0.1");

    // Running, disabled (a bad port is not even read): stopped.
    iLastEvent = Last_Event_Id();
    EXPECT_EQ(Set({{"enable", "0"}, {"port", "nonsense"}, {"remote_access", "0"}}), "{ \"success\": true }\n");
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"1 " + strUser + " [MariaDB Server] Service stopped."}));
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
    // Only the flag changed. The port and the address stay for the next time the service is
    // enabled, and "nonsense" has not reached either file.
    EXPECT_EQ(File_State(), "FALSE " + std::to_string(iNewPort) + " | " + std::to_string(iNewPort) + " 127.0.0.1");

    // Stopped, disabled: nothing to do, nothing logged.
    iLastEvent = Last_Event_Id();
    EXPECT_EQ(Set({{"enable", "0"}, {"remote_access", "0"}}), "{ \"success\": true }\n");
    EXPECT_TRUE(Events_After(iLastEvent).empty());
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
}

// A request that is refused changes nothing: the registry, both files and
// the server stay as they were.
TEST_F(SettingsCgi, SetRefusalsChangeNothing) {
    const int iOther = Free_Port();
    const std::string strOther = std::to_string(iOther);
    // What is arranged before the request is sent. ID_NONE is for cases in which the form alone is
    // at fault.
    enum { ID_NONE, ID_OTHER_OWNER, ID_RESERVED, ID_UNREGISTERED, ID_BAD_CURRENT_PORT };
    struct Case {
        const char* pszWhat;
        Form ryForm;
        int idSetup;
        std::string strReply;
    } ryCases[] = {
        {"enable missing", {{"port", strOther}, {"remote_access", "0"}}, ID_NONE, Message_Line(5303, "enable")},
        {"enable no boolean", {{"enable", "maybe"}, {"port", strOther}, {"remote_access", "0"}}, ID_NONE,
         Message_Line(5303, "enable")},
        {"port missing", {{"enable", "1"}, {"remote_access", "0"}}, ID_NONE, Message_Line(5303, "port")},
        {"port 0", {{"enable", "1"}, {"port", "0"}, {"remote_access", "0"}}, ID_NONE, Message_Line(5303, "port")},
        {"port 65536", {{"enable", "1"}, {"port", "65536"}, {"remote_access", "0"}}, ID_NONE,
         Message_Line(5303, "port")},
        {"port no number", {{"enable", "1"}, {"port", "33o6"}, {"remote_access", "0"}}, ID_NONE,
         Message_Line(5303, "port")},
        // Read before the registry moves: a bad flag leaves it where it was.
        {"remote_access missing", {{"enable", "1"}, {"port", strOther}}, ID_NONE, Message_Line(5303, "remote_access")},
        {"port of another owner", {{"enable", "1"}, {"port", strOther}, {"remote_access", "0"}}, ID_OTHER_OWNER,
         Message_Line(5032, "port is already in use")},
        {"port reserved", {{"enable", "1"}, {"port", strOther}, {"remote_access", "0"}}, ID_RESERVED,
         Message_Line(5048, "Port is reserved.")},
        {"package not registered", {{"enable", "1"}, {"port", strOther}, {"remote_access", "0"}}, ID_UNREGISTERED,
         Message_Line(5005, "No available data")},
        {"current port invalid", {{"enable", "1"}, {"port", strOther}, {"remote_access", "0"}}, ID_BAD_CURRENT_PORT,
         Message_Line(5302, "The parameters are invalid")},
    };
    for (const Case& c : ryCases) {
        // Each case gets freshly prepared files, and the lines below renew the registration, so no
        // case depends on what the one before it arranged.
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        T_NET_PORT tPort = {m_iPort, -1, 84, 1, 2, 0, 0};
        ASSERT_EQ(Set_Port_Register(MARIADB_PORT_OWNER, 1, &tPort), 0);
        if (c.idSetup == ID_OTHER_OWNER) Run_Program({Bin_Path("platformctl"), "port-add", "settings-test", strOther});
        if (c.idSetup == ID_RESERVED) Run_Program({Bin_Path("platformctl"), "port-reserve", strOther});
        if (c.idSetup == ID_UNREGISTERED) Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        // 70000 is above the highest port, 65535. The form is valid in this case, so the reply
        // must be 5302 about the stored settings and not 5303, which names a field of the request.
        if (c.idSetup == ID_BAD_CURRENT_PORT) Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port", 70000);
        // Recorded after the setup, so that the setup's own changes do not count as the request's.
        // For the unregistered package iRegistered is -1 and has to stay so.
        std::string strFiles = File_State();
        int iRegistered = Registered_Port(m_iPort, m_iPort);
        long long iLastEvent = Last_Event_Id();

        EXPECT_EQ(Set(c.ryForm), c.strReply) << c.pszWhat;
        EXPECT_EQ(File_State(), strFiles) << c.pszWhat;
        // Settings are not the only thing to check: a name that begins with a dot would be a
        // working file that the refused request did not clear away.
        for (const char* pszFolder : {MARIADB_CONF_DIR, MARIADB_CONF_DIR "/conf.d"})
            for (const std::string& strName : List_Folder(pszFolder))
                EXPECT_NE(strName[0], '.') << c.pszWhat << ": " << strName << " left behind";
        EXPECT_EQ(Registered_Port(m_iPort, m_iPort), iRegistered) << c.pszWhat;
        EXPECT_TRUE(Events_After(iLastEvent).empty()) << c.pszWhat;
        EXPECT_EQ(Sandbox_Server_Pid(), -1) << c.pszWhat;

        // Both are undone after each case, whether they were set up or not. All cases use the same
        // strOther, and a leftover reservation would change the reply of the next one.
        Run_Program({Bin_Path("platformctl"), "port-del", "settings-test"});
        Run_Program({Bin_Path("platformctl"), "port-reserve", strOther, "--free"});
    }
}

// A start that fails is told as a failure, a timeout as a timeout; a server
// that did not come up gets the previous settings back (here: disabled, so
// nothing is started again), and the reply says where it stands.
TEST_F(SettingsCgi, SetReportsFailedStart) {
    const std::string strUser = szAdmin;
    const std::string strPort = std::to_string(m_iPort);
    // The same reply is expected for both failures below; only the reference number in the event
    // log tells them apart.
    const std::string strRestored = "{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Start MySQL Server "
                                    "failed\", \"restored\": 1, \"port\": " + strPort + ", \"running\": 0 }\n";
    const std::string strBack = "2 " + strUser + " [MariaDB Server] The previous setting was restored, port: " + strPort + ".";
    const std::string strFiles = File_State();
    // The data folder cannot be settled: the start fails at once (-161).
    ASSERT_EQ(rename(MARIADB_DATA_DIR, MARIADB_DATA_DIR ".aside"), 0);
    // An ordinary file at the folder's path. The real folder is moved aside rather than deleted,
    // because the second half of the test needs it.
    Write_File(MARIADB_DATA_DIR, "not a folder");
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Set({{"enable", "1"}, {"port", strPort}, {"remote_access", "0"}}), strRestored);
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"4 " + strUser + " [MariaDB Server] Service startup failed. (Ref. -161)", strBack}));
    EXPECT_EQ(File_State(), strFiles);
    // The file has to go first: a folder cannot be renamed onto a file.
    remove(MARIADB_DATA_DIR);
    ASSERT_EQ(rename(MARIADB_DATA_DIR ".aside", MARIADB_DATA_DIR), 0);

    // The server cannot be executed: its process ends at once, and so does
    // the wait.
    ASSERT_EQ(unlink(MARIADB_DAEMON_PATH), 0);
    iLastEvent = Last_Event_Id();
    EXPECT_EQ(Set({{"enable", "1"}, {"port", strPort}, {"remote_access", "0"}}), strRestored);
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"4 " + strUser + " [MariaDB Server] Service startup failed. (Ref. -162)", strBack}));
    EXPECT_EQ(File_State(), strFiles);
}

// A port that another program listens on (unregistered) is refused before
// anything stops, where the server would listen: 127.0.0.1 for local
// access, every address of both families for remote access. The port the
// running server holds itself is no obstacle.
TEST_F(SettingsCgi, PortHeldByAnotherProgramIsRefusedFirst) {
    Start_Server();
    // Compared after each refusal. A server that was stopped and started again would have the same
    // settings but another pid.
    const pid_t pidServer = Sandbox_Server_Pid();
    const std::string strFiles = File_State();
    struct Case {
        const char* pszWhat;
        const char* pszListen;
        const char* pszRemote;
    } ryCases[] = {
        {"local access, 127.0.0.1 taken", "127.0.0.1", "0"},
        {"remote access, 127.0.0.1 taken", "127.0.0.1", "1"},
        {"remote access, ::1 taken", "::1", "1"},
    };
    for (const Case& c : ryCases) {
        int iPort = Free_Port();
        int fd = Listen_On(c.pszListen, iPort);
        // Only an IPv6 address contains a colon. A machine without IPv6 skips that case, whereas
        // failing to listen on an IPv4 address fails the test.
        if (fd < 0 && strchr(c.pszListen, ':')) continue;  // no IPv6 here
        ASSERT_GE(fd, 0) << c.pszWhat;
        long long iLastEvent = Last_Event_Id();
        EXPECT_EQ(Set({{"enable", "1"}, {"port", std::to_string(iPort)}, {"remote_access", c.pszRemote}}),
                  Message_Line(5032, "port is already in use"))
            << c.pszWhat;
        close(fd);
        EXPECT_EQ(File_State(), strFiles) << c.pszWhat;
        EXPECT_EQ(Registered_Port(m_iPort, m_iPort), m_iPort) << c.pszWhat;
        // Together with the line above this shows that the registration was not moved before the
        // port was tried.
        EXPECT_EQ(Registered_Port(iPort, iPort), -1) << c.pszWhat;
        EXPECT_TRUE(Events_After(iLastEvent).empty()) << c.pszWhat;
        EXPECT_EQ(Sandbox_Server_Pid(), pidServer) << c.pszWhat << ": the server was not touched";
    }
    // Changes only the access, on the port the server already holds. A check that counted the
    // server's own listener as a foreign one would refuse this.
    EXPECT_EQ(Set({{"enable", "1"}, {"port", std::to_string(m_iPort)}, {"remote_access", "1"}}),
              "{ \"success\": true }\n");
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strRootPassword));
}

// A server that does not come up on the new settings (another program took
// the port after the check, while the old server stopped) gets the previous
// settings back, files and registration, and runs on them again; the reply
// carries what the server wrote and where it runs.
TEST_F(SettingsCgi, ServerThatDoesNotComeUpGetsPreviousSettingsBack) {
    Start_Server();
    const std::string strFiles = File_State();
    const int iNewPort = Free_Port();
    long long iLastEvent = Last_Event_Id();
    std::string strReply;
    // The request runs in a thread of its own because this one has to take the port while the
    // request is still under way.
    std::thread tRequest(
        [&] { strReply = Set({{"enable", "1"}, {"port", std::to_string(iNewPort)}, {"remote_access", "0"}}); });
    // The files change before the old server is told to stop, which takes
    // it a second or two: the port is taken meanwhile.
    int fd = -1;
    // Tries for about 10 seconds at most, 2000 rounds of 5 ms. The new port in the file shows that
    // the check for a free port is over; from then on the loop tries to listen without sleeping.
    for (int i = 0; i < 2000 && fd < 0; ++i) {
        if (Conf_Value(MARIADB_SERVER_CNF, "mysqld", "port") == std::to_string(iNewPort))
            fd = Listen_On("127.0.0.1", iNewPort);
        else usleep(5000);
    }
    // strReply may be read only after this. The join also has to come before the ASSERT, which
    // could return, since destroying a thread that has not been joined ends the program.
    tRequest.join();
    ASSERT_GE(fd, 0);
    close(fd);

    // What the server wrote varies, so the reply is checked in parts: this start, two texts that
    // must occur, and the end.
    const std::string strHead = "{ \"success\": false, \"error_code\": 5401, \"error_msg\": \"Restart MySQL Server failed\", "
                                "\"reason\": \"";
    // After the server's lines, the cause they name, then where the server
    // runs now.
    const std::string strTail = "] }, \"restored\": 1, \"port\": " + std::to_string(m_iPort) + ", \"running\": 1 }\n";
    EXPECT_EQ(strReply.compare(0, strHead.size(), strHead), 0) << strReply;
    EXPECT_NE(strReply.find("Address already in use"), std::string::npos) << strReply;
    EXPECT_NE(strReply.find("\", \"cause\": { \"key\": \"port_in_use\""), std::string::npos) << strReply;
    // Keeps the subtraction in the next line from wrapping around when the reply is too short.
    ASSERT_GT(strReply.size(), strTail.size());
    EXPECT_EQ(strReply.substr(strReply.size() - strTail.size()), strTail) << strReply;
    EXPECT_EQ(File_State(), strFiles);
    EXPECT_EQ(Registered_Port(m_iPort, m_iPort), m_iPort);
    EXPECT_EQ(Registered_Port(iNewPort, iNewPort), -1);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strRootPassword));
    std::vector<std::string> ryTexts = Texts(Events_After(iLastEvent));
    // Keeps the indexes below within range. It is a minimum and the last event is taken with
    // back(), so further entries may come between the restored setting and the start.
    ASSERT_GE(ryTexts.size(), 6u);
    const std::string strUser = szAdmin;
    EXPECT_EQ(ryTexts[2], "4 " + strUser + " [MariaDB Server] Service restart failed. (Ref. -162)");
    // Only the beginning is compared, because what follows is the server's own text.
    EXPECT_EQ(ryTexts[3].rfind("4 " + strUser + " [MariaDB Server] The server's error log says: ", 0), 0u) << ryTexts[3];
    EXPECT_EQ(ryTexts[4], "2 " + strUser + " [MariaDB Server] The previous setting was restored, port: " +
                              std::to_string(m_iPort) + ".");
    EXPECT_EQ(ryTexts.back(), "1 " + strUser + " [MariaDB Server] Service started.");
}

// Calls Check_Mysqld_Status directly, without a request, for all four combinations of flag and
// process. When they agree nothing may change; when they differ the settings fall back to their
// defaults and the server is stopped.
TEST_F(SettingsCgi, StatusCheckRecoversDisagreement) {
    struct Case {
        const char* pszWhat;
        int bEnabled;
        bool bRunning;
        int iExpect;
    } ryCases[] = {
        {"enabled and stopped", 1, false, MARIADB_STATE_MISMATCH},
        {"disabled and running", 0, true, MARIADB_STATE_MISMATCH},
        {"enabled and running", 1, true, 0},
        {"disabled and stopped", 0, false, 0},
    };
    for (const Case& c : ryCases) {
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", "bind-address", nullptr);
        if (c.bRunning) {
            ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
            ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strRootPassword));
        }
        // Set after the start, so that the flag can contradict the running process.
        Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", c.bEnabled);
        std::string strBefore = File_State();
        EXPECT_EQ(Check_Mysqld_Status(), c.iExpect) << c.pszWhat;
        if (c.iExpect == 0) {
            EXPECT_EQ(File_State(), strBefore) << c.pszWhat;
            EXPECT_EQ(Sandbox_Server_Pid() > 0, c.bRunning) << c.pszWhat;
        } else {
            // The default port 3306 replaces m_iPort in both files, even when only the flag was
            // wrong.
            EXPECT_EQ(File_State(), "FALSE 3306 | 3306 127.0.0.1") << c.pszWhat;
            EXPECT_EQ(Sandbox_Server_Pid(), -1) << c.pszWhat << ": recovery stops the server";
        }
        Sandbox_Stop_Server();
    }
}

// Many requests at once: each gets one well-formed reply, both files stay
// whole, and the registry, the files and the server end up agreeing with one
// of the requests.
TEST_F(SettingsCgi, ConcurrentRequestsEndConsistent) {
    // Fifty different free ports (the kernel may hand one out twice).
    std::vector<int> ryPorts;
    std::set<int> rySeen;
    // insert reports false for a port already seen, and such a port is skipped. The limit of 1000
    // tries ends the loop if the kernel offers too few different ports; the ASSERT below then
    // fails.
    for (int i = 0; i < 1000 && ryPorts.size() < 50; ++i) {
        int iPort = Free_Port();
        if (rySeen.insert(iPort).second) ryPorts.push_back(iPort);
    }
    ASSERT_EQ(ryPorts.size(), 50u);
    // Remembers what each process was asked to set, since its reply says only whether that
    // succeeded.
    struct Child {
        pid_t pid;
        int fdOut;
        bool bSet;
        int iPort, bEnable, bRemote;
    };
    std::vector<Child> ryChildren;
    for (int i = 0; i < 100; ++i) {
        bool bSet = i % 2 == 0;
        Form ryForm = {{"act", bSet ? "set" : "get"}};
        // Requests alternate between "set" and "get", so i / 2 numbers the pairs from 0 to 49 and
        // each "set" has its own port. For i = 8 the pair is 4: the fifth port, enable 1 as 4 % 3
        // is 1, remote access 0. Every third pair, beginning with 0, disables the service.
        int iPort = ryPorts[static_cast<size_t>(i / 2)], bEnable = (i / 2) % 3 != 0, bRemote = (i / 2) % 2;
        if (bSet) {
            ryForm.push_back({"enable", std::to_string(bEnable)});
            ryForm.push_back({"port", std::to_string(iPort)});
            ryForm.push_back({"remote_access", std::to_string(bRemote)});
        }
        int ryPipe[2];
        // Close-on-exec: a server that a request starts must not keep it open.
        ASSERT_EQ(pipe2(ryPipe, O_CLOEXEC), 0);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(ryPipe[0]);
            // The child waits for the whole request and passes the reply on through the pipe, so
            // the parent can start all 100 before it reads the first.
            std::string strReply = Request(m_strSid, ryForm);
            if (write(ryPipe[1], strReply.data(), strReply.size()) < 0) _exit(1);
            _exit(0);
        }
        // The parent's copy has to be closed, or read would never report the end of the reply.
        close(ryPipe[1]);
        ryChildren.push_back({pid, ryPipe[0], bSet, iPort, bEnable, bRemote});
    }
    std::set<std::string> ryApplied;
    for (Child& c : ryChildren) {
        std::string strReply;
        char szBuf[512];
        ssize_t cb;
        while ((cb = read(c.fdOut, szBuf, sizeof szBuf)) > 0) strReply.append(szBuf, static_cast<size_t>(cb));
        close(c.fdOut);
        waitpid(c.pid, nullptr, 0);
        // Also needed for the next check: with an empty reply, find and size() - 1 would both give
        // the largest size_t, and the comparison would pass.
        ASSERT_FALSE(strReply.empty());
        EXPECT_EQ(strReply.find('\n'), strReply.size() - 1) << "exactly one line: " << strReply;
        EXPECT_EQ(strReply.compare(0, 12, "{ \"success\":"), 0) << strReply;
        // Refused requests are left out, as they must not have set anything. The text has the same
        // form as strFinal below: "1 40000 0" is enabled, port 40000, local access.
        if (c.bSet && strReply == "{ \"success\": true }\n")
            ryApplied.insert(std::to_string(c.bEnable) + " " + std::to_string(c.iPort) + " " + std::to_string(c.bRemote));
    }
    // Where everything ended: the files, the registry, the server.
    int bEnabled = -1, iPort = -1, iCnfPort = -1;
    ASSERT_EQ(Get_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", &bEnabled), 0);
    ASSERT_EQ(Get_Conf_File_Int32_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port", &iPort), 0);
    ASSERT_EQ(Get_Conf_File_Int32_Value(MARIADB_SERVER_CNF, "mysqld", "port", &iCnfPort), 0);
    EXPECT_EQ(iCnfPort, iPort);
    // No bind-address means remote access, as in File_State.
    int bRemote = Conf_Value(MARIADB_SERVER_CNF, "mysqld", "bind-address") == "<absent>";
    // No request sets this key, so it shows that rewriting the file kept the rest of its contents.
    EXPECT_EQ(Conf_Value(MARIADB_SERVER_CNF, "mysqld", "pid-file"), std::string(MARIADB_PID_FILE));
    std::string strFinal = std::to_string(bEnabled) + " " + std::to_string(iPort) + " " + std::to_string(bRemote);
    // A disabled request keeps the port it found; compare what it set.
    bool bMatches = ryApplied.count(strFinal) > 0;
    // For a disabled end state only the access is compared. "0 40002 1" agrees with an applied "0
    // 40010 1", because 40002 may come from an earlier request that enabled the service.
    for (const std::string& str : ryApplied)
        if (bEnabled == 0 && str.compare(0, 2, "0 ") == 0 && str.substr(str.rfind(' ')) == " " + std::to_string(bRemote))
            bMatches = true;
    EXPECT_TRUE(bMatches) << strFinal;
    PT_PORT_REGISTER ptReg = nullptr;
    EXPECT_EQ(Is_Port_Registered(iPort, &ptReg), 1);
    // The check above does not end the test, so the entry may still be null here.
    if (ptReg) {
        EXPECT_STREQ(ptReg->szOwner, MARIADB_PORT_OWNER);
    }
    free(ptReg);
    EXPECT_EQ(Sandbox_Server_Pid() > 0, bEnabled == 1);
    if (bEnabled) {
        EXPECT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
        EXPECT_EQ(Query_Value(iPort, "SELECT @@bind_address") == "127.0.0.1", bRemote == 0);
    }
    // A server started by one of the earlier requests and not stopped would still answer on its
    // port.
    for (int iOld : ryPorts) {
        if (iOld == iPort) continue;
        EXPECT_FALSE(Port_Answers(iOld)) << iOld;
    }
}

// A "set" killed at any moment leaves both files whole.
TEST_F(SettingsCgi, KilledSetNeverTearsFiles) {
    // The fixed seed gives the same delays in each run. Where the kill lands still depends on the
    // machine.
    std::mt19937 tRandom(12345);
    const int iOther = Free_Port();
    for (int i = 0; i < 20; ++i) {
        // The three remainders mix the settings: round 0 disables with iOther and local access,
        // round 1 enables with m_iPort and remote access, round 3 enables with iOther and remote
        // access.
        std::string strBody = Form_Encode({{"act", "set"}, {"enable", i % 4 ? "1" : "0"},
                                           {"port", std::to_string(i % 3 ? m_iPort : iOther)},
                                           {"remote_access", std::to_string(i % 2)}});
        // The environment is written out because Run_Cgi waits for the reply, and this test has to
        // kill the program before that. CONTENT_LENGTH must be the length of the body that goes
        // through the pipe.
        std::vector<std::string> ryEnv = {"REQUEST_METHOD=POST", "HTTP_HOST=127.0.0.1:8080", "HTTP_COOKIE=sid=" + m_strSid,
                                          "CONTENT_TYPE=application/x-www-form-urlencoded",
                                          "CONTENT_LENGTH=" + std::to_string(strBody.size()), "PATH=/usr/bin:/bin"};
        int ryIn[2];
        ASSERT_EQ(pipe2(ryIn, O_CLOEXEC), 0);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // The copy made by dup2 stays open across execve, while both original ends close
            // there, so the program does not hold the writing end of its own input.
            dup2(ryIn[0], 0);
            int fdNull = open("/dev/null", O_WRONLY);
            dup2(fdNull, 1);
            // The pointers lead into the strings of ryEnv, which must stay unchanged until execve.
            // The list ends with a null pointer.
            std::vector<char*> ryEnvp;
            for (std::string& s : ryEnv) ryEnvp.push_back(s.data());
            ryEnvp.push_back(nullptr);
            std::string strProg = Bin_Path("settings-cgi");
            char* ryArgv[] = {strProg.data(), nullptr};
            execve(ryArgv[0], ryArgv, ryEnvp.data());
            _exit(127);
        }
        close(ryIn[0]);
        if (write(ryIn[1], strBody.data(), strBody.size()) < 0) ADD_FAILURE();
        close(ryIn[1]);
        // Up to 30 ms, so the kill may come before the program has even started, in the middle of
        // its work or after its end.
        usleep(std::uniform_int_distribution<int>(0, 30000)(tRandom));
        // SIGKILL cannot be caught, so the program has no chance to tidy up.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        for (const char* pszFile : {MARIADB_SERVICE_CONF, MARIADB_SERVER_CNF}) {
            PT_STR_SECT_NODE ptList = nullptr;
            // Each file must still parse as a whole; the checks below then look for the single
            // keys.
            EXPECT_GE(Read_Conf_File(pszFile, &ptList), 0) << pszFile;
            Release_Sect_List(ptList);
        }
        // Only the return codes matter here, so one variable takes all three values.
        int iValue = 0;
        EXPECT_EQ(Get_Conf_File_Int32_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port", &iValue), 0);
        EXPECT_EQ(Get_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", &iValue), 0);
        EXPECT_EQ(Get_Conf_File_Int32_Value(MARIADB_SERVER_CNF, "mysqld", "port", &iValue), 0);
        EXPECT_EQ(Conf_Value(MARIADB_SERVER_CNF, "mysqld", "pid-file"), std::string(MARIADB_PID_FILE));
        // Whatever the kill cut off, the next reader finds both files and the
        // registration on one port, and nothing left beside the files.
        T_MYSQLD_OPTIONS tmdRead;
        // After a kill either the old or the new port can be right, so the checks below do not
        // expect a fixed one. They take the port that Get_Mysqld_Options returns, and the server's
        // file and the registration have to agree with it.
        Get_Mysqld_Default(&tmdRead);
        EXPECT_GE(Get_Mysqld_Options(&tmdRead), 0);
        EXPECT_EQ(Conf_Value(MARIADB_SERVER_CNF, "mysqld", "port"), std::to_string(tmdRead.iPort));
        EXPECT_EQ(Registered_Port(tmdRead.iPort, tmdRead.iPort), tmdRead.iPort);
        for (const char* pszFolder : {MARIADB_CONF_DIR, MARIADB_CONF_DIR "/conf.d"})
            for (const std::string& strName : List_Folder(pszFolder)) EXPECT_NE(strName[0], '.') << strName;
    }
}

}  // namespace
