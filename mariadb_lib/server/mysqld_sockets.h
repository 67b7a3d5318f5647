// The server's sockets as the kernel shows them in /proc/<pid>/net, the one
// reading of those tables: where it listens, how many clients it has, how
// many wait to be accepted, and the addresses at which a client reaches it.
// The console's status tells from Get_Server_Sockets where the server
// listens now and hands the reading to Judge_Mysqld_Ready; the readiness
// probe reads only the endpoints. Each call only reads.
#ifndef MARIADB_MYSQLD_SOCKETS_H
#define MARIADB_MYSQLD_SOCKETS_H

#include <sys/socket.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

// An address the server listens on, as a client connects to it: a wildcard
// TCP address becomes the loopback address of its family.
struct T_ENDPOINT {
    struct sockaddr_storage tAddr;
    socklen_t cbAddr;
};

// The sockets of a process as the kernel shows them: where it listens and
// how many clients it has connected there now.
struct T_SERVER_SOCKETS {
    int bListening;    // 1: it listens on a TCP port or a Unix socket
    int nConnections;  // established client connections; -1 unknown
    int nPending;      // TCP connections waiting to be accepted
    int iPort;         // the TCP port it listens on (the lowest of them); 0 none
    char szAddress[48];  // the address it listens on at that port: "127.0.0.1",
                         // "0.0.0.0" or "::" for every address; "" none
    std::vector<T_ENDPOINT> ryUnix;  // its listening Unix sockets that have a path
    std::vector<T_ENDPOINT> ryTcp;   // its listening TCP addresses, IPv4 first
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

// The same of the sockets with those inodes, from the tables "tcp", "tcp6"
// and "unix" in the folder pszNetDir (as /proc/<pid>/net holds them); a
// missing table holds none.
T_SERVER_SOCKETS Read_Server_Sockets(const char* pszNetDir, const std::set<unsigned long>& ryInodes);

// Only the listening endpoints of process pid among its sockets of those
// inodes (Get_Process_Socket_Inodes), of its Unix sockets (bTcp 0) or of its
// TCP sockets (1), read in one pass of those tables: what a probe
// of a starting server needs, many times a second, at a fraction of the
// cost of the whole count (the TCP tables list every socket of the box).
std::vector<T_ENDPOINT> Get_Listening_Endpoints(pid_t pid, const std::set<unsigned long>& ryInodes, int bTcp);

// The TCP addresses process pid listens on, as text ("127.0.0.1"; "0.0.0.0"
// and "::" for every address of the family), IPv4 first, each once, into
// ryAddresses, and the lowest port it listens on into iPort (0: none). What
// the console tells of its own web server. 0, or a negative errno when the
// process's descriptors cannot be read (gone, or another user's).
int Get_Listening_Tcp_Addresses(pid_t pid, std::vector<std::string>& ryAddresses, int& iPort);

#endif
