// "upgrade": upgrades the database after checking root's password; prints
// one reply line.
#ifndef RUN_UPGRADE_DB_H
#define RUN_UPGRADE_DB_H

#include "cgi_agent.h"

void Run_Upgrade_DB(O_APP_CGI_AGENT* pocgiAgent);

#endif
