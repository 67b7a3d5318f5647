// "start", "stop", "restart": the server brought into that state through
// the library with the standard wait, administrators only.
//
// The enable flag follows the act (start and restart set it, stop clears
// it) so that flag and process keep agreeing: a status check that finds
// them apart resets every setting. The reply is the success line, or the
// message line of "set" for the same act with the server's own reason
// added when its error log tells one, and the cause those lines name:
//   { "success": false, "error_code": 5401, "error_msg": "Start MySQL Server
//     failed", "reason": "[ERROR] ...", "cause": { "key": ..., ... } }
#include "file_lock.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "reply_line.h"
#include "server_action.h"
#include "server_control.h"

// Runs the action under the settings lock, which "set" holds while it
// brings the server in line, so that the two never act on the server at
// once.
static void Act_On_Server(O_APP_CGI_AGENT* pocgiAgent, const T_SERVER_ACTION& tAction, int bEnable) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, MARIADB_LOCK_WAIT_MS);
    if (oSettings.Result() != 0) return Print_Reply(tAction.idFailedReply);
    int iRet = Set_Mysqld_Enable_Flag(bEnable);
    if (iRet != 0) {
        oSettings.Release();
        Log_Event<ID_EVENT_SETTING_APPLY_FAILED>(pszLogUser, iRet);
        return Print_Reply(tAction.idFailedReply);
    }
    T_SERVER_OUTCOME tOutcome = Run_Server_Action(tAction, pszLogUser, MARIADB_STOP_BY_PAGE);
    oSettings.Release();
    Print_Server_Outcome(tOutcome);
}

void Start_Server(O_APP_CGI_AGENT* pocgiAgent) { Act_On_Server(pocgiAgent, tServerStart, 1); }
void Stop_Server(O_APP_CGI_AGENT* pocgiAgent) { Act_On_Server(pocgiAgent, tServerStop, 0); }
void Restart_Server(O_APP_CGI_AGENT* pocgiAgent) { Act_On_Server(pocgiAgent, tServerRestart, 1); }
void Force_Stop_Server(O_APP_CGI_AGENT* pocgiAgent) { Act_On_Server(pocgiAgent, tServerForceStop, 0); }
