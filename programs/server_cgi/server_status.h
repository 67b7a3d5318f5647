// The server's state for the page's console, as one reply line.
#ifndef SERVER_STATUS_H
#define SERVER_STATUS_H

#include "cgi_agent.h"
#include "json_util.h"

// The status reply's object, owned by the caller; it never fails (NULL only
// when json-c cannot make an object).
PT_JSON Server_Status_Json();
void Get_Server_Status(O_APP_CGI_AGENT* pocgiAgent);

#endif
