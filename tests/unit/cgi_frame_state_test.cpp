// The request frame of the web programs against real sessions of the build
// root's state database: who may call which act, the method and the site
// of a change, acts missing or unknown, a guard's refusal, a download's own
// header; and the one mapping of its refusals to replies.
#include "cgi_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cgi_environment.h"
#include "pakyard_layout.h"
#include "refusal_reply.h"
#include "session.h"

namespace {

const char SZ_HEADER[] =
    "Content-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n";
const char SZ_OWN_HEADER[] = "Content-Type: text/plain\r\n\r\n";
const int GUARD_VALUE = CGI_REFUSED_GUARD + 7;

// What a handler prints: its act's name, so the test sees which one ran.
void Handle_Read(O_APP_CGI_AGENT*) { fputs("read\n", stdout); }
void Handle_List(O_APP_CGI_AGENT*) { fputs("list\n", stdout); }
void Handle_Change(O_APP_CGI_AGENT*) { fputs("change\n", stdout); }
void Handle_Guarded(O_APP_CGI_AGENT*) { fputs("guarded\n", stdout); }
void Handle_Download(O_APP_CGI_AGENT*) { printf("%sdownload\n", SZ_OWN_HEADER); }

// The program's reply to a refusal, which the frame prints through it.
void Print_Refusal(int iRefusal) { printf("refused %d\n", iRefusal); }

// Refuses when the request carries "refuse"; prints nothing.
int Guard(O_APP_CGI_AGENT* pocgiAgent) { return pocgiAgent->Get_Param("refuse") ? GUARD_VALUE : 0; }

const T_CGI_ACT rytActs[] = {
    {"read", Handle_Read, SESSION_LEVEL_USER, 0, nullptr, 0},
    {"list", Handle_List, SESSION_LEVEL_ADMIN, 0, nullptr, 0},
    {"change", Handle_Change, SESSION_LEVEL_ADMIN, 1, nullptr, 0},
    {"guarded", Handle_Guarded, SESSION_LEVEL_ADMIN, 1, Guard, 0},
    {"download", Handle_Download, SESSION_LEVEL_ADMIN, 1, nullptr, 1},
};
// The frame of settings-cgi and server-cgi: a user of the app first, then
// the act.
const T_CGI_FRAME tAppUserFirst = {MARIADB_APP_ID, "act", 1, rytActs, sizeof rytActs / sizeof rytActs[0],
                                   Print_Refusal};
// The frame of users-cgi: the act's level is the first check.
const T_CGI_FRAME tActLevelFirst = {MARIADB_APP_ID, "act", 0, rytActs, sizeof rytActs / sizeof rytActs[0],
                                    Print_Refusal};
// The frame of password-cgi: no act parameter, one act of level 0 that
// changes something.
const T_CGI_ACT rytOneAct[] = {{"ignored", Handle_Change, SESSION_LEVEL_USER, 1, Guard, 0}};
const T_CGI_FRAME tOneAct = {MARIADB_APP_ID, nullptr, 0, rytOneAct, 1, Print_Refusal};

// A made session whose token is forgotten again when the test ends.
class MadeSession {
public:
    MadeSession(const char* pszUser, int bAdmin, int bAllApps, long nTtl) {
        if (Session_Create(pszUser, bAdmin, bAllApps, nTtl, m_szToken, sizeof m_szToken) != 0) m_szToken[0] = '\0';
    }
    ~MadeSession() {
        if (m_szToken[0]) Session_Delete(m_szToken);
    }
    MadeSession(const MadeSession&) = delete;
    MadeSession& operator=(const MadeSession&) = delete;
    std::string Cookie() const { return std::string("sid=") + m_szToken; }

private:
    char m_szToken[SESSION_TOKEN_LEN + 1];
};

enum { NO_SESSION, EXPIRED, NO_APP, VIEWER, ADMIN };  // who calls
enum { GET, POST, POST_OTHER_SITE, POST_THIS_SITE };  // how

struct Case {
    const char* pszWhat;
    const T_CGI_FRAME* ptFrame;
    int idWho;
    int idHow;
    const char* pszQuery;
    int iRefusal;           // what the frame returns
    // What the handler prints after the default header (a refusal's line
    // follows it instead); NULL: the download's whole output.
    const char* pszOutput;
};

}  // namespace

TEST(CgiFrame, ChecksEveryRequestInOrder) {
    MadeSession tViewer("frame-viewer", 0, 1, 600);
    MadeSession tAdmin("frame-admin", 1, 1, 600);
    MadeSession tNoApp("frame-no-app", 1, 0, 600);
    // A lifetime of 0 seconds has run out as soon as it is made.
    MadeSession tExpired("frame-expired", 1, 1, 0);
    const std::string ryCookies[] = {"", tExpired.Cookie(), tNoApp.Cookie(), tViewer.Cookie(), tAdmin.Cookie()};

    const Case ryCases[] = {
        // Who may call: the first check tells no refusal apart.
        {"no session", &tAppUserFirst, NO_SESSION, GET, "act=read", CGI_REFUSED_NO_SESSION, ""},
        {"no session, no act", &tAppUserFirst, NO_SESSION, GET, "", CGI_REFUSED_NO_SESSION, ""},
        {"expired", &tAppUserFirst, EXPIRED, GET, "act=read", CGI_REFUSED_NO_SESSION, ""},
        {"no access to the app", &tAppUserFirst, NO_APP, GET, "act=read", CGI_REFUSED_NO_SESSION, ""},
        {"viewer, level 0", &tAppUserFirst, VIEWER, GET, "act=read", 0, "read\n"},
        {"viewer, level 1", &tAppUserFirst, VIEWER, GET, "act=list", CGI_REFUSED_NOT_ADMIN, ""},
        {"admin, level 1", &tAppUserFirst, ADMIN, GET, "act=list", 0, "list\n"},
        {"admin, level 0", &tAppUserFirst, ADMIN, GET, "act=read", 0, "read\n"},
        // A change comes by POST from this site only.
        {"change by GET", &tAppUserFirst, ADMIN, GET, "act=change", CGI_REFUSED_NOT_SAME_SITE, ""},
        {"change by POST", &tAppUserFirst, ADMIN, POST, "act=change", 0, "change\n"},
        {"change from another site", &tAppUserFirst, ADMIN, POST_OTHER_SITE, "act=change", CGI_REFUSED_NOT_SAME_SITE,
         ""},
        {"change from this site", &tAppUserFirst, ADMIN, POST_THIS_SITE, "act=change", 0, "change\n"},
        {"viewer's change", &tAppUserFirst, VIEWER, POST, "act=change", CGI_REFUSED_NOT_ADMIN, ""},
        // An act missing or unknown.
        {"missing act", &tAppUserFirst, VIEWER, GET, "", CGI_REFUSED_UNKNOWN_ACT, ""},
        {"unknown act, viewer", &tAppUserFirst, VIEWER, GET, "act=nosuch", CGI_REFUSED_NOT_ADMIN, ""},
        {"unknown act, admin", &tAppUserFirst, ADMIN, GET, "act=nosuch", CGI_REFUSED_UNKNOWN_ACT, ""},
        {"act in capitals", &tAppUserFirst, ADMIN, GET, "act=READ", CGI_REFUSED_UNKNOWN_ACT, ""},
        {"empty act", &tAppUserFirst, ADMIN, GET, "act=", CGI_REFUSED_UNKNOWN_ACT, ""},
        // The guard runs last, and only then.
        {"guard refuses", &tAppUserFirst, ADMIN, POST, "act=guarded&refuse=1", GUARD_VALUE, ""},
        {"guard lets pass", &tAppUserFirst, ADMIN, POST, "act=guarded", 0, "guarded\n"},
        {"guard after the method", &tAppUserFirst, ADMIN, GET, "act=guarded&refuse=1", CGI_REFUSED_NOT_SAME_SITE, ""},
        {"guard after the level", &tAppUserFirst, VIEWER, POST, "act=guarded&refuse=1", CGI_REFUSED_NOT_ADMIN, ""},
        // A download's own header, only once every check passed.
        {"download", &tAppUserFirst, ADMIN, POST, "act=download", 0, nullptr},
        {"download by GET", &tAppUserFirst, ADMIN, GET, "act=download", CGI_REFUSED_NOT_SAME_SITE, ""},
        {"download, viewer", &tAppUserFirst, VIEWER, POST, "act=download", CGI_REFUSED_NOT_ADMIN, ""},
        {"download, no session", &tAppUserFirst, NO_SESSION, POST, "act=download", CGI_REFUSED_NO_SESSION, ""},
        // The act's level first: a refusal is told apart, also without an act.
        {"level first, no access", &tActLevelFirst, NO_APP, GET, "act=read", CGI_REFUSED_NOT_ADMIN, ""},
        {"level first, missing act", &tActLevelFirst, VIEWER, GET, "", CGI_REFUSED_NOT_ADMIN, ""},
        {"level first, missing act, admin", &tActLevelFirst, ADMIN, GET, "", CGI_REFUSED_UNKNOWN_ACT, ""},
        {"level first, no session", &tActLevelFirst, NO_SESSION, GET, "", CGI_REFUSED_NO_SESSION, ""},
        // One act without an act parameter.
        {"one act", &tOneAct, VIEWER, POST, "", 0, "change\n"},
        {"one act, whatever act says", &tOneAct, VIEWER, POST, "act=nosuch", 0, "change\n"},
        {"one act by GET", &tOneAct, VIEWER, GET, "", CGI_REFUSED_NOT_SAME_SITE, ""},
        {"one act, no access", &tOneAct, NO_APP, POST, "", CGI_REFUSED_NOT_ADMIN, ""},
        {"one act, expired", &tOneAct, EXPIRED, POST, "", CGI_REFUSED_NO_SESSION, ""},
        {"one act, guard", &tOneAct, VIEWER, POST, "refuse=1", GUARD_VALUE, ""},
    };
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszWhat);
        Env ryEnv = {{"REQUEST_METHOD", c.idHow == GET ? "GET" : "POST"}, {"QUERY_STRING", c.pszQuery},
                     {"HTTP_HOST", "127.0.0.1:8080"}};
        if (!ryCookies[c.idWho].empty()) ryEnv.push_back({"HTTP_COOKIE", ryCookies[c.idWho].c_str()});
        if (c.idHow == POST_OTHER_SITE) ryEnv.push_back({"HTTP_ORIGIN", "http://other.example"});
        if (c.idHow == POST_THIS_SITE) ryEnv.push_back({"HTTP_ORIGIN", "http://127.0.0.1:8080"});
        CgiEnvironment tRequest(ryEnv);
        O_APP_CGI_AGENT ocgiAgent(0);
        StdoutCatch tOut;
        int iRefusal = Serve_Cgi_Request(ocgiAgent, *c.ptFrame);
        fflush(stdout);
        EXPECT_EQ(iRefusal, c.iRefusal);
        std::string strExpected = std::string(SZ_OWN_HEADER) + "download\n";
        if (c.iRefusal != 0) strExpected = SZ_HEADER + ("refused " + std::to_string(c.iRefusal) + "\n");
        else if (c.pszOutput) strExpected = std::string(SZ_HEADER) + c.pszOutput;
        EXPECT_EQ(tOut.Text(), strExpected);
    }
}

TEST(RefusalReply, MapsEveryRefusalOnce) {
    struct {
        int iRefusal;
        ID_REPLY idReply;
    } ryCases[] = {
        {CGI_REFUSED_NO_SESSION, ID_REPLY_SESSION},
        {CGI_REFUSED_NOT_SAME_SITE, ID_REPLY_SESSION},
        {CGI_REFUSED_NOT_ADMIN, ID_REPLY_NOT_ADMIN},
        {CGI_REFUSED_UNKNOWN_ACT, ID_REPLY_UNKNOWN_ACT},
        {Guard_Refusal(ID_REPLY_SESSION), ID_REPLY_SESSION},
        {Guard_Refusal(ID_REPLY_RECOVERY_MODE), ID_REPLY_RECOVERY_MODE},
        {Guard_Refusal(static_cast<ID_REPLY>(ID_REPLY_COUNT - 1)), static_cast<ID_REPLY>(ID_REPLY_COUNT - 1)},
        {Guard_Refusal(ID_REPLY_COUNT), ID_REPLY_FAILED},
        {CGI_REFUSED_GUARD - 1, ID_REPLY_FAILED},
        {0, ID_REPLY_FAILED},
    };
    for (const auto& c : ryCases) EXPECT_EQ(Frame_Refusal_Reply(c.iRefusal), c.idReply) << c.iRefusal;
}
