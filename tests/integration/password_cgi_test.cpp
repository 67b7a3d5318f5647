// password-cgi against the real server of the sandbox, as the app's page
// uses it: who may change root's password, what each refusal answers and
// that it changes nothing, and that the new password is set literally.
#include <gtest/gtest.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "conf_file.h"
#include "event_log.h"
#include "mariadb_lib.h"
#include "cgi_client.h"
#include "sandbox.h"
#include "state_db.h"
#include "test_support.h"

namespace {

const std::string strInitialPassword = MARIADB_INITIAL_ROOT_PASSWORD;
// The login user of the sessions; passed into the event log unchanged.
const char szWebUser[] = "ann.o'neil-\xc3\x9cnal";
const char szSuccessLine[] = "{ \"success\": true }\n";

// Accounts a test makes for itself, as root, and drops again.
const char szFullUser[] = "pwcgi_full";      // may reload and alter users
const char szReloadUser[] = "pwcgi_reload";  // may reload only
const char szPlainUser[] = "pwcgi_plain";    // may do nothing
const char szAccountPassword[] = "acct-pw";

Form Change_Form(const std::string& strUser, const std::string& strPassword, const std::string& strNew) {
    return {{"username", strUser}, {"password", strPassword}, {"new_password", strNew}};
}

// A new login session of szWebUser; platformctl options such as "--no-app".
std::string New_Session(const std::vector<std::string>& ryOptions = {}) {
    return ::New_Session(std::string(szWebUser), ryOptions);
}

// How a request reaches password-cgi.
struct Request {
    std::string strSid;                  // "" sends no cookie
    std::string strMethod = "POST";
    Form ryForm;                         // the body of a POST, the query string otherwise
    std::vector<std::string> ryHeaders;  // further CGI variables
};

std::string Run_Cgi(const Request& tRequest) {
    return ::Run_Cgi(CgiRequest{"password-cgi", tRequest.strSid, tRequest.strMethod, tRequest.ryForm,
                              tRequest.ryHeaders});
}

// Runs statements as the user over TCP; 0 or the client's error number.
int Run_Sql(int iPort, const std::string& strUser, const std::string& strPassword,
            const std::vector<std::string>& rySql) {
    MYSQL* pConn = mysql_init(nullptr);
    int iErr = 0;
    if (!mysql_real_connect(pConn, "127.0.0.1", strUser.c_str(), strPassword.c_str(), nullptr,
                            static_cast<unsigned>(iPort), nullptr, 0))
        iErr = static_cast<int>(mysql_errno(pConn));
    for (size_t i = 0; iErr == 0 && i < rySql.size(); ++i) {
        if (mysql_query(pConn, rySql[i].c_str()) != 0)
            iErr = static_cast<int>(mysql_errno(pConn));
        else if (MYSQL_RES* pRes = mysql_store_result(pConn))
            mysql_free_result(pRes);
    }
    mysql_close(pConn);
    return iErr;
}

// A column of the first row of a query run as root, "" on failure.
std::string Query_Value(int iPort, const std::string& strRootPassword, const char* pszSql, unsigned iColumn = 0) {
    MYSQL* pConn = mysql_init(nullptr);
    std::string strValue;
    if (mysql_real_connect(pConn, "127.0.0.1", "root", strRootPassword.c_str(), nullptr, static_cast<unsigned>(iPort),
                           nullptr, 0) &&
        mysql_query(pConn, pszSql) == 0) {
        MYSQL_RES* pRes = mysql_store_result(pConn);
        MYSQL_ROW row = pRes ? mysql_fetch_row(pRes) : nullptr;
        if (row && iColumn < mysql_num_fields(pRes) && row[iColumn]) strValue = row[iColumn];
        if (pRes) mysql_free_result(pRes);
    }
    mysql_close(pConn);
    return strValue;
}

// Connection attempts the server has seen, failed ones included; the query's
// own connection is counted in. "" when it cannot be asked.
std::string Connection_Attempts(int iPort, const std::string& strRootPassword) {
    return Query_Value(iPort, strRootPassword, "SHOW GLOBAL STATUS LIKE 'Connections'", 1);
}

// While it lives, every entry of the system log is refused.
class RefusedSystemLog {
public:
    RefusedSystemLog() {
        EXPECT_EQ(Exec("CREATE TRIGGER IF NOT EXISTS pwcgi_refuse_log BEFORE INSERT ON sys_log "
                       "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"),
                  0);
    }
    ~RefusedSystemLog() { EXPECT_EQ(Exec("DROP TRIGGER IF EXISTS pwcgi_refuse_log"), 0); }
    RefusedSystemLog(const RefusedSystemLog&) = delete;
    RefusedSystemLog& operator=(const RefusedSystemLog&) = delete;

private:
    static int Exec(const char* pszSql) {
        sqlite3* pDb = nullptr;
        int iErr = State_Db_Open(&pDb);
        if (iErr != 0) return iErr;
        iErr = sqlite3_exec(pDb, pszSql, nullptr, nullptr, nullptr);
        State_Db_Close(pDb);
        return iErr;
    }
};

// Each test starts from a fresh database with root's initial password and a
// running, enabled server. At the end the server is stopped; a database whose
// root password changed is removed, so that the next start makes a fresh one
// with the initial password.
class PasswordCgi : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, true));
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING) << "a new database starts the server";
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
        T_MYSQLD_OPTIONS tmdOpts;
        ASSERT_EQ(Get_Mysqld_Options(&tmdOpts), 0) << "enabled and running";
        m_strSid = New_Session();
        ASSERT_FALSE(m_strSid.empty());
    }

    void TearDown() override {
        bool bServer = Sandbox_Server_Pid() > 0;
        bool bInitial = bServer && Sandbox_Login(m_iPort, "root", strInitialPassword) == 0;
        if (bInitial) {
            std::vector<std::string> rySql;
            for (const char* pszUser : {szFullUser, szReloadUser, szPlainUser})
                rySql.push_back(std::string("DROP USER IF EXISTS '") + pszUser + "'@'127.0.0.1'");
            EXPECT_EQ(Run_Sql(m_iPort, "root", strInitialPassword, rySql), 0);
        }
        Sandbox_Stop_Server();
        if (m_bRootChanged || (bServer && !bInitial)) Sandbox_Forget_Database();
    }

    void Create_Accounts() {
        std::string strIdentified = std::string("'@'127.0.0.1' IDENTIFIED BY '") + szAccountPassword + "'";
        ASSERT_EQ(Run_Sql(m_iPort, "root", strInitialPassword,
                          {std::string("CREATE USER '") + szFullUser + strIdentified,
                           std::string("GRANT RELOAD, CREATE USER ON *.* TO '") + szFullUser + "'@'127.0.0.1'",
                           std::string("CREATE USER '") + szReloadUser + strIdentified,
                           std::string("GRANT RELOAD ON *.* TO '") + szReloadUser + "'@'127.0.0.1'",
                           std::string("CREATE USER '") + szPlainUser + strIdentified}),
                  0);
    }

    // Root logs in with exactly this password, and no longer with the other.
    void Expect_Root_Password(const std::string& strNow, const std::string& strBefore, const std::string& strWhat) {
        EXPECT_EQ(Sandbox_Login(m_iPort, "root", strNow), 0) << strWhat;
        if (strBefore != strNow) {
            EXPECT_NE(Sandbox_Login(m_iPort, "root", strBefore), 0) << strWhat;
        }
    }

    // The page's own request, posted by a browser that names its origin.
    std::string Change(const std::string& strUser, const std::string& strPassword, const std::string& strNew) {
        Request tRequest;
        tRequest.strSid = m_strSid;
        tRequest.ryForm = Change_Form(strUser, strPassword, strNew);
        tRequest.ryHeaders = {"HTTP_ORIGIN=http://127.0.0.1:8080"};
        return Run_Cgi(tRequest);
    }

    int m_iPort = 0;
    std::string m_strSid;
    bool m_bRootChanged = false;
};

// Requests refused before any login: whatever they carry, nothing reaches the
// server, root keeps its password and nothing is logged.
TEST_F(PasswordCgi, RefusedRequestsTouchNothing) {
    const Form ryValid = Change_Form("root", strInitialPassword, "never-set");
    std::string strNoApp = New_Session({"--no-app"});
    std::string strEnded = New_Session();
    ASSERT_EQ(Run_Program({Bin_Path("platformctl"), "session-end", strEnded}).iExit, 0);
    std::string strExpired = New_Session({"--ttl", "0"});

    struct Case {
        const char* pszWhat;
        std::string strSid;
        const char* pszMethod;
        Form ryForm;
        std::vector<std::string> ryHeaders;
        int iCode;
    } ryCases[] = {
        {"no session", "", "POST", ryValid, {}, 5000},
        {"no session, no parameters", "", "POST", {}, {}, 5000},
        {"unknown session", std::string(32, 'a'), "POST", ryValid, {}, 5000},
        {"ended session", strEnded, "POST", ryValid, {}, 5000},
        {"expired session", strExpired, "POST", ryValid, {}, 5000},
        {"session without the app", strNoApp, "POST", ryValid, {}, 5053},
        {"session without the app, no parameters", strNoApp, "POST", {}, {}, 5053},
        {"GET", m_strSid, "GET", ryValid, {}, 5000},
        {"cross-site post", m_strSid, "POST", ryValid, {"HTTP_ORIGIN=http://evil.example"}, 5000},
        {"username missing", m_strSid, "POST", {{"password", strInitialPassword}, {"new_password", "x"}}, {}, 5303},
        {"password missing", m_strSid, "POST", {{"username", "root"}, {"new_password", "x"}}, {}, 5303},
        {"nothing but new_password", m_strSid, "POST", {{"new_password", "x"}}, {}, 5303},
        {"new_password missing", m_strSid, "POST", {{"username", "root"}, {"password", strInitialPassword}}, {},
         5052},
    };
    for (const Case& c : ryCases) {
        long long iLastEvent = Last_Event_Id();
        std::string strBefore = Connection_Attempts(m_iPort, strInitialPassword);
        ASSERT_FALSE(strBefore.empty());
        Request tRequest;
        tRequest.strSid = c.strSid;
        tRequest.strMethod = c.pszMethod;
        tRequest.ryForm = c.ryForm;
        tRequest.ryHeaders = c.ryHeaders;
        EXPECT_EQ(Run_Cgi(tRequest), Code_Line(c.iCode)) << c.pszWhat;
        EXPECT_EQ(Connection_Attempts(m_iPort, strInitialPassword), std::to_string(std::stol(strBefore) + 1))
            << c.pszWhat << ": no connection";
        EXPECT_TRUE(Events_After(iLastEvent).empty()) << c.pszWhat;
    }
    Expect_Root_Password(strInitialPassword, "never-set", "after the refused requests");
}

// Logins the server refuses, or accounts that may not alter root: the reply
// tells which, root keeps its password and nothing is logged.
TEST_F(PasswordCgi, FailedLoginsAndRefusedChanges) {
    Create_Accounts();
    struct Case {
        const char* pszWhat;
        const char* pszUser;
        std::string strPassword;
        int iCode;
    } ryCases[] = {
        // Root may also use the socket: a wrong password is error 1698.
        {"root, wrong password", "root", "wrong", 5014},
        {"root, empty password", "root", "", 5014},
        // Other accounts: a wrong password is error 1045.
        {"another account, wrong password", szFullUser, "wrong", 5014},
        {"unknown account", "pwcgi_nobody", szAccountPassword, 5014},
        // Logged in: FLUSH PRIVILEGES passes, the ALTER USER is refused.
        {"account that may only reload", szReloadUser, szAccountPassword, 5052},
        {"account without privileges", szPlainUser, szAccountPassword, 5052},
    };
    for (const Case& c : ryCases) {
        long long iLastEvent = Last_Event_Id();
        EXPECT_EQ(Change(c.pszUser, c.strPassword, "never-set"), Code_Line(c.iCode)) << c.pszWhat;
        EXPECT_TRUE(Events_After(iLastEvent).empty()) << c.pszWhat;
        Expect_Root_Password(strInitialPassword, "never-set", c.pszWhat);
    }
    // Both refusal numbers really occur here; one mapped alone would miss the other.
    EXPECT_EQ(Sandbox_Login(m_iPort, "root", "wrong"), 1698);
    EXPECT_EQ(Sandbox_Login(m_iPort, szFullUser, "wrong"), 1045);
}

// The server's state as the options tell it: stopped (no server to reach),
// enabled but stopped, and running while disabled.
TEST_F(PasswordCgi, ServerNotInLineWithItsOptions) {
    const std::string strService = Sandbox_Pkg("data/conf/kelvane.conf");
    ASSERT_EQ(Set_Conf_File_Boolean_Value(strService.c_str(), "MySQL Server", "IsEnabled", 0), 0);
    EXPECT_EQ(Change("root", strInitialPassword, "never-set"), Code_Line(5052)) << "running while disabled";

    Sandbox_Stop_Server();
    EXPECT_EQ(Change("root", strInitialPassword, "never-set"), Code_Line(5039)) << "stopped and disabled";

    // Enabled but stopped: answered without a login attempt, which the
    // listener standing in for the server would see.
    ASSERT_EQ(Set_Conf_File_Boolean_Value(strService.c_str(), "MySQL Server", "IsEnabled", 1), 0);
    int fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fdListen, 0);
    int bReuse = 1;
    setsockopt(fdListen, SOL_SOCKET, SO_REUSEADDR, &bReuse, sizeof bReuse);
    sockaddr_in tAddr = {};
    tAddr.sin_family = AF_INET;
    tAddr.sin_port = htons(static_cast<uint16_t>(m_iPort));
    tAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fdListen, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr), 0);
    ASSERT_EQ(listen(fdListen, 4), 0);
    EXPECT_EQ(Change("root", strInitialPassword, "never-set"), Code_Line(5052)) << "enabled and stopped";
    int fdConn = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
    int iErr = errno;
    EXPECT_LT(fdConn, 0) << "no login attempt";
    EXPECT_TRUE(iErr == EAGAIN || iErr == EWOULDBLOCK);
    if (fdConn >= 0) close(fdConn);
    close(fdListen);
}

// Successful changes by root and by another account, each logged once with
// the login user and no password; a wrong root password after the first
// change (root then has a password only) is still told as such.
TEST_F(PasswordCgi, ChangesRootPasswordAndLogsIt) {
    Create_Accounts();
    m_bRootChanged = true;
    struct Case {
        const char* pszWhat;
        const char* pszUser;
        std::string strPassword;
        std::string strNew;
    } ryCases[] = {
        {"root itself", "root", strInitialPassword, "first-new"},
        {"another account with the privileges", szFullUser, szAccountPassword, "second-new"},
        {"an empty new password", "root", "second-new", ""},
        {"from the empty password", "root", "", "third-new"},
    };
    std::string strRoot = strInitialPassword;
    for (const Case& c : ryCases) {
        long long iLastEvent = Last_Event_Id();
        EXPECT_EQ(Change(c.pszUser, c.strPassword, c.strNew), szSuccessLine) << c.pszWhat;
        Expect_Root_Password(c.strNew, strRoot, c.pszWhat);
        strRoot = c.strNew;
        std::vector<Event> ryEvents = Events_After(iLastEvent);
        ASSERT_EQ(ryEvents.size(), 1u) << c.pszWhat;
        EXPECT_EQ(ryEvents[0].idLevel, ID_LEVEL_LOG_INFO);
        EXPECT_EQ(ryEvents[0].strUser, szWebUser);
        EXPECT_EQ(ryEvents[0].strText, "[MariaDB Server] Updated MariaDB password.");
    }
    EXPECT_EQ(Sandbox_Login(m_iPort, "root", "wrong"), 1045) << "root now has a password only";
    EXPECT_EQ(Change("root", "wrong", "never-set"), Code_Line(5014));
    Expect_Root_Password(strRoot, "never-set", "after the wrong password");
}

// A new password is one SQL literal whatever it holds: it becomes root's
// password byte for byte and nothing in it runs as a statement.
TEST_F(PasswordCgi, NewPasswordIsSetLiterally) {
    m_bRootChanged = true;
    const std::string ryPasswords[] = {
        "it's",
        "back\\slash",
        "ends in a backslash\\",
        "semi;colon",
        "double\"quote",
        "Gr\xc3\xbc\xc3\x9f" "e-\xe5\xaf\x86\xe7\xa0\x81-\xe2\x82\xac-\xf0\x9f\x94\x91",
        "x'; CREATE DATABASE pwcgi_injected; -- ",
        "x\\'; CREATE DATABASE pwcgi_injected; #",
        "x';CREATE DATABASE pwcgi_injected;ALTER USER 'root'@'localhost' IDENTIFIED BY 'y",
        "%s%n%d 100%",
    };
    long long iLastEvent = Last_Event_Id();
    std::string strRoot = strInitialPassword;
    for (const std::string& strNew : ryPasswords) {
        EXPECT_EQ(Change("root", strRoot, strNew), szSuccessLine) << strNew;
        Expect_Root_Password(strNew, strRoot, strNew);
        if (Sandbox_Login(m_iPort, "root", strNew) == 0) strRoot = strNew;
    }
    EXPECT_EQ(Query_Value(m_iPort, strRoot, "SELECT COUNT(*) FROM information_schema.schemata "
                                            "WHERE schema_name = 'pwcgi_injected'"),
              "0");
    EXPECT_NE(Sandbox_Login(m_iPort, "root", "y"), 0);
    std::vector<Event> ryEvents = Events_After(iLastEvent);
    EXPECT_EQ(ryEvents.size(), sizeof ryPasswords / sizeof ryPasswords[0]);
    for (const Event& tEvent : ryEvents)
        for (const std::string& strNew : ryPasswords)
            EXPECT_EQ(tEvent.strText.find(strNew), std::string::npos) << tEvent.strText;
}

// Once root's password is changed the request has succeeded, even when the
// event log refuses the entry: a failure reply would send the user back to a
// password that no longer works.
TEST_F(PasswordCgi, SucceedsWhenTheLogRefusesTheEntry) {
    m_bRootChanged = true;
    long long iLastEvent = Last_Event_Id();
    {
        RefusedSystemLog tRefused;
        EXPECT_EQ(Change("root", strInitialPassword, "logged-or-not"), szSuccessLine);
    }
    Expect_Root_Password("logged-or-not", strInitialPassword, "with the log refusing");
    EXPECT_TRUE(Events_After(iLastEvent).empty()) << "the log really refused";
}

}  // namespace
