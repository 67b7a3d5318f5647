// Is_Mariadb_Database_Upgraded's way (read the manifest and the upgrade-info
// file) against asking the server for its version ("mariadbd --version"),
// side by side in one run on files of its own. The settings page asks on
// every "get", so the ratio should stay far below 1 (goal: <= 0.05).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mariadb_upgrade_state.h"

extern char** environ;

static void Write_Text(const std::string& strPath, const char* pszText) {
    FILE* pf = fopen(strPath.c_str(), "we");
    if (!pf) return;
    fputs(pszText, pf);
    fclose(pf);
}

// The reference: one run of the server binary for its version, output discarded.
static int Run_Version(const char* pszServer) {
    posix_spawn_file_actions_t tActions;
    posix_spawn_file_actions_init(&tActions);
    posix_spawn_file_actions_addopen(&tActions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* ryArgs[] = {const_cast<char*>(pszServer), const_cast<char*>("--no-defaults"),
                      const_cast<char*>("--version"), nullptr};
    fflush(nullptr);
    pid_t pid;
    int iRc = posix_spawn(&pid, pszServer, &tActions, nullptr, ryArgs, environ);
    posix_spawn_file_actions_destroy(&tActions);
    if (iRc != 0) return -iRc;
    int iStatus;
    while (waitpid(pid, &iStatus, 0) < 0)
        if (errno != EINTR) return -errno;
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? 0 : -1;
}

int main() {
    const char* pszServer = "/usr/sbin/mariadbd";
    char szDir[] = "/tmp/bench-upgrade-state-XXXXXX";
    if (!mkdtemp(szDir)) return 1;
    std::string strDir = szDir;
    std::string strData = strDir + "/mysql";
    mkdir(strData.c_str(), 0700);
    Write_Text(strDir + "/config.json", "{ \"general\": { \"name\": \"mariadb\", \"version\": \"10.11.19.1\" } }");
    Write_Text(strData + "/mariadb_upgrade_info", "10.11.19-MariaDB");

    const int nRounds = 15;
    const int nCalls = 100;  // calls of ours per round, to get above the clock's grain
    std::vector<double> ryOurs, ryReference;
    int iFailed = 0;
    for (int i = 0; i < nRounds; ++i) {
        double msStart = Now_Ms();
        for (int j = 0; j < nCalls; ++j)
            if (Is_Mariadb_Upgraded_At((strDir + "/config.json").c_str(), strData.c_str()) != 0) ++iFailed;
        ryOurs.push_back((Now_Ms() - msStart) / nCalls);
        msStart = Now_Ms();
        if (Run_Version(pszServer) != 0) ++iFailed;
        ryReference.push_back(Now_Ms() - msStart);
    }
    unlink((strData + "/mariadb_upgrade_info").c_str());
    rmdir(strData.c_str());
    unlink((strDir + "/config.json").c_str());
    rmdir(strDir.c_str());

    double msOurs = Median(ryOurs), msReference = Median(ryReference);
    printf("Is_Mariadb_Upgraded_At: median %.4f ms a call\n", msOurs);
    printf("mariadbd --version:     median %.2f ms a run\n", msReference);
    printf("ratio ours/reference: %.5f (goal <= 0.05)%s\n", msOurs / msReference, iFailed ? " - SOME CALLS FAILED" : "");
    return iFailed ? 1 : 0;
}
