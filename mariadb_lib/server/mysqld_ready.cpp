// Whether the running server has finished starting up.
//
// mariadbd blocks its termination signals until it has started, and one that
// arrives while it is still starting can leave it hung for good (seen with
// SIGTERM a few milliseconds after the pid file appeared). So the library
// signals only a server that is ready: one that greets a client connecting
// to one of its own listening sockets. A server still starting has no
// listening socket yet, or does not accept from it yet.
//
// The sockets are found from the process itself (mysqld_sockets.h), not
// from the option files: its listening Unix socket, and the TCP addresses it
// listens on, whatever they are (a wildcard address is reached through the
// loopback address of its family). So a server bound to any address, or one
// whose option file has changed since it started, is judged all the same.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "deadline.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_probe_account.h"
#include "mysqld_process.h"
#include "mysqld_ready.h"
#include "mysqld_result_codes.h"
#include "mysqld_sockets.h"
#include "posix_io.h"
#include "process.h"

// How long one look at a running server may wait for it: its login (or
// greeting) on a small box that is busy can take some hundred milliseconds,
// and a login given up half way is logged by the server as an aborted
// connection, and reported as a server that does not respond.
enum { nGreetingWaitMs = 1000 };
// How much of the error log is read to tell whether a server is past its
// start-up: a start writes some tens of lines, so this reaches far past it.
enum { nStartUpLogLines = 4000, cbStartUpLogMax = 1024 * 1024 };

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

// 1 when the server answers a client at one of the endpoints before the
// deadline, else 0. At a Unix socket the probe logs in and out as its own
// account, which leaves no line in the server's error log; a bare greeting
// (read and hang up, which the server logs as an aborted connection) is
// what is left where the account's option file is missing, and at TCP
// sockets.
static int Probe_Endpoints(const std::vector<T_ENDPOINT>& ryEnds, const T_DEADLINE& tDeadline) {
    for (const T_ENDPOINT& tEnd : ryEnds) {
        int iLogin = ID_PROBE_NO_ACCOUNT;
        if (tEnd.tAddr.ss_family == AF_UNIX) {
            const struct sockaddr_un* ptUn = reinterpret_cast<const struct sockaddr_un*>(&tEnd.tAddr);
            iLogin = Probe_Mysqld_Login(ptUn->sun_path, tDeadline);
        }
        if (iLogin == ID_PROBE_LOGGED_IN || iLogin == ID_PROBE_REFUSED) return 1;
        if (iLogin == ID_PROBE_NO_ACCOUNT && Receives_Greeting(tEnd, tDeadline)) return 1;
        if (Ms_Left(tDeadline) == 0) return 0;
    }
    return 0;
}

// 1 when the server answers a client at one of its listening sockets before
// the deadline, else 0. Its Unix socket is tried first and alone: the
// cheapest, and there whatever the bind address; the TCP tables, which list
// every socket of the machine's network, are read only when it does not
// answer.
static int Probe_Mysqld(pid_t pid, const T_DEADLINE& tDeadline) {
    std::set<unsigned long> ryInodes;
    if (Get_Process_Socket_Inodes(pid, ryInodes) != 0 || ryInodes.empty()) return 0;
    for (int bTcp = 0; bTcp <= 1; ++bTcp) {
        if (Probe_Endpoints(Get_Listening_Endpoints(pid, ryInodes, bTcp), tDeadline)) return 1;
        if (Ms_Left(tDeadline) == 0) return 0;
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

int Judge_Mysqld_Ready(pid_t pid, const T_SERVER_SOCKETS& tSockets, long long iUptime, int* pbResponding) {
    char chState = Get_Process_State(pid);
    int bFrozen = chState == 'T' || chState == 't';
    int bStarting = iUptime >= 0 && iUptime < MARIADB_STARTUP_SECONDS;
    int bReady = 0;
    if (!bFrozen && (bStarting || tSockets.nConnections < 0 || tSockets.nPending > 0 ||
             access(MARIADB_PROBE_ACCOUNT_CNF, R_OK) == 0)) {
        // The sockets were just read: the probe goes to them at once, Unix
        // ones first, as Probe_Mysqld would.
        T_DEADLINE tDeadline = Deadline_After(nGreetingWaitMs);
        bReady = Probe_Endpoints(tSockets.ryUnix, tDeadline) ||
                 (Ms_Left(tDeadline) > 0 && Probe_Endpoints(tSockets.ryTcp, tDeadline));
    } else if (!bFrozen) {
        bReady = tSockets.bListening;
    }
    *pbResponding = bReady || (bStarting && !bFrozen);
    return bReady;
}

int Wait_For_Mysqld_Ready(pid_t pid, const T_DEADLINE& tDeadline, int msStep) {
    for (;;) {
        if (Probe_Mysqld(pid, tDeadline)) return 0;
        if (!Is_Process_Existed(pid)) return RC_NO_PROCESS;
        if (Ms_Left(tDeadline) == 0) return RC_TIMEOUT;
        Sleep_MSec(static_cast<unsigned>(Ms_Step(tDeadline, msStep)));
    }
}

int Wait_For_Running_Mysqld_Ready(int msWait) {
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) return RC_NO_PROCESS;
    return Wait_For_Mysqld_Ready(iProc, Deadline_After(msWait));
}
