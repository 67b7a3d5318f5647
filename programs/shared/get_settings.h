// "get": prints the settings and the server's state as one reply line.
#ifndef GET_SETTINGS_H
#define GET_SETTINGS_H

#include "act_reply.h"
#include "cgi_agent.h"

void Get_Settings(O_APP_CGI_AGENT* pocgiAgent);
// The reply of "get" for the request's "table": the settings and the
// server's state, or GET_READ_FAILED when the option files cannot be read.
T_ACT_REPLY Settings_Reply(const O_CGI_AGENT& ocgiAgent);

#endif
