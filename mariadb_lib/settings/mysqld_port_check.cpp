// Whether the server could listen on a port: asked of the kernel by binding
// a socket where the server will bind, before anything is stopped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mariadb_lib.h"
#include "mysqld_result_codes.h"

// Binds a socket of the family to the address and closes it: 0 or -errno.
static int Try_Bind(int idFamily, const struct sockaddr* ptAddr, socklen_t cbAddr) {
    int fd = socket(idFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    int bOn = 1, bOff = 0;
    // The server sets SO_REUSEADDR, so a port that only lingers from a
    // closed connection (TIME_WAIT) is no obstacle to it either.
    int iRet = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &bOn, sizeof bOn);
    // Every address of both families, as the server listens for remote
    // clients: a program on either family's address blocks it.
    if (iRet == 0 && idFamily == AF_INET6) iRet = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &bOff, sizeof bOff);
    if (iRet == 0) iRet = bind(fd, ptAddr, cbAddr);
    if (iRet != 0) iRet = -errno;
    close(fd);
    return iRet;
}

int Check_Mysqld_Port_Free(int iPort, int bRemote) {
    if (iPort < 1 || iPort > 65535) return RC_INVALID;
    if (bRemote) {
        struct sockaddr_in6 tAddr6;
        memset(&tAddr6, 0, sizeof tAddr6);
        tAddr6.sin6_family = AF_INET6;
        tAddr6.sin6_port = htons(static_cast<uint16_t>(iPort));
        tAddr6.sin6_addr = in6addr_any;
        int iRet = Try_Bind(AF_INET6, reinterpret_cast<struct sockaddr*>(&tAddr6), sizeof tAddr6);
        // Without IPv6 the server listens on IPv4's wildcard alone.
        if (iRet != -EAFNOSUPPORT && iRet != -EADDRNOTAVAIL) return iRet;
    }
    struct sockaddr_in tAddr;
    memset(&tAddr, 0, sizeof tAddr);
    tAddr.sin_family = AF_INET;
    tAddr.sin_port = htons(static_cast<uint16_t>(iPort));
    tAddr.sin_addr.s_addr = bRemote ? htonl(INADDR_ANY) : inet_addr(MARIADB_LOCAL_BIND_ADDRESS);
    return Try_Bind(AF_INET, reinterpret_cast<struct sockaddr*>(&tAddr), sizeof tAddr);
}
