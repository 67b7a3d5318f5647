#include "detached_work.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "result_codes.h"
#include "sys_calls.h"

namespace {

// How long the request waits for the work to say whether it got its lock.
const int kmsLockAnswer = 10000;

// The pipe back to the request: 'L' the lock is held, 'B' busy, or 'E' and
// the work's result when it ended without either.
struct T_WORK_REPORT {
    int fdReport;
    int bReported;
};

void Report_Lock(int iRet, void* pv) {
    T_WORK_REPORT& rtReport = *static_cast<T_WORK_REPORT*>(pv);
    if (rtReport.bReported) return;
    char ch = iRet == 0 ? 'L' : 'B';
    ssize_t cb = write(rtReport.fdReport, &ch, 1);
    (void)cb;
    close(rtReport.fdReport);
    rtReport.bReported = 1;
}

// The detached work: runs in the grandchild, which never returns into the
// request's work (the parent prints the reply and destroys the agent).
[[noreturn]] void Run_Detached(int fdReport, PF_DETACHED_WORK pfnWork, void* pv) {
    setsid();
    int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fdNull >= 0) dup2(fdNull, 0), dup2(fdNull, 1), dup2(fdNull, 2);
    // Nothing of the request stays open but the report pipe.
    if (fdReport > 3) close_range(3, static_cast<unsigned>(fdReport) - 1, 0);
    close_range(static_cast<unsigned>(fdReport) + 1, ~0U, 0);
    signal(SIGPIPE, SIG_IGN);
    T_WORK_REPORT tReport = {fdReport, 0};
    int iRet = pfnWork(Report_Lock, &tReport, pv);
    if (!tReport.bReported) {
        char ryMessage[1 + sizeof iRet] = {'E'};
        memcpy(ryMessage + 1, &iRet, sizeof iRet);
        ssize_t cb = write(fdReport, ryMessage, sizeof ryMessage);
        (void)cb;
    }
    _exit(0);
}

}  // namespace

int Start_Detached_Work(PF_DETACHED_WORK pfnWork, void* pv, int* pbEnded) {
    *pbEnded = 0;
    int ryPipe[2];
    if (pipe2(ryPipe, O_CLOEXEC) != 0) return -errno;
    fflush(nullptr);
    pid_t pid = Sys_Fork();
    if (pid == 0) {
        // The middle child only makes the grandchild and ends, so the work
        // belongs to no request and is reaped by init.
        close(ryPipe[0]);
        if (Sys_Fork() == 0) Run_Detached(ryPipe[1], pfnWork, pv);
        _exit(0);
    }
    int iErr = pid < 0 ? -errno : 0;
    close(ryPipe[1]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    char ryMessage[1 + sizeof(int)] = {0};
    ssize_t cbRead = 0;
    if (iErr == 0) {
        // The message is at most 5 bytes, written at once: one read takes it.
        struct pollfd tPoll = {ryPipe[0], POLLIN, 0};
        if (poll(&tPoll, 1, kmsLockAnswer) <= 0 || (cbRead = read(ryPipe[0], ryMessage, sizeof ryMessage)) < 1)
            iErr = RC_TIMEOUT;
    }
    close(ryPipe[0]);
    if (iErr != 0) return iErr;
    if (ryMessage[0] == 'L') return 0;
    if (ryMessage[0] == 'E' && cbRead == static_cast<ssize_t>(sizeof ryMessage)) {
        *pbEnded = 1;
        int iRet;
        memcpy(&iRet, ryMessage + 1, sizeof iRet);
        return iRet;
    }
    return RC_BUSY;
}
