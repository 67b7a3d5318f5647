// "get": prints the settings and the server's state as one reply line.
#ifndef GET_SETTINGS_H
#define GET_SETTINGS_H

#include "cgi_agent.h"

void Get_Settings(O_APP_CGI_AGENT* pocgiAgent);

#endif
