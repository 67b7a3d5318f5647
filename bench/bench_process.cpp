// How fast the process checks are, each beside a reference measured in the
// same run:
//   Check_Process on a live process's pid file (goal 20 us), against a bare
//   kill(pid, 0);
//   Search_Process with some 1000 more processes running (goal 5 ms),
//   against a bare readdir of /proc that reads nothing.
// The processes are `sleep` children started here, ended here by their ids.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "process.h"

namespace {

const double usCheckGoal = 20.0;
const double msSearchGoal = 5.0;
const int nCheckCalls = 20000;
const int nSearchRuns = 41;
const int nExtraProcesses = 1000;

double Now_Us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double Median(std::vector<double> ryValues) {
    std::sort(ryValues.begin(), ryValues.end());
    return ryValues.empty() ? 0 : ryValues[ryValues.size() / 2];
}

// A `sleep` child, or -1.
pid_t Start_Sleep() {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void End_All(const std::vector<pid_t>& ryPids) {
    for (pid_t pid : ryPids) kill(pid, SIGTERM);
    for (pid_t pid : ryPids)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// Median per-call time in us of the function over nCalls calls.
template <typename F>
double Median_Call_Us(int nCalls, F fnCall) {
    std::vector<double> ryUs;
    ryUs.reserve(static_cast<size_t>(nCalls));
    for (int i = 0; i < nCalls; ++i) {
        double usStart = Now_Us();
        fnCall();
        ryUs.push_back(Now_Us() - usStart);
    }
    return Median(ryUs);
}

int Count_Proc_Entries() {
    DIR* ptDir = opendir("/proc");
    if (!ptDir) return -1;
    int n = 0;
    while (readdir(ptDir)) ++n;
    closedir(ptDir);
    return n;
}

}  // namespace

int main() {
    char szDir[] = "/tmp/bench-process-XXXXXX";
    if (!mkdtemp(szDir)) {
        perror("mkdtemp");
        return 1;
    }
    std::string strPidFile = std::string(szDir) + "/live.pid";

    pid_t pidLive = Start_Sleep();
    if (pidLive < 0) {
        perror("fork");
        return 1;
    }
    usleep(100000);  // past the exec, and past the pid file's mtime granularity
    FILE* ptFile = fopen(strPidFile.c_str(), "we");
    if (!ptFile) {
        End_All({pidLive});
        return 1;
    }
    fprintf(ptFile, "%d\n", static_cast<int>(pidLive));
    fclose(ptFile);

    int iPid = -1;
    if (Check_Process(strPidFile.c_str(), &iPid) != 0 || iPid != pidLive) {
        fprintf(stderr, "Check_Process does not find the live child\n");
        End_All({pidLive});
        return 1;
    }
    int iSink = 0;
    double usReference = Median_Call_Us(nCheckCalls, [&] { iSink += kill(pidLive, 0); });
    double usCheck = Median_Call_Us(nCheckCalls, [&] { iSink += Check_Process(strPidFile.c_str(), &iPid); });
    printf("Check_Process, live pid file: median %.2f us over %d calls; goal %.0f us, ratio %.3f\n", usCheck,
           nCheckCalls, usCheckGoal, usCheck / usCheckGoal);
    printf("  reference kill(pid, 0): median %.2f us; Check_Process / reference %.1f\n", usReference,
           usReference > 0 ? usCheck / usReference : 0.0);

    std::vector<pid_t> ryExtra;
    ryExtra.reserve(nExtraProcesses);
    for (int i = 0; i < nExtraProcesses; ++i) {
        pid_t pid = Start_Sleep();
        if (pid < 0) break;
        ryExtra.push_back(pid);
    }
    usleep(500000);  // let them all reach exec
    int nEntries = Count_Proc_Entries();
    int ryFound[10];
    double usReadDir = 0, usSearch = 0, usSearchAll = 0;
    int nAll = 0;
    {
        std::vector<double> ryRef, rySearch, ryAll;
        for (int i = 0; i < nSearchRuns; ++i) {
            double usStart = Now_Us();
            iSink += Count_Proc_Entries();
            ryRef.push_back(Now_Us() - usStart);
            usStart = Now_Us();
            iSink += Search_Process("mysql_upgrade", nullptr, nullptr, 10, ryFound);
            rySearch.push_back(Now_Us() - usStart);
            usStart = Now_Us();
            nAll = Search_Process("sleep", nullptr, nullptr, 10, ryFound);
            ryAll.push_back(Now_Us() - usStart);
        }
        usReadDir = Median(ryRef);
        usSearch = Median(rySearch);
        usSearchAll = Median(ryAll);
    }
    printf("Search_Process(\"mysql_upgrade\") among %d /proc entries (%zu extra sleep children): median %.3f ms; "
           "goal %.0f ms, ratio %.3f\n",
           nEntries, ryExtra.size(), usSearch / 1000, msSearchGoal, usSearch / 1000 / msSearchGoal);
    printf("  every process matching (\"sleep\", %d found): median %.3f ms; ratio %.3f\n", nAll, usSearchAll / 1000,
           usSearchAll / 1000 / msSearchGoal);
    printf("  reference bare readdir of /proc: median %.3f ms; Search_Process / reference %.1f\n", usReadDir / 1000,
           usReadDir > 0 ? usSearch / usReadDir : 0.0);

    End_All(ryExtra);
    End_All({pidLive});
    unlink(strPidFile.c_str());
    rmdir(szDir);
    return iSink == 42 ? 2 : 0;  // keeps the measured calls from being optimised away
}
