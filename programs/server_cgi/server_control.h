// Start, stop and restart from the page's console; each prints one reply
// line and writes its own event-log entries.
#ifndef SERVER_CONTROL_H
#define SERVER_CONTROL_H

#include "cgi_agent.h"

void Start_Server(O_APP_CGI_AGENT* pocgiAgent);
void Stop_Server(O_APP_CGI_AGENT* pocgiAgent);
void Restart_Server(O_APP_CGI_AGENT* pocgiAgent);
// "force_stop": the server is killed (a stop that timed out on a server that
// does not end); the enable flag is cleared as by "stop".
void Force_Stop_Server(O_APP_CGI_AGENT* pocgiAgent);

#endif
