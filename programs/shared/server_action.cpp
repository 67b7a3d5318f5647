#include "server_action.h"

#include <json-c/json.h>

#include <cstdio>

#include "cause_reply.h"
#include "file_lock.h"
#include "json_util.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "reply_line.h"
#include "result_codes.h"
#include "start_progress.h"

enum { nReasonMax = 600 };

// A start stops nothing: it has no one to name.
static int Start_Naming_No_Stop(int msWait, const char*) { return Start_Mysqld(msWait); }

const T_SERVER_ACTION tServerRestart = {Restart_Mysqld_By, 1, 1, "restarted", "restart", ID_REPLY_RESTART_TIMEOUT,
                                        ID_REPLY_RESTART_FAILED};
const T_SERVER_ACTION tServerStop = {Stop_Mysqld_By, 1, 0, "stopped", "stop", ID_REPLY_STOP_TIMEOUT,
                                     ID_REPLY_STOP_FAILED};
const T_SERVER_ACTION tServerForceStop = {Force_Stop_Mysqld_By, 1, 0, "force-stopped", "force stop",
                                          ID_REPLY_STOP_TIMEOUT, ID_REPLY_STOP_FAILED};
const T_SERVER_ACTION tServerStart = {Start_Naming_No_Stop, 0, 1, "started", "startup", ID_REPLY_START_TIMEOUT,
                                      ID_REPLY_START_FAILED};

std::string Log_Server_Reason(long long iLogMark, const char* pszLogUser) {
    std::string strReason = Describe_Mysqld_Failure(iLogMark, nReasonMax);
    if (!strReason.empty())
        Log_Event<ID_EVENT_SERVER_LOG_SAYS>(pszLogUser, strReason.c_str());
    return strReason;
}

T_SERVER_OUTCOME Run_Server_Action(const T_SERVER_ACTION& tAction, const char* pszLogUser, const char* pszStopBy) {
    long long iLogMark = Get_Mysqld_Error_Log_Size();
    // A stop (also a restart's) is recorded before it is sent, so that a
    // status read while the server has not ended can say so; a start asked
    // ends any such record, and so does an act that succeeded (the server
    // it was asked of has ended).
    if (!tAction.bStops)
        Forget_Mysqld_Stop_Asked();
    else
        Note_Mysqld_Stop_Asked();
    int iRet = tAction.pfnRun(MARIADB_WAIT_MS, pszStopBy);
    // A start while one is under way spawns nothing: that start goes on,
    // and the page shows it as starting.
    if (iRet == MARIADB_START_PENDING) return {0, ID_REPLY_START_PENDING, "", 0, {}, 0, ""};
    if (iRet >= 0) {
        Forget_Mysqld_Stop_Asked();
        Log_Event<ID_EVENT_SERVICE_DONE>(pszLogUser, tAction.pszDone);
        return {1, ID_REPLY_FAILED, "", 0, {}, 0, ""};
    }
    T_SERVER_OUTCOME tOutcome;
    if (iRet == RC_BUSY) {
        // Another operation works on the data folder (a restore, say): the
        // start waited its time and did nothing.
        T_LOCK_HOLDER tHolder;
        std::string strWho = Get_Lock_Holder(MARIADB_DATA_DIR, "lock", &tHolder) == 0
                                 ? std::string(tHolder.szProgram) + " (pid " + std::to_string(tHolder.iPid) + ")"
                                 : std::string("another operation");
        Log_Event<ID_EVENT_SERVICE_BUSY>(pszLogUser, tAction.pszNoun, strWho.c_str(), iRet);
        return {0, tAction.idFailedReply, strWho + " works on the data folder; try again once it has finished", 0, {}, 0, ""};
    }
    if (iRet == RC_TIMEOUT) {
        Log_Event<ID_EVENT_SERVICE_TIMEOUT>(pszLogUser, tAction.pszNoun);
        tOutcome = {0, tAction.idTimeoutReply, "", 0, {}, 0, ""};
        // The wait ran out, not the start: a long crash recovery, a busy
        // box. The server it spawned goes on and the page follows it.
        pid_t iPid = -1;
        if (tAction.bStarts && Get_Mysqld_Still_Starting(&iPid) == 1) {
            tOutcome.bStarting = 1;
            tOutcome.strProgress = Read_Recovery_Progress(iPid);
            tOutcome.strProgress.empty()
                ? Log_Event<ID_EVENT_STILL_STARTING>(pszLogUser)
                : Log_Event<ID_EVENT_STILL_STARTING_WITH>(pszLogUser, tOutcome.strProgress.c_str());
            return tOutcome;
        }
    } else {
        Log_Event<ID_EVENT_SERVICE_FAILED>(pszLogUser, tAction.pszNoun, iRet);
        tOutcome = {0, tAction.idFailedReply, "", 0, {}, 0, ""};
    }
    tOutcome.strReason = Log_Server_Reason(iLogMark, pszLogUser);
    // A start that failed recorded where its lines begin.
    if (tAction.bStarts) tOutcome.bHasCause = Get_Last_Mysqld_Start_Failure(tOutcome.tCause) == 1;
    return tOutcome;
}

PT_JSON Server_Failure_Json(const T_SERVER_OUTCOME& tOutcome) {
    const T_REPLY& tReply = rytReplies[tOutcome.idReply];
    PT_JSON ptjReply = Json_Dict_Init();
    Json_Dict_Add_Bool(ptjReply, "success", 0);
    Json_Dict_Add_Int(ptjReply, "error_code", tReply.iCode);
    Json_Dict_Add_Str(ptjReply, "error_msg", tReply.pszText);
    if (!tOutcome.strReason.empty())
        Json_Dict_Add_Str(ptjReply, "reason", Json_Valid_Utf8(tOutcome.strReason.c_str()).c_str());
    if (tOutcome.bHasCause) json_object_object_add(ptjReply, "cause", Cause_To_Json(tOutcome.tCause));
    if (tOutcome.bStarting) {
        Json_Dict_Add_Int(ptjReply, "starting", 1);
        if (!tOutcome.strProgress.empty())
            Json_Dict_Add_Str(ptjReply, "recovery_progress", Json_Valid_Utf8(tOutcome.strProgress.c_str()).c_str());
    }
    return ptjReply;
}

void Print_Server_Outcome(const T_SERVER_OUTCOME& tOutcome) {
    if (tOutcome.bDone) return Print_Success_Line();
    if (tOutcome.strReason.empty() && !tOutcome.bHasCause && !tOutcome.bStarting) return Print_Reply(tOutcome.idReply);
    PT_JSON ptjReply = Server_Failure_Json(tOutcome);
    printf("%s\n", Json_To_String(ptjReply));
    fflush(stdout);
    Json_Free(ptjReply);
}
