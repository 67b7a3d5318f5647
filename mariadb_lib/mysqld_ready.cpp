// Whether the running server has finished starting up.
//
// mariadbd blocks its termination signals until it has started, and one that
// arrives while it is still starting can leave it hung for good (seen with
// SIGTERM a few milliseconds after the pid file appeared). So the library
// signals only a server that is ready: one that listens on a TCP port and
// greets a client that connects there. A server still starting has no
// listening socket yet, or does not accept from it yet.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mariadb_lib.h"
#include "mysqld_process.h"
#include "process.h"

enum { nGreetingWaitMs = 200 };

// The inodes of the process's sockets.
static std::vector<unsigned long> Socket_Inodes(pid_t pid) {
    std::vector<unsigned long> ryInodes;
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/%d/fd", static_cast<int>(pid));
    DIR* pDir = opendir(szPath);
    if (!pDir) return ryInodes;
    while (struct dirent* pEntry = readdir(pDir)) {
        char szLink[64];
        ssize_t cb = readlinkat(dirfd(pDir), pEntry->d_name, szLink, sizeof szLink - 1);
        if (cb <= 0) continue;
        szLink[cb] = '\0';
        unsigned long nInode = 0;
        if (sscanf(szLink, "socket:[%lu]", &nInode) == 1) ryInodes.push_back(nInode);
    }
    closedir(pDir);
    return ryInodes;
}

// The first TCP port (IPv4 or IPv6) on which one of the sockets listens; 0
// when none does.
static int Listening_Port(pid_t pid, const std::vector<unsigned long>& ryInodes) {
    for (const char* pszTable : {"tcp", "tcp6"}) {
        char szPath[64];
        snprintf(szPath, sizeof szPath, "/proc/%d/net/%s", static_cast<int>(pid), pszTable);
        FILE* pf = fopen(szPath, "re");
        if (!pf) continue;
        char szLine[512];
        int iPort = 0;
        while (!iPort && fgets(szLine, sizeof szLine, pf)) {
            char szLocal[128];
            unsigned int idState = 0;
            unsigned long nInode = 0;
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            if (sscanf(szLine, " %*s %127s %*s %x %*s %*s %*s %*s %*s %lu", szLocal, &idState, &nInode) != 3) continue;
            if (idState != 0x0A) continue;  // LISTEN
            for (unsigned long n : ryInodes) {
                const char* pszColon = strrchr(szLocal, ':');
                if (n == nInode && pszColon) iPort = static_cast<int>(strtol(pszColon + 1, nullptr, 16));
            }
        }
        fclose(pf);
        if (iPort > 0) return iPort;
    }
    return 0;
}

// 1 when a client that connects to 127.0.0.1 (or ::1) at the port receives
// the server's first bytes within msWait.
static int Receives_Greeting(int iPort, int msWait) {
    struct sockaddr_in tAddr4 = {};
    tAddr4.sin_family = AF_INET;
    tAddr4.sin_port = htons(static_cast<uint16_t>(iPort));
    tAddr4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct sockaddr_in6 tAddr6 = {};
    tAddr6.sin6_family = AF_INET6;
    tAddr6.sin6_port = htons(static_cast<uint16_t>(iPort));
    tAddr6.sin6_addr = in6addr_loopback;
    const struct {
        int idFamily;
        const sockaddr* ptAddr;
        socklen_t cbAddr;
    } ryTargets[] = {{AF_INET, reinterpret_cast<const sockaddr*>(&tAddr4), sizeof tAddr4},
                     {AF_INET6, reinterpret_cast<const sockaddr*>(&tAddr6), sizeof tAddr6}};
    for (const auto& tTarget : ryTargets) {
        int fd = socket(tTarget.idFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int bGreeted = 0;
        if (connect(fd, tTarget.ptAddr, tTarget.cbAddr) == 0) {
            struct pollfd tPoll = {fd, POLLIN, 0};
            char c;
            bGreeted = poll(&tPoll, 1, msWait) == 1 && recv(fd, &c, 1, 0) == 1;
        }
        close(fd);
        if (bGreeted) return 1;
    }
    return 0;
}

int Is_Mysqld_Ready(pid_t pid) {
    int iPort = Listening_Port(pid, Socket_Inodes(pid));
    return iPort > 0 && Receives_Greeting(iPort, nGreetingWaitMs);
}

int Wait_For_Mysqld_Ready(pid_t pid, int msWait) {
    for (int msCnt = 0;;) {
        if (Is_Mysqld_Ready(pid)) return 0;
        if (!Is_Process_Existed(pid)) return -3;
        Sleep_MSec(MARIADB_POLL_MS);
        msCnt += MARIADB_POLL_MS;
        if (msCnt >= msWait) return -110;
    }
}

int Wait_For_Running_Mysqld_Ready(int msWait) {
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) return -3;
    return Wait_For_Mysqld_Ready(iProc, msWait);
}
