// settings-cgi with act "get" as a whole process, against a trivial CGI
// program linked the same way (bench/reference/trivial_cgi.cpp), side by
// side in one run. Prints the medians and the ratio (goal: <= 2, and under
// 3 ms median for "get").
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static double Now_Ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs the program with the environment, its output discarded; the time.
static double Time_Run(const std::string& strProgram, std::vector<std::string> ryEnv) {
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

static double Median(std::vector<double> ry) {
    std::sort(ry.begin(), ry.end());
    return ry[ry.size() / 2];
}

int main(int argc, char** argv) {
    int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    std::string strBin = BENCH_BIN_DIR;
    // A session to read with, made as a script would.
    std::string strSid;
    FILE* pf = popen((strBin + "/platformctl session --user bench --admin").c_str(), "r");
    char szToken[64] = "";
    if (pf && fgets(szToken, sizeof szToken, pf)) strSid = std::string(szToken, strcspn(szToken, "\n"));
    if (pf) pclose(pf);
    if (strSid.empty()) return fprintf(stderr, "no session\n"), 1;
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=GET", "QUERY_STRING=act=get", "HTTP_COOKIE=sid=" + strSid};

    std::vector<double> ryGet, ryRef;
    for (int i = 0; i < nRounds; ++i) {
        ryGet.push_back(Time_Run(strBin + "/settings-cgi", ryEnv));
        ryRef.push_back(Time_Run(strBin + "/trivial_cgi", ryEnv));
    }
    double msGet = Median(ryGet), msRef = Median(ryRef);
    printf("get: settings-cgi %.3f ms, trivial CGI %.3f ms, ratio %.2f (goal <= 2; and %.3f ms against 3 ms)\n", msGet,
           msRef, msGet / msRef, msGet);
    return 0;
}
