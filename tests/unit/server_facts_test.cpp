// What server-cgi reads of a process from /proc, tried on this very test
// process: it listens, accepts and holds sockets that must not count.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server_facts.h"
#include "server_sockets.h"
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

}  // namespace

// Only the server's ends of its clients' connections count: not the
// listening sockets, not the clients' own ends (here in the same process),
// not a socket pair, and a client not yet accepted only as waiting.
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

// The size of a tree on disk: every file's blocks, within the bound on
// entries, never through a symbolic link.
TEST(FolderTreeBytes, CountsBlocksWithinBound) {
    TempDir tDir;
    EXPECT_EQ(Get_Folder_Tree_Bytes((tDir / "missing").c_str(), 100), -1);
    mkdir((tDir / "a").c_str(), 0755);
    mkdir((tDir / "a/b").c_str(), 0755);
    Write_File(tDir / "a/b/data", std::string(100000, 'x'));
    Write_File(tDir / "top", std::string(5000, 'y'));
    TempDir tOutside;
    Write_File(tOutside / "big", std::string(1000000, 'z'));
    ASSERT_EQ(symlink(tOutside.Path().c_str(), (tDir / "link").c_str()), 0);
    long long cbAll = Get_Folder_Tree_Bytes(tDir.Path().c_str(), 100);
    EXPECT_GE(cbAll, 105000);
    EXPECT_LT(cbAll, 500000) << "followed the link out of the tree";
    EXPECT_LT(Get_Folder_Tree_Bytes(tDir.Path().c_str(), 1), cbAll);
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
