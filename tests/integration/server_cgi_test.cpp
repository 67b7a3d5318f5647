// server-cgi as the web server runs it, against the real server.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <mysql.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "json_reply.h"
#include "conf_file.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "port_registry.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strRootPassword = MARIADB_INITIAL_ROOT_PASSWORD;
const char szAdmin[] = "server-admin";
const char szBogusOption[] = "server-test-bogus-option";
const std::string strBackupCopy = Sandbox_Pkg("settings_backup/MySQL Server");

std::vector<std::string> Lines(const Json& ptj) {
    std::vector<std::string> ryLines;
    json_object* ptjLines = nullptr;
    if (!ptj || !json_object_object_get_ex(ptj.get(), "lines", &ptjLines)) return ryLines;
    for (size_t i = 0; i < json_object_array_length(ptjLines); ++i)
        ryLines.push_back(json_object_get_string(json_object_array_get_idx(ptjLines, i)));
    return ryLines;
}

std::vector<std::string> Texts(const std::vector<Event>& ryEvents) {
    std::vector<std::string> ryTexts;
    for (const Event& e : ryEvents) ryTexts.push_back(std::to_string(e.idLevel) + " " + e.strUser + " " + e.strText);
    return ryTexts;
}

// A client connection to the sandbox server, over TCP or its socket.
struct Client {
    MYSQL* pConn = mysql_init(nullptr);
    Client(int iPort, const char* pszSocket) {
        if (!mysql_real_connect(pConn, pszSocket ? nullptr : "127.0.0.1", "root", strRootPassword.c_str(), nullptr,
                                static_cast<unsigned>(iPort), pszSocket, 0))
            ADD_FAILURE() << "client: " << mysql_error(pConn);
    }
    ~Client() { mysql_close(pConn); }
};

class ServerCgi : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(m_iPort));
        Remove_Tree(Sandbox_Pkg("settings_backup"));
        m_strSid = New_Session(szAdmin, {"--admin"});
    }
    void TearDown() override {
        Sandbox_Stop_Server();
        // The sandbox keeps its option file: an option a test put there
        // would break every later start.
        Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", szBogusOption, nullptr);
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Run_Program({Bin_Path("platformctl"), "port-del", "server-test"});
        Remove_Tree(Sandbox_Pkg("settings_backup"));
        Remove_Test_Log_Entries(szAdmin);
    }

    std::string Request(const std::string& strSid, const Form& ryForm, const std::string& strMethod = "POST",
                        const std::vector<std::string>& ryHeaders = {}) {
        return Run_Cgi(CgiRequest{"server-cgi", strSid, strMethod, ryForm, ryHeaders});
    }
    std::string Act(const char* pszAct, const Form& ryMore = {}) {
        Form ryForm = {{"act", pszAct}};
        ryForm.insert(ryForm.end(), ryMore.begin(), ryMore.end());
        std::string strAct = pszAct;
        bool bRead = strAct == "status" || strAct == "log" || strAct == "examine";
        return Request(m_strSid, ryForm, bRead ? "GET" : "POST");
    }
    Json Status() { return Parse(Act("status")); }
    std::string Log_Path() { return Sandbox_Root() + "/var/log/mariadb.err"; }

    int m_iPort = 0;
    std::string m_strSid;
};

// Every act against every kind of session: the checks come first, and a
// refused request reads, changes and logs nothing.
TEST_F(ServerCgi, SessionChecksComeFirst) {
    struct Session {
        const char* pszName;
        std::string strSid;
    } rySessions[] = {
        {"none", ""},
        {"unknown", "0123456789abcdef0123456789abcdef"},
        {"expired", New_Session(szAdmin, {"--admin", "--ttl", "0"})},
        {"no access to the app", New_Session(szAdmin, {"--admin", "--no-app"})},
        {"not an administrator", New_Session("server-user")},
    };
    const char* ryAdminActs[] = {"log", "start", "stop", "restart", "backup", "examine", "restore", "console_network",
                                 "", "STATUS", "status ", "bogus"};
    long long iLastEvent = Last_Event_Id();
    for (const Session& tSession : rySessions) {
        bool bUser = std::string(tSession.pszName) == "not an administrator";
        std::string strStatus = Request(tSession.strSid, {{"act", "status"}}, "GET");
        if (bUser) {
            const std::string strStart = "{ \"success\": true, \"running\": 0, ";
            EXPECT_EQ(strStatus.compare(0, strStart.size(), strStart), 0) << strStatus;
        } else {
            EXPECT_EQ(strStatus, Code_Line(5000)) << tSession.pszName;
        }
        EXPECT_EQ(Request(tSession.strSid, {}), Code_Line(bUser ? 5301 : 5000)) << tSession.pszName;
        for (const char* pszAct : ryAdminActs)
            EXPECT_EQ(Request(tSession.strSid, {{"act", pszAct}}), Code_Line(bUser ? 5053 : 5000))
                << pszAct << " / " << tSession.pszName;
    }
    for (const char* pszAct : {"", "STATUS", "status ", "bogus"})
        EXPECT_EQ(Request(m_strSid, {{"act", pszAct}}), Code_Line(5301)) << pszAct;
    // An administrator, but not a POST from this site.
    for (const char* pszAct : {"start", "stop", "restart", "backup", "restore", "console_network"}) {
        EXPECT_EQ(Request(m_strSid, {{"act", pszAct}}, "GET"), Code_Line(5000)) << pszAct << " by GET";
        EXPECT_EQ(Request(m_strSid, {{"act", pszAct}}, "POST", {"HTTP_ORIGIN=http://elsewhere.example"}),
                  Code_Line(5000))
            << pszAct << " from another site";
    }
    EXPECT_TRUE(Events_After(iLastEvent).empty());
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
    EXPECT_EQ(Check_File(strBackupCopy.c_str()), 0);
}

// The state of a stopped and of a running server, read without any
// password: also right after root's password has changed, and counting the
// clients connected over TCP and over the socket.
TEST_F(ServerCgi, StatusTellsServerState) {
    std::string strManifest = Read_File(MARIADB_MANIFEST);
    size_t iAt = strManifest.find("\"version\": \"") + 12;
    std::string strVersion = strManifest.substr(iAt, strManifest.find('"', iAt) - iAt);
    strVersion.resize(strVersion.rfind('.'));  // the package's revision goes
    std::string strSocket;
    {
        std::string strCnf = Read_File(Sandbox_Pkg("data/conf/my.cnf"));
        size_t iSocket = strCnf.find("socket = ", strCnf.find("[mysqld]")) + 9;
        strSocket = strCnf.substr(iSocket, strCnf.find('\n', iSocket) - iSocket);
    }

    Json tStopped = Status();
    EXPECT_EQ(Member(tStopped, "success"), "true");
    for (const char* pszKey : {"running", "ready", "pid", "uptime", "connections", "enable"})
        EXPECT_EQ(Number(tStopped, pszKey), 0) << pszKey;
    EXPECT_EQ(Member(tStopped, "version"), strVersion);
    EXPECT_EQ(Number(tStopped, "port"), m_iPort);
    EXPECT_EQ(Member(tStopped, "bind_address"), "127.0.0.1");
    EXPECT_EQ(Member(tStopped, "socket"), strSocket);
    EXPECT_GT(Number(tStopped, "data_bytes"), 0);
    EXPECT_GT(Number(tStopped, "disk_free_bytes"), 0);

    // Remote access: no bind address, every interface.
    Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", "bind-address", nullptr);
    ASSERT_EQ(Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 1), 0);
    ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strRootPassword));
    Json tRunning = Status();
    EXPECT_EQ(Number(tRunning, "running"), 1);
    EXPECT_EQ(Number(tRunning, "ready"), 1);
    EXPECT_EQ(Number(tRunning, "pid"), Sandbox_Server_Pid());
    EXPECT_GE(Number(tRunning, "uptime"), 0);
    EXPECT_LT(Number(tRunning, "uptime"), 60);
    EXPECT_EQ(Number(tRunning, "enable"), 1);
    EXPECT_EQ(Member(tRunning, "bind_address"), "");
    EXPECT_EQ(Number(tRunning, "connections"), 0);

    {
        Client tTcp1(m_iPort, nullptr), tTcp2(m_iPort, nullptr), tLocal(0, strSocket.c_str());
        EXPECT_EQ(Number(Status(), "connections"), 3);
        // Root's password changes: nothing of the status needs it.
        ASSERT_EQ(mysql_query(tTcp1.pConn, "ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR "
                                           "mysql_native_password USING PASSWORD('server-test-changed')"),
                  0)
            << mysql_error(tTcp1.pConn);
        Json tChanged = Status();
        EXPECT_EQ(Number(tChanged, "ready"), 1);
        EXPECT_EQ(Number(tChanged, "connections"), 3);
        // The build's password may hold any character: escaped by the server's rules.
        std::string strEscaped(strRootPassword.size() * 2 + 1, '\0');
        strEscaped.resize(mysql_real_escape_string(tTcp1.pConn, &strEscaped[0], strRootPassword.c_str(),
                                                   strRootPassword.size()));
        std::string strSql = "ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR mysql_native_password "
                             "USING PASSWORD('" + strEscaped + "')";
        ASSERT_EQ(mysql_query(tTcp1.pConn, strSql.c_str()), 0) << mysql_error(tTcp1.pConn);
    }
    // The server notices a closed client a moment later.
    long long nConnections = -1;
    for (int i = 0; i < 50 && nConnections != 0; ++i, usleep(100000)) nConnections = Number(Status(), "connections");
    EXPECT_EQ(nConnections, 0);
}

// A console without a certificate of its own (this build's, as the
// appliance's) is never opened to the network, over plain HTTP: the act
// refuses with a reply of its own, closing too (there is nothing to close),
// after its value is checked; the status tells nothing of it, and nothing
// is logged.
TEST_F(ServerCgi, ConsoleNetworkRefusedWithoutCertificate) {
    long long iLastEvent = Last_Event_Id();
    struct Case {
        const char* pszOpen;  // nullptr: no "open"
        std::string strReply;
    } rytCases[] = {
        {"1", Message_Line(5455, "No console certificate")},
        {"0", Message_Line(5455, "No console certificate")},
        {nullptr, Message_Line(5303, "open")},
        {"", Message_Line(5303, "open")},
        {"2", Message_Line(5303, "open")},
        {"yes", Message_Line(5303, "open")},
        {"1 ", Message_Line(5303, "open")},
    };
    for (const Case& tCase : rytCases)
        EXPECT_EQ(Act("console_network", tCase.pszOpen ? Form{{"open", tCase.pszOpen}} : Form{}), tCase.strReply)
            << (tCase.pszOpen ? tCase.pszOpen : "(none)");
    Json tStatus = Status();
    EXPECT_EQ(Member(tStatus, "success"), "true");
    EXPECT_EQ(Member(tStatus, "console_network"), "<absent>") << "a console that cannot be opened tells no choice";
    EXPECT_EQ(Member(tStatus, "console_cert_sha256"), "<absent>");
    EXPECT_TRUE(Events_After(iLastEvent).empty());
}

// The tail of the server's error log: the number of lines asked for, within
// bounds, every byte shown safely, the whole reply within 64 KiB.
TEST_F(ServerCgi, LogShowsErrorLogTail) {
    remove(Log_Path().c_str());
    EXPECT_EQ(Act("log"), "{ \"success\": true, \"lines\": [ ] }\n") << "no log yet";

    std::string strLog;
    for (int i = 1; i <= 600; ++i) strLog += "line " + std::to_string(i) + "\n";
    Write_File(Log_Path(), strLog);
    struct Case {
        const char* pszLines;  // nullptr: not given
        int nExpect;           // -1: refused
    } ryCases[] = {
        {nullptr, 100}, {"1", 1}, {"500", 500}, {"250", 250}, {"0", -1}, {"501", -1}, {"-3", -1}, {"many", -1}, {"", -1},
    };
    for (const Case& c : ryCases) {
        Form ryMore;
        if (c.pszLines) ryMore.push_back({"lines", c.pszLines});
        std::string strReply = Act("log", ryMore);
        if (c.nExpect < 0) {
            EXPECT_EQ(strReply, Message_Line(5303, "lines")) << c.pszLines;
            continue;
        }
        std::vector<std::string> ryLines = Lines(Parse(strReply));
        ASSERT_EQ(ryLines.size(), static_cast<size_t>(c.nExpect)) << strReply.substr(0, 200);
        EXPECT_EQ(ryLines.front(), "line " + std::to_string(601 - c.nExpect));
        EXPECT_EQ(ryLines.back(), "line 600");
    }

    // Binary garbage: control characters are escaped, bytes that are no
    // UTF-8 replaced, quotes and backslashes kept as text.
    Write_File(Log_Path(), std::string("ok \"quoted\" \\ back\n\x1b[31mred\x07\r\nnul:") + '\0' +
                               "\xff\xfe bad \xc3\xa9 good\n");
    std::string strReply = Act("log");
    EXPECT_EQ(strReply.find('\n'), strReply.size() - 1) << "one line";
    EXPECT_EQ(Lines(Parse(strReply)),
              (std::vector<std::string>{"ok \"quoted\" \\\\ back", "\\x1b[31mred\\x07\\x0d", "nul:\\x00\xef\xbf\xbd\xef\xbf\xbd bad \xc3\xa9 good"}));

    // Lines that escaping makes four times longer: the newest that fit.
    strLog.clear();
    for (int i = 0; i < 500; ++i) strLog += std::to_string(i) + ":" + std::string(200, '\x01') + "\n";
    Write_File(Log_Path(), strLog);
    strReply = Act("log", {{"lines", "500"}});
    EXPECT_LE(strReply.size(), 64u * 1024u);
    std::vector<std::string> ryLines = Lines(Parse(strReply));
    ASSERT_GT(ryLines.size(), 50u);
    EXPECT_LT(ryLines.size(), 500u);
    EXPECT_EQ(ryLines.back().substr(0, 8), "499:\\x01");
    EXPECT_EQ(ryLines.front().substr(0, ryLines.front().find(':')), std::to_string(500 - ryLines.size()));
}

// Start, restart and stop, each with its entry; the enable flag follows, so
// a status check finds flag and process agreeing.
TEST_F(ServerCgi, StartRestartStop) {
    const std::string strUser = szAdmin;
    struct Case {
        const char* pszAct;
        bool bRunning;
        const char* pszEntry;
        const char* pszEnabled;
    } ryCases[] = {
        {"start", true, "Service started.", "TRUE"},
        {"restart", true, "Service restarted.", "TRUE"},
        {"stop", false, "Service stopped.", "FALSE"},
        {"stop", false, "Service stopped.", "FALSE"},
    };
    pid_t iLastPid = -1;
    for (const Case& c : ryCases) {
        long long iLastEvent = Last_Event_Id();
        EXPECT_EQ(Act(c.pszAct), "{ \"success\": true }\n") << c.pszAct;
        EXPECT_EQ(Texts(Events_After(iLastEvent)),
                  (std::vector<std::string>{"1 " + strUser + " [MariaDB Server] " + c.pszEntry}))
            << c.pszAct;
        EXPECT_EQ(Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled"), c.pszEnabled) << c.pszAct;
        pid_t iPid = Sandbox_Server_Pid();
        EXPECT_EQ(iPid > 0, c.bRunning) << c.pszAct;
        if (c.bRunning) {
            EXPECT_NE(iPid, iLastPid) << c.pszAct << ": a new server process";
            EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strRootPassword)) << c.pszAct;
            EXPECT_EQ(Number(Status(), "ready"), 1) << c.pszAct;
        }
        EXPECT_EQ(Check_Mysqld_Status(), 0) << c.pszAct;
        iLastPid = iPid;
    }
}

// A start that fails says why, in the reply and in the event log, with
// what the server wrote to its error log.
TEST_F(ServerCgi, FailedStartCarriesReason) {
    ASSERT_EQ(Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", szBogusOption, "1"), 0);
    long long iLastEvent = Last_Event_Id();
    Json tReply = Parse(Act("start"));
    EXPECT_EQ(Member(tReply, "success"), "false");
    // The server ends before it is up: a failure at once, not a timeout.
    EXPECT_EQ(Member(tReply, "error_code"), "5401");
    EXPECT_EQ(Member(tReply, "error_msg"), "Start MySQL Server failed");
    EXPECT_NE(Member(tReply, "reason").find("unknown variable 'server-test-bogus-option=1'"), std::string::npos)
        << Member(tReply, "reason");
    std::vector<std::string> ryTexts = Texts(Events_After(iLastEvent));
    ASSERT_EQ(ryTexts.size(), 2u);
    EXPECT_NE(ryTexts[1].find("4 " + std::string(szAdmin) + " [MariaDB Server] The server's error log says: "),
              std::string::npos)
        << ryTexts[1];
    EXPECT_NE(ryTexts[1].find("unknown variable"), std::string::npos) << ryTexts[1];
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
    Json tStatus = Status();
    EXPECT_EQ(Number(tStatus, "running"), 0);
    EXPECT_EQ(Number(tStatus, "enable"), 1) << "enabled, not running: the page shows a failed start";
}

// Backup, examination and restore through the package's one backup folder:
// a restore that would take another app's port is refused before anything
// changes, and a new backup replaces the old one.
TEST_F(ServerCgi, BackupExamineRestore) {
    const std::string strUser = szAdmin;
    const int iOther = Free_Port();
    EXPECT_EQ(Act("examine"), "{ \"success\": true, \"exists\": 0 }\n");
    EXPECT_EQ(Act("restore"), Message_Line(5005, "No available data"));

    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Act("backup"), "{ \"success\": true }\n");
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"1 " + strUser + " [MariaDB Server] Settings backed up."}));
    EXPECT_EQ(Read_File(strBackupCopy + "/kelvane.conf"), Read_File(MARIADB_SERVICE_CONF));
    EXPECT_EQ(Read_File(strBackupCopy + "/kelvane_my.cnf"), Read_File(MARIADB_SERVER_CNF));
    std::string strSavedConf = Read_File(MARIADB_SERVICE_CONF), strSavedCnf = Read_File(MARIADB_SERVER_CNF);

    // The live settings move to another port, as "set" would move them.
    T_PORT_CHANGE tChange = {m_iPort, iOther};
    ASSERT_EQ(Change_Registered_Port_Number(MARIADB_PORT_OWNER, 1, &tChange), 0);
    ASSERT_EQ(Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port", iOther), 0);
    ASSERT_EQ(Set_Conf_File_Integer_Value(MARIADB_SERVER_CNF, "mysqld", "port", iOther), 0);
    Json tFree = Parse(Act("examine"));
    EXPECT_EQ(Number(tFree, "exists"), 1);
    EXPECT_EQ(Number(tFree, "port"), m_iPort);
    EXPECT_EQ(Number(tFree, "current_port"), iOther);
    EXPECT_EQ(Number(tFree, "port_taken"), 0);
    EXPECT_LE(std::abs(Number(tFree, "time") - static_cast<long long>(time(nullptr))), 60);

    // Another app takes the saved port: the examination says so, and the
    // restore is refused with nothing changed.
    Run_Program({Bin_Path("platformctl"), "port-add", "server-test", std::to_string(m_iPort)});
    EXPECT_EQ(Number(Parse(Act("examine")), "port_taken"), 1);
    std::string strLiveConf = Read_File(MARIADB_SERVICE_CONF);
    iLastEvent = Last_Event_Id();
    EXPECT_EQ(Act("restore"), Message_Line(5032, "Port in use."));
    EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), strLiveConf);
    EXPECT_TRUE(Events_After(iLastEvent).empty());

    Run_Program({Bin_Path("platformctl"), "port-del", "server-test"});
    iLastEvent = Last_Event_Id();
    EXPECT_EQ(Act("restore"), "{ \"success\": true }\n");
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"1 " + strUser + " [MariaDB Server] Settings restored."}));
    EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), strSavedConf);
    EXPECT_EQ(Read_File(MARIADB_SERVER_CNF), strSavedCnf);
    PT_PORT_REGISTER ptReg = nullptr;
    EXPECT_EQ(Is_Port_Registered(m_iPort, &ptReg), 1);
    if (ptReg) {
        EXPECT_STREQ(ptReg->szOwner, MARIADB_PORT_OWNER);
    }
    free(ptReg);
    EXPECT_EQ(Is_Port_Registered(iOther, nullptr), 0);

    // A second backup replaces the first, and leaves nothing else behind. It
    // clears what killed backups left beside the backup folder (a new copy
    // half written, or the previous one after the exchange), but not the
    // working folder of a backup that still runs.
    Child tKilled([] { return 0; });
    const std::string strKilled = Sandbox_Pkg("settings_backup.new-" + std::to_string(tKilled.Pid()));
    tKilled.Wait();
    Child tRunning([] {
        pause();
        return 0;
    });
    const std::string strRunning = Sandbox_Pkg("settings_backup.new-" + std::to_string(tRunning.Pid()));
    for (const std::string& strWork : {strKilled, strRunning}) {
        ASSERT_EQ(mkdir(strWork.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((strWork + "/MySQL Server").c_str(), 0755), 0);
        Write_File(strWork + "/MySQL Server/kelvane_my.cnf", "half");
    }
    ASSERT_EQ(Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 1), 0);
    EXPECT_EQ(Act("backup"), "{ \"success\": true }\n");
    EXPECT_EQ(Read_File(strBackupCopy + "/kelvane.conf"), Read_File(MARIADB_SERVICE_CONF));
    EXPECT_EQ(Check_File(strKilled.c_str()), 0);
    EXPECT_EQ(Check_File(strRunning.c_str()), 1);
    Remove_Tree(strRunning);
    RunResult tList = Run_Program({"/bin/ls", "-A", Sandbox_Pkg()});
    EXPECT_EQ(tList.strOut.find("settings_backup."), std::string::npos) << tList.strOut;
}

}  // namespace
