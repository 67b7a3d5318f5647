// The detached process of a job of the page (see detached_job.h).
#include "detached_job.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "posix_io.h"
#include "result_codes.h"
#include "sys_calls.h"

namespace {

// How long the request waits for the job to say whether it got its lock: it
// does so before anything slow.
const int kmsLockAnswer = 10000;

// The pipe to the request, until the job has told it whether it runs.
struct T_REPORT {
    int fdReport;
};

// Tells the request the code (0 the job holds its lock), once.
void Report_Lock(int iRet, void* pv) {
    T_REPORT* ptReport = static_cast<T_REPORT*>(pv);
    if (ptReport->fdReport < 0) return;
    ssize_t cb = write(ptReport->fdReport, &iRet, sizeof iRet);
    (void)cb;
    close(ptReport->fdReport);
    ptReport->fdReport = -1;
}

// The detached job: runs in the grandchild, which never returns into the
// request's work (the parent prints the reply and destroys the agent).
[[noreturn]] void Run_Detached(int fdReport, PFN_DETACHED_JOB pfnJob, void* pvJob) {
    // Nothing of the request stays open but the report pipe.
    Detach_From_Caller(fdReport);
    T_REPORT tReport = {fdReport};
    int iRet = pfnJob(Report_Lock, &tReport, pvJob);
    Report_Lock(iRet == 0 ? RC_TIMEOUT : iRet, &tReport);
    _exit(0);
}

}  // namespace

int Start_Detached_Job(PFN_DETACHED_JOB pfnJob, void* pvJob) {
    int ryPipe[2];
    if (pipe2(ryPipe, O_CLOEXEC) != 0) return -errno;
    fflush(nullptr);
    pid_t pid = Sys_Fork();
    if (pid == 0) {
        // The middle child only makes the grandchild and ends, so the job
        // belongs to no request and is reaped by init.
        close(ryPipe[0]);
        if (Sys_Fork() == 0) Run_Detached(ryPipe[1], pfnJob, pvJob);
        _exit(0);
    }
    int iErr = pid < 0 ? -errno : 0;
    close(ryPipe[1]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    int iReported = RC_TIMEOUT;
    if (iErr == 0) {
        struct pollfd tPoll = {ryPipe[0], POLLIN, 0};
        if (poll(&tPoll, 1, kmsLockAnswer) <= 0 ||
            read(ryPipe[0], &iReported, sizeof iReported) != static_cast<ssize_t>(sizeof iReported))
            iReported = RC_TIMEOUT;
    }
    close(ryPipe[0]);
    return iErr != 0 ? iErr : iReported;
}
