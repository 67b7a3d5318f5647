// "console_network": the console opened to the network or closed to this
// machine again, and what the status tells of it.
#ifndef CONSOLE_NETWORK_ACTS_H
#define CONSOLE_NETWORK_ACTS_H

#include "cgi_agent.h"
#include "json_util.h"

// Opens the console to the network ("open" 1) or closes it to loopback
// ("open" 0); administrators only, a POST from this site (the frame checks
// both). Refused (CONSOLE_NO_CERT) where the layout has no certificate, or,
// to open it, where its file is missing: never over plain HTTP. The choice
// is recorded and checked with lighttpd before anything stops; the web
// server is then started again on it by a detached process, after this
// reply is out, and put back on the old choice when it does not come up on
// the new one (an event-log entry then says so). The reply:
//   { "success": true, "open": 0|1, "restarting": 0|1 }
// "restarting" 1 while the web server is being started again: the page
// reads the status after a moment, and "console_network" tells whether it
// listens as chosen.
void Set_Console_Network(O_APP_CGI_AGENT* pocgiAgent);

// The status's "console_network", where the layout's console may be opened
// to the network (NULL elsewhere):
//   { "chosen": 0|1, "running": 0|1, "open": 0|1, "port": N,
//     "addresses": ["127.0.0.1", "192.0.2.7", ...], "certificate": 0|1 }
// "chosen" the recorded choice; "open" whether the web server listens on
// an address other than loopback now, "addresses" where it answers (as its
// own sockets show; "running" 0 when its pid file names no lighttpd);
// "certificate" whether the certificate's file is there.
PT_JSON Console_Network_Json();

#endif
