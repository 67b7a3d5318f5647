// Where a process listens and how many clients it has, as the kernel shows it.
#ifndef SERVER_SOCKETS_H
#define SERVER_SOCKETS_H

#include <sys/types.h>

// The sockets of a process as the kernel shows them: where it listens and
// how many clients it has connected there now.
struct T_SERVER_SOCKETS {
    int bListening;    // 1: it listens on a TCP port or a Unix socket
    int nConnections;  // established client connections; -1 unknown
    int nPending;      // TCP connections waiting to be accepted
    int iPort;         // the TCP port it listens on (the lowest of them); 0 none
    char szAddress[48];  // the address it listens on at that port: "127.0.0.1",
                         // "0.0.0.0" or "::" for every address; "" none
};

// The sockets of process pid. A client counts when the process holds one
// end of an established TCP connection whose local port is one it listens
// on, or a connected Unix stream socket named by one of its listening
// sockets' paths (an accepted connection carries its listener's path; the
// process's unnamed socket pairs do not count). nConnections -1 when the
// process's descriptors cannot be read (another user's process, or gone).
// iPort and szAddress tell where the server listens now, whatever its option
// files say since it started; an IPv4 address is preferred where both are.
T_SERVER_SOCKETS Get_Server_Sockets(pid_t pid);

#endif
