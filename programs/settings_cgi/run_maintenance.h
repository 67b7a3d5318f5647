// "reset" and "reinit": reset root's password or reinitialize the database;
// each prints one reply line and writes its own event-log entries.
#ifndef RUN_MAINTENANCE_H
#define RUN_MAINTENANCE_H

#include "cgi_agent.h"

void Run_Reset_Password(O_APP_CGI_AGENT* pocgiAgent);
void Run_Reinitialize_DB(O_APP_CGI_AGENT* pocgiAgent);

#endif
