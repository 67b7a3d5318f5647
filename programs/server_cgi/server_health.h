// Whether the running server takes clients (judged by the library,
// Judge_Mysqld_Ready), and since when it has not.
#ifndef SERVER_HEALTH_H
#define SERVER_HEALTH_H

#include <sys/types.h>

#include "mysqld_sockets.h"

// How a running server does now.
struct T_SERVER_HEALTH {
    int bReady;            // 1: it takes clients
    int bResponding;       // 0: it is frozen, or past its first minute and takes no client
    long long sSilent;     // bResponding 0: seconds since status first found it so; else 0
};

// How the server with that pid does, as Judge_Mysqld_Ready judges it. iNow:
// seconds since 1970.
// When it does not respond, the time it was first found so is kept (for
// that pid) and counted from; once it responds again that is forgotten.
T_SERVER_HEALTH Judge_Server_Health(pid_t iPid, const T_SERVER_SOCKETS& tSockets, long long iUptime, long long iNow);

#endif
