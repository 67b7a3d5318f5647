// The reply of the event-log panel (events-cgi), built as an object so that
// the app's console can carry the same page in its own reply.
#ifndef EVENT_PAGE_REPLY_H
#define EVENT_PAGE_REPLY_H

#include "act_reply.h"
#include "cgi_agent.h"

// The page of the search that the request's parameters ask for (count,
// level, text, from, to, before: see events_cgi.cpp):
//   { "success": true, "events": [ ... ], "next": ID }
// or BAD_EVENT_FILTER for a parameter out of its range, FAILED when the log
// cannot be read. The caller has checked that the user may read the log.
T_ACT_REPLY Event_Page_Reply(const O_CGI_AGENT& ocgiAgent);

#endif
