// How the server's last run ended, as its own error log tells: what the page
// shows of a server that is meant to run and does not.
#ifndef SERVER_END_H
#define SERVER_END_H

#include <string>
#include <vector>

typedef enum {
    ID_END_UNKNOWN = 0,  // the log tells nothing: no log, or it ends without a word (killed)
    ID_END_CLEAN = 1,    // its last run ended with a normal shutdown
    ID_END_ERRORS = 2,   // its last run wrote errors and no normal shutdown followed
} ID_SERVER_END;

struct T_SERVER_END {
    ID_SERVER_END idEnd;
    std::string strAt;                 // ID_END_CLEAN: "YYYY-MM-DD HH:MM:SS" as the log wrote it
    std::vector<std::string> ryErrors; // ID_END_ERRORS: its last error lines, control characters escaped
};

// Reads the end of the error log: the lines of the last run (after the last
// "Starting MariaDB" line among the last 64 KiB) tell whether it shut down
// normally ("Normal shutdown", then "Shutdown complete") or wrote errors
// ("[ERROR]", at most the last nMaxErrors of them).
T_SERVER_END Read_Server_End(size_t nMaxErrors);

// The same judgement on lines at hand, oldest first.
T_SERVER_END Judge_Server_End(const std::vector<std::string>& ryLines, size_t nMaxErrors);

#endif
