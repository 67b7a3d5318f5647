// server-cgi: the server console of the MariaDB app's settings page: the
// server's state, its error log, start, stop and restart, the settings
// backup, and the database backups.
//
// The same frame as settings-cgi: the header first, the session check at
// level 0, the act, the session check at the level the act needs, and the
// act's handler. Acts that change something come only by POST from this
// very site. The exit status is always 0; the reply line tells the outcome.
#include <cstring>

#include "cgi_agent.h"
#include "mariadb_lib.h"
#include "remedy_acts.h"
#include "db_backup_acts.h"
#include "reply_line.h"
#include "result_codes.h"
#include "server_control.h"
#include "server_log.h"
#include "server_status.h"

#include "settings_backup_acts.h"

struct T_ACT {
    const char* pszName;
    void (*pfnHandler)(O_APP_CGI_AGENT*);
    int iLevel;           // session level: 0 any user of the app, 1 administrators
    int bChanges;         // 1: POST from this site only
    int bSettingsChange;  // 1: refused in recovery mode (the server's files stay as they are); a
                          // change of the settings table is refused at its own door
    int bOwnHeader;       // 1: the handler prints the header (a download)
};

// Compared whole and case-sensitive.
static const T_ACT rytActs[] = {
    {"status", Get_Server_Status, 0, 0, 0, 0},
    {"log", Get_Server_Log, 1, 0, 0, 0},
    {"start", Start_Server, 1, 1, 0, 0},
    {"stop", Stop_Server, 1, 1, 0, 0},
    {"restart", Restart_Server, 1, 1, 0, 0},
    {"force_stop", Force_Stop_Server, 1, 1, 0, 0},
    {"backup", Backup_Settings, 1, 1, 0, 0},
    {"examine", Examine_Settings_Backup, 1, 0, 0, 0},
    {"restore", Restore_Settings, 1, 1, 0, 0},  // refused in recovery mode at the settings' door
    // The ways out of a failed start.
    {"recover", Recover_Server, 1, 1, 0, 0},
    {"leave_recovery", Leave_Recovery, 1, 1, 0, 0},
    {"remove_logs", Remove_Old_Logs, 1, 1, 1, 0},
    {"lower_buffer_pool", Lower_Buffer_Pool, 1, 1, 1, 0},
    {"repair_permissions", Repair_Permissions, 1, 1, 1, 0},
    {"comment_out_option", Comment_Out_Option, 1, 1, 1, 0},
    {"undo_comment_out", Undo_Comment_Out, 1, 1, 1, 0},
    // Database backups; a restore of one is a way out of recovery mode.
    {"db_backup", Start_DB_Backup, 1, 1, 0, 0},
    {"db_backup_status", Get_DB_Backup_Status, 1, 0, 0, 0},
    {"db_restore", Restore_DB, 1, 1, 0, 0},
    {"db_restore_discard", Discard_DB_Restore_Old, 1, 1, 0, 0},
    {"db_backup_delete", Delete_DB_Backup_Act, 1, 1, 0, 0},
    {"db_backup_settings", Set_DB_Backup_Settings_Act, 1, 1, 0, 0},
    {"db_export", Export_DB_Act, 1, 1, 0, 1},
    {"db_list", List_DBs_Act, 1, 0, 0, 0},
    // The schedule's check, run by the page while it is open.
    {"db_run_due", Run_DB_Backup_Due_Act, 1, 1, 0, 0},
};

// The refusal of a request, checked in this order: the session at level 0,
// the act, the session at the act's level (an unknown act needs an
// administrator before it is told unknown, as in settings-cgi), for a
// change a POST from this site, and a change of the settings in recovery
// mode. 1 and the reply when refused, else 0.
static int Is_Refused(O_APP_CGI_AGENT& ocgiAgent, const char* pszAct, const T_ACT* ptAct, ID_REPLY* pidReply) {
    *pidReply = ID_REPLY_SESSION;
    if (ocgiAgent.Revive_Session(0, MARIADB_APP_ID) != 0) return 1;
    *pidReply = ID_REPLY_UNKNOWN_ACT;
    if (!pszAct) return 1;
    int iRet = ocgiAgent.Revive_Session(ptAct ? ptAct->iLevel : 1, MARIADB_APP_ID);
    *pidReply = iRet == SESSION_REFUSED ? ID_REPLY_NOT_ADMIN : ID_REPLY_SESSION;
    if (iRet != 0) return 1;
    *pidReply = ID_REPLY_UNKNOWN_ACT;
    if (!ptAct) return 1;
    *pidReply = ID_REPLY_SESSION;
    if (ptAct->bChanges && !ocgiAgent.Is_Same_Site_Post()) return 1;
    *pidReply = ID_REPLY_RECOVERY_MODE;
    return ptAct->bSettingsChange && Get_Mysqld_Recovery_Level() > 0;
}

// Every reply is one line after the default header, which comes before any
// check; only a download prints its own header, once every check passed.
static void Serve_Request(O_APP_CGI_AGENT& ocgiAgent) {
    const char* pszAct = ocgiAgent.Get_Param("act");
    const T_ACT* ptAct = nullptr;
    for (const T_ACT& tAct : rytActs)
        if (pszAct && strcmp(pszAct, tAct.pszName) == 0) ptAct = &tAct;
    bool bDownload = ptAct && ptAct->bOwnHeader;
    if (!bDownload) ocgiAgent.Print_Content_Type_Header();
    ID_REPLY idReply;
    if (Is_Refused(ocgiAgent, pszAct, ptAct, &idReply)) {
        if (bDownload) ocgiAgent.Print_Content_Type_Header();
        return Print_Reply(idReply);
    }
    ptAct->pfnHandler(&ocgiAgent);
}

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Request(ocgiAgent);
    return 0;
}
