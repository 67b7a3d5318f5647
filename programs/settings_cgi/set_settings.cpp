// "set": a new enable flag, port and remote-access flag; the port registry,
// both configuration files and the server process are brought in line, in
// that order. Every parameter is read and checked before anything changes,
// and so is the new port: a port that another program listens on is refused
// before the server is stopped. The registry and both files change in one
// step of the library (all or nothing). When the server does not come up on
// the new settings, the previous ones are put back and the server started
// on them again; the reply then tells both:
//   { "success": false, "error_code": 5401, "error_msg": "Restart MySQL Server
//     failed", "reason": "[ERROR] ...", "cause": { ... }, "restored": 1, "port": 23306,
//     "running": 1 }
#include <cstdio>

#include "file_lock.h"
#include "json_util.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "process.h"
#include "reply_line.h"
#include "result_codes.h"
#include "server_action.h"
#include "set_settings.h"

// The settings "set" writes, each row of the table as its own: tPrev what
// the files hold, tNew what the request asks. Rows that the request does
// not give are not written, but for the port while the server is to stop
// (it keeps its value, written again) and the fixed rows.
struct T_SET_VALUES {
    T_MYSQLD_SETTING_VALUES tPrev, tNew;
};

// Reads the request's rows in the order of the table: 0, or the row's
// reply has been printed and non-zero is returned. The current values are
// read from the files (the options were just read from them, under the
// settings lock, so they agree).
static int Read_Request(O_APP_CGI_AGENT* pocgiAgent, T_SET_VALUES& tValues) {
    tValues = T_SET_VALUES{};
    for (int i = 0; i < Count_Mysqld_Settings(); ++i) {
        const T_MYSQLD_SETTING* ptRow = Get_Mysqld_Setting(i);
        if (ptRow->idAsk == ID_SETTING_ASK_WHEN_GIVEN && !pocgiAgent->Get_Param(ptRow->pszName)) continue;
        T_MYSQLD_SETTING_VALUE tRead;
        if (Read_Mysqld_Setting(i, -1, nullptr, &tRead) != 0) {
            Print_Reply(ID_REPLY_SET_READ_FAILED);
            return -1;
        }
        tValues.tPrev.rybGiven[i] = tValues.tNew.rybGiven[i] = 1;
        tValues.tPrev.ryiValue[i] = tValues.tNew.ryiValue[i] = tRead.iValue;
        if (ptRow->idAsk == ID_SETTING_ASK_NEVER) continue;
        if (ptRow->idAsk == ID_SETTING_ASK_WHEN_ENABLED && !tValues.tNew.ryiValue[ID_SETTING_ENABLE]) continue;
        int iValue = 0;
        int iRet = ptRow->idKind == ID_SETTING_INTEGER
                       ? pocgiAgent->Get_Integer_Param(ptRow->pszName, iValue, static_cast<int>(ptRow->iMin),
                                                       static_cast<int>(ptRow->iMax))
                       : pocgiAgent->Get_Boolean_Param(ptRow->pszName, iValue);
        if (iRet != 0) {
            ID_REPLY idReply = ID_REPLY_SAVE_FAILED;
            Find_Reply_By_Key(ptRow->pszBadReply, &idReply);
            Print_Reply(idReply);
            return -1;
        }
        tValues.tNew.ryiValue[i] = ptRow->idKind == ID_SETTING_INTEGER ? iValue : iValue != 0;
    }
    return 0;
}

// The options record that the values write.
static T_MYSQLD_OPTIONS Options_Of(const T_MYSQLD_SETTING_VALUES& tValues, pid_t iProc) {
    return T_MYSQLD_OPTIONS{static_cast<int>(tValues.ryiValue[ID_SETTING_ENABLE]),
                            static_cast<int>(tValues.ryiValue[ID_SETTING_PORT]),
                            static_cast<int>(tValues.ryiValue[ID_SETTING_REMOTE_ACCESS]), iProc};
}

// Writes ptTo over the live files in one change, the registration moved
// from iFromPort to ptTo's port.
static int Change_To(const T_MYSQLD_SETTING_VALUES& tTo, int iFromPort, int* pidStep) {
    T_MYSQLD_SETTINGS_CHANGE tChange = {&tTo, nullptr, nullptr, iFromPort,
                                        static_cast<int>(tTo.ryiValue[ID_SETTING_PORT]), ID_SETTINGS_REG_MOVE};
    return Change_Mysqld_Settings(&tChange, pidStep);
}

// The entries of a change of the rows beyond the options record, which
// have their own above.
static void Log_Other_Changes(const T_SET_VALUES& tValues, const char* pszLogUser) {
    for (int i = ID_SETTING_REMOTE_ACCESS + 1; i < Count_Mysqld_Settings(); ++i)
        if (tValues.tNew.rybGiven[i] && tValues.tNew.ryiValue[i] != tValues.tPrev.ryiValue[i])
            Log_Event<ID_EVENT_SETTING_CHANGED>(pszLogUser, Get_Mysqld_Setting(i)->pszName, tValues.tPrev.ryiValue[i],
                                                 tValues.tNew.ryiValue[i]);
}

// Prints the reply for a refusal of the registry.
static void Reply_Registry_Refusal(int iRet) {
    switch (iRet) {
        case MARIADB_ERR_PORT_TAKEN: Print_Reply(ID_REPLY_PORT_TAKEN); break;
        case RC_INVALID: Print_Reply(ID_REPLY_REGISTRY_INVALID); break;
        case RC_NO_MEMORY: Print_Reply(ID_REPLY_OUT_OF_MEMORY); break;
        case RC_PORT_IN_USE: Print_Reply(ID_REPLY_PORT_IN_USE); break;
        case RC_PORT_RESERVED: Print_Reply(ID_REPLY_PORT_RESERVED); break;
        case RC_NO_DATA: Print_Reply(ID_REPLY_NO_DATA); break;
        default: Print_Numbered_Reply(ID_REPLY_PORT_MOVE_FAILED, iRet); break;
    }
}

// The failed reply of the action with what the server wrote and where it
// runs now that the previous settings are back.
static void Print_Restored_Reply(const T_SERVER_OUTCOME& tOutcome, int iPort, int bRunning) {
    PT_JSON ptjReply = Server_Failure_Json(tOutcome);
    Json_Dict_Add_Int(ptjReply, "restored", 1);
    Json_Dict_Add_Int(ptjReply, "port", iPort);
    Json_Dict_Add_Int(ptjReply, "running", bRunning);
    printf("%s\n", Json_To_String(ptjReply));
    fflush(stdout);
    Json_Free(ptjReply);
}

// The server did not come up on the new settings and no process of it is
// left: the previous settings go back (files and registration) and the
// server is started on them when it ran before. The reply says so.
static void Put_Back(const T_SET_VALUES& tValues, int bWasRunning, const T_SERVER_OUTCOME& tOutcome,
                     const char* pszLogUser) {
    int iPrevPort = static_cast<int>(tValues.tPrev.ryiValue[ID_SETTING_PORT]);
    int iRet = Change_To(tValues.tPrev, static_cast<int>(tValues.tNew.ryiValue[ID_SETTING_PORT]), nullptr);
    if (iRet != 0) {
        Log_Event<ID_EVENT_SETTING_RESTORE_FAILED>(pszLogUser, iRet);
        return Print_Server_Outcome(tOutcome);
    }
    Log_Event<ID_EVENT_SETTING_RESTORED>(pszLogUser, iPrevPort);
    int bRunning = 0;
    if (bWasRunning) {
        T_SERVER_OUTCOME tAgain = Run_Server_Action(tServerStart, pszLogUser, MARIADB_STOP_BY_SETTINGS);
        bRunning = tAgain.bDone;
    }
    Print_Restored_Reply(tOutcome, iPrevPort, bRunning);
}

static void Apply_Settings(O_APP_CGI_AGENT* pocgiAgent, const char* pszLogUser) {
    T_MYSQLD_OPTIONS tmdPrevOpts;
    Get_Mysqld_Default(&tmdPrevOpts);
    if (Get_Mysqld_Options(&tmdPrevOpts) < 0) return Print_Reply(ID_REPLY_SET_READ_FAILED);
    T_SET_VALUES tValues;
    if (Read_Request(pocgiAgent, tValues) != 0) return;
    T_MYSQLD_OPTIONS tmdOpts = Options_Of(tValues.tNew, tmdPrevOpts.iProc);
    int bWasRunning = tmdPrevOpts.iProc > 0 && Is_Process_Existed(tmdPrevOpts.iProc) == 1;
    // A port that the running server holds is its own; any other port the
    // server is to listen on must be free of other programs now.
    if (tmdOpts.bEnable && (!bWasRunning || tmdOpts.iPort != tmdPrevOpts.iPort) &&
        Check_Mysqld_Port_Free(tmdOpts.iPort, tmdOpts.bRemote) == RC_ADDR_IN_USE)
        return Print_Reply(ID_REPLY_PORT_TAKEN);

    int idStep = ID_SETTINGS_STEP_FILES;
    int iRet = Change_To(tValues.tNew, tmdPrevOpts.iPort, &idStep);
    if (iRet == MARIADB_ERR_RECOVERY_MODE) return Print_Reply(ID_REPLY_RECOVERY_MODE);
    if (iRet != 0 && idStep == ID_SETTINGS_STEP_REGISTRY) return Reply_Registry_Refusal(iRet);
    if (iRet != 0) {
        Log_Event<ID_EVENT_SETTING_APPLY_FAILED>(pszLogUser, iRet);
        return Print_Reply(ID_REPLY_SAVE_FAILED);
    }
    if (tmdOpts.bRemote != tmdPrevOpts.bRemote || tmdOpts.iPort != tmdPrevOpts.iPort)
        tmdOpts.bRemote ? Log_Event<ID_EVENT_REMOTE_ACCESS_ENABLED>(pszLogUser, tmdOpts.iPort)
                        : Log_Event<ID_EVENT_REMOTE_ACCESS_DISABLED>(pszLogUser, tmdOpts.iPort);
    if (tmdOpts.iPort != tmdPrevOpts.iPort)
        Log_Event<ID_EVENT_PORT_CHANGED>(pszLogUser, tmdPrevOpts.iPort, tmdOpts.iPort);
    Log_Other_Changes(tValues, pszLogUser);

    if (!bWasRunning && !tmdOpts.bEnable) return Print_Success_Line();
    const T_SERVER_ACTION& tAction = !tmdOpts.bEnable ? tServerStop : bWasRunning ? tServerRestart : tServerStart;
    T_SERVER_OUTCOME tOutcome = Run_Server_Action(tAction, pszLogUser, MARIADB_STOP_BY_SETTINGS);
    if (tOutcome.bDone) return Print_Success_Line();
    // A server still starting (a timeout: its process may come up yet, on
    // what it has read) is left alone; one that failed and ended did not
    // survive the new settings.
    T_MYSQLD_OPTIONS tmdNow;
    Get_Mysqld_Default(&tmdNow);
    if (tmdOpts.bEnable && tOutcome.idReply == tAction.idFailedReply && Get_Mysqld_Options(&tmdNow) >= 0 &&
        tmdNow.iProc <= 0)
        return Put_Back(tValues, bWasRunning, tOutcome, pszLogUser);
    Print_Server_Outcome(tOutcome);
}

// Changes of the settings apply one after the other: from reading the
// options to the end of bringing the server in line, a request holds the
// settings lock, which the port tool and the restore take too. Without it,
// two changes could leave the two files, the registry and the server on
// different ports. The lock is waited for the lock wait; a holder that
// keeps it longer (a change whose server is slow to come up, or one that is
// stuck) makes this request answer that the change was not saved.
void Set_Settings(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    // Asked of the settings' door before anything else: in recovery mode
    // every request gets the same answer, whatever it holds. The change
    // itself meets the door again under the lock.
    if (Check_Mysqld_Settings_Door(nullptr) != 0) return Print_Reply(ID_REPLY_RECOVERY_MODE);
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, MARIADB_LOCK_WAIT_MS);
    if (oSettings.Result() != 0) return Print_Reply(ID_REPLY_SAVE_FAILED);
    Undo_Cut_Off_Mysqld_Settings_Change();
    Apply_Settings(pocgiAgent, pszLogUser);
}
