// "recover", "leave_recovery", "remove_logs", "lower_buffer_pool",
// "repair_permissions", "comment_out_option": the safe ways out of a failed
// start; "undo_comment_out" puts a commented-out option's line back.
//
// A remedy is refused unless the last failed start's cause is the one it
// mends (read afresh under the settings lock, which start, stop and "set"
// hold too), so a stale page cannot apply one to a server that has since
// changed. Each does its one step and starts the server, and answers as
// "start" does: the success line, or the failure with the server's
// "reason" and the new "cause". None deletes or renames a data file or the
// redo log.
#include "remedy_acts.h"

#include <climits>
#include <string>

#include "cause_reply.h"
#include "file_lock.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "mysqld_option_comment_out.h"
#include "mysqld_space_users.h"
#include "mysqld_start_cause.h"
#include "reply_line.h"
#include "result_codes.h"
#include "server_action.h"

// The remedy's own step, run with the lock held and the cause checked; 0 to
// go on and start the server, else the reply has been printed.
typedef int (*PF_REMEDY_STEP)(O_APP_CGI_AGENT* pocgiAgent, const char* pszLogUser);

struct T_REMEDY {
    const char* pszName;      // for the event log
    const char* pszCauses[2]; // the causes it mends (NULL: only in recovery mode)
    PF_REMEDY_STEP pfnStep;
};

static int Fits_Cause(const T_REMEDY& tRemedy) {
    std::string strKey = Get_Current_Mysqld_Cause_Key();
    for (const char* pszCause : tRemedy.pszCauses)
        if (pszCause && strKey == pszCause) return 1;
    return 0;
}

static int In_Recovery(const T_REMEDY&) { return Get_Mysqld_Recovery_Level() > 0; }

static int Fail_Step(const char* pszLogUser, const char* pszName, int iRet) {
    Log_Event<ID_EVENT_FAILED_TO>(pszLogUser, pszName, iRet);
    Print_Numbered_Reply(ID_REPLY_REMEDY_FAILED, iRet);
    return iRet;
}

static void Run_Remedy(O_APP_CGI_AGENT* pocgiAgent, const T_REMEDY& tRemedy, int (*pfnAllowed)(const T_REMEDY&)) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, MARIADB_LOCK_WAIT_MS);
    if (oSettings.Result() != 0) return Print_Reply(ID_REPLY_START_FAILED);
    if (!pfnAllowed(tRemedy)) {
        oSettings.Release();
        return Print_Reply(pfnAllowed == In_Recovery ? ID_REPLY_NOT_IN_RECOVERY : ID_REPLY_REMEDY_NOT_CURRENT);
    }
    if (tRemedy.pfnStep(pocgiAgent, pszLogUser) != 0) return;
    Log_Event<ID_EVENT_REMEDY_APPLIED>(pszLogUser, tRemedy.pszName);
    // The remedy starts the server, so the enable flag follows, as for
    // "start": flag and process keep agreeing.
    Set_Mysqld_Enable_Flag(1);
    T_SERVER_OUTCOME tOutcome = Run_Server_Action(tServerRestart, pszLogUser, MARIADB_STOP_BY_REMEDY);
    oSettings.Release();
    Print_Server_Outcome(tOutcome);
}

// Recovery mode is entered from a stopped server: the option file and the
// mode of the running server always agree.
static int Step_Recover(O_APP_CGI_AGENT* pocgiAgent, const char* pszLogUser) {
    int iLevel = 0;
    if (pocgiAgent->Get_Integer_Param("level", iLevel, 1, MARIADB_RECOVERY_LEVEL_MAX) != 0) {
        Print_Reply(ID_REPLY_BAD_RECOVERY_LEVEL);
        return RC_INVALID;
    }
    int iRet = Stop_Mysqld_By(MARIADB_WAIT_MS, MARIADB_STOP_BY_RECOVERY);
    if (iRet < 0) return Fail_Step(pszLogUser, "stop the server for recovery mode", iRet);
    iRet = Write_Mysqld_Recovery_Option(iLevel);
    if (iRet != 0) return Fail_Step(pszLogUser, "write the recovery option", iRet);
    Log_Event<ID_EVENT_RECOVERY_ENTERED>(pszLogUser, iLevel);
    return 0;
}

static int Step_Leave_Recovery(O_APP_CGI_AGENT*, const char* pszLogUser) {
    int iRet = Stop_Mysqld_By(MARIADB_WAIT_MS, MARIADB_STOP_BY_RECOVERY);
    if (iRet < 0) return Fail_Step(pszLogUser, "stop the server to leave recovery mode", iRet);
    iRet = Remove_Mysqld_Recovery_Option();
    if (iRet != 0) return Fail_Step(pszLogUser, "remove the recovery option", iRet);
    Log_Event<ID_EVENT_RECOVERY_LEFT>(pszLogUser);
    return 0;
}

static int Step_Remove_Logs(O_APP_CGI_AGENT*, const char* pszLogUser) {
    long long cbFreed = Remove_Mysqld_Old_Logs();
    if (cbFreed < 0) return Fail_Step(pszLogUser, "remove old logs", static_cast<int>(cbFreed));
    Log_Event<ID_EVENT_OLD_LOGS_REMOVED>(pszLogUser, cbFreed);
    return 0;
}

static int Step_Lower_Buffer_Pool(O_APP_CGI_AGENT*, const char* pszLogUser) {
    long long cbSize = Suggest_Buffer_Pool_Bytes(Get_Mysqld_Memory_Limit());
    int iRet = cbSize > 0 ? Set_Mysqld_Buffer_Pool_Size(cbSize) : RC_NO_DATA;
    if (iRet != 0) return Fail_Step(pszLogUser, "lower the buffer pool", iRet);
    Log_Event<ID_EVENT_BUFFER_POOL_SET>(pszLogUser, cbSize >> 20);
    return 0;
}

static int Step_Repair_Permissions(O_APP_CGI_AGENT*, const char* pszLogUser) {
    int iRet = Repair_Mysqld_Data_Dir_Permissions();
    if (iRet != 0) return Fail_Step(pszLogUser, "repair the data folder's permissions", iRet);
    return 0;
}

// The line the user confirmed ("file" and "line", as the page showed the
// cause), and only while the cause still names it and it still holds the
// option: a file changed since would otherwise have another line commented
// out than the one asked for.
static int Step_Comment_Out_Option(O_APP_CGI_AGENT* pocgiAgent, const char* pszLogUser) {
    T_START_CAUSE tCause;
    if (Get_Last_Mysqld_Start_Failure(tCause) != 1 || tCause.strFile.empty() || tCause.strOption.empty()) {
        Print_Reply(ID_REPLY_REMEDY_NOT_CURRENT);
        return RC_NO_DATA;
    }
    const char* pszFile = pocgiAgent->Get_Param("file");
    int iLine = 0;
    int iRet = MARIADB_ERR_LINE_CHANGED;
    if (pszFile && tCause.strFile == pszFile && pocgiAgent->Get_Integer_Param("line", iLine, 1, INT_MAX) == 0 &&
        iLine == tCause.iLine)
        iRet = Comment_Out_Mysqld_Option_Line(tCause.strFile.c_str(), tCause.iLine, tCause.strOption.c_str());
    if (iRet == MARIADB_ERR_NOT_OPTION_FILE || iRet == MARIADB_ERR_LINE_CHANGED) {
        Print_Reply(iRet == MARIADB_ERR_NOT_OPTION_FILE ? ID_REPLY_NOT_OPTION_FILE : ID_REPLY_OPTION_LINE_CHANGED);
        return iRet;
    }
    if (iRet != 0) return Fail_Step(pszLogUser, "comment out the option's line", iRet);
    Log_Event<ID_EVENT_OPTION_COMMENTED_OUT>(pszLogUser, tCause.strOption.c_str(), tCause.strFile.c_str(), tCause.iLine);
    return 0;
}

// Recovery mode may also be entered again at another level once in it.
static int Fits_Cause_Or_Recovering(const T_REMEDY& tRemedy) {
    return Get_Mysqld_Recovery_Level() > 0 || Fits_Cause(tRemedy);
}

void Recover_Server(O_APP_CGI_AGENT* pocgiAgent) {
    static const T_REMEDY tRemedy = {"recovery mode", {MARIADB_CAUSE_DAMAGED_DATA, MARIADB_CAUSE_VERSION_MISMATCH},
                                     Step_Recover};
    Run_Remedy(pocgiAgent, tRemedy, Fits_Cause_Or_Recovering);
}

void Leave_Recovery(O_APP_CGI_AGENT* pocgiAgent) {
    static const T_REMEDY tRemedy = {"normal start", {nullptr, nullptr}, Step_Leave_Recovery};
    Run_Remedy(pocgiAgent, tRemedy, In_Recovery);
}

void Remove_Old_Logs(O_APP_CGI_AGENT* pocgiAgent) {
    static const T_REMEDY tRemedy = {"old logs removed", {MARIADB_CAUSE_DISK_FULL, nullptr}, Step_Remove_Logs};
    Run_Remedy(pocgiAgent, tRemedy, Fits_Cause);
}

void Lower_Buffer_Pool(O_APP_CGI_AGENT* pocgiAgent) {
    static const T_REMEDY tRemedy = {"buffer pool lowered", {MARIADB_CAUSE_MEMORY, nullptr}, Step_Lower_Buffer_Pool};
    Run_Remedy(pocgiAgent, tRemedy, Fits_Cause);
}

void Repair_Permissions(O_APP_CGI_AGENT* pocgiAgent) {
    static const T_REMEDY tRemedy = {"permissions repaired", {MARIADB_CAUSE_PERMISSIONS, nullptr},
                                     Step_Repair_Permissions};
    Run_Remedy(pocgiAgent, tRemedy, Fits_Cause);
}

void Comment_Out_Option(O_APP_CGI_AGENT* pocgiAgent) {
    static const T_REMEDY tRemedy = {"option commented out", {MARIADB_CAUSE_BAD_OPTION, nullptr},
                                     Step_Comment_Out_Option};
    Run_Remedy(pocgiAgent, tRemedy, Fits_Cause);
}

// Not a remedy of the current cause (the server may well run now): it
// writes the line back and leaves the server as it is, which reads the
// line at its next start.
void Undo_Comment_Out(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, MARIADB_LOCK_WAIT_MS);
    if (oSettings.Result() != 0) {
        Print_Numbered_Reply(ID_REPLY_REMEDY_FAILED, RC_BUSY);
        return;
    }
    T_MYSQLD_COMMENTED_LINE tLine;
    int iRet = Undo_Mysqld_Comment_Out(tLine);
    oSettings.Release();
    if (iRet == RC_NO_DATA) return Print_Reply(ID_REPLY_NOTHING_TO_UNDO);
    if (iRet == MARIADB_ERR_LINE_CHANGED) return Print_Reply(ID_REPLY_UNDO_LINE_CHANGED);
    if (iRet == MARIADB_ERR_NOT_OPTION_FILE) return Print_Reply(ID_REPLY_NOT_OPTION_FILE);
    if (iRet != 0) {
        Fail_Step(pszLogUser, "put the option's line back", iRet);
        return;
    }
    Log_Event<ID_EVENT_OPTION_PUT_BACK>(pszLogUser, tLine.strFile.c_str(), tLine.iLine);
    Print_Success_Line();
}
