/*
 * Runs one start, stop or restart and reports how it went. Each action is a constant that pairs
 * the library call with its log words and its two failure replies, so one runner serves them all.
 * The runner logs the result and, on failure, adds what the server's error log tells.
 */
#include "server_action.h"

#include "event_log.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "reply_line.h"
#include "result_codes.h"

enum { nReasonMax = 600 };

// The two words fill different log sentences: "Service restarted." on success, "Service restart
// timeout." or "Service restart failed. (Ref. -5)" otherwise.
const T_SERVER_ACTION tServerRestart = {Restart_Mysqld, "restarted", "restart", ID_REPLY_RESTART_TIMEOUT,
                                        ID_REPLY_RESTART_FAILED};
const T_SERVER_ACTION tServerStop = {Stop_Mysqld, "stopped", "stop", ID_REPLY_STOP_TIMEOUT, ID_REPLY_STOP_FAILED};
const T_SERVER_ACTION tServerStart = {Start_Mysqld, "started", "startup", ID_REPLY_START_TIMEOUT,
                                      ID_REPLY_START_FAILED};

std::string Log_Server_Reason(long long iLogMark, const char* pszLogUser) {
    std::string strReason = Describe_Mysqld_Failure(iLogMark, nReasonMax);
    if (!strReason.empty())
        Log_System_Event(ID_LEVEL_LOG_ERROR, pszLogUser, "%s The server's error log says: %s", EVENT_PREFIX,
                         strReason.c_str());
    return strReason;
}

T_SERVER_OUTCOME Run_Server_Action(const T_SERVER_ACTION& tAction, const char* pszLogUser) {
    // Taken before the action, because a size read afterwards would already include the lines this
    // attempt wrote.
    long long iLogMark = Get_Mysqld_Error_Log_Size();
    int iRet = tAction.pfnRun(MARIADB_WAIT_MS);
    if (iRet >= 0) {
        Log_System_Event(ID_LEVEL_LOG_INFO, pszLogUser, "%s Service %s.", EVENT_PREFIX, tAction.pszDone);
        return {1, ID_REPLY_FAILED, ""};
    }
    T_SERVER_OUTCOME tOutcome;
    if (iRet == RC_TIMEOUT) {
        Log_System_Event(ID_LEVEL_LOG_ERROR, pszLogUser, "%s Service %s timeout.", EVENT_PREFIX, tAction.pszNoun);
        tOutcome = {0, tAction.idTimeoutReply, ""};
    } else {
        Log_System_Event(ID_LEVEL_LOG_ERROR, pszLogUser, "%s Service %s failed. (Ref. %d)", EVENT_PREFIX,
                         tAction.pszNoun, iRet);
        tOutcome = {0, tAction.idFailedReply, ""};
    }
    // Comes last so that the reason's log entry follows the one telling of the timeout or failure.
    tOutcome.strReason = Log_Server_Reason(iLogMark, pszLogUser);
    return tOutcome;
}
