// The refusal of recovery mode, the guard of settings-cgi's and server-cgi's
// acts that change the database or the server's other files.
#ifndef RECOVERY_GUARD_H
#define RECOVERY_GUARD_H

#include "cgi_agent.h"

// The guard's refusal (RECOVERY_MODE, by Guard_Refusal) while the server
// runs in recovery mode, else 0. A change of the settings is refused at the
// settings' own door instead, for every row but the enable flag.
int Refuse_In_Recovery_Mode(O_APP_CGI_AGENT* pocgiAgent);

#endif
