// What the benchmarks share: the clock, the median, running a program, and
// the build's sandbox server that the server benchmarks measure on.
#ifndef BENCH_UTIL_H
#define BENCH_UTIL_H

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conf_file.h"
#include "mariadb_lib.h"
#include "mysqld_db_tool.h"

#ifndef BENCH_SOURCE_DIR
#define BENCH_SOURCE_DIR "."
#endif

inline double Now_Ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double Median(std::vector<double> ry) {
    std::sort(ry.begin(), ry.end());
    return ry[ry.size() / 2];
}

// Runs the program to its end in pszDir (NULL: here) with the extra
// environment. Its standard output and error go to the files pszOut and
// pszErr, appended ("/dev/null" drops them; NULL keeps the caller's). Its
// exit status, 128 when it was killed.
inline int Bench_Run(const std::vector<std::string>& ryArgv, const char* pszOut, const char* pszErr,
                     const char* pszDir = nullptr, const std::vector<std::string>& ryEnv = {}) {
    std::vector<char*> ryArgs;
    for (const std::string& s : ryArgv) ryArgs.push_back(const_cast<char*>(s.c_str()));
    ryArgs.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        const char* ryPaths[] = {pszOut, pszErr};
        for (int i = 0; i < 2; ++i) {
            int fd = ryPaths[i] ? open(ryPaths[i], O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
            if (fd >= 0) dup2(fd, i + 1);
        }
        if (pszDir && chdir(pszDir) != 0) _exit(127);
        for (const std::string& s : ryEnv) putenv(const_cast<char*>(s.c_str()));
        execv(ryArgs[0], ryArgs.data());
        _exit(127);
    }
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128;
}

// The SQL as root on the sandbox server, its output without the last line
// end; a failure ends the benchmark.
inline std::string Bench_Sql(const std::string& strSql) {
    std::string strOut, strError;
    if (Run_Root_SQL(strSql, &strOut, strError) != 0) {
        fprintf(stderr, "SQL failed: %s\n", strError.c_str());
        exit(1);
    }
    while (!strOut.empty() && strOut.back() == '\n') strOut.pop_back();
    return strOut;
}

// Nothing left to write back, and a pause: the virtual disks of a shared
// machine go on writing behind a sync, and whichever side ran second would
// pay for the first side's writes.
inline void Settle_Disk(unsigned nSeconds) {
    sync();
    sleep(nSeconds);
}

// The build's sandbox laid out on a port of this run, enabled and its
// server running. false (and why, on standard error) when it is not.
inline bool Start_Bench_Sandbox() {
    int iPort = 23000 + getpid() % 5000;
    if (Bench_Run({"/bin/bash", BENCH_SOURCE_DIR "/package/make-sandbox", BENCH_LAYOUT_FILE, "--port",
                   std::to_string(iPort)},
                  "/dev/null", nullptr) != 0)
        return false;
    Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_ENABLED, 1);
    int iRet = Start_Mysqld(MARIADB_WAIT_MS);
    if (iRet != 0 && iRet != MARIADB_ALREADY_RUNNING) {
        fprintf(stderr, "the server did not start (%d)\n", iRet);
        return false;
    }
    return true;
}

#endif
