// server-cgi: the server console of the MariaDB app's settings page: the
// server's state, its error log, start, stop and restart, and the settings
// backup.
//
// The same frame as settings-cgi: the header first, the session check at
// level 0, the act, the session check at the level the act needs, and the
// act's handler. Acts that change something come only by POST from this
// very site. The exit status is always 0; the reply line tells the outcome.
#include <cstring>

#include "cgi_agent.h"
#include "mariadb_lib.h"
#include "remedy_acts.h"
#include "reply_line.h"
#include "result_codes.h"
#include "server_control.h"
#include "server_log.h"
#include "server_status.h"
#include "settings_backup_acts.h"

static const char szAppId[] = "MariaDB-10.0-1.0";

struct T_ACT {
    const char* pszName;
    void (*pfnHandler)(O_APP_CGI_AGENT*);
    int iLevel;     // session level: 0 any user of the app, 1 administrators
    int bChanges;   // 1: POST from this site only
    int bSettingsChange;  // 1: refused in recovery mode (the settings stay as they are)
};

// Compared whole and case-sensitive.
static const T_ACT rytActs[] = {
    {"status", Get_Server_Status, 0, 0, 0},
    {"log", Get_Server_Log, 1, 0, 0},
    {"start", Start_Server, 1, 1, 0},
    {"stop", Stop_Server, 1, 1, 0},
    {"restart", Restart_Server, 1, 1, 0},
    {"backup", Backup_Settings, 1, 1, 0},
    {"examine", Examine_Settings_Backup, 1, 0, 0},
    {"restore", Restore_Settings, 1, 1, 1},
    // The ways out of a failed start.
    {"recover", Recover_Server, 1, 1, 0},
    {"leave_recovery", Leave_Recovery, 1, 1, 0},
    {"remove_logs", Remove_Old_Logs, 1, 1, 1},
    {"lower_buffer_pool", Lower_Buffer_Pool, 1, 1, 1},
    {"repair_permissions", Repair_Permissions, 1, 1, 1},
};

static void Serve_Request(O_APP_CGI_AGENT& ocgiAgent) {
    ocgiAgent.Print_Content_Type_Header();
    if (ocgiAgent.Revive_Session(0, szAppId) != 0) return Print_Reply(ID_REPLY_SESSION);
    const char* pszAct = ocgiAgent.Get_Param("act");
    if (!pszAct) return Print_Reply(ID_REPLY_UNKNOWN_ACT);
    const T_ACT* ptAct = nullptr;
    for (const T_ACT& tAct : rytActs)
        if (strcmp(pszAct, tAct.pszName) == 0) ptAct = &tAct;
    // An unknown act needs an administrator before it is told unknown, as
    // in settings-cgi.
    int iRet = ocgiAgent.Revive_Session(ptAct ? ptAct->iLevel : 1, szAppId);
    if (iRet == SESSION_REFUSED) return Print_Reply(ID_REPLY_NOT_ADMIN);
    if (iRet != 0) return Print_Reply(ID_REPLY_SESSION);
    if (!ptAct) return Print_Reply(ID_REPLY_UNKNOWN_ACT);
    if (ptAct->bChanges && !ocgiAgent.Is_Same_Site_Post()) return Print_Reply(ID_REPLY_SESSION);
    if (ptAct->bSettingsChange && Get_Mysqld_Recovery_Level() > 0) return Print_Reply(ID_REPLY_RECOVERY_MODE);
    ptAct->pfnHandler(&ocgiAgent);
}

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Request(ocgiAgent);
    return 0;
}
