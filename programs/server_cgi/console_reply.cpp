// "console": the console's state in one reply, so that the page shows every
// panel after one request when it loads and at each refresh. Each member is
// the reply of the act that gives its part alone, built by the same function
// at the same moment, so it says just what that act would say:
//   "status"         server-cgi "status"
//   "settings"       settings-cgi "get", with the request's "table"
//   "who"            login-cgi "whoami"
// and, for administrators only (the acts refuse anyone else, so for anyone
// else the members are absent):
//   "db_backups"     server-cgi "db_backup_status"
//   "log"            server-cgi "log", with the request's "lines"
//   "examine"        server-cgi "examine"
//   "replaced_data"  settings-cgi "replaced_data" (the listing; nothing is
//                    removed here), which settings-cgi refuses in recovery
//                    mode as it refuses every act that may change the
//                    database
//   "events"         events-cgi, with the request's count, level, text,
//                    from, to and before
//   "logins"         users-cgi "list"
//   "offbox"         server-cgi "offbox_status"
//   "pitr"           server-cgi "pitr_range"
// A part that fails holds that act's failed reply in its member; the others
// stand, and the reply itself is { "success": true, ... }.
#include "console_reply.h"

#include <cstdio>

#include "act_reply.h"
#include "db_backup_acts.h"
#include "event_page_reply.h"
#include "get_settings.h"
#include "json_util.h"
#include "logins_reply.h"
#include "mariadb_lib.h"
#include "offbox_acts.h"
#include "pitr_acts.h"
#include "replaced_data.h"
#include "server_log.h"
#include "server_status.h"
#include "settings_backup_acts.h"
#include "who_reply.h"

// Adds the act's reply as the member; ownership passes to ptjReply.
static void Add_Part(PT_JSON ptjReply, const char* pszKey, T_ACT_REPLY tPart) {
    json_object_object_add(ptjReply, pszKey, Take_Act_Reply_Json(tPart));
}

void Print_Console_Reply(const O_CGI_AGENT& ocgiAgent, int bAdmin) {
    PT_JSON ptjReply = Json_Dict_Init();
    Json_Dict_Add_Bool(ptjReply, "success", 1);
    json_object_object_add(ptjReply, "status", Server_Status_Json());
    Add_Part(ptjReply, "settings", Settings_Reply(ocgiAgent));
    Add_Part(ptjReply, "who", Who_Reply(ocgiAgent));
    if (bAdmin) {
        json_object_object_add(ptjReply, "db_backups", DB_Backup_Status_Json());
        Add_Part(ptjReply, "log", Server_Log_Reply(ocgiAgent));
        Add_Part(ptjReply, "examine", Settings_Backup_Examination());
        Add_Part(ptjReply, "replaced_data",
                 Get_Mysqld_Recovery_Level() > 0 ? Act_Failure(ID_REPLY_RECOVERY_MODE) : Replaced_Data_Reply());
        Add_Part(ptjReply, "events", Event_Page_Reply(ocgiAgent));
        Add_Part(ptjReply, "logins", Logins_Reply());
        json_object_object_add(ptjReply, "offbox", Offbox_Status_Json());
        Add_Part(ptjReply, "pitr", PITR_Range_Reply());
    }
    printf("%s\n", Json_To_String(ptjReply));
    fflush(stdout);
    Json_Free(ptjReply);
}
