// Timing a CGI program as a whole process, as the web server runs it: what
// the CGI benchmarks share.
#ifndef BENCH_CGI_TIMING_H
#define BENCH_CGI_TIMING_H

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"

// Runs the program with the environment, its output discarded; the time.
inline double Time_Run(const std::string& strProgram, std::vector<std::string> ryEnv) {
    std::vector<char*> ryEnvp;
    for (std::string& s : ryEnv) ryEnvp.push_back(s.data());
    ryEnvp.push_back(nullptr);
    std::string strArg0 = strProgram;
    char* ryArgv[] = {strArg0.data(), nullptr};
    double ms = Now_Ms();
    pid_t pid = fork();
    if (pid == 0) {
        int fdNull = open("/dev/null", O_RDWR);
        dup2(fdNull, 0);
        dup2(fdNull, 1);
        execve(ryArgv[0], ryArgv, ryEnvp.data());
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return Now_Ms() - ms;
}

// A new login session made as a script would (platformctl options such as
// "--admin"); "" when none could be made.
inline std::string New_Bench_Session(const std::string& strBin, const char* pszOptions) {
    std::string strSid;
    FILE* pf = popen((strBin + "/platformctl session --user bench " + pszOptions).c_str(), "r");
    char szToken[64] = "";
    if (pf && fgets(szToken, sizeof szToken, pf)) strSid = std::string(szToken, strcspn(szToken, "\n"));
    if (pf) pclose(pf);
    return strSid;
}

#endif
