// Whether the running server takes clients, and since when it has not.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console_state.h"
#include "mysqld_probe_account.h"
#include "mysqld_ready.h"
#include "process.h"
#include "server_health.h"

static const char szSilentFact[] = "silent_since";

// 1 when a probe logs in with the package's own account, and so leaves no
// line in the server's log.
static int Can_Probe_Without_Trace() {
    return access(MARIADB_PROBE_ACCOUNT_CNF, R_OK) == 0;
}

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
    char chState = Get_Process_State(iPid);
    int bFrozen = chState == 'T' || chState == 't';
    int bStarting = iUptime >= 0 && iUptime < nStartupSeconds;
    if (bFrozen) tHealth.bReady = 0;
    else if (bStarting || tSockets.nConnections < 0 || tSockets.nPending > 0 || Can_Probe_Without_Trace())
        tHealth.bReady = Is_Mysqld_Ready(iPid);
    else tHealth.bReady = tSockets.bListening;
    tHealth.bResponding = tHealth.bReady || (bStarting && !bFrozen);
    if (tHealth.bResponding) Remove_Console_Fact(szSilentFact);
    else tHealth.sSilent = Silent_Seconds(iPid, iNow);
    return tHealth;
}
