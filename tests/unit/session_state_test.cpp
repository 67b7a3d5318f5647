// Login sessions and web users against the build root's state database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_paths.h"
#include "session.h"
#include "state_db.h"
#include "test_support.h"
#include "user.h"

namespace {

// The name joins the running test, the tag and the process id, as in
// "t-DeletedSessionIsGone-user-4711". Tests and runs that share one database so keep apart, while
// the same tag in the same test gives the same name again. It needs a running test, since
// current_test_info() is null outside one.
std::string Unique_Name(const std::string& strTag) {
    const ::testing::TestInfo* ptInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("t-") + ptInfo->name() + "-" + strTag + "-" + std::to_string(getpid());
}

// Everything the database keeps on disk: the file and its write-ahead log.
std::string Db_Bytes() {
    // A fresh commit can sit in the write-ahead log until a checkpoint, so a search of the main
    // file alone could miss it.
    return Read_File(PLATFORM_STATE_DB) + Read_File(std::string(PLATFORM_STATE_DB) + "-wal");
}

// How many session rows carry the user's name, expired or not.
int Count_Session_Rows(const std::string& strUser) {
    // Asks the table directly because Session_Find removes an expired row when it meets one. A
    // failed open or query gives -1, which no expected count of 0 or 1 can mistake for an answer.
    sqlite3* pDb;
    if (State_Db_Open(&pDb) != 0) return -1;
    sqlite3_stmt* pStmt;
    int nRows = -1;
    if (State_Db_Prepare(pDb, "SELECT count(*) FROM session WHERE user = ?1", &pStmt) == 0) {
        sqlite3_bind_text(pStmt, 1, strUser.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(pStmt) == SQLITE_ROW) nRows = sqlite3_column_int(pStmt, 0);
        sqlite3_finalize(pStmt);
    }
    State_Db_Close(pDb);
    return nRows;
}

// Create notes each token itself, but a test must add its users to m_ryUsers. TearDown runs even
// after a failed ASSERT, so the rows don't outlive the test in the database.
class Session : public ::testing::Test {
protected:
    // Results are ignored here, because a test may have deleted its session or user already.
    void TearDown() override {
        for (const std::string& strToken : m_ryTokens) Session_Delete(strToken.c_str());
        for (const std::string& strUser : m_ryUsers) User_Delete(strUser.c_str());
    }
    // EXPECT is used since ASSERT can't stand in a function that returns a value. A failed
    // creation therefore still returns, and the caller's own checks must catch the unusable token.
    std::string Create(const std::string& strUser, int bAdmin, int bAllApps, long nTtl) {
        char szToken[SESSION_TOKEN_LEN + 1] = "";
        EXPECT_EQ(0, Session_Create(strUser.c_str(), bAdmin, bAllApps, nTtl, szToken, sizeof szToken));
        m_ryTokens.push_back(szToken);
        return szToken;
    }
    std::vector<std::string> m_ryTokens;
    std::vector<std::string> m_ryUsers;
};

TEST_F(Session, CreatedSessionIsFoundWithItsFlags) {
    const std::string strUser = Unique_Name("user");
    struct Case {
        // All four pairs are tried, so flags stored in each other's place show up at {0, 1} and
        // {1, 0}.
        int bAdmin, bAllApps;
    } ryCases[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (const Case& tCase : ryCases) {
        std::string strToken = Create(strUser, tCase.bAdmin, tCase.bAllApps, 600);
        ASSERT_EQ(static_cast<size_t>(SESSION_TOKEN_LEN), strToken.size());
        EXPECT_EQ(std::string::npos, strToken.find_first_not_of("0123456789abcdef")) << strToken;
        T_SESSION tSession;
        // The fill pattern makes a flag that Session_Find left unset differ from both 0 and 1.
        memset(&tSession, 0x55, sizeof tSession);
        ASSERT_EQ(0, Session_Find(strToken.c_str(), &tSession));
        EXPECT_STREQ(strUser.c_str(), tSession.szUser);
        EXPECT_EQ(tCase.bAdmin, tSession.bAdmin);
        EXPECT_EQ(tCase.bAllApps, tSession.bAllApps);
    }
    EXPECT_NE(m_ryTokens[0], m_ryTokens[1]);
}

TEST_F(Session, UnknownAndMalformedTokensFindNothing) {
    std::string strLive = Create(Unique_Name("user"), 1, 1, 600);
    std::string strUpper = strLive;
    for (char& ch : strUpper) ch = static_cast<char>(toupper(ch));
    std::string strOther = strLive;
    // A leading '0' becomes '1' and any other digit becomes '0', so the result is always well
    // formed and never the live token.
    strOther[0] = strOther[0] == '0' ? '1' : '0';
    // The token cut by one digit and the one with a digit added would both be found by a
    // comparison of prefixes.
    const std::string ryTokens[] = {
        "",
        strOther,
        strUpper,  // the same digits in capitals are not the token
        strLive.substr(0, SESSION_TOKEN_LEN - 1),
        strLive + "0",
        "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
        "' OR 1=1 --                     ",
    };
    T_SESSION tSession;
    for (const std::string& strToken : ryTokens) EXPECT_EQ(-1, Session_Find(strToken.c_str(), &tSession)) << strToken;
    EXPECT_EQ(-1, Session_Find(nullptr, &tSession));
    // The live token is still found, so the refusals above came from the tokens themselves and
    // left the session in place.
    EXPECT_EQ(0, Session_Find(strLive.c_str(), &tSession));
    EXPECT_EQ(-22, Session_Find(strLive.c_str(), nullptr));
}

TEST_F(Session, ExpiredSessionIsNotFoundAndGoes) {
    const std::string strUser = Unique_Name("user");
    // A lifetime of 0 is accepted and stores a row, but that row has already expired at the first
    // lookup.
    std::string strToken = Create(strUser, 1, 1, 0);
    ASSERT_EQ(1, Count_Session_Rows(strUser));
    T_SESSION tSession;
    EXPECT_EQ(-1, Session_Find(strToken.c_str(), &tSession));
    EXPECT_EQ(0, Count_Session_Rows(strUser));

    // Creating a session sweeps the expired ones of everybody.
    const std::string strOther = Unique_Name("other");
    // This time no lookup follows, so only the creation for the other user can have removed the
    // row.
    Create(strUser, 0, 1, 0);
    ASSERT_EQ(1, Count_Session_Rows(strUser));
    Create(strOther, 0, 1, 600);
    EXPECT_EQ(0, Count_Session_Rows(strUser));
}

TEST_F(Session, DeletedSessionIsGone) {
    std::string strToken = Create(Unique_Name("user"), 0, 1, 600);
    EXPECT_EQ(0, Session_Delete(strToken.c_str()));
    T_SESSION tSession;
    EXPECT_EQ(-1, Session_Find(strToken.c_str(), &tSession));
    // Deleting is repeatable: a token already gone, a malformed one and a null one all give 0,
    // just like a real deletion.
    EXPECT_EQ(0, Session_Delete(strToken.c_str()));
    EXPECT_EQ(0, Session_Delete("not a token"));
    EXPECT_EQ(0, Session_Delete(nullptr));
}

TEST_F(Session, RefusesBadArguments) {
    char szToken[SESSION_TOKEN_LEN + 1];
    const std::string strUser = Unique_Name("user");
    // -22 is the negated EINVAL.
    EXPECT_EQ(-22, Session_Create(nullptr, 0, 1, 60, szToken, sizeof szToken));
    EXPECT_EQ(-22, Session_Create("", 0, 1, 60, szToken, sizeof szToken));
    EXPECT_EQ(-22, Session_Create(std::string(128, 'u').c_str(), 0, 1, 60, szToken, sizeof szToken));
    EXPECT_EQ(-22, Session_Create("a\tb", 0, 1, 60, szToken, sizeof szToken));
    EXPECT_EQ(-22, Session_Create(strUser.c_str(), 0, 1, -1, szToken, sizeof szToken));
    EXPECT_EQ(-22, Session_Create(strUser.c_str(), 0, 1, SESSION_MAX_TTL + 1L, szToken, sizeof szToken));
    // A buffer of SESSION_TOKEN_LEN bytes has no room for the terminating zero.
    EXPECT_EQ(-22, Session_Create(strUser.c_str(), 0, 1, 60, szToken, SESSION_TOKEN_LEN));
    EXPECT_EQ(-22, Session_Create(strUser.c_str(), 0, 1, 60, nullptr, 64));
    EXPECT_EQ(0, Count_Session_Rows(strUser));
}

TEST_F(Session, DatabaseHoldsNoTokenAndOnlyItsOwnerReadsIt) {
    std::string strToken = Create(Unique_Name("user"), 1, 1, 600);
    std::string strBytes = Db_Bytes();
    ASSERT_FALSE(strBytes.empty());
    EXPECT_EQ(std::string::npos, strBytes.find(strToken));
    // Nor the token's 16 random bytes.
    std::string strRaw;
    // Each pair of hex digits becomes one byte, "a3" for example 163, to catch a token stored in
    // binary form.
    for (size_t i = 0; i < strToken.size(); i += 2)
        strRaw += static_cast<char>(std::stoi(strToken.substr(i, 2), nullptr, 16));
    EXPECT_EQ(std::string::npos, strBytes.find(strRaw));

    for (const std::string strSuffix : {"", "-wal", "-shm"}) {
        struct stat tStat;
        std::string strPath = PLATFORM_STATE_DB + strSuffix;
        // SQLite's side files exist only at times, so a missing one is passed over.
        if (stat(strPath.c_str(), &tStat) != 0) continue;
        EXPECT_EQ(0600u, tStat.st_mode & 07777) << strPath;
    }
}

// A suite name of its own, with the helpers and cleanup of Session.
class User : public Session {};

TEST_F(User, PasswordIsCheckedAgainstAHash) {
    const std::string strUser = Unique_Name("user");
    const std::string strPassword = "correct horse " + std::to_string(getpid());
    // Noted before User_Set, so that cleanup happens even if the ASSERT ends the test.
    m_ryUsers.push_back(strUser);
    ASSERT_EQ(0, User_Set(strUser.c_str(), strPassword.c_str(), 1));

    struct Case {
        const char* pszName;
        std::string strUser, strPassword;
        int iExpect;
    } ryCases[] = {
        {"right password", strUser, strPassword, 0},
        {"wrong password", strUser, strPassword + "x", -13},
        {"prefix of the password", strUser, strPassword.substr(0, 5), -13},
        {"empty password", strUser, "", -13},
        {"unknown user", strUser + "-nobody", strPassword, -13},
    };
    for (const Case& tCase : ryCases) {
        // The -1 shows whether User_Check wrote the flag: it becomes 1 on success and must stay -1
        // on refusal. An unknown user gets the same -13 as a wrong password.
        int bAdmin = -1;
        EXPECT_EQ(tCase.iExpect, User_Check(tCase.strUser.c_str(), tCase.strPassword.c_str(), &bAdmin))
            << tCase.pszName;
        EXPECT_EQ(tCase.iExpect == 0 ? 1 : -1, bAdmin) << tCase.pszName;
    }
    EXPECT_EQ(std::string::npos, Db_Bytes().find(strPassword));

    // A new password replaces the old one, and the flag follows.
    ASSERT_EQ(0, User_Set(strUser.c_str(), "another one", 0));
    int bAdmin = -1;
    EXPECT_EQ(-13, User_Check(strUser.c_str(), strPassword.c_str(), &bAdmin));
    EXPECT_EQ(0, User_Check(strUser.c_str(), "another one", &bAdmin));
    EXPECT_EQ(0, bAdmin);

    EXPECT_EQ(-22, User_Set(strUser.c_str(), "", 0));
    EXPECT_EQ(-22, User_Set("", "pw", 0));
    EXPECT_EQ(-22, User_Set(strUser.c_str(), std::string(USER_PASSWORD_MAX + 1, 'p').c_str(), 0));
    // A null password is a bad argument, whereas an empty one counts as wrong and gives -13.
    EXPECT_EQ(-22, User_Check(strUser.c_str(), nullptr, &bAdmin));
    // The longest password allowed is hashed and checked; a longer one,
    // typed at the login, is a wrong password, not a failure.
    const std::string strLongest(USER_PASSWORD_MAX, 'p');
    ASSERT_EQ(0, User_Set(strUser.c_str(), strLongest.c_str(), 0));
    EXPECT_EQ(0, User_Check(strUser.c_str(), strLongest.c_str(), &bAdmin));
    EXPECT_EQ(-13, User_Check(strUser.c_str(), (strLongest + "p").c_str(), &bAdmin));
    EXPECT_EQ(-13, User_Check(strUser.c_str(), "", &bAdmin));
}

TEST_F(User, StoredHashIsACryptHashNotThePassword) {
    const std::string strUser = Unique_Name("user");
    m_ryUsers.push_back(strUser);
    ASSERT_EQ(0, User_Set(strUser.c_str(), "pw-hash-check", 0));
    sqlite3* pDb;
    ASSERT_EQ(0, State_Db_Open(&pDb));
    sqlite3_stmt* pStmt;
    ASSERT_EQ(0, State_Db_Prepare(pDb, "SELECT hash FROM web_user WHERE name = ?1", &pStmt));
    sqlite3_bind_text(pStmt, 1, strUser.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(pStmt));
    // Copied before the finalize, which ends the life of SQLite's text pointer.
    std::string strHash = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
    sqlite3_finalize(pStmt);
    State_Db_Close(pDb);
    // rfind from position 0 tests the start only: "$y$" marks yescrypt and "$6$" SHA-512 crypt,
    // and either will do.
    EXPECT_TRUE(strHash.rfind("$y$", 0) == 0 || strHash.rfind("$6$", 0) == 0) << strHash;
    EXPECT_EQ(std::string::npos, strHash.find("pw-hash-check"));
}

TEST_F(User, DeletedUserCannotLogInAndLosesItsSessions) {
    const std::string strUser = Unique_Name("user");
    m_ryUsers.push_back(strUser);
    ASSERT_EQ(0, User_Set(strUser.c_str(), "pw", 0));
    // With 600 seconds to live, the session can't have expired by the lookup below, so its absence
    // is the work of User_Delete.
    std::string strToken = Create(strUser, 0, 1, 600);
    ASSERT_EQ(0, User_Delete(strUser.c_str()));
    EXPECT_EQ(-13, User_Check(strUser.c_str(), "pw", nullptr));
    T_SESSION tSession;
    EXPECT_EQ(-1, Session_Find(strToken.c_str(), &tSession));
    // Unlike Session_Delete, a second User_Delete reports the missing name, with -2.
    EXPECT_EQ(-2, User_Delete(strUser.c_str()));
}

}  // namespace
