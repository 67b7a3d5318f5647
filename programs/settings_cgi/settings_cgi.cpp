// settings-cgi: the CGI program behind the MariaDB app's settings page.
//
// One request, one reply line, served by the request frame
// (platform/cgi_frame.h): the header first, then the session check at
// level 0, the act, the session check at the level the act needs, a POST
// from this site for every act but "get", the refusal in recovery mode,
// and the act's handler. The exit status is always 0; the reply tells the
// outcome. The upgrade's child comes back here too once its work is done,
// and ends like the request: the agent destroyed, status 0, nothing
// printed.
#include "cgi_frame.h"
#include "get_settings.h"
#include "mariadb_lib.h"
#include "recovery_guard.h"
#include "refusal_reply.h"
#include "replaced_data.h"
#include "run_maintenance.h"
#include "run_upgrade_db.h"
#include "set_settings.h"

// Name, handler, session level (0 any user of the app, 1 administrators),
// changes (POST from this site only), guard, own header. Every act but
// "get" changes something: it must come by POST from this very site, never
// from a link or a form of another site.
static const T_CGI_ACT rytActs[] = {
    {"get", Get_Settings, 0, 0, 0, 0},
    {"set", Set_Settings, 1, 1, 0, 0},
    {"reset_pw", Run_Reset_Password, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"init_db", Run_Reinitialize_DB, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"upgrade_db", Run_Upgrade_DB, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"replaced_data", Run_Replaced_Data, 1, 1, Refuse_In_Recovery_Mode, 0},
};

static const T_CGI_FRAME tFrame = {MARIADB_APP_ID, "act", 1, rytActs, sizeof rytActs / sizeof rytActs[0],
                                   Print_Frame_Refusal};

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Cgi_Request(ocgiAgent, tFrame);
    return 0;
}
