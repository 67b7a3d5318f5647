// How the server's last run ended, as its own error log tells: what the page
// shows of a server that is meant to run and does not.
#ifndef SERVER_END_H
#define SERVER_END_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "mariadb_lib.h"

typedef enum {
    ID_END_UNKNOWN = 0,  // the log tells nothing: no log, or it ends without a word (killed)
    ID_END_CLEAN = 1,    // its last run ended with a normal shutdown
    ID_END_ERRORS = 2,   // its last run wrote errors and no normal shutdown followed
} ID_SERVER_END;

struct T_SERVER_END {
    ID_SERVER_END idEnd;
    std::string strAt;                 // ID_END_CLEAN: "YYYY-MM-DD HH:MM:SS" as the log wrote it
    std::vector<std::string> ryErrors; // ID_END_ERRORS: its last error lines, control characters escaped
    // The last run's process and start, from its "Starting MariaDB ... as
    // process <pid>" line: 0 and "" when the lines hold none.
    pid_t iPid;
    std::string strStartAt;
};

// Reads the end of the error log: the lines of the last run (after the last
// "Starting MariaDB" line among the last 64 KiB) tell whether it shut down
// normally ("Normal shutdown", then "Shutdown complete") or wrote errors
// ("[ERROR]", at most the last nMaxErrors of them).
T_SERVER_END Read_Server_End(size_t nMaxErrors);

// The same judgement on lines at hand, oldest first.
T_SERVER_END Judge_Server_End(const std::vector<std::string>& ryLines, size_t nMaxErrors);

// The key of the package's operation that stopped the server whose clean
// end tEnd tells, from the record of the package's own last stop; "" when
// the end was not the package's (a stop from outside), or is not clean.
// The record must name the ended server's pid and fall within its run
// (after its start, not after its end); when the log names no pid (a run
// whose start lies beyond the lines read), the record's time must fall
// shortly before the log's end. Times of the log are local times.
std::string Judge_Own_Stop(const T_SERVER_END& tEnd, const T_MYSQLD_OWN_STOP& tStop);

#endif
