// The console's state in one reply line: what every panel of the page shows.
#ifndef CONSOLE_REPLY_H
#define CONSOLE_REPLY_H

#include "cgi_agent.h"

// Prints the reply of "console" for a request whose session passed the
// check of any user of the app; bAdmin: it passed the administrators' check
// too, so the members that only administrators may read are given.
void Print_Console_Reply(const O_CGI_AGENT& ocgiAgent, int bAdmin);

#endif
