// Reading and writing one key of a realistic option file, against the goal of
// 200 us per call, with plain stdio and plain file replacement as references
// measured side by side in the same run.
//
//   bench_conf_file [iterations]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conf_file.h"
#include "file_lock.h"

namespace {

// Times one-key reads and writes of an option file in a fresh folder under /tmp and prints the
// medians against the goal. The main function seeds the file, then runs two loops: the first pairs
// each library read with a plain stdio read, the second pairs each library write with two bare
// file replacements, without and with fsync. The samples gather in vectors that are reduced to
// medians only after both loops. Failed calls are counted rather than ending the run, and they
// decide the exit status.
const double kusGoal = 200.0;

// The key "port" stands in both [client] and [mysqld], so a reader has to track sections to find
// the right one.
const char kszOptionFile[] =
    "# Options of the MariaDB server of the package.\n"
    "# Written by the settings page; edit with care.\n"
    "\n"
    "[client]\n"
    "port = 3306\n"
    "socket = /run/pakyard-mysqld.sock\n"
    "default-character-set = utf8mb4\n"
    "\n"
    "[mysqld]\n"
    "user = root\n"
    "pid-file = /var/run/mysqld.pid\n"
    "socket = /run/pakyard-mysqld.sock\n"
    "port = 3306\n"
    "bind-address = 127.0.0.1\n"
    "datadir = /usr/local/Pakyard/mariadb/mysql\n"
    "log-error = /usr/local/Pakyard/mariadb/mysqld.err\n"
    "skip-name-resolve\n"
    "skip-external-locking\n"
    "character-set-server = utf8mb4\n"
    "collation-server = utf8mb4_general_ci\n"
    "max_connections = 100\n"
    "key_buffer_size = 16M\n"
    "max_allowed_packet = 16M\n"
    "innodb_buffer_pool_size = 128M\n"
    "innodb_log_file_size = 48M\n"
    "; keep the query cache off\n"
    "query_cache_size = 0\n"
    "\n"
    "[mysqldump]\n"
    "quick\n"
    "max_allowed_packet = 16M\n"
    "\n"
    "!includedir /usr/local/Pakyard/mariadb/data/conf/conf.d\n";

double Now_Us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes its vector by value, so sorting leaves the caller's samples alone. The vector must not be
// empty. With an even count the upper middle is taken: 2000 samples give index 1000.
double Median(std::vector<double> ryus) {
    std::sort(ryus.begin(), ryus.end());
    return ryus[ryus.size() / 2];
}

// The reference reader: fopen, fgets until the "port" line of [mysqld].
int Read_Port_Plain(const char* pszPath) {
    FILE* ptFile = fopen(pszPath, "re");
    if (!ptFile) return -1;
    char szLine[512];
    int bInSect = 0, iPort = -1;
    while (fgets(szLine, sizeof(szLine), ptFile)) {
        // Eight characters take in the closing bracket, so "[mysqldump]" does not match, and any
        // other section header clears the flag. The scan runs on to the end of the file, so a
        // later match would win.
        if (szLine[0] == '[') bInSect = strncmp(szLine, "[mysqld]", 8) == 0;
        else if (bInSect && strncmp(szLine, "port = ", 7) == 0) iPort = atoi(szLine + 7);
    }
    fclose(ptFile);
    return iPort;
}

// The reference writer: the bare replacement of a file, no parse, no lock.
int Replace_Plain(const std::string& strPath, const std::string& strText, int bSync) {
    std::string strTemp = strPath + ".refXXXXXX";
    // mkostemp fills in the Xs in place, hence the writable string. The temporary file sits beside
    // its target because rename cannot cross file systems.
    int fd = mkostemp(&strTemp[0], O_CLOEXEC);
    if (fd < 0) return -1;
    // A short write counts as a failure, so a truncated file never replaces the target.
    int iResult = write(fd, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size()) ? 0 : -1;
    // The sync comes before the rename, so the new name does not reach the disk ahead of its data.
    if (bSync && fsync(fd) != 0) iResult = -1;
    close(fd);
    if (iResult == 0 && rename(strTemp.c_str(), strPath.c_str()) != 0) iResult = -1;
    if (iResult != 0) unlink(strTemp.c_str());
    return iResult;
}

void Print(const char* pszName, double us, const char* pszReference) {
    printf("%s: %.1f us (goal %.0f us, ratio %.1f/%.0f = %.3f)%s\n", pszName, us, kusGoal, us, kusGoal, us / kusGoal,
           pszReference);
}

}  // namespace

int main(int argc, char** argv) {
    int nIterations = argc > 1 ? atoi(argv[1]) : 2000;
    // atoi returns 0 for text that is no number, which ends up as 10 here. The minimum also keeps
    // the sample vectors from being empty for Median.
    if (nIterations < 10) nIterations = 10;
    char szDir[] = "/tmp/bench-conf-XXXXXX";
    if (!mkdtemp(szDir)) return 1;
    const std::string strPath = std::string(szDir) + "/kelvane_my.cnf";
    const std::string strRefPath = std::string(szDir) + "/reference.cnf";
    FILE* ptFile = fopen(strPath.c_str(), "we");
    if (!ptFile) return 1;
    fputs(kszOptionFile, ptFile);
    fclose(ptFile);

    std::vector<double> ryusRead, ryusPlain, ryusWrite, ryusReplace, ryusReplaceSync;
    int iFailures = 0;
    // Interleaved, so that both sides meet the same machine state.
    for (int i = 0; i < nIterations; ++i) {
        int iPort = 0;
        double us = Now_Us();
        iFailures += Get_Conf_File_Int32_Value(strPath.c_str(), "mysqld", "port", &iPort) != 0;
        ryusRead.push_back(Now_Us() - us);
        us = Now_Us();
        iFailures += Read_Port_Plain(strPath.c_str()) < 0;
        ryusPlain.push_back(Now_Us() - us);
    }
    for (int i = 0; i < nIterations; ++i) {
        double us = Now_Us();
        // Alternating values: an unchanged file would not be rewritten.
        iFailures += Set_Conf_File_Integer_Value(strPath.c_str(), "mysqld", "port", 3306 + i % 2) != 0;
        ryusWrite.push_back(Now_Us() - us);
        us = Now_Us();
        iFailures += Replace_Plain(strRefPath, kszOptionFile, 0) != 0;
        ryusReplace.push_back(Now_Us() - us);
        us = Now_Us();
        iFailures += Replace_Plain(strRefPath, kszOptionFile, 1) != 0;
        ryusReplaceSync.push_back(Now_Us() - us);
    }

    char szReference[256];
    printf("%d iterations, medians, file of 34 lines in %s\n", nIterations, szDir);
    // A read ratio of 2.0 means the library call takes twice as long as the plain reader.
    snprintf(szReference, sizeof(szReference), "; reference fopen/fgets: %.1f us (ratio %.1f)", Median(ryusPlain),
             Median(ryusRead) / Median(ryusPlain));
    Print("read", Median(ryusRead), szReference);
    snprintf(szReference, sizeof(szReference),
             "; reference temp+write+rename: %.1f us without fsync, %.1f us with fsync", Median(ryusReplace),
             Median(ryusReplaceSync));
    Print("write", Median(ryusWrite), szReference);
    // The cost of fsync is taken as the gap between the two reference medians. With a write of 900
    // us and references of 800 and 50 us, the estimate is 900 - 750 = 150 us, ratio 0.750.
    printf("write without its fsync, estimated: %.1f us (ratio %.3f)\n",
           Median(ryusWrite) - (Median(ryusReplaceSync) - Median(ryusReplace)),
           (Median(ryusWrite) - (Median(ryusReplaceSync) - Median(ryusReplace))) / kusGoal);

    char szLock[4096];
    // The files go before the folder, since rmdir removes only an empty one.
    if (Lock_File_Path(strPath.c_str(), "conf", szLock, sizeof(szLock)) == 0) unlink(szLock);
    unlink(strPath.c_str());
    unlink(strRefPath.c_str());
    rmdir(szDir);
    if (iFailures > 0) fprintf(stderr, "%d calls failed\n", iFailures);
    // Returns 0 or 1, not the count: an exit status keeps just eight bits, so 256 failures would
    // read as success.
    return iFailures > 0;
}
