// Who is logged in, as login-cgi's "whoami" tells it, built as an object so
// that the app's console can carry it in its own reply; and the reply for a
// failure of the platform's state, which the login shares.
#ifndef WHO_REPLY_H
#define WHO_REPLY_H

#include "act_reply.h"
#include "cgi_agent.h"

// The reply for a failure iErr of the platform: FAILED for a busy or short
// moment, which passes; STATE_UNAVAILABLE for any other (a corrupt or
// unreadable state database), which no new login would mend.
ID_REPLY Platform_Failure_Reply(int iErr);

// The user of the request's live session: { "success": true, "user": NAME,
// "admin": 0|1 } (json-c escapes the name); SESSION without a live session,
// or the reply for the platform's failure.
T_ACT_REPLY Who_Reply(const O_CGI_AGENT& ocgiAgent);

// The success line of a login and of "whoami"; NULL when json-c cannot.
json_object* User_Reply_Json(const char* pszUser, int bAdmin);

#endif
