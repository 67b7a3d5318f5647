// Revive_Session against real sessions in the build root's state database:
// which sessions pass at which level, and what Get_User tells afterwards.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "cgi_agent.h"
#include "pakyard_layout.h"
#include "session.h"
#include "user.h"

namespace {

// A made session whose token is forgotten again when the test ends.
class MadeSession {
public:
    MadeSession(const char* pszUser, int bAdmin, int bAllApps, long nTtl) {
        m_iRc = Session_Create(pszUser, bAdmin, bAllApps, nTtl, m_szToken, sizeof m_szToken);
        if (m_iRc != 0) m_szToken[0] = '\0';
    }
    ~MadeSession() {
        if (m_szToken[0]) Session_Delete(m_szToken);
    }
    MadeSession(const MadeSession&) = delete;
    MadeSession& operator=(const MadeSession&) = delete;
    int Result() const { return m_iRc; }
    const char* Token() const { return m_szToken; }

private:
    int m_iRc;
    char m_szToken[SESSION_TOKEN_LEN + 1];
};

// One request carrying the cookie text, checked once at the level. Returns
// the result and the user the agent then knows.
int Check_Request(const std::string& strCookie, int iLevel, std::string& strUser) {
    unsetenv("HTTP_COOKIE");
    if (!strCookie.empty()) setenv("HTTP_COOKIE", strCookie.c_str(), 1);
    setenv("REQUEST_METHOD", "GET", 1);
    O_APP_CGI_AGENT ocgiAgent(0);
    int iRc = ocgiAgent.Revive_Session(iLevel, MARIADB_APP_ID);
    strUser = ocgiAgent.Get_User();
    unsetenv("HTTP_COOKIE");
    unsetenv("REQUEST_METHOD");
    return iRc;
}

}  // namespace

TEST(ReviveSession, LevelsOfLiveSessions) {
    struct Case {
        const char* pszUser;
        int bAdmin;
        int bAllApps;
        int iLevel;
        int iRc;
    } ryCases[] = {
        {"admin", 1, 1, SESSION_LEVEL_ADMIN, 0},
        {"admin", 1, 1, SESSION_LEVEL_USER, 0},
        {"alice", 0, 1, SESSION_LEVEL_USER, 0},
        {"alice", 0, 1, SESSION_LEVEL_ADMIN, SESSION_REFUSED},
        {"bob", 0, 0, SESSION_LEVEL_USER, SESSION_REFUSED},
        {"bob", 0, 0, SESSION_LEVEL_ADMIN, SESSION_REFUSED},
        {"root", 1, 0, SESSION_LEVEL_USER, SESSION_REFUSED},
        {"root", 1, 0, SESSION_LEVEL_ADMIN, SESSION_REFUSED},
    };
    for (const Case& c : ryCases) {
        MadeSession tSession(c.pszUser, c.bAdmin, c.bAllApps, 600);
        ASSERT_EQ(tSession.Result(), 0);
        std::string strUser;
        std::string strWhat = std::string(c.pszUser) + " at level " + std::to_string(c.iLevel);
        EXPECT_EQ(Check_Request(std::string("lang=en; sid=") + tSession.Token(), c.iLevel, strUser), c.iRc) << strWhat;
        // The name is known only after a passed check.
        EXPECT_EQ(strUser, c.iRc == 0 ? c.pszUser : "") << strWhat;
    }
}

TEST(ReviveSession, MissingUnknownAndEndedSessionsAreNotRefusals) {
    MadeSession tLive("admin", 1, 1, 600);
    ASSERT_EQ(tLive.Result(), 0);
    MadeSession tEnded("admin", 1, 1, 600);
    ASSERT_EQ(tEnded.Result(), 0);
    ASSERT_EQ(Session_Delete(tEnded.Token()), 0);
    // A lifetime of 0 seconds has run out as soon as it is made.
    MadeSession tExpired("admin", 1, 1, 0);
    ASSERT_EQ(tExpired.Result(), 0);
    std::string strLive = tLive.Token();
    // The same token with its last digit changed names no session.
    std::string strUnknown = strLive;
    strUnknown.back() = strUnknown.back() == '0' ? '1' : '0';

    struct Case {
        const char* pszName;
        std::string strCookie;
    } ryCases[] = {
        {"no cookie", ""},
        {"other cookie", "lang=en"},
        {"empty sid", "sid="},
        {"unknown", "sid=" + strUnknown},
        {"logged out", std::string("sid=") + tEnded.Token()},
        {"expired", std::string("sid=") + tExpired.Token()},
        {"garbage", "sid=' OR 1=1 --"},
        {"live token in another cookie", "other=" + strLive},
        {"second sid ignored", "sid=" + strUnknown + "; sid=" + strLive},
    };
    for (const Case& c : ryCases) {
        for (int iLevel : {SESSION_LEVEL_USER, SESSION_LEVEL_ADMIN}) {
            std::string strUser = "?";
            int iRc = Check_Request(c.strCookie, iLevel, strUser);
            EXPECT_LT(iRc, 0) << c.pszName;
            EXPECT_NE(iRc, SESSION_REFUSED) << c.pszName;
            EXPECT_EQ(strUser, "") << c.pszName;
        }
    }
    std::string strUser;
    EXPECT_EQ(Check_Request("sid=" + strLive, SESSION_LEVEL_ADMIN, strUser), 0);
    EXPECT_EQ(strUser, "admin");
}

TEST(ReviveSession, ForgetsTheUserWhenALaterCheckFails) {
    MadeSession tSession("alice", 0, 1, 600);
    ASSERT_EQ(tSession.Result(), 0);
    setenv("HTTP_COOKIE", (std::string("sid=") + tSession.Token()).c_str(), 1);
    O_APP_CGI_AGENT ocgiAgent(0);
    unsetenv("HTTP_COOKIE");
    EXPECT_STREQ(ocgiAgent.Get_User(), "");
    EXPECT_EQ(ocgiAgent.Revive_Session(SESSION_LEVEL_USER, MARIADB_APP_ID), 0);
    EXPECT_STREQ(ocgiAgent.Get_User(), "alice");
    EXPECT_EQ(ocgiAgent.Revive_Session(SESSION_LEVEL_ADMIN, MARIADB_APP_ID), SESSION_REFUSED);
    EXPECT_STREQ(ocgiAgent.Get_User(), "");
}

TEST(ReviveSession, KeepsTheLongestUserNameWhole) {
    const std::string strLong(sizeof(T_SESSION::szUser) - 1, 'u');
    MadeSession tSession(strLong.c_str(), 0, 1, 600);
    ASSERT_EQ(tSession.Result(), 0);
    std::string strUser;
    EXPECT_EQ(Check_Request(std::string("sid=") + tSession.Token(), SESSION_LEVEL_USER, strUser), 0);
    EXPECT_EQ(strUser, strLong);
}

// A session of a web user follows the user: a new password or the user's
// removal ends it, and the administrator right is the user's of now.
TEST(ReviveSession, FollowsItsUser) {
    struct Case {
        const char* pszWhat;
        int (*pfnChange)(const char* pszUser);
        int iUserLevel;   // result at level 0 after the change
        int iAdminLevel;  // result at level 1
    } ryCases[] = {
        {"unchanged", [](const char*) { return 0; }, 0, 0},
        {"password changed", [](const char* psz) { return User_Set(psz, "new password", 1); }, -1, -1},
        {"same password set again", [](const char* psz) { return User_Set(psz, "pw", 1); }, -1, -1},
        {"admin dropped", [](const char* psz) { return User_Set_Admin(psz, 0); }, 0, SESSION_REFUSED},
        {"admin given", [](const char* psz) { return User_Set_Admin(psz, 1); }, 0, 0},
        {"user removed", [](const char* psz) { return User_Delete(psz); }, -1, -1},
    };
    const std::string strUser = "t-follow-" + std::to_string(getpid());
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszWhat);
        // "admin given" starts from a user without the right, the others with it.
        int bAdminBefore = std::string(c.pszWhat) != "admin given";
        ASSERT_EQ(User_Set(strUser.c_str(), "pw", bAdminBefore), 0);
        // The session is made with the opposite right: the user's counts.
        MadeSession tSession(strUser.c_str(), !bAdminBefore, 1, 600);
        ASSERT_EQ(tSession.Result(), 0);
        std::string strUserSeen;
        const std::string strCookie = std::string("sid=") + tSession.Token();
        EXPECT_EQ(Check_Request(strCookie, SESSION_LEVEL_ADMIN, strUserSeen), bAdminBefore ? 0 : SESSION_REFUSED);
        ASSERT_EQ(c.pfnChange(strUser.c_str()), 0);
        EXPECT_EQ(Check_Request(strCookie, SESSION_LEVEL_USER, strUserSeen), c.iUserLevel);
        EXPECT_EQ(Check_Request(strCookie, SESSION_LEVEL_ADMIN, strUserSeen), c.iAdminLevel);
        User_Delete(strUser.c_str());
    }
    // A session made for a name that is no web user ends once one appears.
    MadeSession tTool(strUser.c_str(), 1, 1, 600);
    std::string strUserSeen;
    EXPECT_EQ(Check_Request(std::string("sid=") + tTool.Token(), SESSION_LEVEL_ADMIN, strUserSeen), 0);
    ASSERT_EQ(User_Set(strUser.c_str(), "pw", 1), 0);
    EXPECT_EQ(Check_Request(std::string("sid=") + tTool.Token(), SESSION_LEVEL_USER, strUserSeen), -1);
    User_Delete(strUser.c_str());
}
