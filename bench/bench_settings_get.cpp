// settings-cgi with act "get" as a whole process, against a trivial CGI
// program linked the same way (bench/reference/trivial_cgi.cpp), side by
// side in one run. Prints the medians and the ratio (goal: <= 2, and under
// 3 ms median for "get").
#include <cstdlib>

#include "cgi_timing.h"

int main(int argc, char** argv) {
    int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    std::string strBin = BENCH_BIN_DIR;
    // A session to read with, made as a script would.
    std::string strSid = New_Bench_Session(strBin, "--admin");
    if (strSid.empty()) return fprintf(stderr, "no session\n"), 1;
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=GET", "QUERY_STRING=act=get", "HTTP_COOKIE=sid=" + strSid};

    std::vector<double> ryGet, ryRef;
    for (int i = 0; i < nRounds; ++i) {
        ryGet.push_back(Time_Run(strBin + "/settings-cgi", ryEnv));
        ryRef.push_back(Time_Run(BENCH_REFERENCE_CGI, ryEnv));
    }
    double msGet = Median(ryGet), msRef = Median(ryRef);
    printf("get: settings-cgi %.3f ms, trivial CGI %.3f ms, ratio %.2f (goal <= 2; and %.3f ms against 3 ms)\n", msGet,
           msRef, msGet / msRef, msGet);
    return 0;
}
