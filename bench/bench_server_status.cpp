// server-cgi with act "status" as a whole process, against a trivial CGI
// program linked the same way (bench/reference/trivial_cgi.cpp), side by
// side in one run. Prints the medians and the ratio (goal: <= 2). The
// status is read of the server as it is: start the build's sandbox server
// first to measure a running one (its readiness probe and socket count).
#include <cstdlib>

#include "cgi_timing.h"

int main(int argc, char** argv) {
    int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    std::string strBin = BENCH_BIN_DIR;
    // A session of a user of the app, made as a script would.
    std::string strSid = New_Bench_Session(strBin, "");
    if (strSid.empty()) return fprintf(stderr, "no session\n"), 1;
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=GET", "QUERY_STRING=act=status", "HTTP_COOKIE=sid=" + strSid};

    std::vector<double> ryStatus, ryRef;
    for (int i = 0; i < nRounds; ++i) {
        ryStatus.push_back(Time_Run(strBin + "/server-cgi", ryEnv));
        ryRef.push_back(Time_Run(BENCH_REFERENCE_CGI, ryEnv));
    }
    double msStatus = Median(ryStatus), msRef = Median(ryRef);
    printf("status: server-cgi %.3f ms, trivial CGI %.3f ms, ratio %.2f (goal <= 2)\n", msStatus, msRef,
           msStatus / msRef);
    return 0;
}
