// Whether the running server has finished starting up.
//
// mariadbd blocks its termination signals until it has started, and one that
// arrives while it is still starting can leave it hung for good (seen with
// SIGTERM a few milliseconds after the pid file appeared). So the library
// signals only a server that is ready: one that greets a client connecting
// to one of its own listening sockets. A server still starting has no
// listening socket yet, or does not accept from it yet.
//
// The sockets are found from the process itself, not from the option files:
// its listening Unix socket, and the TCP addresses it listens on, whatever
// they are (a wildcard address is reached through the loopback address of
// its family). So a server bound to any address, or one whose option file
// has changed since it started, is judged all the same.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "deadline.h"
#include "mariadb_lib.h"
#include "mysqld_error_log_rotation.h"
#include "mysqld_probe_account.h"
#include "mysqld_process.h"
#include "mysqld_ready.h"
#include "mysqld_spawned.h"
#include "posix_io.h"
#include "process.h"
#include "result_codes.h"

// How long one look at a running server may wait for it: its login (or
// greeting) on a small box that is busy can take some hundred milliseconds,
// and a login given up half way is logged by the server as an aborted
// connection, and reported as a server that does not respond.
enum { nGreetingWaitMs = 1000, nLineMax = 4096 + 256 };
// How much of the error log is read to tell whether a server is past its
// start-up: a start writes some tens of lines, so this reaches far past it.
enum { nStartUpLogLines = 4000, cbStartUpLogMax = 1024 * 1024 };

// An address the server listens on.
struct T_ENDPOINT {
    struct sockaddr_storage tAddr;
    socklen_t cbAddr;
};

// Opens one of the process's network tables (/proc/<pid>/net/<table>).
static FILE* Open_Net_Table(pid_t pid, const char* pszTable) {
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/%d/net/%s", static_cast<int>(pid), pszTable);
    return fopen(szPath, "re");
}

// The process's listening Unix stream sockets that have a path.
static void Add_Unix_Listeners(pid_t pid, const std::set<unsigned long>& ryInodes, std::vector<T_ENDPOINT>& ry) {
    FILE* pf = Open_Net_Table(pid, "unix");
    if (!pf) return;
    char szLine[nLineMax];
    while (fgets(szLine, sizeof szLine, pf)) {
        // Num RefCount Protocol Flags Type St Inode Path
        unsigned long nFlags = 0, nInode = 0;
        unsigned int idType = 0;
        int iPathAt = 0;
        if (sscanf(szLine, "%*s %*s %*s %lx %x %*s %lu %n", &nFlags, &idType, &nInode, &iPathAt) != 3) continue;
        const unsigned long nAcceptFlag = 0x10000;  // the socket listens
        if (!(nFlags & nAcceptFlag) || idType != SOCK_STREAM || ryInodes.count(nInode) == 0) continue;
        char* pszPath = szLine + iPathAt;
        pszPath[strcspn(pszPath, "\n")] = '\0';
        struct sockaddr_un tUn = {};
        if (pszPath[0] != '/' || strlen(pszPath) >= sizeof tUn.sun_path) continue;
        tUn.sun_family = AF_UNIX;
        memcpy(tUn.sun_path, pszPath, strlen(pszPath));
        T_ENDPOINT tEnd = {};
        memcpy(&tEnd.tAddr, &tUn, sizeof tUn);
        tEnd.cbAddr = sizeof tUn;
        ry.push_back(tEnd);
    }
    fclose(pf);
}

// The TCP addresses (IPv4 and IPv6) on which the process listens; a
// wildcard address becomes the loopback address of its family.
static void Add_Tcp_Listeners(pid_t pid, const std::set<unsigned long>& ryInodes, std::vector<T_ENDPOINT>& ry) {
    for (int bV6 = 0; bV6 <= 1; ++bV6) {
        FILE* pf = Open_Net_Table(pid, bV6 ? "tcp6" : "tcp");
        if (!pf) continue;
        char szLine[512];
        while (fgets(szLine, sizeof szLine, pf)) {
            char szAddr[40];
            unsigned int iPort = 0, idState = 0;
            unsigned long nInode = 0;
            // sl local_address:port rem_address st tx:rx tr:when retrnsmt uid timeout inode
            if (sscanf(szLine, " %*s %39[0-9A-Fa-f]:%x %*s %x %*s %*s %*s %*s %*s %lu", szAddr, &iPort, &idState,
                       &nInode) != 4)
                continue;
            if (idState != 0x0A || ryInodes.count(nInode) == 0) continue;  // 0x0A: LISTEN
            T_ENDPOINT tEnd = {};
            // The kernel prints each 32-bit word of the address as it lies in
            // memory, that is in network order read as a host integer.
            if (!bV6) {
                struct sockaddr_in tIn = {};
                tIn.sin_family = AF_INET;
                tIn.sin_port = htons(static_cast<uint16_t>(iPort));
                tIn.sin_addr.s_addr = static_cast<uint32_t>(strtoul(szAddr, nullptr, 16));
                if (tIn.sin_addr.s_addr == htonl(INADDR_ANY)) tIn.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                memcpy(&tEnd.tAddr, &tIn, sizeof tIn);
                tEnd.cbAddr = sizeof tIn;
            } else {
                struct sockaddr_in6 tIn6 = {};
                tIn6.sin6_family = AF_INET6;
                tIn6.sin6_port = htons(static_cast<uint16_t>(iPort));
                for (int i = 0; i < 4 && strlen(szAddr) == 32; ++i) {
                    char szWord[9] = {};
                    memcpy(szWord, szAddr + 8 * i, 8);
                    uint32_t nWord = static_cast<uint32_t>(strtoul(szWord, nullptr, 16));
                    memcpy(&tIn6.sin6_addr.s6_addr[4 * i], &nWord, 4);
                }
                if (IN6_IS_ADDR_UNSPECIFIED(&tIn6.sin6_addr)) tIn6.sin6_addr = in6addr_loopback;
                memcpy(&tEnd.tAddr, &tIn6, sizeof tIn6);
                tEnd.cbAddr = sizeof tIn6;
            }
            ry.push_back(tEnd);
        }
        fclose(pf);
    }
}

// 1 when a client connecting to the endpoint receives the server's first
// bytes before the deadline. Nothing here blocks past it: the connect is
// non-blocking too, as a frozen server's full backlog would hold it.
static int Receives_Greeting(const T_ENDPOINT& tEnd, const T_DEADLINE& tDeadline) {
    int fd = socket(tEnd.tAddr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return 0;
    int bGreeted = 0;
    int iRet = connect(fd, reinterpret_cast<const sockaddr*>(&tEnd.tAddr), tEnd.cbAddr);
    if (iRet == 0 || errno == EINPROGRESS) {
        struct pollfd tPoll = {fd, POLLIN, 0};
        // Connected or not yet: either way the greeting is what counts, and
        // a refused connect shows as an error or hang-up here.
        iRet = Retry_Eintr([&] { return poll(&tPoll, 1, Ms_Left(tDeadline)); });
        char c;
        bGreeted = iRet == 1 && (tPoll.revents & POLLIN) && recv(fd, &c, 1, MSG_DONTWAIT) == 1;
    }
    close(fd);
    return bGreeted;
}

// 1 when the server answers a client at one of its listening sockets before
// the deadline, else 0. Its Unix socket is tried first and alone: the
// cheapest, and there whatever the bind address; the TCP tables, which list
// every socket of the machine's network, are read only when it does not
// answer. At the Unix socket the probe logs in and out as its own account,
// which leaves no line in the server's error log; a bare greeting (read and
// hang up, which the server logs as an aborted connection) is what is left
// where the account's option file is missing, and at TCP sockets.
static int Probe_Mysqld(pid_t pid, const T_DEADLINE& tDeadline) {
    std::set<unsigned long> ryInodes;
    if (Get_Process_Socket_Inodes(pid, ryInodes) != 0 || ryInodes.empty()) return 0;
    for (auto pfnAdd : {Add_Unix_Listeners, Add_Tcp_Listeners}) {
        std::vector<T_ENDPOINT> ryEnds;
        pfnAdd(pid, ryInodes, ryEnds);
        for (const T_ENDPOINT& tEnd : ryEnds) {
            int iLogin = -2;
            if (tEnd.tAddr.ss_family == AF_UNIX) {
                const struct sockaddr_un* ptUn = reinterpret_cast<const struct sockaddr_un*>(&tEnd.tAddr);
                iLogin = Probe_Mysqld_Login(ptUn->sun_path, tDeadline);
            }
            if (iLogin >= 0) return 1;
            if (iLogin == -2 && Receives_Greeting(tEnd, tDeadline)) return 1;
            if (Ms_Left(tDeadline) == 0) return 0;
        }
    }
    return 0;
}

// The time of a line the server wrote ("YYYY-MM-DD HH:MM:SS ...", local
// time, the hour maybe padded with a blank); -1 for any other line.
static long long Get_Log_Line_Time(const std::string& strLine) {
    struct tm tTime = {};
    int nRead = 0;
    if (sscanf(strLine.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tTime.tm_year, &tTime.tm_mon, &tTime.tm_mday,
               &tTime.tm_hour, &tTime.tm_min, &tTime.tm_sec, &nRead) != 6 || nRead == 0)
        return -1;
    tTime.tm_year -= 1900;
    tTime.tm_mon -= 1;
    tTime.tm_isdst = -1;
    return static_cast<long long>(mktime(&tTime));
}

int Has_Mysqld_Started_Up(pid_t pid) {
    long long iStart = Get_Process_Start_Time(pid);
    if (iStart < 0) return 0;
    std::vector<std::string> ryLines;
    if (Read_Mysqld_Error_Log_Across(nStartUpLogLines, cbStartUpLogMax, ryLines) != 0) return 0;
    for (auto it = ryLines.rbegin(); it != ryLines.rend(); ++it) {
        if (it->find(": ready for connections") == std::string::npos) continue;
        long long iWhen = Get_Log_Line_Time(*it);
        if (iWhen >= 0) return iWhen >= iStart;
    }
    return 0;
}

int Is_Mysqld_Ready(pid_t pid) { return Probe_Mysqld(pid, Deadline_After(nGreetingWaitMs)); }

int Wait_For_Mysqld_Ready(pid_t pid, const T_DEADLINE& tDeadline) {
    for (;;) {
        if (Probe_Mysqld(pid, tDeadline)) return 0;
        if (!Is_Process_Existed(pid)) return RC_NO_PROCESS;
        if (Ms_Left(tDeadline) == 0) return RC_TIMEOUT;
        Sleep_MSec(static_cast<unsigned>(Ms_Step(tDeadline, MARIADB_START_POLL_MS)));
    }
}

int Wait_For_Running_Mysqld_Ready(int msWait) {
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) return RC_NO_PROCESS;
    return Wait_For_Mysqld_Ready(iProc, Deadline_After(msWait));
}

int Wait_For_Mysqld_Clients(int msWait) {
    pid_t iPending = -1, iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0 && Get_Pending_Mysqld(&iPending) == 1) {
        int iRet = Wait_For_Spawned_Mysqld(iPending, 1, Deadline_After(msWait), &iProc);
        return iRet == MARIADB_ERR_EARLY_EXIT ? MARIADB_NOT_RUNNING : iRet;
    }
    int iRet = Wait_For_Running_Mysqld_Ready(msWait);
    return iRet == RC_NO_PROCESS ? MARIADB_NOT_RUNNING : iRet;
}
