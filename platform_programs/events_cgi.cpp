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
// The exit status is always 0. The request frame (platform/cgi_frame.h)
// checks the session; there is no act parameter.
#include <cstdio>

#include "cgi_frame.h"
#include "event_page_reply.h"
#include "pakyard_layout.h"
#include "refusal_reply.h"

// The one act, once the frame's checks passed: one page of the search.
static void List_Events(O_APP_CGI_AGENT* pocgiAgent) {
    T_ACT_REPLY tReply = Event_Page_Reply(*pocgiAgent);
    Print_Act_Reply(tReply);
}

// Name, handler, session level (administrators), changes, guard, own header.
static const T_CGI_ACT rytActs[] = {{"list", List_Events, 1, 0, 0, 0}};

static const T_CGI_FRAME tFrame = {MARIADB_APP_ID, nullptr, 0, rytActs, 1, Print_Frame_Refusal};

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Cgi_Request(ocgiAgent, tFrame);
    fflush(stdout);
    return 0;
}
