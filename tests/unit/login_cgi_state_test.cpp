// login-cgi run as a process with the CGI environment a web server sets,
// against the users and sessions of the build root's state database: who gets
// a session and the cookie, what is refused, and that logout ends it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_log.h"
#include "login_throttle.h"
#include "platform_paths.h"
#include "session.h"
#include "test_support.h"
#include "user.h"

namespace {

const char SZ_HOST[] = "127.0.0.1:8080";
const char SZ_SAME_ORIGIN[] = "http://127.0.0.1:8080";

struct Reply {
    std::string strHeader;  // the header block, without its empty line
    std::string strBody;    // the reply line with its line feed
};

// One request: the method, the Origin ("" for none), the query string and
// the body (sent as a form), the cookie header ("" for none).
// The client's address ("" for none) is REMOTE_ADDR.
Reply Request(const std::string& strMethod, const std::string& strOrigin, const std::string& strQuery,
              const std::string& strBody, const std::string& strCookie, const std::string& strAddr = "") {
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=" + strMethod, "QUERY_STRING=" + strQuery,
                                      std::string("HTTP_HOST=") + SZ_HOST};
    if (!strAddr.empty()) ryEnv.push_back("REMOTE_ADDR=" + strAddr);
    if (!strOrigin.empty()) ryEnv.push_back("HTTP_ORIGIN=" + strOrigin);
    if (!strCookie.empty()) ryEnv.push_back("HTTP_COOKIE=" + strCookie);
    if (!strBody.empty()) {
        ryEnv.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
        ryEnv.push_back("CONTENT_LENGTH=" + std::to_string(strBody.size()));
    }
    RunResult tRun = Run_Program({Bin_Path("login-cgi")}, ryEnv, strBody);
    EXPECT_EQ(tRun.iExit, 0);
    Reply tReply;
    size_t cbEnd = tRun.strOut.find("\r\n\r\n");
    if (cbEnd == std::string::npos) {
        ADD_FAILURE() << "no header block: " << tRun.strOut;
        return tReply;
    }
    tReply.strHeader = tRun.strOut.substr(0, cbEnd + 2);
    tReply.strBody = tRun.strOut.substr(cbEnd + 4);
    return tReply;
}

// The token of the reply's Set-Cookie line for "sid", "" when there is none.
std::string Cookie_Token(const Reply& tReply) {
    size_t cb = tReply.strHeader.find("Set-Cookie: sid=");
    if (cb == std::string::npos) return "";
    cb += 16;
    return tReply.strHeader.substr(cb, tReply.strHeader.find(';', cb) - cb);
}

std::string Code_Line(int iCode) {
    return "{ \"success\": false, \"error_code\": " + std::to_string(iCode) + " }\n";
}

const char SZ_USER_PREFIX[] = "t-login-";
const char SZ_ADDR_PREFIX[] = "127.3.";  // the client addresses of these tests

// Users made for one test, removed with their sessions and the entries that
// their logins wrote at its end.
class LoginCgi : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& strUser : m_ryUsers) User_Delete(strUser.c_str());
        Remove_Test_Log_Entries(SZ_USER_PREFIX);
        Remove_Test_Login_Failures(SZ_USER_PREFIX);
        Remove_Test_Login_Failures(SZ_ADDR_PREFIX);
    }
    std::string Add_User(const std::string& strTag, const std::string& strPassword, int bAdmin) {
        std::string strUser = SZ_USER_PREFIX + strTag + "-" + std::to_string(getpid());
        EXPECT_EQ(0, User_Set(strUser.c_str(), strPassword.c_str(), bAdmin));
        m_ryUsers.push_back(strUser);
        return strUser;
    }
    std::vector<std::string> m_ryUsers;
};

int Find_Text(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    const std::string& strNeedle = *static_cast<const std::string*>(pvCtx);
    return (std::string(ptEntry->pszText).find(strNeedle) != std::string::npos ||
            std::string(ptEntry->pszUser).find(strNeedle) != std::string::npos)
               ? 1
               : 0;
}

}  // namespace

TEST_F(LoginCgi, LoginGivesAStrictCookieThatWhoamiKnows) {
    const std::string strPassword = "p\xC3\xA4ss w&rd=%+";
    struct Case {
        const char* pszTag;
        int bAdmin;
    } ryCases[] = {{"admin", 1}, {"user", 0}};
    for (const Case& c : ryCases) {
        std::string strUser = Add_User(c.pszTag, strPassword, c.bAdmin);
        // The body as a browser encodes it.
        std::string strBody = "act=login&username=" + strUser + "&password=p%C3%A4ss+w%26rd%3D%25%2B";
        Reply tLogin = Request("POST", SZ_SAME_ORIGIN, "", strBody, "");
        std::string strReply = "{ \"success\": true, \"user\": \"" + strUser + "\", \"admin\": " +
                               std::to_string(c.bAdmin) + " }\n";
        EXPECT_EQ(tLogin.strBody, strReply);
        std::string strToken = Cookie_Token(tLogin);
        ASSERT_EQ(strToken.size(), static_cast<size_t>(SESSION_TOKEN_LEN)) << tLogin.strHeader;
        EXPECT_NE(tLogin.strHeader.find("; HttpOnly; SameSite=Strict; Path=/\r\n"), std::string::npos)
            << tLogin.strHeader;
        EXPECT_EQ(tLogin.strHeader.find(strPassword), std::string::npos);

        EXPECT_EQ(Request("GET", "", "act=whoami", "", "sid=" + strToken).strBody, strReply);
        T_SESSION tSession;
        ASSERT_EQ(0, Session_Find(strToken.c_str(), &tSession));
        EXPECT_EQ(tSession.bAdmin, c.bAdmin);
        EXPECT_EQ(tSession.bAllApps, 1);
    }
    // Nothing that was logged holds the password.
    std::string strNeedle = strPassword;
    EXPECT_EQ(0, For_Each_Event_Entry(0, Find_Text, &strNeedle));
}

TEST_F(LoginCgi, RefusedLoginsGiveNoCookie) {
    std::string strUser = Add_User("refused", "right", 1);
    std::string strGood = "act=login&username=" + strUser + "&password=right";
    struct Case {
        const char* pszWhat;
        const char* pszMethod;
        const char* pszOrigin;
        std::string strQuery, strBody;
        int iCode;
    } ryCases[] = {
        {"by GET", "GET", "", strGood, "", 5000},
        {"from another site", "POST", "http://elsewhere.example", "", strGood, 5000},
        {"from another port", "POST", "http://127.0.0.1:8081", "", strGood, 5000},
        {"wrong password", "POST", SZ_SAME_ORIGIN, "", "act=login&username=" + strUser + "&password=wrong", 5014},
        {"unknown user", "POST", SZ_SAME_ORIGIN, "", "act=login&username=t-login-nobody&password=right", 5014},
        {"no password", "POST", SZ_SAME_ORIGIN, "", "act=login&username=" + strUser, 5303},
        {"no user", "POST", SZ_SAME_ORIGIN, "", "act=login&password=right", 5303},
        {"password in the URL", "POST", SZ_SAME_ORIGIN, "act=login&password=right", "username=" + strUser, 5303},
        {"no act", "POST", SZ_SAME_ORIGIN, "", "username=" + strUser + "&password=right", 5301},
        {"act in capitals", "POST", SZ_SAME_ORIGIN, "", "act=LOGIN&username=" + strUser + "&password=right", 5301},
    };
    for (const Case& c : ryCases) {
        Reply tReply = Request(c.pszMethod, c.pszOrigin, c.strQuery, c.strBody, "");
        EXPECT_EQ(tReply.strBody, Code_Line(c.iCode)) << c.pszWhat;
        EXPECT_EQ(tReply.strHeader.find("Set-Cookie"), std::string::npos) << c.pszWhat;
    }
}

TEST_F(LoginCgi, LogoutEndsTheSessionOnlyFromThisSite) {
    std::string strUser = Add_User("logout", "pw", 0);
    std::string strBody = "act=login&username=" + strUser + "&password=pw";
    std::string strFirst = Cookie_Token(Request("POST", SZ_SAME_ORIGIN, "", strBody, ""));
    // A second login ends the session the browser still held.
    std::string strToken = Cookie_Token(Request("POST", SZ_SAME_ORIGIN, "", strBody, "sid=" + strFirst));
    ASSERT_FALSE(strToken.empty());
    EXPECT_EQ(Request("GET", "", "act=whoami", "", "sid=" + strFirst).strBody, Code_Line(5000));

    std::string strCookie = "sid=" + strToken;
    EXPECT_EQ(Request("POST", "http://elsewhere.example", "", "act=logout", strCookie).strBody, Code_Line(5000));
    EXPECT_EQ(Request("GET", "", "act=logout", "", strCookie).strBody, Code_Line(5000));
    EXPECT_NE(Request("GET", "", "act=whoami", "", strCookie).strBody, Code_Line(5000));

    Reply tLogout = Request("POST", SZ_SAME_ORIGIN, "", "act=logout", strCookie);
    EXPECT_EQ(tLogout.strBody, "{ \"success\": true }\n");
    EXPECT_NE(tLogout.strHeader.find("Set-Cookie: sid=; Max-Age=0; HttpOnly; SameSite=Strict; Path=/\r\n"),
              std::string::npos)
        << tLogout.strHeader;
    EXPECT_EQ(Request("GET", "", "act=whoami", "", strCookie).strBody, Code_Line(5000));
    T_SESSION tSession;
    EXPECT_EQ(-1, Session_Find(strToken.c_str(), &tSession));
}

TEST_F(LoginCgi, WhoamiEscapesTheName) {
    std::string strUser = Add_User("q\"b\\s</x>", "pw", 1);
    char szToken[SESSION_TOKEN_LEN + 1];
    ASSERT_EQ(0, Session_Create(strUser.c_str(), 1, 1, 600, szToken, sizeof szToken));
    std::string strEscaped = "t-login-q\\\"b\\\\s</x>-" + std::to_string(getpid());
    EXPECT_EQ(Request("GET", "", "act=whoami", "", std::string("sid=") + szToken).strBody,
              "{ \"success\": true, \"user\": \"" + strEscaped + "\", \"admin\": 1 }\n");
    for (const char* pszCookie : {"", "sid=", "sid=00000000000000000000000000000000", "sid=zz"})
        EXPECT_EQ(Request("GET", "", "act=whoami", "", pszCookie).strBody, Code_Line(5000)) << pszCookie;
}

namespace {

const char SZ_SUCCESS[] = "{ \"success\": true,";

// A login from the address; the reply line.
std::string Log_In(const std::string& strUser, const std::string& strPassword, const std::string& strAddr) {
    return Request("POST", SZ_SAME_ORIGIN, "", "act=login&username=" + strUser + "&password=" + strPassword, "",
                   strAddr)
        .strBody;
}

// The seconds of a lock-out reply, -1 for any other reply.
long Retry_After(const std::string& strReply) {
    const std::string strHead = "{ \"success\": false, \"error_code\": 5015, \"retry_after\": ";
    if (strReply.compare(0, strHead.size(), strHead) != 0) return -1;
    return strtol(strReply.c_str() + strHead.size(), nullptr, 10);
}

int Collect_Text(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    auto* pryTexts = static_cast<std::vector<std::string>*>(pvCtx);
    if (std::string(ptEntry->pszUser).rfind(SZ_USER_PREFIX, 0) == 0) pryTexts->push_back(ptEntry->pszText);
    return 0;
}

// The login of each case, one after the other, and what it met: "ok", "wrong"
// or "locked" (with its seconds, at most LOGIN_LOCK_FIRST, kept in *pnWait).
struct Attempt {
    const char* pszWhat;
    std::string strUser, strPassword, strAddr;
    const char* pszExpect;
};

void Run_Attempts(const std::vector<Attempt>& ryAttempts, long* pnWait) {
    for (const Attempt& a : ryAttempts) {
        std::string strReply = Log_In(a.strUser, a.strPassword, a.strAddr);
        std::string strGot = strReply.rfind(SZ_SUCCESS, 0) == 0 ? "ok"
                             : strReply == Code_Line(5014)      ? "wrong"
                             : Retry_After(strReply) > 0        ? "locked"
                                                                : strReply;
        EXPECT_EQ(strGot, a.pszExpect) << a.pszWhat;
        long n = Retry_After(strReply);
        if (n > 0) {
            EXPECT_LE(n, LOGIN_LOCK_FIRST) << a.pszWhat;
            if (n > *pnWait) *pnWait = n;
        }
    }
}

// n wrong logins from the address: of the name, or of n different names
// when strUser is empty.
void Fail_Times(int n, const std::string& strUser, const std::string& strAddr, const char* pszExpect = "wrong") {
    std::vector<Attempt> ryAttempts;
    for (int i = 0; i < n; ++i) {
        std::string strName = strUser.empty() ? SZ_USER_PREFIX + std::string("guess-") + std::to_string(i) : strUser;
        ryAttempts.push_back({"wrong login", strName, "wrong", strAddr, pszExpect});
    }
    long nWait = 0;
    Run_Attempts(ryAttempts, &nWait);
}

}  // namespace

// A name that failed LOGIN_FAIL_LIMIT times is locked out from every
// address, the right password refused unchecked; the others who log in from
// the same address are not. An address is locked out only after
// LOGIN_ADDR_FAIL_LIMIT failures, whatever names they tried, and a success
// from it neither counts nor clears them. Lock-outs end on time, and the
// next one of the address lasts twice as long. Refusals take one log entry a
// name and address, and one an address while locked out.
TEST_F(LoginCgi, FailuresLockTheNameEverywhereAndTheAddressLater) {
    const std::string strA = Add_User("lock-a", "right", 0), strB = Add_User("lock-b", "right", 1);
    const std::string strX = std::string(SZ_ADDR_PREFIX) + "0.1", strY = std::string(SZ_ADDR_PREFIX) + "0.2",
                      strZ = std::string(SZ_ADDR_PREFIX) + "0.3";
    long nWait = 0;
    Fail_Times(LOGIN_FAIL_LIMIT - 1, strA, strX);
    Run_Attempts({{"below the name's limit, the right password", strA, "right", strX, "ok"}}, &nWait);
    Fail_Times(LOGIN_FAIL_LIMIT, strA, strX);  // the success forgot the name's failures
    Run_Attempts(
        {
            {"right password, locked name", strA, "right", strX, "locked"},
            {"wrong password, locked name: not counted", strA, "wrong", strX, "locked"},
            {"locked name, other address", strA, "right", strY, "locked"},
            {"other name, same address", strB, "right", strX, "ok"},
        },
        &nWait);
    // A guesser who changes names: stopped at the address's limit. The
    // success in between does not reset the address's count.
    Fail_Times(LOGIN_ADDR_FAIL_LIMIT - 1, "", strZ);
    Run_Attempts({{"address below its limit", strB, "right", strZ, "ok"}}, &nWait);
    Fail_Times(1, "", strZ);
    Run_Attempts(
        {
            {"address at its limit", strB, "right", strZ, "locked"},
            {"that name from another address", strB, "right", strY, "ok"},
        },
        &nWait);
    std::vector<std::string> ryTexts;
    ASSERT_EQ(0, For_Each_Event_Entry(0, Collect_Text, &ryTexts));
    std::vector<std::string> ryExpect = {
        "[Web Administration] Login refused. (9 times)",  // A from X, before and after its success
        "[Web Administration] Logged in.",
        "[Web Administration] Login refused: too many failed logins. (2 times)",  // from X
        "[Web Administration] Login refused: too many failed logins.",            // from Y
        "[Web Administration] Logged in.",
    };
    EXPECT_EQ(std::vector<std::string>(ryTexts.begin(), ryTexts.begin() + std::min(ryTexts.size(), ryExpect.size())),
              ryExpect);

    // The lock-outs end on time.
    sleep(static_cast<unsigned>(nWait) + 1);
    Run_Attempts(
        {
            {"the name's lock-out ended", strA, "right", strX, "ok"},
            {"the address's lock-out ended", strB, "right", strZ, "ok"},
        },
        &nWait);
    Fail_Times(LOGIN_ADDR_FAIL_LIMIT, "", strZ);
    long n = Retry_After(Log_In(strB, "right", strZ));
    EXPECT_GT(n, LOGIN_LOCK_FIRST) << "the address's second lock-out";
    EXPECT_LE(n, 2 * LOGIN_LOCK_FIRST);
}

// An attempt whose password could not be checked is no failure: its count
// is taken back, however often it happens. Failures lock out at the limit;
// a login without a known address counts for its name alone.
TEST_F(LoginCgi, ThrottleTakesBackUncheckedAttempts) {
    const std::string strUser = SZ_USER_PREFIX + std::string("throttle-") + std::to_string(getpid());
    const std::string strOther = strUser + "-other";
    const std::string strAddr = std::string(SZ_ADDR_PREFIX) + "2.1";
    long nWait = -1;
    EXPECT_EQ(Login_Begin(nullptr, strAddr.c_str(), &nWait), -22);
    EXPECT_EQ(Login_Begin(strUser.c_str(), strAddr.c_str(), nullptr), -22);
    for (int i = 0; i < 2 * LOGIN_ADDR_FAIL_LIMIT; ++i) {
        ASSERT_EQ(Login_Begin(strUser.c_str(), strAddr.c_str(), &nWait), 0) << i;
        ASSERT_EQ(Login_Unchecked(strUser.c_str(), strAddr.c_str()), 0) << i;
    }
    for (int i = 0; i < LOGIN_FAIL_LIMIT; ++i) EXPECT_EQ(Login_Begin(strUser.c_str(), "", &nWait), 0) << i;
    EXPECT_EQ(Login_Begin(strUser.c_str(), nullptr, &nWait), 1);
    EXPECT_GT(nWait, 0);
    EXPECT_LE(nWait, LOGIN_LOCK_FIRST);
    EXPECT_EQ(Login_Begin(strUser.c_str(), strAddr.c_str(), &nWait), 1) << "the name, from any address";
    EXPECT_EQ(Login_Begin(strOther.c_str(), strAddr.c_str(), &nWait), 0) << "the address counted none of them";
}

// Attempts at once from one address cannot outrun the count: of 40 parallel
// wrong logins of one name, exactly the name's limit get their password
// checked, and of 40 of different names exactly the address's limit.
TEST_F(LoginCgi, ParallelAttemptsCheckNoMoreThanTheLimit) {
    const std::string strUser = Add_User("parallel", "right", 0);
    enum { N_PARALLEL = 40 };
    struct Case {
        const char* pszWhat;
        bool bOneName;
        std::string strAddr;
        int nChecked;
    } ryCases[] = {
        {"one name", true, std::string(SZ_ADDR_PREFIX) + "1.1", LOGIN_FAIL_LIMIT},
        {"a name each", false, std::string(SZ_ADDR_PREFIX) + "1.2", LOGIN_ADDR_FAIL_LIMIT},
    };
    for (const Case& c : ryCases) {
        // The children wait on the pipe until all of them are started.
        int ryGo[2];
        ASSERT_EQ(pipe2(ryGo, O_CLOEXEC), 0);
        std::vector<std::unique_ptr<Child>> ryChildren;
        for (int i = 0; i < N_PARALLEL; ++i) {
            std::string strName = c.bOneName ? strUser : SZ_USER_PREFIX + std::string("par-") + std::to_string(i);
            ryChildren.emplace_back(new Child([&, strName] {
                close(ryGo[1]);
                char c1;
                while (read(ryGo[0], &c1, 1) < 0 && errno == EINTR) {
                }
                std::string strBody = "act=login&username=" + strName + "&password=wrong";
                std::vector<std::string> ryEnv = {
                    "REQUEST_METHOD=POST", "QUERY_STRING=", std::string("HTTP_HOST=") + SZ_HOST,
                    std::string("HTTP_ORIGIN=") + SZ_SAME_ORIGIN, "REMOTE_ADDR=" + c.strAddr,
                    "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "CONTENT_LENGTH=" + std::to_string(strBody.size())};
                RunResult tRun = Run_Program({Bin_Path("login-cgi")}, ryEnv, strBody);
                if (tRun.strOut.find(Code_Line(5014)) != std::string::npos) return 0;
                if (tRun.strOut.find("\"error_code\": 5015") != std::string::npos) return 1;
                return 2;
            }));
        }
        close(ryGo[0]);
        close(ryGo[1]);
        int ryCount[3] = {0, 0, 0};
        for (auto& ptChild : ryChildren) {
            int iExit = ptChild->Wait();
            ++ryCount[iExit >= 0 && iExit <= 2 ? iExit : 2];
        }
        EXPECT_EQ(ryCount[0], c.nChecked) << c.pszWhat << ": passwords checked";
        EXPECT_EQ(ryCount[1], N_PARALLEL - c.nChecked) << c.pszWhat << ": locked out";
        EXPECT_EQ(ryCount[2], 0) << c.pszWhat << ": other replies";
    }
}

// A state database that cannot be read is told apart from a missing login:
// login-cgi says so, while the settings endpoints keep their code.
TEST_F(LoginCgi, UnreadableStateIsNoLogout) {
    std::string strUser = Add_User("state", "pw", 1);
    char szToken[SESSION_TOKEN_LEN + 1];
    ASSERT_EQ(0, Session_Create(strUser.c_str(), 1, 1, 600, szToken, sizeof szToken));
    const std::string strCookie = std::string("sid=") + szToken;
    {
        // The database and its WAL files go aside; a file of garbage takes
        // their place until the block ends.
        struct Aside {
            Aside() {
                for (const char* psz : {"", "-wal", "-shm"})
                    rename((std::string(PLATFORM_STATE_DB) + psz).c_str(),
                           (std::string(PLATFORM_STATE_DB) + psz + ".aside").c_str());
                Write_File(PLATFORM_STATE_DB, std::string(8192, 'x'));
            }
            ~Aside() {
                for (const char* psz : {"", "-wal", "-shm"}) {
                    std::string strPath = std::string(PLATFORM_STATE_DB) + psz;
                    remove(strPath.c_str());
                    rename((strPath + ".aside").c_str(), strPath.c_str());
                }
            }
        } tAside;
        EXPECT_EQ(Request("GET", "", "act=whoami", "", strCookie).strBody, Code_Line(5055));
        EXPECT_EQ(Log_In(strUser, "pw", std::string(SZ_ADDR_PREFIX) + "0.3"), Code_Line(5055));
        for (const char* pszProgram : {"settings-cgi", "password-cgi"}) {
            RunResult tRun = Run_Program({Bin_Path(pszProgram)}, {"REQUEST_METHOD=GET", "QUERY_STRING=act=get",
                                                                  "HTTP_COOKIE=" + strCookie});
            EXPECT_NE(tRun.strOut.find(Code_Line(5000)), std::string::npos) << pszProgram << ": " << tRun.strOut;
        }
    }
    EXPECT_EQ(Request("GET", "", "act=whoami", "", strCookie).strBody.rfind(SZ_SUCCESS, 0), 0u);
}
