// users-cgi: the logins of the web administration, for the console page's
// "Logins" panel. Administrators only, for every act, the list too.
//
//   act=list      any method: every login by name, with its level
//   act=add       "username", "password", "admin" (1 administrator, 0 viewer)
//   act=password  "username", "password": the login's new password; its
//                 sessions end with the old one
//   act=level     "username", "admin"
//   act=remove    "username": the login goes and its sessions end
//
// Every act but "list" is a change, taken only as a POST from this very site,
// and a password only from the body of the POST: one in the URL is refused
// whatever the act. The last administrator is neither demoted nor removed;
// the platform checks that in the transaction of the change, so two requests
// that meet cannot both take an administrator away.
//
// One reply line after the header:
//   { "success": true, "users": [ { "name": "ann", "admin": 1 }, ... ] }  list
//   { "success": true }                                                   a change
// or a failed reply of the reply table: SESSION no live session, or a change
// not posted from this site; NOT_ADMIN a viewer; UNKNOWN_ACT; BAD_USER_NAME,
// BAD_USER_PASSWORD, BAD_USER_LEVEL a parameter missing or out of its rules;
// PASSWORD_IN_URL; USER_EXISTS; USER_UNKNOWN; LAST_ADMIN; USERS_FAILED the
// platform failed (its code as the number).
//
// A change made is logged (INFO) under the name of the administrator who made
// it, a failure of the platform as an ERROR with its code; a refusal changes
// nothing and is not logged. No password is logged or echoed. The exit
// status is always 0. The request frame (platform/cgi_frame.h) checks, in
// this order: the session at the administrator's level, the act, for a
// change a POST from this site, and a password in the URL (the acts' guard).
#include <cerrno>
#include <cstdio>
#include <string>

#include "cgi_frame.h"
#include "log_event.h"
#include "pakyard_layout.h"
#include "refusal_reply.h"
#include "reply_line.h"
#include "logins_reply.h"
#include "result_codes.h"
#include "user.h"

// What a change asks of the platform, read from the request.
struct T_CHANGE_ARGS {
    const char* pszName;
    const char* pszPassword;  // the new password, for "add" and "password"
    int bAdmin;               // the level, for "add" and "level"
};

// One change: what it reads, what it does and the words of its event-log
// entries after the login's name.
struct T_CHANGE {
    int bPassword;  // reads "password"
    int bLevel;     // reads "admin"
    int (*pfnApply)(const T_CHANGE_ARGS& rtArgs);
    const char* pszDone;    // the change made; the level's word follows when bLevel
    const char* pszFailed;  // the change failed
};

static int Apply_Add(const T_CHANGE_ARGS& rtArgs) {
    return User_Add(rtArgs.pszName, rtArgs.pszPassword, rtArgs.bAdmin);
}

static int Apply_Password(const T_CHANGE_ARGS& rtArgs) {
    return User_Set_Password(rtArgs.pszName, rtArgs.pszPassword);
}

static int Apply_Level(const T_CHANGE_ARGS& rtArgs) {
    return User_Set_Admin_Unless_Last_Admin(rtArgs.pszName, rtArgs.bAdmin);
}

static int Apply_Remove(const T_CHANGE_ARGS& rtArgs) {
    return User_Delete_Unless_Last_Admin(rtArgs.pszName);
}

static const T_CHANGE tAdd = {1, 1, Apply_Add, "added as", "not added"};
static const T_CHANGE tPassword = {1, 0, Apply_Password, "given a new password; its sessions ended",
                                   "not given a new password"};
static const T_CHANGE tLevel = {0, 1, Apply_Level, "made", "not changed in level"};
static const T_CHANGE tRemove = {0, 0, Apply_Remove, "removed; its sessions ended", "not removed"};

// The list of every login by name, with its level.
static void List_Users(O_APP_CGI_AGENT*) {
    T_ACT_REPLY tReply = Logins_Reply();
    Print_Act_Reply(tReply);
}

// Reads what the act needs: 0 and the arguments, or 1 and the refusal.
static int Read_Change_Args(const O_APP_CGI_AGENT& ocgiAgent, const T_CHANGE& rtChange, T_CHANGE_ARGS& rtArgs,
                            ID_REPLY& ridReply) {
    rtArgs = T_CHANGE_ARGS{ocgiAgent.Get_Param("username"), ocgiAgent.Get_Param("password"), 0};
    ridReply = ID_REPLY_BAD_USER_NAME;
    if (!Is_Valid_User_Name(rtArgs.pszName)) return 1;
    ridReply = ID_REPLY_BAD_USER_PASSWORD;
    if (rtChange.bPassword && !Is_Valid_User_Password(rtArgs.pszPassword)) return 1;
    ridReply = ID_REPLY_BAD_USER_LEVEL;
    return rtChange.bLevel && ocgiAgent.Get_Integer_Param("admin", rtArgs.bAdmin, 0, 1) != 0;
}

// The reply to a change that the platform did not make.
static ID_REPLY Refusal_Reply(int iErr) {
    switch (iErr) {
    case RC_NO_FILE:
        return ID_REPLY_USER_UNKNOWN;
    case -EEXIST:
        return ID_REPLY_USER_EXISTS;
    case RC_LAST_ADMIN:
        return ID_REPLY_LAST_ADMIN;
    default:
        return ID_REPLY_USERS_FAILED;
    }
}

static void Change_User(const O_APP_CGI_AGENT& ocgiAgent, const T_CHANGE& rtChange) {
    T_CHANGE_ARGS tArgs;
    ID_REPLY idReply;
    if (Read_Change_Args(ocgiAgent, rtChange, tArgs, idReply)) return Print_Reply(idReply);
    int iRet = rtChange.pfnApply(tArgs);
    const char* pszLogUser = Log_User(ocgiAgent.Get_User(), "-");
    if (iRet == 0) {
        const char* pszLevel = !rtChange.bLevel ? "" : tArgs.bAdmin ? " administrator" : " viewer";
        Log_Event<ID_EVENT_USER_CHANGED>(pszLogUser, tArgs.pszName, rtChange.pszDone, pszLevel);
        return Print_Success_Line();
    }
    idReply = Refusal_Reply(iRet);
    if (idReply != ID_REPLY_USERS_FAILED) return Print_Reply(idReply);
    Log_Event<ID_EVENT_USER_CHANGE_FAILED>(pszLogUser, tArgs.pszName, rtChange.pszFailed, iRet);
    Print_Numbered_Reply(idReply, iRet);
}

// The handlers of the changes: Change_User with the change of each.
static void Add_User(O_APP_CGI_AGENT* pocgiAgent) { Change_User(*pocgiAgent, tAdd); }
static void Set_User_Password(O_APP_CGI_AGENT* pocgiAgent) { Change_User(*pocgiAgent, tPassword); }
static void Set_User_Level(O_APP_CGI_AGENT* pocgiAgent) { Change_User(*pocgiAgent, tLevel); }
static void Remove_User(O_APP_CGI_AGENT* pocgiAgent) { Change_User(*pocgiAgent, tRemove); }

// A password that came in the URL has been seen by logs and history
// already: refused, whatever the act.
static int Refuse_Password_In_Url(O_APP_CGI_AGENT* pocgiAgent) {
    return pocgiAgent->Is_In_Query("password") ? Guard_Refusal(ID_REPLY_PASSWORD_IN_URL) : 0;
}

// Name, handler, session level (administrators for every act), changes
// (POST from this site only), guard, own header.
static const T_CGI_ACT rytActs[] = {
    {"list", List_Users, 1, 0, Refuse_Password_In_Url, 0},
    {"add", Add_User, 1, 1, Refuse_Password_In_Url, 0},
    {"password", Set_User_Password, 1, 1, Refuse_Password_In_Url, 0},
    {"level", Set_User_Level, 1, 1, Refuse_Password_In_Url, 0},
    {"remove", Remove_User, 1, 1, Refuse_Password_In_Url, 0},
};

static const T_CGI_FRAME tFrame = {MARIADB_APP_ID, "act", 0, rytActs, sizeof rytActs / sizeof rytActs[0],
                                   Print_Frame_Refusal};

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Cgi_Request(ocgiAgent, tFrame);
    fflush(stdout);
    return 0;
}
