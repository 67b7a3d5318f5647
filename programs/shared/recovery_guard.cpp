#include "recovery_guard.h"

#include "mariadb_lib.h"
#include "refusal_reply.h"

// In recovery mode the database and the server's files stay as they are
// until the user leaves it.
int Refuse_In_Recovery_Mode(O_APP_CGI_AGENT*) {
    return Get_Mysqld_Recovery_Level() > 0 ? Guard_Refusal(ID_REPLY_RECOVERY_MODE) : 0;
}
