// The server's sockets as /proc shows them: where it listens and how many
// clients it has now, without connecting to it; and where a probe reaches it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mysqld_sockets.h"
#include "process.h"

enum {
    TCP_ESTABLISHED = 0x01,
    TCP_LISTEN = 0x0A,
    UNIX_STREAM = 1,
    UNIX_CONNECTED = 3,  // SS_CONNECTED
    UNIX_ACCEPTING = 0x10000,  // __SO_ACCEPTCON: a listening socket
};

// The address of a line of /proc/net/tcp or tcp6 ("0100007F" or 32 hex
// digits, each 32-bit word printed as it lies in memory, that is in network
// order read as a host integer) into *ptIn or *ptIn6. 0, or -1 when it
// cannot be read.
static int Decode_Address(const char* pszHex, int bV6, struct in_addr* ptIn, struct in6_addr* ptIn6) {
    size_t cbHex = strlen(pszHex);
    if (!bV6 && cbHex == 8) {
        ptIn->s_addr = static_cast<uint32_t>(strtoul(pszHex, nullptr, 16));
        return 0;
    }
    if (!bV6 || cbHex != 32) return -1;
    for (int i = 0; i < 4; ++i) {
        char szWord[9] = {};
        memcpy(szWord, pszHex + 8 * i, 8);
        uint32_t nWord = static_cast<uint32_t>(strtoul(szWord, nullptr, 16));
        memcpy(&ptIn6->s6_addr[4 * i], &nWord, 4);
    }
    return 0;
}

// The address of such a line as text; "" when it cannot be read.
static std::string Address_Text(const char* pszHex, int bV6) {
    char szText[INET6_ADDRSTRLEN] = "";
    struct in_addr tIn = {};
    struct in6_addr tIn6 = {};
    if (Decode_Address(pszHex, bV6, &tIn, &tIn6) == 0)
        inet_ntop(bV6 ? AF_INET6 : AF_INET, bV6 ? static_cast<const void*>(&tIn6) : &tIn, szText, sizeof szText);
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

// Reads the tables (bits 1 << TABLE_...) in the folder pszNetDir nPasses
// times into ryLines: the sockets of the given inodes, each kept once.
static void Read_Socket_Tables(const char* pszNetDir, unsigned int nTables, int nPasses,
                               const std::set<unsigned long>& rySockets,
                               std::map<unsigned long, T_SOCKET_LINE>& ryLines) {
    static const char* const ryTables[TABLE_COUNT] = {"tcp", "tcp6", "unix"};
    for (int iPass = 0; iPass < nPasses; ++iPass) {
        for (int idTable = 0; idTable < TABLE_COUNT; ++idTable) {
            if (!(nTables & (1u << idTable))) continue;
            std::string strPath = std::string(pszNetDir) + "/" + ryTables[idTable];
            FILE* pf = fopen(strPath.c_str(), "re");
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
}

// The lines of the TCP tables, the IPv4 table's first (so that on one port
// its address is the one told and the one tried first), each in inode order.
static std::vector<const T_SOCKET_LINE*> Tcp_Lines(const std::map<unsigned long, T_SOCKET_LINE>& ryLines) {
    std::vector<const T_SOCKET_LINE*> ryOrdered;
    for (int idTable : {TABLE_TCP, TABLE_TCP6})
        for (const auto& tEntry : ryLines)
            if (tEntry.second.idTable == idTable) ryOrdered.push_back(&tEntry.second);
    return ryOrdered;
}

// The listening endpoints among the lines: Unix sockets whose path a client
// can connect to, and TCP addresses (a wildcard one through the loopback
// address of its family).
static void Add_Endpoints(const std::map<unsigned long, T_SOCKET_LINE>& ryLines, T_SERVER_SOCKETS& rtSockets) {
    for (const auto& tEntry : ryLines) {
        const T_SOCKET_LINE& tLine = tEntry.second;
        struct sockaddr_un tUn = {};
        if (tLine.idTable != TABLE_UNIX || !(tLine.nFlags & UNIX_ACCEPTING) || tLine.strLocal[0] != '/' ||
            tLine.strLocal.size() >= sizeof tUn.sun_path)
            continue;
        tUn.sun_family = AF_UNIX;
        memcpy(tUn.sun_path, tLine.strLocal.data(), tLine.strLocal.size());
        T_ENDPOINT tEnd = {};
        memcpy(&tEnd.tAddr, &tUn, sizeof tUn);
        tEnd.cbAddr = sizeof tUn;
        rtSockets.ryUnix.push_back(tEnd);
    }
    for (const T_SOCKET_LINE* ptLine : Tcp_Lines(ryLines)) {
        if (ptLine->idState != TCP_LISTEN) continue;
        size_t iColon = ptLine->strLocal.rfind(':');
        uint16_t iPort = htons(static_cast<uint16_t>(strtoul(ptLine->strLocal.c_str() + iColon + 1, nullptr, 16)));
        int bV6 = ptLine->idTable == TABLE_TCP6;
        struct sockaddr_in tIn = {};
        struct sockaddr_in6 tIn6 = {};
        if (Decode_Address(ptLine->strLocal.substr(0, iColon).c_str(), bV6, &tIn.sin_addr, &tIn6.sin6_addr) != 0)
            continue;
        T_ENDPOINT tEnd = {};
        if (!bV6) {
            tIn.sin_family = AF_INET;
            tIn.sin_port = iPort;
            if (tIn.sin_addr.s_addr == htonl(INADDR_ANY)) tIn.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            memcpy(&tEnd.tAddr, &tIn, sizeof tIn);
            tEnd.cbAddr = sizeof tIn;
        } else {
            tIn6.sin6_family = AF_INET6;
            tIn6.sin6_port = iPort;
            if (IN6_IS_ADDR_UNSPECIFIED(&tIn6.sin6_addr)) tIn6.sin6_addr = in6addr_loopback;
            memcpy(&tEnd.tAddr, &tIn6, sizeof tIn6);
            tEnd.cbAddr = sizeof tIn6;
        }
        rtSockets.ryTcp.push_back(tEnd);
    }
}

// Counts the process's TCP sockets into rtSockets: the ports it listens on,
// then the established ones on those ports, and where it listens. Returns
// the number of listening ports.
static int Count_Tcp(const std::map<unsigned long, T_SOCKET_LINE>& ryLines, T_SERVER_SOCKETS& rtSockets) {
    std::set<unsigned int> ryListening;
    std::multiset<unsigned int> ryEstablished;
    for (const T_SOCKET_LINE* ptLine : Tcp_Lines(ryLines)) {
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

// "/proc/<pid>/net".
static std::string Net_Dir(pid_t pid) { return "/proc/" + std::to_string(static_cast<int>(pid)) + "/net"; }

T_SERVER_SOCKETS Read_Server_Sockets(const char* pszNetDir, const std::set<unsigned long>& ryInodes) {
    T_SERVER_SOCKETS tSockets = {0, 0, 0, 0, "", {}, {}};
    // The kernel hands a table out a page at a time and resumes by
    // position, so a socket that others open or close meanwhile can shift
    // one of ours into a page twice, or past it: each socket is kept once,
    // and the tables are read twice so that one skipped by a pass is seen
    // by the other.
    std::map<unsigned long, T_SOCKET_LINE> ryLines;
    Read_Socket_Tables(pszNetDir, (1u << TABLE_COUNT) - 1, 2, ryInodes, ryLines);
    int nListening = Count_Tcp(ryLines, tSockets) + Count_Unix(ryLines, tSockets);
    tSockets.bListening = nListening > 0;
    Add_Endpoints(ryLines, tSockets);
    return tSockets;
}

T_SERVER_SOCKETS Get_Server_Sockets(pid_t pid) {
    T_SERVER_SOCKETS tSockets = {0, -1, 0, 0, "", {}, {}};
    std::set<unsigned long> rySockets;
    if (pid <= 0 || Get_Process_Socket_Inodes(pid, rySockets) != 0) return tSockets;
    return Read_Server_Sockets(Net_Dir(pid).c_str(), rySockets);
}

std::vector<T_ENDPOINT> Get_Listening_Endpoints(pid_t pid, const std::set<unsigned long>& ryInodes, int bTcp) {
    T_SERVER_SOCKETS tSockets = {0, -1, 0, 0, "", {}, {}};
    std::map<unsigned long, T_SOCKET_LINE> ryLines;
    Read_Socket_Tables(Net_Dir(pid).c_str(), bTcp ? (1u << TABLE_TCP) | (1u << TABLE_TCP6) : 1u << TABLE_UNIX, 1,
                       ryInodes, ryLines);
    Add_Endpoints(ryLines, tSockets);
    return bTcp ? tSockets.ryTcp : tSockets.ryUnix;
}

int Get_Listening_Tcp_Addresses(pid_t pid, std::vector<std::string>& ryAddresses, int& iPort) {
    ryAddresses.clear();
    iPort = 0;
    std::set<unsigned long> rySockets;
    int iRet = pid > 0 ? Get_Process_Socket_Inodes(pid, rySockets) : -ESRCH;
    if (iRet != 0) return iRet < 0 ? iRet : -EIO;
    std::map<unsigned long, T_SOCKET_LINE> ryLines;
    Read_Socket_Tables(Net_Dir(pid).c_str(), (1u << TABLE_TCP) | (1u << TABLE_TCP6), 2, rySockets, ryLines);
    for (const T_SOCKET_LINE* ptLine : Tcp_Lines(ryLines)) {
        if (ptLine->idState != TCP_LISTEN) continue;
        size_t iColon = ptLine->strLocal.rfind(':');
        int iLinePort = static_cast<int>(strtoul(ptLine->strLocal.c_str() + iColon + 1, nullptr, 16));
        if (iPort == 0 || iLinePort < iPort) iPort = iLinePort;
        std::string strAddress =
            Address_Text(ptLine->strLocal.substr(0, iColon).c_str(), ptLine->idTable == TABLE_TCP6);
        if (!strAddress.empty() && std::find(ryAddresses.begin(), ryAddresses.end(), strAddress) == ryAddresses.end())
            ryAddresses.push_back(strAddress);
    }
    return 0;
}
