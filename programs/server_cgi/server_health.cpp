// Whether the running server takes clients, and since when it has not.
#include "console_state.h"
#include "mysqld_ready.h"
#include "server_health.h"

static const char szSilentFact[] = "silent_since";

// Seconds since the server with that pid was first found not responding,
// which is kept from now on when it was not yet.
static long long Silent_Seconds(pid_t iPid, long long iNow) {
    long long iSince = 0, iSincePid = 0;
    if (Read_Console_Fact(szSilentFact, &iSince, &iSincePid) == 0 && iSincePid == iPid && iSince <= iNow)
        return iNow - iSince;
    Write_Console_Fact(szSilentFact, iNow, iPid);
    return 0;
}

T_SERVER_HEALTH Judge_Server_Health(pid_t iPid, const T_SERVER_SOCKETS& tSockets, long long iUptime, long long iNow) {
    T_SERVER_HEALTH tHealth = {0, 1, 0};
    tHealth.bReady = Judge_Mysqld_Ready(iPid, tSockets, iUptime, &tHealth.bResponding);
    if (tHealth.bResponding) Remove_Console_Fact(szSilentFact);
    else tHealth.sSilent = Silent_Seconds(iPid, iNow);
    return tHealth;
}
