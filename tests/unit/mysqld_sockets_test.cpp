// The server's sockets as the kernel shows them: tried on this very test
// process (it listens, accepts and holds sockets that must not count), and
// on tables written as the kernel writes them.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "mysqld_sockets.h"
#include "process.h"
#include "test_support.h"

namespace {

// A listening TCP socket on 127.0.0.1 (any free port) and its port.
int Listen_Tcp(int& iPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in tAddr = {};
    tAddr.sin_family = AF_INET;
    tAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cb = sizeof tAddr;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&tAddr), &cb);
    iPort = ntohs(tAddr.sin_port);
    return fd;
}

int Connect_Tcp(int iPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in tAddr = {};
    tAddr.sin_family = AF_INET;
    tAddr.sin_port = htons(static_cast<uint16_t>(iPort));
    tAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr), 0);
    return fd;
}

sockaddr_un Unix_Address(const std::string& strPath) {
    sockaddr_un tAddr = {};
    tAddr.sun_family = AF_UNIX;
    snprintf(tAddr.sun_path, sizeof tAddr.sun_path, "%s", strPath.c_str());
    return tAddr;
}

// An endpoint as "address port" or a Unix socket's path.
std::string Endpoint_Text(const T_ENDPOINT& tEnd) {
    char szText[INET6_ADDRSTRLEN] = "";
    if (tEnd.tAddr.ss_family == AF_UNIX) return reinterpret_cast<const sockaddr_un*>(&tEnd.tAddr)->sun_path;
    if (tEnd.tAddr.ss_family == AF_INET) {
        const sockaddr_in* ptIn = reinterpret_cast<const sockaddr_in*>(&tEnd.tAddr);
        inet_ntop(AF_INET, &ptIn->sin_addr, szText, sizeof szText);
        return std::string(szText) + " " + std::to_string(ntohs(ptIn->sin_port));
    }
    const sockaddr_in6* ptIn6 = reinterpret_cast<const sockaddr_in6*>(&tEnd.tAddr);
    inet_ntop(AF_INET6, &ptIn6->sin6_addr, szText, sizeof szText);
    return std::string(szText) + " " + std::to_string(ntohs(ptIn6->sin6_port));
}

std::vector<std::string> Endpoint_Texts(const std::vector<T_ENDPOINT>& ryEnds) {
    std::vector<std::string> ryTexts;
    for (const T_ENDPOINT& tEnd : ryEnds) ryTexts.push_back(Endpoint_Text(tEnd));
    return ryTexts;
}

// Tables as the kernel writes them: the server (its inodes 1xxx, 2xxx,
// 3xxx) listens on 127.0.0.1:23949, on every IPv4 and IPv6 address at 3306,
// on ::1:10000 and at /tmp/my.sock; other processes' sockets (9999, 8888)
// share the tables. Addresses are 32-bit words as they lie in memory.
const char kszTcp[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:5D8D 00000000:0000 0A 00000000:00000002 00:00000000 00000000     0        0 1001 1 0 100 0 0 10 0\n"
    "   1: 00000000:0CEA 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1002 1 0 100 0 0 10 0\n"
    "   2: 0100007F:5D8D 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000     0        0 1003 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:5D8D 0100007F:D2F2 01 00000000:00000000 00:00000000 00000000     0        0 1004 1 0 20 4 30 10 -1\n"
    "   4: 0100007F:D2F0 0100007F:5D8D 01 00000000:00000000 00:00000000 00000000     0        0 9999 1 0 20 4 30 10 -1\n"
    "   5: 0100007F:1F90 00000000:0000 0A 00000000:00000005 00:00000000 00000000     0        0 8888 1 0 100 0 0 10 0\n";
const char kszTcp6[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:0CEA 00000000000000000000000000000000:0000 0A 00000000:00000001 "
    "00:00000000 00000000     0        0 2001 1 0 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:0CEA 0000000000000000FFFF00000100007F:C000 01 00000000:00000000 "
    "00:00000000 00000000     0        0 2002 1 0 20 4 30 10 -1\n"
    "   2: 00000000000000000000000001000000:2710 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 2003 1 0 100 0 0 10 0\n";
const char kszUnix[] =
    "Num       RefCount Protocol Flags    Type St Inode Path\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 3001 /tmp/my.sock\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03 3002 /tmp/my.sock\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03 3003\n"
    "0000000000000000: 00000002 00000000 00010000 0002 01 3004 /tmp/dgram.sock\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 3005 @abstract\n";

const std::set<unsigned long> kryServerInodes = {1001, 1002, 1003, 1004, 2001, 2002, 2003,
                                                  3001, 3002, 3003, 3004, 3005};

}  // namespace

// The counts and addresses read from the tables: the lowest listening port
// with its IPv4 address before the IPv6 one on the same port, the waiting
// clients of every listener, and only this server's accepted clients.
TEST(ServerSockets, ReadsTablesAsTheKernelWritesThem) {
    TempDir tDir;
    Write_File(tDir / "tcp", kszTcp);
    Write_File(tDir / "tcp6", kszTcp6);
    Write_File(tDir / "unix", kszUnix);
    T_SERVER_SOCKETS tSockets = Read_Server_Sockets(tDir.Path().c_str(), kryServerInodes);
    EXPECT_EQ(tSockets.bListening, 1);
    EXPECT_EQ(tSockets.iPort, 3306);
    EXPECT_STREQ(tSockets.szAddress, "0.0.0.0");
    EXPECT_EQ(tSockets.nPending, 3) << "2 at 23949, 1 at [::]:3306; not the other process's 5";
    EXPECT_EQ(tSockets.nConnections, 4) << "two at 23949, one at 3306, one at the socket";
    EXPECT_EQ(Endpoint_Texts(tSockets.ryUnix), std::vector<std::string>({"/tmp/my.sock"}));
    EXPECT_EQ(Endpoint_Texts(tSockets.ryTcp),
              std::vector<std::string>({"127.0.0.1 23949", "127.0.0.1 3306", "::1 3306", "::1 10000"}))
        << "every address through the loopback of its family, IPv4 first";

    T_SERVER_SOCKETS tV6Only = Read_Server_Sockets(tDir.Path().c_str(), {2001, 2003});
    EXPECT_EQ(tV6Only.iPort, 3306);
    EXPECT_STREQ(tV6Only.szAddress, "::");

    TempDir tEmpty;
    T_SERVER_SOCKETS tNone = Read_Server_Sockets(tEmpty.Path().c_str(), kryServerInodes);
    EXPECT_EQ(tNone.bListening, 0);
    EXPECT_EQ(tNone.nConnections, 0);
    EXPECT_EQ(tNone.iPort, 0);
    EXPECT_STREQ(tNone.szAddress, "");
    EXPECT_TRUE(tNone.ryUnix.empty() && tNone.ryTcp.empty());
}

// Only the server's ends of its clients' connections count: not the
// listening sockets, not the clients' own ends (here in the same process),
// not a socket pair, and a client not yet accepted only as waiting. Its
// listeners are where a client connects, as the probe's own reading of the
// Unix table alone, or of the TCP tables alone, finds them too.
TEST(ServerSockets, CountsAcceptedClientsOnly) {
    TempDir tDir;
    std::vector<int> ryFds;
    T_SERVER_SOCKETS tNone = Get_Server_Sockets(getpid());
    EXPECT_EQ(tNone.bListening, 0);
    EXPECT_EQ(tNone.nConnections, 0);

    int iPort = 0;
    int fdTcp = Listen_Tcp(iPort);
    std::string strSocket = tDir / "s.sock";
    int fdUnix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un tAddr = Unix_Address(strSocket);
    ASSERT_EQ(bind(fdUnix, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr), 0);
    ASSERT_EQ(listen(fdUnix, 8), 0);
    int ryPair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ryPair), 0);
    T_SERVER_SOCKETS tListening = Get_Server_Sockets(getpid());
    EXPECT_EQ(tListening.bListening, 1);
    EXPECT_EQ(tListening.nConnections, 0);
    const std::vector<std::string> ryUnix = {strSocket}, ryTcp = {"127.0.0.1 " + std::to_string(iPort)};
    EXPECT_EQ(Endpoint_Texts(tListening.ryUnix), ryUnix);
    EXPECT_EQ(Endpoint_Texts(tListening.ryTcp), ryTcp);
    std::set<unsigned long> ryInodes;
    ASSERT_EQ(Get_Process_Socket_Inodes(getpid(), ryInodes), 0);
    EXPECT_EQ(Endpoint_Texts(Get_Listening_Endpoints(getpid(), ryInodes, 0)), ryUnix);
    EXPECT_EQ(Endpoint_Texts(Get_Listening_Endpoints(getpid(), ryInodes, 1)), ryTcp);

    // Two TCP clients and one over the socket; one TCP client waits.
    for (int i = 0; i < 3; ++i) ryFds.push_back(Connect_Tcp(iPort));
    int fdClient = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fdClient, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr), 0);
    ryFds.push_back(fdClient);
    EXPECT_EQ(Get_Server_Sockets(getpid()).nPending, 3);
    for (int i = 0; i < 2; ++i) ryFds.push_back(accept4(fdTcp, nullptr, nullptr, SOCK_CLOEXEC));
    ryFds.push_back(accept4(fdUnix, nullptr, nullptr, SOCK_CLOEXEC));
    T_SERVER_SOCKETS tServing = Get_Server_Sockets(getpid());
    EXPECT_EQ(tServing.nConnections, 3);
    EXPECT_EQ(tServing.nPending, 1);

    for (int fd : ryFds) close(fd);
    for (int fd : {fdTcp, fdUnix, ryPair[0], ryPair[1]}) close(fd);
    EXPECT_EQ(Get_Server_Sockets(-1).nConnections, -1) << "no such process";
}

// Other processes open and close connections all the time on a real box;
// the kernel's tables shift under a reader then. The count must stay the
// count of this process's own clients, never one seen twice or missed.
TEST(ServerSockets, CountStaysTrueWhileOthersComeAndGo) {
    TempDir tDir;
    sockaddr_un tAddr = Unix_Address(tDir / "s.sock");
    int fdListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(fdListen, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr), 0);
    ASSERT_EQ(listen(fdListen, 8), 0);
    std::vector<int> ryFds;
    for (int i = 0; i < 3; ++i) {
        int fdClient = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fdClient, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr), 0);
        ryFds.push_back(fdClient);
        ryFds.push_back(accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC));
    }
    // A child keeps a few thousand sockets of its own and replaces them
    // one by one until it is ended.
    pid_t pidChurn = fork();
    ASSERT_GE(pidChurn, 0);
    if (pidChurn == 0) {
        std::vector<int> ryHeld(4000, -1);
        for (unsigned n = 0;; n += 2) {
            for (unsigned i : {n % 4000, (n + 1) % 4000})
                if (ryHeld[i] >= 0) close(ryHeld[i]);
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &ryHeld[n % 4000]);
        }
    }
    int nWrong = 0, nLast = 0;
    for (int i = 0; i < 1000; ++i) {
        int nSeen = Get_Server_Sockets(getpid()).nConnections;
        if (nSeen != 3) ++nWrong, nLast = nSeen;
    }
    kill(pidChurn, SIGKILL);
    waitpid(pidChurn, nullptr, 0);
    EXPECT_EQ(nWrong, 0) << "of 1000 counts; one was " << nLast;
    for (int fd : ryFds) close(fd);
    close(fdListen);
}

// Where the process listens, as the kernel shows it: the port and the
// address of its lowest listening TCP port, in the words of an option file.
TEST(ServerSockets, TellsWhereItListens) {
    EXPECT_EQ(Get_Server_Sockets(getpid()).iPort, 0);
    int iPort = 0;
    int fdTcp = Listen_Tcp(iPort);
    T_SERVER_SOCKETS tV4 = Get_Server_Sockets(getpid());
    EXPECT_EQ(tV4.iPort, iPort);
    EXPECT_STREQ(tV4.szAddress, "127.0.0.1");
    close(fdTcp);

    int fdV6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 tAddr = {};
    tAddr.sin6_family = AF_INET6;
    tAddr.sin6_addr = in6addr_loopback;
    if (fdV6 < 0 || bind(fdV6, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr) != 0 || listen(fdV6, 8) != 0) {
        if (fdV6 >= 0) close(fdV6);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    socklen_t cb = sizeof tAddr;
    getsockname(fdV6, reinterpret_cast<sockaddr*>(&tAddr), &cb);
    T_SERVER_SOCKETS tV6 = Get_Server_Sockets(getpid());
    EXPECT_EQ(tV6.iPort, ntohs(tAddr.sin6_port));
    EXPECT_STREQ(tV6.szAddress, "::1");
    close(fdV6);
}
