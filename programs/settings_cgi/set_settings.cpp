// "set": a new enable flag, port and remote-access flag; the port registry,
// both configuration files and the server process are brought in line, in
// that order. Every parameter is read and checked before anything changes.
#include "event_log.h"
#include "file_lock.h"
#include "mariadb_lib.h"
#include "process.h"
#include "reply_line.h"
#include "result_codes.h"
#include "server_action.h"
#include "set_settings.h"

// Reads the request into tmdOpts (a copy of the current options): 0, or the
// reply has been printed and non-zero is returned. "port" is read only when
// the server is to be enabled.
static int Read_Request(O_APP_CGI_AGENT* pocgiAgent, T_MYSQLD_OPTIONS& tmdOpts) {
    if (pocgiAgent->Get_Boolean_Param("enable", tmdOpts.bEnable) != 0) {
        Print_Reply(ID_REPLY_BAD_ENABLE);
        return -1;
    }
    if (tmdOpts.bEnable && pocgiAgent->Get_Integer_Param("port", tmdOpts.iPort, 1, 65535) != 0) {
        Print_Reply(ID_REPLY_BAD_PORT);
        return -1;
    }
    if (pocgiAgent->Get_Boolean_Param("remote_access", tmdOpts.bRemote) != 0) {
        Print_Reply(ID_REPLY_BAD_REMOTE_ACCESS);
        return -1;
    }
    return 0;
}

// Moves the package's registration to the new port: 0, or the reply has been
// printed and non-zero is returned.
static int Move_Port(int iPrevPort, int iNewPort) {
    int iRet = Move_Mysqld_Port_Registration(iPrevPort, iNewPort);
    switch (iRet) {
        case 0: return 0;
        case MARIADB_ERR_PORT_TAKEN: Print_Reply(ID_REPLY_PORT_TAKEN); break;
        case RC_INVALID: Print_Reply(ID_REPLY_REGISTRY_INVALID); break;
        case RC_NO_MEMORY: Print_Reply(ID_REPLY_OUT_OF_MEMORY); break;
        case RC_PORT_IN_USE: Print_Reply(ID_REPLY_PORT_IN_USE); break;
        case RC_PORT_RESERVED: Print_Reply(ID_REPLY_PORT_RESERVED); break;
        case RC_NO_DATA: Print_Reply(ID_REPLY_NO_DATA); break;
        default: Print_Numbered_Reply(ID_REPLY_PORT_MOVE_FAILED, iRet); break;
    }
    return iRet;
}

// Brings the server in line and prints the reply.
static void Reply_Server_Action(const T_SERVER_ACTION& tAction, const char* pszLogUser) {
    Print_Server_Outcome(Run_Server_Action(tAction, pszLogUser));
}

static void Apply_Settings(O_APP_CGI_AGENT* pocgiAgent, const char* pszLogUser) {
    T_MYSQLD_OPTIONS tmdPrevOpts;
    Get_Mysqld_Default(&tmdPrevOpts);
    if (Get_Mysqld_Options(&tmdPrevOpts) < 0) return Print_Reply(ID_REPLY_SET_READ_FAILED);
    T_MYSQLD_OPTIONS tmdOpts = tmdPrevOpts;
    if (Read_Request(pocgiAgent, tmdOpts) != 0) return;
    if (Move_Port(tmdPrevOpts.iPort, tmdOpts.iPort) != 0) return;

    int iRet = Set_Mysqld_Options(&tmdOpts);
    if (iRet != 0) {
        Log_System_Event(ID_LEVEL_LOG_ERROR, pszLogUser, "%s Failed to apply the new setting. (Ref. %d)", EVENT_PREFIX,
                         iRet);
        return Print_Reply(ID_REPLY_SAVE_FAILED);
    }
    if (tmdOpts.bRemote != tmdPrevOpts.bRemote || tmdOpts.iPort != tmdPrevOpts.iPort)
        Log_System_Event(ID_LEVEL_LOG_INFO, pszLogUser, "%s Remote access was %s, port: %d.", EVENT_PREFIX,
                         tmdOpts.bRemote ? "enabled" : "disabled", tmdOpts.iPort);
    if (tmdOpts.iPort != tmdPrevOpts.iPort)
        Log_System_Event(ID_LEVEL_LOG_INFO, pszLogUser, "%s Changed port number from %d to %d.", EVENT_PREFIX,
                         tmdPrevOpts.iPort, tmdOpts.iPort);

    int bRunning = tmdOpts.iProc > 0 && Is_Process_Existed(tmdOpts.iProc) == 1;
    if (bRunning) return Reply_Server_Action(tmdOpts.bEnable ? tServerRestart : tServerStop, pszLogUser);
    if (tmdOpts.bEnable) return Reply_Server_Action(tServerStart, pszLogUser);
    Print_Success_Line();
}

// Changes of the settings apply one after the other: from reading the
// options to the end of bringing the server in line, a request holds the
// settings lock, which the port tool and the restore take too. Without it,
// two changes could leave the two files, the registry and the server on
// different ports. Every holder's work is bounded by the server waits, and
// a holder that dies frees the lock, so the lock is waited for without a
// bound.
void Set_Settings(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    int fdLock = -1;
    if (Get_File_Lock(MARIADB_SETTINGS_LOCK, -1, fdLock) != 0)
        return Print_Reply(ID_REPLY_SAVE_FAILED);
    Apply_Settings(pocgiAgent, pszLogUser);
    Release_File_Lock(fdLock);
}
