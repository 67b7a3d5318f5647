// settings-cgi: the CGI program behind the MariaDB app's settings page.
//
// One request, one reply line: the header first, then the session check at
// level 0, the act, the session check at the level the act needs, and the
// act's handler. The exit status is always 0; the reply tells the outcome.
// The upgrade's child comes back here too once its work is done, and ends
// like the request: the agent destroyed, status 0, nothing printed.
#include <cstring>

#include "cgi_agent.h"
#include "get_settings.h"
#include "replaced_data.h"
#include "mariadb_lib.h"
#include "reply_line.h"
#include "result_codes.h"
#include "run_maintenance.h"
#include "run_upgrade_db.h"
#include "set_settings.h"

struct T_ACT {
    const char* pszName;
    void (*pfnHandler)(O_APP_CGI_AGENT*);
    int bDatabaseChange;  // 1: refused in recovery mode (the database stays as it is); "set" is
                          // refused at the settings' own door
};

// Compared in this order, whole and case-sensitive.
static const T_ACT rytActs[] = {
    {"get", Get_Settings, 0},
    {"set", Set_Settings, 0},
    {"reset_pw", Run_Reset_Password, 1},
    {"init_db", Run_Reinitialize_DB, 1},
    {"upgrade_db", Run_Upgrade_DB, 1},
    {"replaced_data", Run_Replaced_Data, 1},
};

static void Serve_Request(O_APP_CGI_AGENT& ocgiAgent) {
    ocgiAgent.Print_Content_Type_Header();
    if (ocgiAgent.Revive_Session(0, MARIADB_APP_ID) != 0) return Print_Reply(ID_REPLY_SESSION);
    const char* pszAct = ocgiAgent.Get_Param("act");
    if (!pszAct) return Print_Reply(ID_REPLY_UNKNOWN_ACT);
    int iRet = ocgiAgent.Revive_Session(strcmp(pszAct, "get") == 0 ? 0 : 1, MARIADB_APP_ID);
    if (iRet == SESSION_REFUSED) return Print_Reply(ID_REPLY_NOT_ADMIN);
    if (iRet != 0) return Print_Reply(ID_REPLY_SESSION);
    for (const T_ACT& tAct : rytActs) {
        if (strcmp(pszAct, tAct.pszName) != 0) continue;
        // Every act but "get" changes something: it must come by POST from
        // this very site, never from a link or a form of another site.
        if (tAct.pfnHandler != Get_Settings && !ocgiAgent.Is_Same_Site_Post()) return Print_Reply(ID_REPLY_SESSION);
        // In recovery mode the database stays as it is until the user
        // leaves it.
        if (tAct.bDatabaseChange && Get_Mysqld_Recovery_Level() > 0)
            return Print_Reply(ID_REPLY_RECOVERY_MODE);
        return tAct.pfnHandler(&ocgiAgent);
    }
    Print_Reply(ID_REPLY_UNKNOWN_ACT);
}

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Request(ocgiAgent);
    return 0;
}
