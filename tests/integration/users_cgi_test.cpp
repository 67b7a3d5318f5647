// users-cgi run as the web server runs it, against the platform's state of the
// test's own root: the logins it lists, adds, gives a new password or level
// and removes, what each change does to logins (through login-cgi) and live
// sessions, who is refused, and that the last administrator stays, also when
// two requests meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cgi_client.h"
#include "json_reply.h"
#include "state_db.h"
#include "test_support.h"
#include "user.h"

namespace {

// Marks whatever belongs to these tests: SetUp and TearDown delete logins by it, Listed filters by
// it, and the log clean-up is given it. A login added by a test without this prefix would stay in
// the state afterwards and would not show in Listed.
const char SZ_PREFIX[] = "t-users-";
// The administrator who acts in most tests: a session of a name that is no
// web user keeps its own right, so it is no login of the list and never the
// last administrator.
const char SZ_OPERATOR[] = "t-users-operator";
// Compared byte for byte with the whole reply, so the spacing and the final line feed count.
const char SZ_SUCCESS[] = "{ \"success\": true }\n";

using Logins = std::vector<std::pair<std::string, int>>;  // name, admin

// The callback for For_Each_User; pvCtx is the Logins to fill. The name is copied into a
// std::string, so the list does not depend on the entry after the call.
int Collect_User(const T_USER_ENTRY* ptUser, void* pvCtx) {
    static_cast<Logins*>(pvCtx)->emplace_back(ptUser->pszName, ptUser->bAdmin);
    return 0;
}

// Reads the logins through the user library, not through users-cgi, so it also shows logins
// without the test's prefix. The walk is over before the list is returned, so callers can delete
// or demote logins while they go through it. A failed walk is reported, but what was collected is
// still returned.
Logins All_Users() {
    Logins ryUsers;
    EXPECT_EQ(0, For_Each_User(Collect_User, &ryUsers));
    return ryUsers;
}

std::string Users_Cgi(const std::string& strSid, const std::string& strMethod, const Form& ryForm,
                      const std::vector<std::string>& ryHeaders = {}) {
    // An empty strSid stands for a request without a session. The headers are given as the CGI
    // environment names them, such as HTTP_ORIGIN=value.
    return Run_Cgi(CgiRequest{"users-cgi", strSid, strMethod, ryForm, ryHeaders});
}

// login-cgi's reply to a login with the password.
std::string Log_In(const std::string& strUser, const std::string& strPassword) {
    // Sent without a session, as a visitor would. A successful login leaves an entry of its own in
    // the event log, which the tests that count entries must reckon with.
    return Run_Cgi(CgiRequest{"login-cgi", "", "POST",
                              {{"act", "login"}, {"username", strUser}, {"password", strPassword}},
                              {}});
}

std::string Logged_In_Line(const std::string& strUser, int bAdmin) {
    // The name is put in without JSON escaping, so this serves only for names that need none.
    // login-cgi answers both a login and whoami with this line.
    return "{ \"success\": true, \"user\": \"" + strUser + "\", \"admin\": " + std::to_string(bAdmin) + " }\n";
}

// Shows whether a session still lives and at which level: Logged_In_Line while it does,
// Code_Line(5000) once it has ended.
std::string Who_Am_I(const std::string& strSid) {
    return Run_Cgi(CgiRequest{"login-cgi", strSid, "GET", {{"act", "whoami"}}, {}});
}

// The logins of the test (by its prefix) as a list reply names them, in its
// order; the reply itself must be a success.
Logins Listed(const std::string& strReply) {
    Logins ryUsers;
    // ptj owns the whole tree and the json_object pointers below are borrowed from it, so the
    // names are copied into strings before it goes.
    Json ptj = Parse(strReply);
    EXPECT_EQ(Member(ptj, "success"), "true") << strReply;
    json_object* ptjUsers = nullptr;
    // The failed expectation above does not stop the function, so a reply that does not parse or
    // has no "users" must be caught here. The caller then gets an empty list.
    if (!ptj || !json_object_object_get_ex(ptj.get(), "users", &ptjUsers)) return ryUsers;
    for (size_t i = 0; i < json_object_array_length(ptjUsers); ++i) {
        json_object* ptjUser = json_object_array_get_idx(ptjUsers, i);
        // Exactly two members, so that a field added to the reply by mistake, a password hash for
        // instance, fails here even though its name is not known to the test.
        EXPECT_EQ(json_object_object_length(ptjUser), 2) << "a login has its name and level only: " << strReply;
        json_object *ptjName = nullptr, *ptjAdmin = nullptr;
        json_object_object_get_ex(ptjUser, "name", &ptjName);
        json_object_object_get_ex(ptjUser, "admin", &ptjAdmin);
        std::string strName = ptjName ? json_object_get_string(ptjName) : "";
        // rfind with position 0 matches only at the start of the name. A login without "admin"
        // gets -1, which equals neither level and so fails the caller's comparison.
        if (strName.rfind(SZ_PREFIX, 0) == 0) ryUsers.emplace_back(strName, ptjAdmin ? json_object_get_int(ptjAdmin) : -1);
    }
    return ryUsers;
}

// The logins of one test. Administrators that the root held before (a test
// killed half way leaves its own) are made viewers for the test, so that
// the test knows every administrator, and are given their right back after.
class UsersCgi : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& prUser : All_Users()) {
            // Logins with the prefix are leftovers of an earlier run and are deleted rather than
            // demoted; they must not come back in TearDown.
            if (prUser.first.rfind(SZ_PREFIX, 0) == 0) {
                User_Delete(prUser.first.c_str());
            } else if (prUser.second) {
                // Noted in m_ryDemoted only after the change succeeded. If this assertion fails,
                // the test body is skipped but TearDown still runs and gives the right back to
                // those demoted so far. The loop takes the right from the last administrator too,
                // which users-cgi would refuse.
                ASSERT_EQ(0, User_Set_Admin(prUser.first.c_str(), 0));
                m_ryDemoted.push_back(prUser.first);
            }
        }
        m_strOperator = New_Session(SZ_OPERATOR, {"--admin"});
        // Taken last, so that nothing logged during the set-up counts as an entry of the test.
        m_iFirstEvent = Last_Event_Id();
    }
    void TearDown() override {
        for (const auto& prUser : All_Users())
            if (prUser.first.rfind(SZ_PREFIX, 0) == 0) User_Delete(prUser.first.c_str());
        // Comes after the test's own logins are gone, so the root ends with the administrators it
        // had before.
        for (const std::string& strUser : m_ryDemoted) User_Set_Admin(strUser.c_str(), 1);
        Remove_Test_Log_Entries(SZ_PREFIX);
        Remove_Test_Login_Failures(SZ_PREFIX);
    }
    // Writes the login through the user library, so a test can set its scene without the code it
    // is testing. It leaves no log entry: several tests expect the first entry after it to be the
    // change they post. Returns the full name, prefix included.
    std::string Add_User(const std::string& strTag, const std::string& strPassword, int bAdmin) {
        std::string strUser = SZ_PREFIX + strTag;
        EXPECT_EQ(0, User_Set(strUser.c_str(), strPassword.c_str(), bAdmin));
        return strUser;
    }
    // A change by the operator, as the page posts it.
    std::string Change(const Form& ryForm) { return Users_Cgi(m_strOperator, "POST", ryForm); }
    std::string List() { return Users_Cgi(m_strOperator, "GET", {{"act", "list"}}); }
    // The entries logged since the test began, none of which may hold a
    // password of the test.
    std::vector<Event> New_Events(const std::vector<std::string>& ryPasswords) {
        // Give passwords distinctive enough not to turn up in ordinary log text, since any
        // occurrence fails the test. With an empty list the entries are just returned.
        std::vector<Event> ryEvents = Events_After(m_iFirstEvent);
        for (const Event& tEvent : ryEvents)
            for (const std::string& strPassword : ryPasswords)
                EXPECT_EQ(tEvent.strText.find(strPassword), std::string::npos) << tEvent.strText;
        return ryEvents;
    }

    // The session id, not the name; the name is SZ_OPERATOR.
    std::string m_strOperator;
    // Id of the last event before the test; New_Events returns what came after it.
    long long m_iFirstEvent = 0;
    // Names of the administrators that SetUp made viewers and TearDown must restore.
    std::vector<std::string> m_ryDemoted;
};

}  // namespace

TEST_F(UsersCgi, ListsEveryLoginByNameWithItsLevelOnly) {
    // Added out of order (carl, ann, bob), so the order ann, bob, carl in the reply must come from
    // the listing and not from the order of adding.
    std::string strCarl = Add_User("carl", "carl-secret-pw", 0);
    std::string strAnn = Add_User("ann", "ann-secret-pw", 1);
    std::string strBob = Add_User("bob", "bob-secret-pw", 0);
    for (const char* pszMethod : {"GET", "POST"}) {
        std::string strReply = Users_Cgi(m_strOperator, pszMethod, {{"act", "list"}});
        EXPECT_EQ(Listed(strReply), (Logins{{strAnn, 1}, {strBob, 0}, {strCarl, 0}})) << pszMethod;
        // "$y$" and "$6$" begin crypt hashes (yescrypt and SHA-512), and "secret" is part of all
        // three passwords, so a leaked hash or plain password is found alike.
        for (const char* pszSecret : {"$y$", "$6$", "secret", "hash"})
            EXPECT_EQ(strReply.find(pszSecret), std::string::npos) << pszSecret << " in " << strReply;
    }
}

TEST_F(UsersCgi, AddedLoginsLogInAtTheirLevelAndAreNotReplacedByAnotherAdd) {
    struct Case {
        const char* pszTag;
        const char* pszAdmin;
        int bAdmin;
        const char* pszEntry;
    } ryCases[] = {
        {"viewer", "0", 0, "\" added as viewer."},
        {"admin", "1", 1, "\" added as administrator."},
    };
    std::vector<std::string> ryPasswords;
    for (const Case& c : ryCases) {
        std::string strUser = std::string(SZ_PREFIX) + c.pszTag;
        // A password of any bytes but NUL, as typed.
        std::string strPassword = std::string("p\xC3\xA4ss w&rd=%+ ") + c.pszTag;
        // The password holds a two-byte UTF-8 letter and the characters that form encoding treats
        // specially: an unescaped & would end the field, a + would turn into a space. The login
        // below succeeds only if it was stored as sent.
        ryPasswords.push_back(strPassword);
        // Taken just before the add, so that entry 0 below is the add itself; the entry of the
        // login that follows comes after it.
        long long iBefore = Last_Event_Id();
        EXPECT_EQ(Change({{"act", "add"}, {"username", strUser}, {"password", strPassword}, {"admin", c.pszAdmin}}),
                  SZ_SUCCESS)
            << c.pszTag;
        EXPECT_EQ(Log_In(strUser, strPassword), Logged_In_Line(strUser, c.bAdmin)) << c.pszTag;
        std::vector<Event> ryEntries = Events_After(iBefore);
        ASSERT_FALSE(ryEntries.empty());
        EXPECT_EQ(ryEntries[0].strUser, SZ_OPERATOR) << "the administrator who added it";
        EXPECT_EQ(ryEntries[0].strText, "[Web Administration] Login \"" + strUser + c.pszEntry);

        // A second add of the name is refused and leaves the login as it was.
        EXPECT_EQ(Change({{"act", "add"}, {"username", strUser}, {"password", "other-pw"}, {"admin", "1"}}),
                  Message_Line(5450, "Login exists"))
            << c.pszTag;
        // The refused add asked for another password and for administrator. Had it replaced the
        // viewer, both the password and the level would differ here; for the administrator the
        // password alone tells.
        EXPECT_EQ(Log_In(strUser, strPassword), Logged_In_Line(strUser, c.bAdmin)) << c.pszTag;
    }
    EXPECT_EQ(Listed(List()), (Logins{{std::string(SZ_PREFIX) + "admin", 1}, {std::string(SZ_PREFIX) + "viewer", 0}}));
    // Called for its check that no entry holds a password; the returned entries are not needed.
    New_Events(ryPasswords);
}

TEST_F(UsersCgi, NewPasswordLogsInTheOldOneNoMoreAndItsSessionsEnd) {
    std::string strUser = Add_User("renewed", "old-password", 0);
    std::string strSid = New_Session(strUser);
    // The session must be live before the change, or its refusal afterwards would prove nothing.
    ASSERT_EQ(Who_Am_I(strSid), Logged_In_Line(strUser, 0));
    EXPECT_EQ(Change({{"act", "password"}, {"username", strUser}, {"password", "new-password"}}), SZ_SUCCESS);
    EXPECT_EQ(Log_In(strUser, "old-password"), Code_Line(5014));
    EXPECT_EQ(Log_In(strUser, "new-password"), Logged_In_Line(strUser, 0));
    EXPECT_EQ(Who_Am_I(strSid), Code_Line(5000)) << "a session of the old password ends";
    EXPECT_EQ(Listed(List()), (Logins{{strUser, 0}})) << "the level stays";
    // Entry 0 is the password change, because adding the login and opening its session log nothing
    // and the two login attempts come later.
    std::vector<Event> ryEntries = New_Events({"old-password", "new-password"});
    ASSERT_FALSE(ryEntries.empty());
    EXPECT_EQ(ryEntries[0].strUser, SZ_OPERATOR);
    EXPECT_EQ(ryEntries[0].strText,
              "[Web Administration] Login \"" + strUser + "\" given a new password; its sessions ended.");
}

TEST_F(UsersCgi, LevelChangeReachesTheLoginsLiveSessions) {
    std::string strUser = Add_User("promoted", "pw", 0);
    std::string strOther = Add_User("other", "pw", 1);  // so that the login may be demoted again
    std::string strSid = New_Session(strUser);
    // The starting point: as a viewer the login is refused the list, so the list it gets in the
    // first case comes from the promotion.
    EXPECT_EQ(Users_Cgi(strSid, "GET", {{"act", "list"}}), Code_Line(5053));
    struct Case {
        const char* pszAdmin;
        const char* pszEntry;
        std::string strListing;  // what the login's own session gets
    } ryCases[] = {
        {"1", "\" made administrator.", ""},
        {"1", "\" made administrator.", ""},  // a login at the level asked stays so
        {"0", "\" made viewer.", Code_Line(5053)},
    };
    for (const Case& c : ryCases) {
        long long iBefore = Last_Event_Id();
        EXPECT_EQ(Change({{"act", "level"}, {"username", strUser}, {"admin", c.pszAdmin}}), SZ_SUCCESS);
        // The level as a number for the expected replies: "1" gives 1, "0" gives 0.
        int bAdmin = c.pszAdmin[0] == '1';
        EXPECT_EQ(Listed(List()), (Logins{{strOther, 1}, {strUser, bAdmin}}));
        EXPECT_EQ(Who_Am_I(strSid), Logged_In_Line(strUser, bAdmin)) << "the session lives on at the new level";
        std::string strOwn = Users_Cgi(strSid, "GET", {{"act", "list"}});
        // An empty strListing stands for the full list. A session can get that only as
        // administrator, so the level expected for strUser is a plain 1. The same session is used
        // in all three cases, without a new login.
        if (c.strListing.empty())
            EXPECT_EQ(Listed(strOwn), (Logins{{strOther, 1}, {strUser, 1}}));
        else
            EXPECT_EQ(strOwn, c.strListing);
        std::vector<Event> ryEntries = Events_After(iBefore);
        ASSERT_FALSE(ryEntries.empty());
        // A change to the level the login already has is logged like a real one: the second case
        // expects the same entry as the first.
        EXPECT_EQ(ryEntries[0].strText, "[Web Administration] Login \"" + strUser + c.pszEntry);
    }
}

TEST_F(UsersCgi, RemovedLoginGoesWithItsSessions) {
    std::string strUser = Add_User("leaving", "pw", 1);
    // A second administrator, so that removing the first is not refused as taking the last one;
    // its session also shows that the removal ends no other login's.
    std::string strStays = Add_User("staying", "pw", 1);
    std::string strSid = New_Session(strUser);
    std::string strOther = New_Session(strStays);
    EXPECT_EQ(Change({{"act", "remove"}, {"username", strUser}}), SZ_SUCCESS);
    EXPECT_EQ(Who_Am_I(strSid), Code_Line(5000));
    // 5000 and not the 5053 of a viewer: the session is gone, not merely lowered.
    EXPECT_EQ(Users_Cgi(strSid, "GET", {{"act", "list"}}), Code_Line(5000));
    EXPECT_EQ(Log_In(strUser, "pw"), Code_Line(5014));
    EXPECT_EQ(Who_Am_I(strOther), Logged_In_Line(strStays, 1)) << "another login's session lives on";
    EXPECT_EQ(Listed(List()), (Logins{{strStays, 1}}));
    EXPECT_EQ(Change({{"act", "remove"}, {"username", strUser}}), Message_Line(5451, "No such login"));
    std::vector<Event> ryEntries = New_Events({});
    ASSERT_FALSE(ryEntries.empty());
    EXPECT_EQ(ryEntries[0].strText, "[Web Administration] Login \"" + strUser + "\" removed; its sessions ended.");

    // An administrator may remove their own login: the session that asked
    // ends with it.
    std::string strLast = Add_User("self", "pw", 1);
    // "staying" is still an administrator at this point, so the rule of the last administrator
    // does not stand in the way of the self-removal.
    std::string strSelf = New_Session(strLast);
    EXPECT_EQ(Users_Cgi(strSelf, "POST", {{"act", "remove"}, {"username", strLast}}), SZ_SUCCESS);
    EXPECT_EQ(Who_Am_I(strSelf), Code_Line(5000));
    std::vector<Event> ryAll = Events_After(m_iFirstEvent);
    // back() needs a list that is not empty; the assertion on ryEntries above has made sure of
    // that. The removal is the last entry because whoami logs nothing.
    EXPECT_EQ(ryAll.back().strUser, strLast) << "logged under the name of the one who removed it";
}

TEST_F(UsersCgi, LastAdministratorIsNeitherRemovedNorDemoted) {
    // The only administrator among the logins, as SetUp demoted the others. The operator has
    // administrator rights by its session but is not a login, so it does not count.
    std::string strAdmin = Add_User("last", "pw", 1);
    std::string strViewer = Add_User("viewer", "pw", 0);
    std::string strOwn = New_Session(strAdmin);
    const std::string strRefused = Message_Line(5452, "The last administrator stays");
    struct Case {
        const char* pszWhat;
        std::string strSid;
        Form ryForm;
    } ryCases[] = {
        {"removed by another", m_strOperator, {{"act", "remove"}, {"username", strAdmin}}},
        {"demoted by another", m_strOperator, {{"act", "level"}, {"username", strAdmin}, {"admin", "0"}}},
        {"removed by itself", strOwn, {{"act", "remove"}, {"username", strAdmin}}},
        {"demoted by itself", strOwn, {{"act", "level"}, {"username", strAdmin}, {"admin", "0"}}},
    };
    for (const Case& c : ryCases) {
        EXPECT_EQ(Users_Cgi(c.strSid, "POST", c.ryForm), strRefused) << c.pszWhat;
        // Checked after each refusal, since a reply that says refused does not show that the state
        // was left alone.
        EXPECT_EQ(Listed(List()), (Logins{{strAdmin, 1}, {strViewer, 0}})) << c.pszWhat;
    }
    EXPECT_EQ(Who_Am_I(strOwn), Logged_In_Line(strAdmin, 1));
    // Viewers go and come whatever the administrators are.
    EXPECT_EQ(Change({{"act", "remove"}, {"username", strViewer}}), SZ_SUCCESS);
    // With a second administrator the first may go.
    std::string strSecond = Add_User("second", "pw", 1);
    // Two administrators before this, "last" and "second", so one may be demoted. That leaves one,
    // and removing "second" on the next line would leave none.
    EXPECT_EQ(Change({{"act", "level"}, {"username", strAdmin}, {"admin", "0"}}), SZ_SUCCESS);
    EXPECT_EQ(Change({{"act", "remove"}, {"username", strSecond}}), strRefused) << "now the last one";
}

// The two last administrators taken away by two requests at once: whatever
// the order they meet in, one is done and the other refused. The test holds
// the state database's write lock while both start, so both have checked
// their session and wait for the lock when it is let go: a check of the
// administrators outside the change's transaction would let both through.
TEST_F(UsersCgi, TwoRequestsThatMeetLeaveOneAdministrator) {
    struct Case {
        const char* pszWhat;
        // Without the username, which is appended once the two logins of the case exist.
        Form ryFirst, rySecond;  // the acts on the first and the second administrator
    } ryCases[] = {
        {"two removals", {{"act", "remove"}}, {{"act", "remove"}}},
        {"two demotions", {{"act", "level"}, {"admin", "0"}}, {{"act", "level"}, {"admin", "0"}}},
        {"a removal and a demotion", {{"act", "remove"}}, {{"act", "level"}, {"admin", "0"}}},
    };
    const std::string strRefused = Message_Line(5452, "The last administrator stays");
    for (const Case& c : ryCases) {
        std::vector<std::string> ryAdmins = {Add_User("a1", "pw", 1), Add_User("a2", "pw", 1)};
        std::vector<Form> ryForms = {c.ryFirst, c.rySecond};
        sqlite3* pDb = nullptr;
        ASSERT_EQ(0, State_Db_Open(&pDb));
        // BEGIN IMMEDIATE takes SQLite's write lock at once instead of at the first write. Others
        // can still read, so both requests get through their session check and stop where they
        // want to write.
        ASSERT_EQ(0, State_Db_Exec(pDb, "BEGIN IMMEDIATE"));
        TempDir tDir;
        std::vector<std::unique_ptr<Child>> ryChildren;
        for (size_t i = 0; i < 2; ++i) {
            ryForms[i].emplace_back("username", ryAdmins[i]);
            std::string strFile = tDir / std::to_string(i);
            std::string strSid = m_strOperator;
            Form ryForm = ryForms[i];
            // Captures by value, because strFile, strSid and ryForm end with this turn of the loop
            // while the child may still be running.
            ryChildren.push_back(std::make_unique<Child>([strFile, strSid, ryForm] {
                RunResult tRun = Run_Cgi_Process(CgiRequest{"users-cgi", strSid, "POST", ryForm, {}});
                // Keeps the body alone, so that it can be compared with the expected lines; 4 is
                // the length of the blank line's "\r\n\r\n". Output without a header end is
                // written whole, so a failed comparison shows it.
                size_t cbHeader = tRun.strOut.find("\r\n\r\n");
                Write_File(strFile, cbHeader == std::string::npos ? tRun.strOut : tRun.strOut.substr(cbHeader + 4));
                return tRun.iExit;
            }));
        }
        // Long enough for both to reach the lock; the busy wait of the state
        // database is far longer.
        usleep(1000 * 1000);
        // Must come before the Wait calls below: both children are waiting for this lock, and
        // waiting for them first would hold them up until their own wait for the database ran out.
        State_Db_End(pDb, -1);
        State_Db_Close(pDb);
        std::vector<std::string> ryReplies;
        for (size_t i = 0; i < 2; ++i) {
            // The reply is read only after its child has ended, when the file is complete.
            EXPECT_EQ(ryChildren[i]->Wait(), 0) << c.pszWhat;
            ryReplies.push_back(Read_File(tDir / std::to_string(i)));
        }
        // Either request may win, so the replies are sorted and one expected order serves for both
        // outcomes. The refusal sorts before the success, hence its place in the vector below.
        std::sort(ryReplies.begin(), ryReplies.end());
        EXPECT_EQ(ryReplies, (std::vector<std::string>{strRefused, SZ_SUCCESS})) << c.pszWhat;
        Logins ryLeft = All_Users();
        // Counts over all the logins of the root, not just the test's two. That works because
        // SetUp left no other administrator.
        EXPECT_EQ(std::count_if(ryLeft.begin(), ryLeft.end(), [](const auto& pr) { return pr.second; }), 1)
            << c.pszWhat;
        // Clears both names for the next case, which adds them again. This goes through the
        // library because users-cgi would refuse to remove the administrator that is left.
        for (const std::string& strAdmin : ryAdmins) User_Delete(strAdmin.c_str());
    }
}

TEST_F(UsersCgi, ViewersAndStrangersChangeNothing) {
    std::string strTarget = Add_User("target", "target-pw", 1);
    std::string strViewer = Add_User("viewer", "pw", 0);
    std::string strViewerSid = New_Session(strViewer);
    struct Who {
        const char* pszWhat;
        std::string strSid;
        int iCode;
    } ryWho[] = {
        {"a viewer", strViewerSid, 5053},
        {"no session", "", 5000},
        {"an unknown session", "00000000000000000000000000000000", 5000},
    };
    // Well-formed requests, so that what refuses them is the missing right and not a bad field.
    // They include a viewer trying to raise their own level.
    const Form ryRequests[] = {
        {{"act", "list"}},
        {{"act", "add"}, {"username", std::string(SZ_PREFIX) + "new"}, {"password", "pw"}, {"admin", "1"}},
        {{"act", "password"}, {"username", strTarget}, {"password", "taken-over"}},
        {{"act", "level"}, {"username", strTarget}, {"admin", "0"}},
        {{"act", "level"}, {"username", strViewer}, {"admin", "1"}},
        {{"act", "remove"}, {"username", strTarget}},
    };
    for (const Who& w : ryWho)
        for (const Form& ryForm : ryRequests)
            EXPECT_EQ(Users_Cgi(w.strSid, "POST", ryForm), Code_Line(w.iCode)) << w.pszWhat << " " << ryForm[0].second;
    // One look after all 18 refusals: no new login, no level changed, none removed.
    EXPECT_EQ(Listed(List()), (Logins{{strTarget, 1}, {strViewer, 0}}));
    EXPECT_EQ(Log_In(strTarget, "target-pw"), Logged_In_Line(strTarget, 1));
    // The refused requests must leave no entry, so at most the login on the line above has logged
    // one.
    EXPECT_TRUE(New_Events({"taken-over"}).size() <= 1) << "only the login's own entry";
}

TEST_F(UsersCgi, ChangesComeOnlyAsPostsFromThisSite) {
    // Two administrators, so that demoting or removing the target would succeed if a request got
    // through; the rule of the last administrator cannot hide a missing check.
    std::string strTarget = Add_User("target", "target-pw", 1);
    Add_User("second", "pw", 1);
    // The ways differ in one point each from a proper post: the GET from this site has the right
    // Origin but the wrong method, and port 8081 instead of 8080 is already another origin.
    struct Way {
        const char* pszWhat;
        const char* pszMethod;
        std::vector<std::string> ryHeaders;
    } ryWays[] = {
        {"GET", "GET", {}},
        {"a GET from this site", "GET", {"HTTP_ORIGIN=http://127.0.0.1:8080"}},
        {"a POST from another site", "POST", {"HTTP_ORIGIN=http://elsewhere.example"}},
        {"a POST from another port", "POST", {"HTTP_ORIGIN=http://127.0.0.1:8081"}},
        {"a cross-site POST without Origin", "POST", {"HTTP_SEC_FETCH_SITE=cross-site"}},
    };
    // The add has no password on purpose. It must still be answered with 5000 and not with the
    // complaint about the password, so the way a request came is checked before its fields.
    const Form ryChanges[] = {
        {{"act", "add"}, {"username", std::string(SZ_PREFIX) + "new"}, {"admin", "1"}},
        {{"act", "level"}, {"username", strTarget}, {"admin", "0"}},
        {{"act", "remove"}, {"username", strTarget}},
    };
    for (const Way& w : ryWays)
        for (const Form& ryForm : ryChanges)
            EXPECT_EQ(Users_Cgi(m_strOperator, w.pszMethod, ryForm, w.ryHeaders), Code_Line(5000))
                << w.pszWhat << " " << ryForm[0].second;
    // The password change: the password goes in the body of the POSTs, and
    // in the URL of the GET (where it is refused for the method first).
    for (const Way& w : ryWays)
        EXPECT_EQ(Users_Cgi(m_strOperator, w.pszMethod,
                            {{"act", "password"}, {"username", strTarget}, {"password", "taken-over"}}, w.ryHeaders),
                  Code_Line(5000))
            << w.pszWhat;
    // 5000 is also the reply to an ended session. That the operator can still list shows that the
    // session was good and the requests were refused for the way they came.
    EXPECT_EQ(Listed(List()), (Logins{{std::string(SZ_PREFIX) + "second", 1}, {strTarget, 1}}));
    EXPECT_EQ(Log_In(strTarget, "target-pw"), Logged_In_Line(strTarget, 1));
    EXPECT_EQ(Users_Cgi(m_strOperator, "POST", {{"act", "list"}}, {"HTTP_ORIGIN=http://elsewhere.example"}),
              List())
        << "the list changes nothing: any method";
}

TEST_F(UsersCgi, BadNamesPasswordsAndLevelsAreRefusedWithTheirReply) {
    std::string strTarget = Add_User("target", "target-pw", 0);
    // sizeof counts the closing NUL, hence the + 1. The prefix has 8 characters and sizeof 9, so
    // with a maximum of 127 this appends 127 - 9 + 1 = 119 letters and the name is exactly 127
    // bytes. The case that adds "x" is one byte over.
    const std::string strLongest = std::string(SZ_PREFIX) + std::string(USER_NAME_MAX - sizeof SZ_PREFIX + 1, 'n');
    // Exactly the maximum; the case below that adds "p" is the first length refused.
    const std::string strLongPassword(USER_PASSWORD_MAX, 'p');
    const std::string strBadName = Message_Line(5303, "username");
    const std::string strBadPassword = Message_Line(5303, "password");
    const std::string strBadLevel = Message_Line(5303, "admin");
    // The add cases spoil or leave out one field and fill the others properly, so the reply must
    // name that field. ryQuery goes into the URL while ryForm is the body of the POST.
    struct Case {
        const char* pszWhat;
        Form ryForm;
        std::string strReply;
        Form ryQuery;
    } ryCases[] = {
        {"no name", {{"act", "add"}, {"password", "pw"}, {"admin", "0"}}, strBadName, {}},
        {"an empty name", {{"act", "add"}, {"username", ""}, {"password", "pw"}, {"admin", "0"}}, strBadName, {}},
        {"a name of 128 bytes", {{"act", "add"}, {"username", strLongest + "x"}, {"password", "pw"}, {"admin", "0"}},
         strBadName, {}},
        {"a name with a line feed",
         {{"act", "add"}, {"username", std::string(SZ_PREFIX) + "a\nb"}, {"password", "pw"}, {"admin", "0"}},
         strBadName, {}},
        {"a name with DEL", {{"act", "remove"}, {"username", std::string(SZ_PREFIX) + "\x7f"}}, strBadName, {}},
        {"no password", {{"act", "add"}, {"username", std::string(SZ_PREFIX) + "new"}, {"admin", "0"}},
         strBadPassword, {}},
        {"an empty password", {{"act", "password"}, {"username", strTarget}, {"password", ""}}, strBadPassword, {}},
        {"a password of 512 bytes", {{"act", "password"}, {"username", strTarget}, {"password", strLongPassword + "p"}},
         strBadPassword, {}},
        {"no level", {{"act", "add"}, {"username", std::string(SZ_PREFIX) + "new"}, {"password", "pw"}},
         strBadLevel, {}},
        {"level 2", {{"act", "level"}, {"username", strTarget}, {"admin", "2"}}, strBadLevel, {}},
        {"level yes", {{"act", "level"}, {"username", strTarget}, {"admin", "yes"}}, strBadLevel, {}},
        {"the password in the URL", {{"act", "password"}, {"username", strTarget}},
         Message_Line(5303, "password in the URL"), {{"password", "in-the-url"}}},
        {"the password in the URL and the body",
         {{"act", "password"}, {"username", strTarget}, {"password", "in-the-body"}},
         Message_Line(5303, "password in the URL"), {{"password", "in-the-url"}}},
        {"an unknown login's password", {{"act", "password"}, {"username", std::string(SZ_PREFIX) + "nobody"},
         {"password", "pw"}}, Message_Line(5451, "No such login"), {}},
        {"an unknown login's level", {{"act", "level"}, {"username", std::string(SZ_PREFIX) + "nobody"},
         {"admin", "1"}}, Message_Line(5451, "No such login"), {}},
        {"no act", {{"username", strTarget}}, Code_Line(5301), {}},
        {"an act in capitals", {{"act", "REMOVE"}, {"username", strTarget}}, Code_Line(5301), {}},
    };
    for (const Case& c : ryCases) {
        // The fields of CgiRequest are given by position, so the 0 has to stand between the
        // headers and the query.
        EXPECT_EQ(Run_Cgi(CgiRequest{"users-cgi", m_strOperator, "POST", c.ryForm, {}, 0, c.ryQuery}), c.strReply)
            << c.pszWhat;
    }
    EXPECT_EQ(Listed(List()), (Logins{{strTarget, 0}})) << "nothing was added or changed";
    EXPECT_EQ(Log_In(strTarget, "target-pw"), Logged_In_Line(strTarget, 0));
    // Exactly one entry: the login on the line above succeeded and is logged, while the refused
    // requests log nothing. Another login before this line would change the count.
    EXPECT_EQ(New_Events({"in-the-url", "in-the-body"}).size(), 1u) << "only the login's own entry";

    // The longest name and the longest password are taken.
    EXPECT_EQ(Change({{"act", "add"}, {"username", strLongest}, {"password", strLongPassword}, {"admin", "0"}}),
              SZ_SUCCESS);
    // Logging in with both at full length shows that neither was cut short when stored or when
    // compared.
    EXPECT_EQ(Log_In(strLongest, strLongPassword), Logged_In_Line(strLongest, 0));
}
