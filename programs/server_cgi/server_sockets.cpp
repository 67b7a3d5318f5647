// The server's sockets as /proc shows them: where it listens and how many
// clients it has now, without connecting to it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// The tables of /proc/<pid>/net read, in this order: the IPv4 table first,
// so that on one port its address is the one told.
enum { TABLE_TCP, TABLE_TCP6, TABLE_UNIX, TABLE_COUNT };

// One socket of the process as a table of /proc/<pid>/net shows it.
struct T_SOCKET_LINE {
    unsigned int idState;   // TCP state; for a Unix socket its SS_ state
    unsigned long nFlags;   // Unix: __SO_ACCEPTCON when it listens
    unsigned long nRxQueue; // TCP listener: connections waiting
    std::string strLocal;   // TCP: local "address:port" in hex; Unix: path
    int idTable;            // TABLE_TCP, TABLE_TCP6 or TABLE_UNIX
};

// Parses one line of /proc/net/tcp, tcp6 or unix (idTable) into
// rtLine and its inode; 0 when it reads as a socket that may count: a TCP
// socket, or a Unix stream socket with a path.
static int Parse_Socket_Line(const char* pszLine, int idTable, unsigned long& rnInode, T_SOCKET_LINE& rtLine) {
    rtLine = {0, 0, 0, "", idTable};
    if (idTable == TABLE_UNIX) {
        // Num RefCount Protocol Flags Type St Inode Path
        unsigned int idType = 0;
        int cbHead = 0;
        if (sscanf(pszLine, "%*s %*s %*s %lx %x %x %lu%n", &rtLine.nFlags, &idType, &rtLine.idState, &rnInode,
                   &cbHead) != 4 ||
            idType != UNIX_STREAM)
            return -1;
        std::string strName = pszLine + cbHead;
        size_t iStart = strName.find_first_not_of(' ');
        size_t iEnd = strName.find_last_not_of(" \n");
        rtLine.strLocal = iStart == std::string::npos ? "" : strName.substr(iStart, iEnd - iStart + 1);
        return rtLine.strLocal.empty() ? -1 : 0;
    }
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    char szLocal[128];
    if (sscanf(pszLine, " %*s %127s %*s %x %*x:%lx %*s %*s %*s %*s %lu", szLocal, &rtLine.idState,
               &rtLine.nRxQueue, &rnInode) != 4 ||
        !strrchr(szLocal, ':'))
        return -1;
    rtLine.strLocal = szLocal;
    return 0;
}

// The process's sockets in its tables, by inode. The kernel hands a table
// out a page at a time and resumes by position, so a socket that others
// open or close meanwhile can shift one of ours into a page twice, or past
// it: each socket is kept once, and the tables are read twice so that one
// skipped by a pass is seen by the other.
static std::map<unsigned long, T_SOCKET_LINE> Read_Socket_Tables(pid_t pid,
                                                                 const std::set<unsigned long>& rySockets) {
    static const char* const ryTables[TABLE_COUNT] = {"tcp", "tcp6", "unix"};
    std::map<unsigned long, T_SOCKET_LINE> ryLines;
    for (int iPass = 0; iPass < 2; ++iPass) {
        for (int idTable = 0; idTable < TABLE_COUNT; ++idTable) {
            char szPath[64];
            snprintf(szPath, sizeof szPath, "/proc/%d/net/%s", static_cast<int>(pid), ryTables[idTable]);
            FILE* pf = fopen(szPath, "re");
            if (!pf) continue;
            char szLine[4096 + 128];
            while (fgets(szLine, sizeof szLine, pf)) {
                unsigned long nInode = 0;
                T_SOCKET_LINE tLine;
                if (Parse_Socket_Line(szLine, idTable, nInode, tLine) == 0 && rySockets.count(nInode))
                    ryLines.emplace(nInode, tLine);
            }
            fclose(pf);
        }
    }
    return ryLines;
}

// Counts the process's TCP sockets into rtSockets: the ports it listens on,
// then the established ones on those ports, and where it listens. Returns
// the number of listening ports.
static int Count_Tcp(const std::map<unsigned long, T_SOCKET_LINE>& ryLines, T_SERVER_SOCKETS& rtSockets) {
    std::set<unsigned int> ryListening;
    std::multiset<unsigned int> ryEstablished;
    std::vector<const T_SOCKET_LINE*> ryOrdered;
    for (int idTable : {TABLE_TCP, TABLE_TCP6})
        for (const auto& tEntry : ryLines)
            if (tEntry.second.idTable == idTable) ryOrdered.push_back(&tEntry.second);
    for (const T_SOCKET_LINE* ptLine : ryOrdered) {
        size_t iColon = ptLine->strLocal.rfind(':');
        unsigned int iPort = static_cast<unsigned int>(strtoul(ptLine->strLocal.c_str() + iColon + 1, nullptr, 16));
        if (ptLine->idState == TCP_LISTEN) {
            ryListening.insert(iPort);
            // The lowest port; on one port the first address seen.
            if (rtSockets.iPort == 0 || static_cast<int>(iPort) < rtSockets.iPort) {
                snprintf(rtSockets.szAddress, sizeof rtSockets.szAddress, "%s",
                         Address_Text(ptLine->strLocal.substr(0, iColon).c_str(), ptLine->idTable == TABLE_TCP6).c_str());
                rtSockets.iPort = static_cast<int>(iPort);
            }
            // For a listening socket the queue counts the connections
            // that wait to be accepted.
            rtSockets.nPending += static_cast<int>(ptLine->nRxQueue);
        }
        if (ptLine->idState == TCP_ESTABLISHED) ryEstablished.insert(iPort);
    }
    for (unsigned int iPort : ryListening) rtSockets.nConnections += static_cast<int>(ryEstablished.count(iPort));
    return static_cast<int>(ryListening.size());
}

// The same for the process's Unix sockets: the paths it listens on, then
// the connected stream sockets that carry one of those paths.
static int Count_Unix(const std::map<unsigned long, T_SOCKET_LINE>& ryLines, T_SERVER_SOCKETS& rtSockets) {
    std::set<std::string> ryListening;
    std::multiset<std::string> ryConnected;
    for (const auto& tEntry : ryLines) {
        const T_SOCKET_LINE& tLine = tEntry.second;
        if (tLine.idTable != TABLE_UNIX) continue;
        if (tLine.nFlags & UNIX_ACCEPTING) ryListening.insert(tLine.strLocal);
        else if (tLine.idState == UNIX_CONNECTED) ryConnected.insert(tLine.strLocal);
    }
    for (const std::string& strName : ryListening)
        rtSockets.nConnections += static_cast<int>(ryConnected.count(strName));
    return static_cast<int>(ryListening.size());
}

T_SERVER_SOCKETS Get_Server_Sockets(pid_t pid) {
    T_SERVER_SOCKETS tSockets = {0, -1, 0, 0, ""};
    std::set<unsigned long> rySockets;
    if (pid <= 0 || Get_Process_Socket_Inodes(pid, rySockets) != 0) return tSockets;
    tSockets.nConnections = 0;
    std::map<unsigned long, T_SOCKET_LINE> ryLines = Read_Socket_Tables(pid, rySockets);
    int nListening = Count_Tcp(ryLines, tSockets) + Count_Unix(ryLines, tSockets);
    tSockets.bListening = nListening > 0;
    return tSockets;
}
