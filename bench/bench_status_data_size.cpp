// server-cgi's "status" over a data folder of 30,000 tables (two files
// each, 60,000 files in one scratch database folder, no server needed),
// against the trivial CGI program (bench/reference/trivial_cgi.cpp), side
// by side in one run. The data folder's size is kept a minute between
// calls, so the refreshing pages pay for the walk at most once a minute.
// Prints the medians and the ratio (goal: <= 2), and what one walk costs
// when the kept size has run out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cgi_timing.h"
#include "folder_tree.h"
#include "mariadb_lib.h"

enum { nTables = 30000 };

static const char szSizeFact[] = MARIADB_CONSOLE_STATE_DIR "/data_size";

int main(int argc, char** argv) {
    int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    std::string strBin = BENCH_BIN_DIR;
    std::string strScratch = std::string(MARIADB_DATA_DIR) + "/bench_status_" + std::to_string(getpid());
    mkdir(MARIADB_DATA_DIR, 0700);
    if (mkdir(strScratch.c_str(), 0700) != 0) return perror(strScratch.c_str()), 1;
    for (int i = 0; i < nTables; ++i) {
        for (const char* pszExt : {".frm", ".ibd"}) {
            std::string strFile = strScratch + "/t" + std::to_string(i) + pszExt;
            int fd = open(strFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || write(fd, "x", 1) != 1) return perror(strFile.c_str()), 1;
            close(fd);
        }
    }
    std::string strSid = New_Bench_Session(strBin, "");
    if (strSid.empty()) return fprintf(stderr, "no session\n"), 1;
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=GET", "QUERY_STRING=act=status", "HTTP_COOKIE=sid=" + strSid};

    // A walk: the kept size forgotten before each call.
    std::vector<double> ryWalk;
    for (int i = 0; i < 5; ++i) {
        unlink(szSizeFact);
        ryWalk.push_back(Time_Run(strBin + "/server-cgi", ryEnv));
    }
    std::vector<double> ryStatus, ryRef;
    for (int i = 0; i < nRounds; ++i) {
        ryStatus.push_back(Time_Run(strBin + "/server-cgi", ryEnv));
        ryRef.push_back(Time_Run(BENCH_REFERENCE_CGI, ryEnv));
    }
    Remove_Folder_Tree(strScratch.c_str(), 0, nullptr);
    unlink(szSizeFact);
    double msStatus = Median(ryStatus), msRef = Median(ryRef), msWalk = Median(ryWalk);
    printf("status with %d tables: server-cgi %.3f ms, trivial CGI %.3f ms, ratio %.2f (goal <= 2)\n", nTables,
           msStatus, msRef, msStatus / msRef);
    printf("once a minute, the walk of the data folder: %.3f ms (%.1f x the trivial CGI)\n", msWalk, msWalk / msRef);
    return 0;
}
