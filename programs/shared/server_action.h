// Bringing the server into a state (start, stop, restart) on behalf of a web
// request: the library call with the standard wait, the event-log entries,
// and what the reply must say. Shared by the endpoints that act on the server.
#ifndef SERVER_ACTION_H
#define SERVER_ACTION_H

#include <string>

#include "json_util.h"
#include "mysqld_start_cause.h"
#include "reply_table.h"

// One way of bringing the server in line, with the words of its entries and
// its replies.
struct T_SERVER_ACTION {
    int (*pfnRun)(int msWait, const char* pszStopBy);
    int bStops;   // 1: it stops a running server first (stop, restart, force stop)
    int bStarts;  // 1: the server is to run afterwards (start, restart)
    const char* pszDone;        // "%s Service <done>."
    const char* pszNoun;        // "%s Service <noun> timeout." / "... <noun> failed."
    ID_REPLY idTimeoutReply;
    ID_REPLY idFailedReply;
};

extern const T_SERVER_ACTION tServerRestart;
extern const T_SERVER_ACTION tServerStop;
extern const T_SERVER_ACTION tServerForceStop;  // a kill, after a stop that timed out
extern const T_SERVER_ACTION tServerStart;

// What a server action came to: bDone 1 on success, else 0 and the failed
// reply idReply; strReason what the server wrote to its error log while it
// failed ("" when nothing, or on success).
struct T_SERVER_OUTCOME {
    int bDone;
    ID_REPLY idReply;
    std::string strReason;
    int bHasCause;         // 1: a start failed and tCause names why
    T_START_CAUSE tCause;
    // A start whose wait ran out while the server is still coming up: 1,
    // and what its log says it is doing ("" when it says nothing of it).
    int bStarting = 0;
    std::string strProgress;
};

// When the server wrote errors to its error log after the mark (its size
// before the action), writes one more ERROR entry that carries them, and
// returns that text; "" when it wrote none.
std::string Log_Server_Reason(long long iLogMark, const char* pszLogUser);

// Runs the action and writes its entries: the done entry (INFO), or the
// timeout or failure entry (ERROR) the endpoints have always written and,
// when the server wrote why to its error log meanwhile, one more ERROR
// entry carrying that. A timeout keeps its own reply; any other negative
// result is a failure: the server is not in the state asked for. A start
// (or restart) whose wait ran out while the server is still starting keeps
// the timeout reply and says so (bStarting), with one WARNING entry more.
// Its stop is recorded as the package's own, by the operation pszStopBy
// (MARIADB_STOP_BY_*, mariadb_lib.h).
T_SERVER_OUTCOME Run_Server_Action(const T_SERVER_ACTION& tAction, const char* pszLogUser, const char* pszStopBy);

// The failed outcome's reply as a JSON object (the caller frees it): the
// reply's fixed members, then "reason" and "cause" when it has them, and
// "starting": 1 with "recovery_progress" (when known) for a start that is
// still under way.
PT_JSON Server_Failure_Json(const T_SERVER_OUTCOME& tOutcome);

// Prints the outcome's reply line: the success line; or the failed reply,
// with "reason" (the server's lines), "cause" (Cause_To_Json) and
// "starting" after its fixed members when it has them.
void Print_Server_Outcome(const T_SERVER_OUTCOME& tOutcome);

#endif
