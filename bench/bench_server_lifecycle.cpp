// Starting and stopping the server through the library, against doing it by
// hand; side by side in one run, on the sandbox of the build's root.
//
// - start: from the call until a client gets in. The library's start
//   returns once the server greets a client; by hand, mariadbd is started
//   the same way and a client connects every 1 ms until it is greeted.
// - stop: from the call until the process has gone. By hand: kill -TERM
//   and wait on the process (it is the bench's child).
//
// Both are measured for the library call in this process and for the
// server tool as a process of its own (which adds its own start-up). Prints
// the medians and ratios (goals: start <= 1.05, stop <= 1.10).
//
// Lays out the sandbox (make-sandbox) and installs its database the first
// time.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conf_file.h"
#include "mariadb_lib.h"
#include "mysqld_process.h"
#include "process.h"
#include "bench_util.h"

static int Run(const std::vector<std::string>& ryArgv) { return Bench_Run(ryArgv, nullptr, nullptr); }

// 1 when a client at the server's socket is greeted (what "a client gets
// in" means here, the same for both sides).
static int Greeted(const std::string& strSocket) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un tAddr = {};
    tAddr.sun_family = AF_UNIX;
    snprintf(tAddr.sun_path, sizeof tAddr.sun_path, "%s", strSocket.c_str());
    char c;
    int bGreeted = connect(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr) == 0 && recv(fd, &c, 1, 0) == 1;
    close(fd);
    return bGreeted;
}

static std::string Socket_Path() {
    PT_STR_SECT_NODE ptList = nullptr;
    char szPath[256] = "";
    int cb = sizeof szPath;
    if (Read_Conf_File(MARIADB_SERVER_DEFAULTS, &ptList) >= 0)
        Get_Sect_String_Value(ptList, "mysqld", "socket", szPath, &cb);
    Release_Sect_List(ptList);
    return szPath;
}

struct T_SAMPLES {
    std::vector<double> ryStart, ryStop;
};

int main(int argc, char** argv) {
    int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const int nPort = 13399;
    if (!PAKYARD_ROOT[0]) {
        fprintf(stderr, "bench_server_lifecycle needs a build with its own PAKYARD_ROOT\n");
        return 2;
    }
    std::string strTool = std::string(BENCH_BIN_DIR) + "/kelvane-mysql-server-util";
    if (Run({"/bin/bash", BENCH_SOURCE_DIR "/package/make-sandbox", BENCH_LAYOUT_FILE, "--port",
             std::to_string(nPort)}) != 0) {
        fprintf(stderr, "make-sandbox failed\n");
        return 1;
    }
    // An existing sandbox keeps its settings: put the bench's port in place.
    Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, nPort);
    Set_Conf_File_Integer_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_MYSQLD_PORT, nPort);
    Run({strTool, "start"});  // installs the database the first time
    Run({strTool, "stop"});
    std::string strSocket = Socket_Path();

    T_SAMPLES tTool, tLib, tHand;
    for (int i = 0; i < nRounds; ++i) {
        double ms = Now_Ms();
        if (Run({strTool, "start"}) != 0) return fprintf(stderr, "tool start failed\n"), 1;
        tTool.ryStart.push_back(Now_Ms() - ms);
        ms = Now_Ms();
        if (Run({strTool, "stop"}) != 0) return fprintf(stderr, "tool stop failed\n"), 1;
        tTool.ryStop.push_back(Now_Ms() - ms);

        ms = Now_Ms();
        if (Start_Mysqld(MARIADB_WAIT_MS) != 0) return fprintf(stderr, "library start failed\n"), 1;
        tLib.ryStart.push_back(Now_Ms() - ms);
        ms = Now_Ms();
        if (Stop_Mysqld(MARIADB_WAIT_MS) != 0) return fprintf(stderr, "library stop failed\n"), 1;
        tLib.ryStop.push_back(Now_Ms() - ms);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }

        // By hand: the same wrapper, in its own session.
        ms = Now_Ms();
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            execl(MARIADB_DAEMON_PATH, "mariadbd", static_cast<char*>(nullptr));
            _exit(127);
        }
        while (!Greeted(strSocket)) usleep(1000);
        tHand.ryStart.push_back(Now_Ms() - ms);
        ms = Now_Ms();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        tHand.ryStop.push_back(Now_Ms() - ms);
    }
    double msHs = Median(tHand.ryStart), msHp = Median(tHand.ryStop);
    printf("by hand: start %.1f ms, stop %.1f ms (medians of %d)\n", msHs, msHp, nRounds);
    for (const auto& tRow : {std::make_pair("library", &tLib), std::make_pair("tool", &tTool)}) {
        double msS = Median(tRow.second->ryStart), msP = Median(tRow.second->ryStop);
        printf("%-8s start %.1f ms, ratio %.3f (goal <= 1.05); stop %.1f ms, ratio %.3f (goal <= 1.10)\n", tRow.first,
               msS, msS / msHs, msP, msP / msHp);
    }
    return 0;
}
