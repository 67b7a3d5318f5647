// kelvane-mysql-server-util start/stop against starting mariadbd by hand and
// waiting for its pid file, and kill -TERM and waiting for it to go; side by
// side in one run, on the sandbox of the build's root. Prints the medians and
// the ratios (goal: each <= 1.05).
//
// Needs a laid-out sandbox with a database: run the demo or the tests first,
// or let this program lay it out (it runs make-sandbox and a first start).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "conf_file.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_process.h"
#include "process.h"

#ifndef BENCH_SOURCE_DIR
#define BENCH_SOURCE_DIR "."
#endif

static double Now_Ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int Run(const std::vector<std::string>& ryArgv) {
    std::vector<char*> ryArgs;
    for (const std::string& s : ryArgv) ryArgs.push_back(const_cast<char*>(s.c_str()));
    ryArgs.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(ryArgs[0], ryArgs.data());
        _exit(127);
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128;
}

// Waits (untimed) until the server is ready, as the library judges it: a
// server signalled before that can hang, so both stops start from a ready one.
static void Wait_Ready() { Wait_For_Running_Mysqld_Ready(30000); }

static double Median(std::vector<double> ry) {
    std::sort(ry.begin(), ry.end());
    return ry[ry.size() / 2];
}

int main(int argc, char** argv) {
    int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int nPort = 13399;
    if (!PAKYARD_ROOT[0]) {
        fprintf(stderr, "bench_server_lifecycle needs a build with its own PAKYARD_ROOT\n");
        return 2;
    }
    std::string strBin = std::string(BENCH_BIN_DIR);
    std::string strTool = strBin + "/kelvane-mysql-server-util";
    if (Run({"/bin/bash", BENCH_SOURCE_DIR "/package/make-sandbox", PAKYARD_ROOT, "--port",
             std::to_string(nPort)}) != 0) {
        fprintf(stderr, "make-sandbox failed\n");
        return 1;
    }
    // An existing sandbox keeps its settings: put the bench's port in place.
    Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, nPort);
    Set_Conf_File_Integer_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_MYSQLD_PORT, nPort);
    Run({strTool, "start"});  // installs the database the first time
    Run({strTool, "stop"});

    std::vector<double> ryToolStart, ryToolStop, ryHandStart, ryHandStop;
    for (int i = 0; i < nRounds; ++i) {
        double ms = Now_Ms();
        if (Run({strTool, "start"}) != 0) return fprintf(stderr, "tool start failed\n"), 1;
        ryToolStart.push_back(Now_Ms() - ms);
        Wait_Ready();
        ms = Now_Ms();
        if (Run({strTool, "stop"}) != 0) return fprintf(stderr, "tool stop failed\n"), 1;
        ryToolStop.push_back(Now_Ms() - ms);

        // By hand: the same wrapper, in its own session, polled every 1 ms.
        ms = Now_Ms();
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            execl(MARIADB_DAEMON_PATH, "mariadbd", static_cast<char*>(nullptr));
            _exit(127);
        }
        int iPid = -1;
        while (Check_Process(MARIADB_PID_FILE, &iPid) != 0 || iPid != pid) usleep(1000);
        ryHandStart.push_back(Now_Ms() - ms);
        Wait_Ready();
        ms = Now_Ms();
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        ryHandStop.push_back(Now_Ms() - ms);
        usleep(200000);  // the pid file is removed just before the exit
    }
    double msTs = Median(ryToolStart), msHs = Median(ryHandStart);
    double msTp = Median(ryToolStop), msHp = Median(ryHandStop);
    printf("start: tool %.1f ms, by hand %.1f ms, ratio %.3f (goal <= 1.05)\n", msTs, msHs, msTs / msHs);
    printf("stop:  tool %.1f ms, by hand %.1f ms, ratio %.3f (goal <= 1.05)\n", msTp, msHp, msTp / msHp);
    return 0;
}
