// "set": applies the page's settings and prints one reply line.
#ifndef SET_SETTINGS_H
#define SET_SETTINGS_H

#include "cgi_agent.h"

void Set_Settings(O_APP_CGI_AGENT* pocgiAgent);

#endif
