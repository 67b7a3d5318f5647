// The tail of the server's error log, as one reply line.
#ifndef SERVER_LOG_H
#define SERVER_LOG_H

#include "cgi_agent.h"

void Get_Server_Log(O_APP_CGI_AGENT* pocgiAgent);

#endif
