// The request frame of the web programs: one request checked against a
// table of acts and served by the act's handler.
//
// The frame checks, in this order, and stops at the first refusal:
//   1. when the frame asks for it (bAppUserFirst), a session of a user of
//      the app (level 0): any failure is CGI_REFUSED_NO_SESSION, and then
//      an "act" parameter must be there (CGI_REFUSED_UNKNOWN_ACT);
//   2. the session at the act's level, an administrator's (1) for an act
//      that is missing or unknown: a live session that does not meet it is
//      CGI_REFUSED_NOT_ADMIN, any other failure CGI_REFUSED_NO_SESSION;
//   3. the act itself: none of the table's is CGI_REFUSED_UNKNOWN_ACT;
//   4. for an act that changes something, a POST from this very site
//      (Is_Same_Site_Post), else CGI_REFUSED_NOT_SAME_SITE;
//   5. the act's guard, when it has one: its own refusal value.
// The default header is printed before the first check, unless the act
// prints its own (a download): then the handler prints it, and a refusal
// gets the default header after the checks.
#ifndef PLATFORM_CGI_FRAME_H
#define PLATFORM_CGI_FRAME_H

#include <stddef.h>

#include "cgi_agent.h"
#include "cgi_refusal.h"

struct T_CGI_ACT {
    const char* pszName;  // the value of "act", compared whole and case-sensitive
    // Prints the reply (after the header, or with its own).
    void (*pfnHandler)(O_APP_CGI_AGENT* pocgiAgent);
    int iLevel;    // the session's: 0 (SESSION_LEVEL_USER) any user of the app, 1 administrators
    int bChanges;  // 1: taken only as a POST from this very site
    // NULL (a table may write 0) for none; else it runs after every other
    // check, prints nothing and returns 0 to let the act run or the
    // refusal, a value from CGI_REFUSED_GUARD up.
    int (*pfnGuard)(O_APP_CGI_AGENT* pocgiAgent);
    int bOwnHeader;  // 1: the handler prints the header (a download)
};

struct T_CGI_FRAME {
    const char* pszApp;       // the app whose sessions are checked
    const char* pszActParam;  // "act"; NULL: no parameter, the table's first act serves every request
    int bAppUserFirst;        // 1: check 1 above is made
    const T_CGI_ACT* ptActs;
    size_t nActs;
    // Prints the reply line of a refusal, after the default header: the
    // program's mapping of the refusals to its replies.
    void (*pfnPrintRefusal)(int iRefusal);
};

// Serves the request by the frame. 0 when the act's handler ran (and
// printed its reply); else the refusal, one of CGI_REFUSED_* or the guard's
// value, whose line pfnPrintRefusal has printed after the default header.
// No handler runs on a refusal.
int Serve_Cgi_Request(O_APP_CGI_AGENT& ocgiAgent, const T_CGI_FRAME& rtFrame);

#endif
