// The server's sockets as /proc shows them: where it listens and how many
// clients it has now, without connecting to it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "process.h"
#include "server_facts.h"
#include "server_sockets.h"

enum {
    TCP_ESTABLISHED = 0x01,
    TCP_LISTEN = 0x0A,
    UNIX_STREAM = 1,
    UNIX_CONNECTED = 3,  // SS_CONNECTED
    UNIX_ACCEPTING = 0x10000,  // __SO_ACCEPTCON: a listening socket
};

// Counts the process's TCP sockets into rtSockets: the ports it listens on,
// then the established ones on those ports. Returns the number of listening
// ports.
static int Count_Tcp(pid_t pid, const std::set<unsigned long>& rySockets, T_SERVER_SOCKETS& rtSockets) {
    std::set<unsigned int> ryListening;
    std::multiset<unsigned int> ryEstablished;
    for (const char* pszTable : {"tcp", "tcp6"}) {
        char szPath[64];
        snprintf(szPath, sizeof szPath, "/proc/%d/net/%s", static_cast<int>(pid), pszTable);
        FILE* pf = fopen(szPath, "re");
        if (!pf) continue;
        char szLine[512];
        while (fgets(szLine, sizeof szLine, pf)) {
            char szLocal[128];
            unsigned int idState = 0;
            unsigned long nInode = 0, nRxQueue = 0;
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            if (sscanf(szLine, " %*s %127s %*s %x %*x:%lx %*s %*s %*s %*s %lu", szLocal, &idState, &nRxQueue,
                       &nInode) != 4)
                continue;
            const char* pszColon = strrchr(szLocal, ':');
            if (!pszColon || rySockets.count(nInode) == 0) continue;
            unsigned int iPort = static_cast<unsigned int>(strtoul(pszColon + 1, nullptr, 16));
            if (idState == TCP_LISTEN) {
                ryListening.insert(iPort);
                // For a listening socket the queue counts the connections
                // that wait to be accepted.
                rtSockets.nPending += static_cast<int>(nRxQueue);
            }
            if (idState == TCP_ESTABLISHED) ryEstablished.insert(iPort);
        }
        fclose(pf);
    }
    for (unsigned int iPort : ryListening) rtSockets.nConnections += static_cast<int>(ryEstablished.count(iPort));
    return static_cast<int>(ryListening.size());
}

// The same for the process's Unix sockets: the paths it listens on, then
// the connected stream sockets that carry one of those paths.
static int Count_Unix(pid_t pid, const std::set<unsigned long>& rySockets, T_SERVER_SOCKETS& rtSockets) {
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/%d/net/unix", static_cast<int>(pid));
    FILE* pf = fopen(szPath, "re");
    if (!pf) return 0;
    std::set<std::string> ryListening;
    std::multiset<std::string> ryConnected;
    char szLine[4096 + 128];
    while (fgets(szLine, sizeof szLine, pf)) {
        // Num RefCount Protocol Flags Type St Inode Path
        unsigned long nFlags = 0, nInode = 0;
        unsigned int idType = 0, idState = 0;
        int cbHead = 0;
        if (sscanf(szLine, "%*s %*s %*s %lx %x %x %lu%n", &nFlags, &idType, &idState, &nInode, &cbHead) != 4) continue;
        if (idType != UNIX_STREAM || rySockets.count(nInode) == 0) continue;
        std::string strName = szLine + cbHead;
        size_t iStart = strName.find_first_not_of(' ');
        size_t iEnd = strName.find_last_not_of(" \n");
        strName = iStart == std::string::npos ? "" : strName.substr(iStart, iEnd - iStart + 1);
        if (strName.empty()) continue;
        if (nFlags & UNIX_ACCEPTING) ryListening.insert(strName);
        else if (idState == UNIX_CONNECTED) ryConnected.insert(strName);
    }
    fclose(pf);
    for (const std::string& strName : ryListening)
        rtSockets.nConnections += static_cast<int>(ryConnected.count(strName));
    return static_cast<int>(ryListening.size());
}

T_SERVER_SOCKETS Get_Server_Sockets(pid_t pid) {
    T_SERVER_SOCKETS tSockets = {0, -1, 0};
    std::set<unsigned long> rySockets;
    if (pid <= 0 || Get_Process_Socket_Inodes(pid, rySockets) != 0) return tSockets;
    tSockets.nConnections = 0;
    int nListening = Count_Tcp(pid, rySockets, tSockets) + Count_Unix(pid, rySockets, tSockets);
    tSockets.bListening = nListening > 0;
    return tSockets;
}
