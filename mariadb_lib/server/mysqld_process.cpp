// The server process as the pid file shows it, and the wait for its end.
#include "mysqld_process.h"

#include <poll.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "mariadb_lib.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"
#include "process.h"

int Get_Mysqld_Pid(pid_t* piPid) {
    int iPid = -1;
    *piPid = -1;
    if (Check_Process(MARIADB_PID_FILE, &iPid) != 0) return RC_NO_PROCESS;
    char szName[32];
    // A stale pid file may name a number that another program now has, so *piPid stays -1 until
    // the name matches.
    if (Get_Process_Name(iPid, szName, sizeof szName) != 0 || strcmp(szName, MARIADB_DAEMON_NAME) != 0) return RC_NO_PROCESS;
    *piPid = iPid;
    return 0;
}

int Open_Process_Handle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int Wait_Step(int* pfdProc, int msStep) {
    if (*pfdProc < 0) {
        // Without a handle a step only sleeps, so its 0 says nothing about the process: the caller
        // must look for itself.
        Sleep_MSec(static_cast<unsigned>(msStep));
        return 0;
    }
    struct pollfd tPoll = {*pfdProc, POLLIN, 0};
    if (Retry_Eintr([&] { return poll(&tPoll, 1, msStep); }) == 0) return 0;
    close(*pfdProc);
    *pfdProc = -1;
    return 1;
}

void Close_Handle(int fd) {
    if (fd >= 0) close(fd);
}

int Wait_For_Mysqld_Gone(pid_t iProc, const T_DEADLINE& tDeadline) {
    int fdProc = Open_Process_Handle(iProc);
    int iRet = RC_TIMEOUT;
    for (;;) {
        if (!Is_Process_Existed(iProc)) {
            iRet = 0;
            break;
        }
        // Tested after the look at the process, so a deadline already passed still allows one
        // check, and a server gone by then gives 0, not RC_TIMEOUT.
        if (Ms_Left(tDeadline) == 0) break;
        // The handle tells the end a moment before /proc shows it.
        if (Wait_Step(&fdProc, Ms_Step(tDeadline, MARIADB_POLL_MS))) {
            iRet = 0;
            break;
        }
    }
    // After Wait_Step has returned 1, fdProc is -1 already, so the descriptor is not closed twice.
    Close_Handle(fdProc);
    return iRet;
}
