// A failed start's cause as the web replies carry it: the "cause" member
// beside "reason", with the facts and the ways out the page offers.
#ifndef CAUSE_REPLY_H
#define CAUSE_REPLY_H

#include "json_util.h"
#include "mysqld_start_cause.h"

// The cause as a JSON object (the caller frees it, or hands it to a reply):
//   { "key": "...", "lines": [ ... ], "facts": { ... },
//     "remedies": [ "...", ... ] }
// Facts carry only what is known for the cause; "remedies" names the acts
// that mend it (server-cgi's, or "choose_port": settings-cgi's "set" with
// the suggested port), none when the page can only show the lines. A start
// that failed in recovery mode tells its level ("recovery_level") and
// offers "recover" only for a higher safe level, and "leave_recovery".
PT_JSON Cause_To_Json(const T_START_CAUSE& tCause);

// The buffer pool size the memory remedy sets: a quarter of what the server
// may use, in whole 16 MiB, at least 32 MiB; -1 when the limit is unknown.
long long Suggest_Buffer_Pool_Bytes(long long cbMemory);

// A TCP port that binds on every interface now and that no one has
// registered, near iAfter (above it first); 0 when none is found.
int Suggest_Free_Port(int iAfter);

#endif
