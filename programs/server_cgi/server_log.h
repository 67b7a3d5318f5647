// The tail of the server's error log, as one reply line.
#ifndef SERVER_LOG_H
#define SERVER_LOG_H

#include "act_reply.h"
#include "cgi_agent.h"

// The reply for the request's "lines" (1 to 500, 100 when absent): the
// lines, or BAD_LOG_LINES, LOG_UNREADABLE with the code.
T_ACT_REPLY Server_Log_Reply(const O_CGI_AGENT& ocgiAgent);
void Get_Server_Log(O_APP_CGI_AGENT* pocgiAgent);

#endif
