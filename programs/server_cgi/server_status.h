// The server's state for the page's console, as one reply line.
#ifndef SERVER_STATUS_H
#define SERVER_STATUS_H

#include "cgi_agent.h"

void Get_Server_Status(O_APP_CGI_AGENT* pocgiAgent);

#endif
