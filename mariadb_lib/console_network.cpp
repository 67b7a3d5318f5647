// The console opened to the network or kept on loopback: the recorded
// choice, the web server started again on it, and what it listens on.
#include "console_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "deadline.h"
#include "mysqld_result_codes.h"
#include "mysqld_sockets.h"
#include "pakyard_layout.h"
#include "posix_io.h"
#include "process.h"
#include "sys_calls.h"

int Has_Console_Certificate() {
#ifdef PAKYARD_WEB_CERT
    struct stat tStat;
    return lstat(PAKYARD_WEB_CERT, &tStat) == 0 && S_ISREG(tStat.st_mode) && tStat.st_size > 0;
#else
    return 0;
#endif
}

// The layout whose console may be opened to the network defines its
// choice's file with the web server's configuration, pid file and unit.
#ifdef PAKYARD_WEB_NETWORK_FILE
namespace {

const char kszLighttpd[] = "/usr/sbin/lighttpd";
const char kszSystemctl[] = "/bin/systemctl";
// A graceful stop waits up to 5 s for the replies under way (the
// configuration's graceful-shutdown-timeout); the start then binds at once.
const int kmsStopWait = 15000;
const int kmsListenWait = 10000;

// The file that opens the console: every IPv4 address instead of loopback
// (":=" replaces the configuration's own bind), and every IPv6 address on a
// socket of its own, which gets the certificate itself (lighttpd gives a
// socket of its own no certificate of the global scope). The configuration
// defines the two variables beside its include.
const char kszOpenV4[] =
    "# Written by the console (server-cgi) when an administrator opened it to\n"
    "# the network; removed when it is closed to this machine again.\n"
    "server.bind := \"0.0.0.0\"\n";
const char kszOpenV6[] =
    "$SERVER[\"socket\"] == \"[::]:\" + var.console_port {\n"
    "  ssl.engine = \"enable\"\n"
    "  ssl.pemfile = var.console_pem\n"
    "}\n";

// 1 when a listening IPv6 socket can be made here (a kernel without IPv6
// refuses one, and a web server asked to bind it would not start), else 0.
int Can_Bind_Ipv6() {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int iOn = 1;
    struct sockaddr_in6 tAddr = {};
    tAddr.sin6_family = AF_INET6;
    tAddr.sin6_addr = in6addr_any;
    int bCan = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &iOn, sizeof iOn) == 0 &&
               bind(fd, reinterpret_cast<struct sockaddr*>(&tAddr), sizeof tAddr) == 0;
    close(fd);
    return bCan;
}

int Is_Loopback_Text(const std::string& strAddress) {
    return strAddress.compare(0, 4, "127.") == 0 || strAddress == "::1";
}

// Every address of the machine's interfaces of the family, as text, added
// once each; IPv6 link-local ones are left out.
void Add_Interface_Addresses(int iFamily, std::vector<std::string>& ryAddresses) {
    struct ifaddrs* ptList = nullptr;
    if (getifaddrs(&ptList) != 0) return;
    for (struct ifaddrs* pt = ptList; pt; pt = pt->ifa_next) {
        if (!pt->ifa_addr || pt->ifa_addr->sa_family != iFamily) continue;
        char szText[INET6_ADDRSTRLEN] = "";
        if (iFamily == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(pt->ifa_addr)->sin_addr, szText, sizeof szText);
        } else {
            const struct in6_addr& rtIn6 = reinterpret_cast<struct sockaddr_in6*>(pt->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LINKLOCAL(&rtIn6)) continue;
            inet_ntop(AF_INET6, &rtIn6, szText, sizeof szText);
        }
        if (*szText && std::find(ryAddresses.begin(), ryAddresses.end(), szText) == ryAddresses.end())
            ryAddresses.push_back(szText);
    }
    freeifaddrs(ptList);
}

// 1 when the process is the console service's main program under systemd
// (its control group is the unit's), else 0.
int Is_Console_Service(pid_t pid) {
    char szPath[64], szLines[4096];
    snprintf(szPath, sizeof szPath, "/proc/%d/cgroup", static_cast<int>(pid));
    if (Read_Proc_File_At(AT_FDCWD, szPath, szLines, sizeof szLines) <= 0) return 0;
    return strstr(szLines, "/" PAKYARD_WEB_UNIT "\n") != nullptr;
}

// Runs the program to its end: 0 when it ended with status 0,
// MARIADB_ERR_CONSOLE_WEB when with another, a negative errno when it could
// not be run.
int Run_To_Success(const char* pszPath, const char* const* ryArgv) {
    int iStatus = 0;
    int iRet = Execute_Program(iStatus, pszPath, ryArgv);
    if (iRet != 0) return iRet;
    return iStatus == 0 ? 0 : MARIADB_ERR_CONSOLE_WEB;
}

// 1 while the process tNow names (pid and start time) still runs.
int Still_Runs(const T_CONSOLE_LISTEN& tNow) {
    unsigned long long nTicks = 0;
    return Get_Process_Start_Ticks(tNow.pid, &nTicks) == 0 && nTicks == tNow.nTicks;
}

// Ends the web server tNow names, if any, gracefully, and starts it on the
// configuration as it stands: systemd's service (bService; a service that
// failed to come up just before is let start again), else a lighttpd of its
// own (which binds before it detaches: status 0 is a server up). 0 or a
// negative code.
int Start_Again(const T_CONSOLE_LISTEN& tNow, int bService) {
    if (bService) {
        static const char* const ryReset[] = {"systemctl", "reset-failed", PAKYARD_WEB_UNIT, nullptr};
        Run_To_Success(kszSystemctl, ryReset);
        static const char* const ryArgv[] = {"systemctl", "restart", PAKYARD_WEB_UNIT, nullptr};
        return Run_To_Success(kszSystemctl, ryArgv);
    }
    if (tNow.pid > 0 && Still_Runs(tNow)) {
        if (kill(tNow.pid, SIGINT) != 0 && errno != ESRCH) return -errno;
        T_DEADLINE tDeadline = Deadline_After(kmsStopWait);
        while (Still_Runs(tNow)) {
            if (Ms_Left(tDeadline) == 0) return -ETIMEDOUT;
            Sleep_MSec(static_cast<unsigned>(Ms_Step(tDeadline, 50)));
        }
    }
    static const char* const ryArgv[] = {"lighttpd", "-f", PAKYARD_WEB_CONF, nullptr};
    return Run_To_Success(kszLighttpd, ryArgv);
}

// Waits until a web server listens as chosen (bOpen: on the network, else
// on loopback alone). 0, or -110 at the deadline.
int Wait_Listening(int bOpen, const T_DEADLINE& tDeadline) {
    for (;;) {
        T_CONSOLE_LISTEN tListen;
        if (Read_Console_Listening(tListen) == 0 && tListen.iPort > 0 && tListen.bNetwork == bOpen) return 0;
        if (Ms_Left(tDeadline) == 0) return -ETIMEDOUT;
        Sleep_MSec(static_cast<unsigned>(Ms_Step(tDeadline, 100)));
    }
}

// Starts the web server again and waits for it to listen as chosen. 0 or
// a negative code.
int Start_And_Wait(const T_CONSOLE_LISTEN& tNow, int bService, int bOpen) {
    int iRet = Start_Again(tNow, bService);
    return iRet != 0 ? iRet : Wait_Listening(bOpen, Deadline_After(kmsListenWait));
}

}  // namespace

int Get_Console_Network_Choice() {
    std::string strText;
    int iRet = Read_Fixed_File(PAKYARD_WEB_NETWORK_FILE, 1, 4096, 0, strText, nullptr);
    if (iRet == -ENOENT) return 0;
    return iRet < 0 ? iRet : 1;
}

int Record_Console_Network_Choice(int bOpen) {
    std::string strFolder = PAKYARD_WEB_NETWORK_FILE;
    strFolder.erase(strFolder.rfind('/'));
    if (!bOpen) {
        if (Sys_Unlink(PAKYARD_WEB_NETWORK_FILE) != 0) return errno == ENOENT ? 0 : -errno;
        return Sync_Folder(strFolder.c_str());
    }
    if (Sys_Mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST) return -errno;
    std::string strText = kszOpenV4;
    if (Can_Bind_Ipv6()) strText += kszOpenV6;
    return Replace_File_Text(PAKYARD_WEB_NETWORK_FILE, ".new", 0600, nullptr, strText.data(), strText.size());
}

int Read_Console_Listening(T_CONSOLE_LISTEN& rtListen) {
    rtListen = T_CONSOLE_LISTEN{-1, 0, 0, 0, {}};
    int iPid = -1;
    char szName[32] = "";
    if (Check_Process(PAKYARD_WEB_PID_FILE, &iPid) != 0 || Get_Process_Name(iPid, szName, sizeof szName) != 0 ||
        strcmp(szName, "lighttpd") != 0 || Get_Process_Start_Ticks(iPid, &rtListen.nTicks) != 0)
        return -ESRCH;
    rtListen.pid = iPid;
    std::vector<std::string> ryBound;
    int iRet = Get_Listening_Tcp_Addresses(iPid, ryBound, rtListen.iPort);
    if (iRet != 0) return iRet;
    for (const std::string& strBound : ryBound) {
        if (!Is_Loopback_Text(strBound)) rtListen.bNetwork = 1;
        if (strBound == "0.0.0.0" || strBound == "::")
            Add_Interface_Addresses(strBound == "::" ? AF_INET6 : AF_INET, rtListen.ryAddresses);
        else if (std::find(rtListen.ryAddresses.begin(), rtListen.ryAddresses.end(), strBound) ==
                 rtListen.ryAddresses.end())
            rtListen.ryAddresses.push_back(strBound);
    }
    return 0;
}

int Check_Console_Web_Conf() {
    static const char* const ryArgv[] = {"lighttpd", "-tt", "-f", PAKYARD_WEB_CONF, nullptr};
    return Run_To_Success(kszLighttpd, ryArgv);
}

int Restart_Console_Web_Server(const T_CONSOLE_LISTEN& tNow, int bOpen, int bWasOpen) {
    // Started again the way it was started (none running: the service,
    // where systemd runs).
    int bService = tNow.pid > 0 ? Is_Console_Service(tNow.pid) : access("/run/systemd/system", F_OK) == 0;
    if (Start_And_Wait(tNow, bService, bOpen) == 0) return 0;
    // The new choice did not come up: the old one, on whatever runs now.
    int iRet = Record_Console_Network_Choice(bWasOpen);
    if (iRet != 0) return iRet;
    T_CONSOLE_LISTEN tAfter;
    Read_Console_Listening(tAfter);
    iRet = Start_And_Wait(tAfter, bService, bWasOpen);
    return iRet == 0 ? 1 : iRet;
}

#else

int Get_Console_Network_Choice() { return 0; }

int Record_Console_Network_Choice(int) { return -EOPNOTSUPP; }

int Read_Console_Listening(T_CONSOLE_LISTEN& rtListen) {
    rtListen = T_CONSOLE_LISTEN{-1, 0, 0, 0, {}};
    return -ESRCH;
}

int Check_Console_Web_Conf() { return -EOPNOTSUPP; }

int Restart_Console_Web_Server(const T_CONSOLE_LISTEN&, int, int) { return -EOPNOTSUPP; }

#endif
