// events-cgi: the system event log for the app's page, administrators only.
// Read-only; any method. The search runs in the log itself, over all of it:
//   count   entries a page (1 to 1000; missing or no such number: 50)
//   level   the levels wanted, ORed (1 info, 2 warning, 4 error, 8 critical;
//           0 or missing: every level)
//   text    a phrase the entry's text holds, letters of any case
//   from,to made at or after / at or before (seconds since 1970)
//   before  the cursor: only entries older than the one with this id (the
//           "next" of the previous page)
//
// One reply line after the header:
//   { "success": true, "events": [ { "id": 7, "time": 1700000000, "level": 1,
//     "user": "admin", "text": "..." }, ... ], "next": 7 }   newest first
// "next" is the cursor of the following page, 0 when there is none. Or a
// failed reply of the reply table: SESSION no live session, NOT_ADMIN not an
// administrator, BAD_EVENT_FILTER a level, time or cursor that is no number
// of its range, FAILED the log cannot be read.
// The exit status is always 0.
#include <cstdio>

#include "cgi_agent.h"
#include "event_page_reply.h"
#include "pakyard_layout.h"
#include "reply_line.h"
#include "result_codes.h"

static const char szAppId[] = MARIADB_APP_ID;

static void Serve_Request(O_APP_CGI_AGENT& ocgiAgent) {
    ocgiAgent.Print_Content_Type_Header();
    int iRet = ocgiAgent.Revive_Session(1, szAppId);
    if (iRet == SESSION_REFUSED) return Print_Reply(ID_REPLY_NOT_ADMIN);
    if (iRet != 0) return Print_Reply(ID_REPLY_SESSION);
    T_ACT_REPLY tReply = Event_Page_Reply(ocgiAgent);
    Print_Act_Reply(tReply);
}

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Request(ocgiAgent);
    fflush(stdout);
    return 0;
}
