// "reset_pw" and "init_db": the root password reset and the reinitialization
// of the database, run within the request.
#include "event_log.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "reply_line.h"
#include "result_codes.h"
#include "run_maintenance.h"
#include "server_action.h"

// One maintenance action with the words of its entries and replies.
struct T_MAINTENANCE {
    int (*pfnRun)(int);
    const char* pszFailedLog;   // "%s Failed to <this>. (Ref. %d)"
    const char* pszDoneLog;     // "%s <this>."
    ID_REPLY idBusyReply;       // when another run holds the lock
    ID_REPLY idFailedReply;     // any other failure
};

static const T_MAINTENANCE tResetPassword = {Reset_Mysqld_Password, "reset root password", "Reset root password",
                                             ID_REPLY_RESET_BUSY, ID_REPLY_RESET_FAILED};
static const T_MAINTENANCE tReinitialize = {Reinitialize_Mysqld_DB, "reinitialize database",
                                            "Reinitialize database", ID_REPLY_REINIT_BUSY, ID_REPLY_REINIT_FAILED};

// Any result but 0 is a failure (-37: another reset or reinitialization
// holds the lock). A positive result is a tool's failed exit status, such as
// that of mysqladmin when the initial password could not be given: the
// database is not in the state asked for, so it is not told as done.
static void Run_Maintenance(const T_MAINTENANCE& tAction, O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    long long iLogMark = Get_Mysqld_Error_Log_Size();
    int iRet = tAction.pfnRun(MARIADB_WAIT_MS);
    if (iRet != 0) {
        Log_System_Event(ID_LEVEL_LOG_ERROR, pszLogUser, "%s Failed to %s. (Ref. %d)", EVENT_PREFIX,
                         tAction.pszFailedLog, iRet);
        Log_Server_Reason(iLogMark, pszLogUser);
        if (iRet == RC_BUSY) return Print_Reply(tAction.idBusyReply);
        return Print_Reply(tAction.idFailedReply);
    }
    Log_System_Event(ID_LEVEL_LOG_WARNING, pszLogUser, "%s %s.", EVENT_PREFIX, tAction.pszDoneLog);
    Print_Success_Line();
}

void Run_Reset_Password(O_APP_CGI_AGENT* pocgiAgent) { Run_Maintenance(tResetPassword, pocgiAgent); }

void Run_Reinitialize_DB(O_APP_CGI_AGENT* pocgiAgent) { Run_Maintenance(tReinitialize, pocgiAgent); }
