// Whether the running server takes clients, judged without logging in and
// within a bound however it hangs, and since when it has not.
#ifndef SERVER_HEALTH_H
#define SERVER_HEALTH_H

#include <sys/types.h>

#include "server_sockets.h"

// How a running server does now.
struct T_SERVER_HEALTH {
    int bReady;            // 1: it takes clients
    int bResponding;       // 0: it is frozen, or past its first minute and takes no client
    long long sSilent;     // bResponding 0: seconds since status first found it so; else 0
};

// A server still starting up is told apart from one that no longer
// responds by its first minute (nStartupSeconds). The judgement:
// - a process the kernel holds stopped (frozen) does not respond, at once;
// - while the package's probe account can log in (its login leaves no line
//   in the server's log), and otherwise during its first minute, while a
//   client waits to be accepted, or when its descriptors cannot be read,
//   it is asked with a short probe (a second at most);
// - otherwise it takes clients while it listens and none waits.
// Past its first minute a server that is not ready does not respond. Without
// the probe account the probe is not made at every call, because the server
// logs a warning for every client that leaves without logging in. iNow:
// seconds since 1970.
// When it does not respond, the time it was first found so is kept (for
// that pid) and counted from; once it responds again that is forgotten.
T_SERVER_HEALTH Judge_Server_Health(pid_t iPid, const T_SERVER_SOCKETS& tSockets, long long iUptime, long long iNow);

enum { nStartupSeconds = 60 };

#endif
