// Reading the latest entries of an event log, newest first: what the web
// page's event panel shows.
#ifndef PLATFORM_EVENT_LOG_READ_H
#define PLATFORM_EVENT_LOG_READ_H

#include "event_log.h"

enum { EVENT_READ_MAX = 1000 };  // most entries one call hands out

// Calls pfnVisit for the latest nMax (1 .. EVENT_READ_MAX) entries of the
// system log (bApp 0) or the app log (bApp 1), newest first; the texts are
// valid during the call only. Stops at the first non-zero result of pfnVisit
// and returns it; else 0; -22 for a bad nMax or a NULL pfnVisit; another
// negative errno when the log cannot be read.
int For_Each_Latest_Event_Entry(int bApp, int nMax, int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx),
                                void* pvCtx);

#endif
