// "reset_pw" and "init_db": the root password reset and the reinitialization
// of the database, run within the request. Root gets the password that the
// administrator chose ("new_password"), or the initial password when none
// was given; the reply and the event log say which, and never hold a chosen
// password.
#include <cstdio>

#include "json_util.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "reply_line.h"
#include "result_codes.h"
#include "run_maintenance.h"
#include "server_action.h"

// One maintenance action with the words of its entries and replies.
struct T_MAINTENANCE {
    int (*pfnRun)(int, const char*);
    const char* pszFailedLog;   // "%s Failed to <this>. (Ref. %d)"
    const char* pszDoneLog;     // "%s <this>."
    ID_REPLY idBusyReply;       // when another run holds the lock
    ID_REPLY idFailedReply;     // any other failure
};

static const T_MAINTENANCE tResetPassword = {Reset_Mysqld_Password_To, "reset root password", "Reset root password",
                                             ID_REPLY_RESET_BUSY, ID_REPLY_RESET_FAILED};
static const T_MAINTENANCE tReinitialize = {Reinitialize_Mysqld_DB_With, "reinitialize database",
                                            "Reinitialize database", ID_REPLY_REINIT_BUSY, ID_REPLY_REINIT_FAILED};

// 1 when the password holds a control character: none can be typed in the
// page, and a line end would not survive every tool's reading.
static int Has_Bad_Password_Byte(const char* pszPwd) {
    for (const unsigned char* pch = reinterpret_cast<const unsigned char*>(pszPwd); *pch; ++pch)
        if (*pch < 0x20 || *pch == 0x7f) return 1;
    return 0;
}

// The success line, saying which password root has now: "chosen" or
// "initial". The password itself is never in a reply.
static void Print_Done_Line(int bChosen) {
    PT_JSON ptjReply = Json_Dict_Init();
    Json_Dict_Add_Bool(ptjReply, "success", 1);
    Json_Dict_Add_Str(ptjReply, "root_password", bChosen ? "chosen" : "initial");
    printf("%s\n", Json_To_String(ptjReply));
    fflush(stdout);
    Json_Free(ptjReply);
}

// Any result but 0 is a failure (-37: another reset or reinitialization
// holds the lock). A positive result is a tool's failed exit status, such as
// that of mysqladmin when the initial password could not be given: the
// database is not in the state asked for, so it is not told as done.
static void Run_Maintenance(const T_MAINTENANCE& tAction, O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    const char* pszNewPwd = pocgiAgent->Get_Param("new_password");
    int bChosen = pszNewPwd && pszNewPwd[0];
    if (bChosen && Has_Bad_Password_Byte(pszNewPwd)) return Print_Reply(ID_REPLY_BAD_NEW_PASSWORD);
    long long iLogMark = Get_Mysqld_Error_Log_Size();
    int iRet = tAction.pfnRun(MARIADB_WAIT_MS, bChosen ? pszNewPwd : nullptr);
    if (iRet == RC_INVALID && bChosen) return Print_Reply(ID_REPLY_BAD_NEW_PASSWORD);
    if (iRet != 0) {
        Log_Event<ID_EVENT_FAILED_TO>(pszLogUser, tAction.pszFailedLog, iRet);
        Log_Server_Reason(iLogMark, pszLogUser);
        if (iRet == RC_BUSY) return Print_Reply(tAction.idBusyReply);
        return Print_Reply(tAction.idFailedReply);
    }
    bChosen ? Log_Event<ID_EVENT_MAINTENANCE_DONE_CHOSEN>(pszLogUser, tAction.pszDoneLog)
            : Log_Event<ID_EVENT_MAINTENANCE_DONE_INITIAL>(pszLogUser, tAction.pszDoneLog);
    Print_Done_Line(bChosen);
}

void Run_Reset_Password(O_APP_CGI_AGENT* pocgiAgent) { Run_Maintenance(tResetPassword, pocgiAgent); }

void Run_Reinitialize_DB(O_APP_CGI_AGENT* pocgiAgent) { Run_Maintenance(tReinitialize, pocgiAgent); }
