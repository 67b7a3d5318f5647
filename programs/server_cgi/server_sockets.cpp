// The server's sockets as /proc shows them: where it listens and how many
// clients it has now, without connecting to it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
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

// The local address of a line of /proc/net/tcp or tcp6 ("0100007F" or 32
// hex digits, each 32-bit word as it lies in memory) as text; "" when it
// cannot be read.
static std::string Address_Text(const char* pszHex, int bV6) {
    char szText[INET6_ADDRSTRLEN] = "";
    size_t cbHex = strlen(pszHex);
    if (!bV6 && cbHex == 8) {
        struct in_addr tIn;
        tIn.s_addr = static_cast<uint32_t>(strtoul(pszHex, nullptr, 16));
        inet_ntop(AF_INET, &tIn, szText, sizeof szText);
    } else if (bV6 && cbHex == 32) {
        struct in6_addr tIn6;
        for (int i = 0; i < 4; ++i) {
            char szWord[9] = {};
            memcpy(szWord, pszHex + 8 * i, 8);
            uint32_t nWord = static_cast<uint32_t>(strtoul(szWord, nullptr, 16));
            memcpy(&tIn6.s6_addr[4 * i], &nWord, 4);
        }
        inet_ntop(AF_INET6, &tIn6, szText, sizeof szText);
    }
    return szText;
}

// Counts the process's TCP sockets into rtSockets: the ports it listens on,
// then the established ones on those ports, and where it listens. Returns
// the number of listening ports.
static int Count_Tcp(pid_t pid, const std::set<unsigned long>& rySockets, T_SERVER_SOCKETS& rtSockets) {
    std::set<unsigned int> ryListening;
    std::multiset<unsigned int> ryEstablished;
    for (int bV6 = 0; bV6 <= 1; ++bV6) {
        char szPath[64];
        snprintf(szPath, sizeof szPath, "/proc/%d/net/%s", static_cast<int>(pid), bV6 ? "tcp6" : "tcp");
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
                // The lowest port; on one port the first address seen, and
                // the IPv4 table is read first.
                if (rtSockets.iPort == 0 || static_cast<int>(iPort) < rtSockets.iPort) {
                    std::string strHex(szLocal, static_cast<size_t>(pszColon - szLocal));
                    snprintf(rtSockets.szAddress, sizeof rtSockets.szAddress, "%s",
                             Address_Text(strHex.c_str(), bV6).c_str());
                    rtSockets.iPort = static_cast<int>(iPort);
                }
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
    T_SERVER_SOCKETS tSockets = {0, -1, 0, 0, ""};
    std::set<unsigned long> rySockets;
    if (pid <= 0 || Get_Process_Socket_Inodes(pid, rySockets) != 0) return tSockets;
    tSockets.nConnections = 0;
    int nListening = Count_Tcp(pid, rySockets, tSockets) + Count_Unix(pid, rySockets, tSockets);
    tSockets.bListening = nListening > 0;
    return tSockets;
}
