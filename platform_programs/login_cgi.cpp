// login-cgi: logs a user of the web administration in and out, and tells the
// pages who is logged in.
//
//   act=login   POST from this site, "username" and "password" in the body:
//               checks the password and gives a new session in the cookie
//               "sid" (HttpOnly, SameSite=Strict, Path=/).
//   act=logout  POST from this site: ends the session, expires the cookie.
//   act=whoami  any method: the user of the live session.
//
// One reply line after the header, in the shapes of the app's endpoints:
//   { "success": true, "user": "NAME", "admin": 1 }   login, whoami
//   { "success": true }                                logout
// or a failed reply of the reply table:
//   SESSION            whoami without a live session; login or logout not a
//                      same-site POST
//   WRONG_LOGIN        unknown user or wrong password (the reply does not
//                      tell which)
//   UNKNOWN_ACT        "act" missing or none of the three
//   MISSING_LOGIN      "username" or "password" missing from the body, or
//                      one in the URL
//   FAILED             the platform failed, for a moment (try again)
//   LOCKED_OUT         too many failed logins of the name or from the
//                      address; "retry_after" gives the seconds left
//   STATE_UNAVAILABLE  the platform's state cannot be read: no login can work
// The exit status is always 0. A password is never logged nor echoed.
//
// Failed logins lock the name and the client address (REMOTE_ADDR) out for a
// while, the address at a higher count than the name (login_throttle.h); a
// locked-out login is refused before its password is looked at. Refused
// logins are logged as repeats of one entry a name and address (and one an
// address for locked-out attempts) within the failure window, so no flood of
// them pushes other entries out of the system log.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi_agent.h"
#include "json_util.h"
#include "log_event.h"
#include "login_throttle.h"
#include "reply_line.h"
#include "result_codes.h"
#include "session.h"
#include "user.h"
#include "who_reply.h"

enum { SESSION_LIFETIME = 8 * 3600 };  // seconds a login lasts

// The header block. A cookie line is added when pszCookie is not NULL: the
// value of "sid" and any attributes of its own ("TOKEN; Max-Age=N"). The
// reply is never cached, as it names the user.
static void Print_Header(const char* pszCookie) {
    fputs("Content-Type: application/json; charset=utf-8\r\n"
          "Cache-Control: no-store\r\n"
          "X-Content-Type-Options: nosniff\r\n",
          stdout);
    if (pszCookie) {
        // Over TLS the cookie must never travel in the clear afterwards.
        const char* pszHttps = getenv("HTTPS");
        int bSecure = pszHttps && strcmp(pszHttps, "on") == 0;
        printf("Set-Cookie: sid=%s; HttpOnly; SameSite=Strict; Path=/%s\r\n", pszCookie, bSecure ? "; Secure" : "");
    }
    fputs("\r\n", stdout);
}

static void Print_Failed_Reply(const char* pszCookie, ID_REPLY idReply) {
    Print_Header(pszCookie);
    Print_Reply(idReply);
}

// The success line that names the user; json-c escapes the name.
static void Print_User_Reply(const char* pszCookie, const char* pszUser, int bAdmin) {
    T_ACT_REPLY tReply = Act_Success(User_Reply_Json(pszUser, bAdmin), ID_REPLY_FAILED);
    Print_Header(pszCookie);
    Print_Act_Reply(tReply);
}

static void Log_In(const O_APP_CGI_AGENT& ocgiAgent) {
    if (!ocgiAgent.Is_Same_Site_Post()) return Print_Failed_Reply(nullptr, ID_REPLY_SESSION);
    const char* pszUser = ocgiAgent.Get_Param("username");
    const char* pszPassword = ocgiAgent.Get_Param("password");
    // Credentials that came in a URL have been seen by logs and history
    // already: refused.
    if (!pszUser || !pszPassword || ocgiAgent.Is_In_Query("username") || ocgiAgent.Is_In_Query("password"))
        return Print_Failed_Reply(nullptr, ID_REPLY_MISSING_LOGIN);
    const char* pszAddr = getenv("REMOTE_ADDR");

    // The attempt is counted as a failure here, in the same step as the
    // lock-out check, so parallel attempts cannot all pass the check before
    // any of them is counted; a right password takes the count back.
    long nWait = 0;
    int iRet = Login_Begin(pszUser, pszAddr, &nWait);
    if (iRet < 0) return Print_Failed_Reply(nullptr, Platform_Failure_Reply(iRet));
    if (iRet > 0) {
        // The locked-out attempts of a window from one address (of one name
        // when the address is unknown) share one entry, whatever names
        // they try.
        std::string strTag = std::string("login-locked-out\n") + (pszAddr && *pszAddr ? pszAddr : pszUser);
        Log_Repeated_Event<ID_EVENT_LOGIN_LOCKED_OUT>(pszUser, strTag.c_str(), LOGIN_FAIL_WINDOW);
        Print_Header(nullptr);
        return Print_Numbered_Reply(ID_REPLY_LOCKED_OUT, nWait);
    }

    int bAdmin = 0;
    iRet = User_Check(pszUser, pszPassword, &bAdmin);
    if (iRet == RC_DENIED) {
        // The name as typed goes to the log, cut and stored as text; the
        // password never does.
        std::string strTag = std::string("login-refused\n") + pszUser + "\n" + (pszAddr ? pszAddr : "");
        Log_Repeated_Event<ID_EVENT_LOGIN_REFUSED>(pszUser, strTag.c_str(), LOGIN_FAIL_WINDOW);
        return Print_Failed_Reply(nullptr, ID_REPLY_WRONG_LOGIN);
    }
    if (iRet != 0) {
        Login_Unchecked(pszUser, pszAddr);
        return Print_Failed_Reply(nullptr, Platform_Failure_Reply(iRet));
    }
    Login_Succeeded(pszUser, pszAddr);

    // A session the browser still holds ends with the new login.
    const char* pszOldToken = ocgiAgent.Get_Cookie("sid");
    if (pszOldToken && *pszOldToken) Session_Delete(pszOldToken);

    char szToken[SESSION_TOKEN_LEN + 1];
    iRet = Session_Create(pszUser, bAdmin, 1, SESSION_LIFETIME, szToken, sizeof szToken);
    if (iRet != 0) return Print_Failed_Reply(nullptr, Platform_Failure_Reply(iRet));
    Log_Event<ID_EVENT_LOGGED_IN>(pszUser);
    // The cookie's own lifetime matches the session's, so the browser forgets
    // it when the server does.
    char szCookie[SESSION_TOKEN_LEN + 32];
    snprintf(szCookie, sizeof szCookie, "%s; Max-Age=%d", szToken, static_cast<int>(SESSION_LIFETIME));
    Print_User_Reply(szCookie, pszUser, bAdmin);
}

static void Log_Out(const O_APP_CGI_AGENT& ocgiAgent) {
    if (!ocgiAgent.Is_Same_Site_Post()) return Print_Failed_Reply(nullptr, ID_REPLY_SESSION);
    const char* pszCookieExpired = "; Max-Age=0";
    const char* pszToken = ocgiAgent.Get_Cookie("sid");
    if (!pszToken || !*pszToken) {
        Print_Header(pszCookieExpired);
        return Print_Success_Line();
    }
    T_SESSION tSession;
    memset(&tSession, 0, sizeof tSession);
    int bKnown = Session_Find(pszToken, &tSession) == 0;
    if (Session_Delete(pszToken) != 0) return Print_Failed_Reply(pszCookieExpired, ID_REPLY_FAILED);
    if (bKnown) Log_Event<ID_EVENT_LOGGED_OUT>(tSession.szUser);
    Print_Header(pszCookieExpired);
    Print_Success_Line();
}

static void Who_Am_I(const O_APP_CGI_AGENT& ocgiAgent) {
    T_ACT_REPLY tReply = Who_Reply(ocgiAgent);
    Print_Header(nullptr);
    Print_Act_Reply(tReply);
}

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    const char* pszAct = ocgiAgent.Get_Param("act");
    if (!pszAct)
        Print_Failed_Reply(nullptr, ID_REPLY_UNKNOWN_ACT);
    else if (strcmp(pszAct, "login") == 0)
        Log_In(ocgiAgent);
    else if (strcmp(pszAct, "logout") == 0)
        Log_Out(ocgiAgent);
    else if (strcmp(pszAct, "whoami") == 0)
        Who_Am_I(ocgiAgent);
    else
        Print_Failed_Reply(nullptr, ID_REPLY_UNKNOWN_ACT);
    fflush(stdout);
    return 0;
}
