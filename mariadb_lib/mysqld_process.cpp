#include "mysqld_process.h"
#include "mysqld_ready.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_probe_account.h"
#include "mysqld_spawned.h"
#include "mysqld_start_cause.h"
#include "posix_io.h"
#include "process.h"
#include "result_codes.h"
#include "sys_calls.h"

static const char szDaemonName[] = "mariadbd";

int Get_Mysqld_Pid(pid_t* piPid) {
    int iPid = -1;
    *piPid = -1;
    if (Check_Process(MARIADB_PID_FILE, &iPid) != 0) return RC_NO_PROCESS;
    char szName[32];
    if (Get_Process_Name(iPid, szName, sizeof szName) != 0 || strcmp(szName, szDaemonName) != 0) return RC_NO_PROCESS;
    *piPid = iPid;
    return 0;
}

// A descriptor that becomes readable when the process ends (close-on-exec,
// as every pidfd is), or -1 where the kernel has none: the waits then sleep
// their poll step instead.
static int Open_Process_Handle(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// One step of a wait: up to msStep, or until the process behind *pfdProc
// ends. 1 when it has ended: its handle is then closed and set to -1, and
// later steps sleep. Else 0.
static int Wait_Step(int* pfdProc, int msStep) {
    if (*pfdProc < 0) {
        Sleep_MSec(static_cast<unsigned>(msStep));
        return 0;
    }
    struct pollfd tPoll = {*pfdProc, POLLIN, 0};
    if (Retry_Eintr([&] { return poll(&tPoll, 1, msStep); }) == 0) return 0;
    close(*pfdProc);
    *pfdProc = -1;
    return 1;
}

static void Close_Handle(int fd) {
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
        if (Ms_Left(tDeadline) == 0) break;
        // The handle tells the end a moment before /proc shows it.
        if (Wait_Step(&fdProc, Ms_Step(tDeadline, MARIADB_POLL_MS))) {
            iRet = 0;
            break;
        }
    }
    Close_Handle(fdProc);
    return iRet;
}

// In the child before its exec: /dev/null becomes its standard input, and
// fdOut (the server's error log; /dev/null when it could not be opened) its
// standard output and error, so that what the server prints before its own
// log is open (an unreadable data folder, a bad line in an option file) is
// kept there. A server that kept the caller's would hold the web server's
// reply pipe open until it reopened its own. Both descriptors are first
// moved above 2 (close-on-exec), so that one that landed on 0, 1 or 2 is not
// overwritten before it is copied; dup2's copies are not close-on-exec.
static void Detach_Standard_Files(int fdOut) {
    int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fdNull >= 0 && fdNull <= 2) fdNull = fcntl(fdNull, F_DUPFD_CLOEXEC, 3);
    if (fdOut >= 0 && fdOut <= 2) fdOut = fcntl(fdOut, F_DUPFD_CLOEXEC, 3);
    if (fdOut < 0) fdOut = fdNull;
    if (fdNull >= 0) dup2(fdNull, STDIN_FILENO);
    if (fdOut >= 0) {
        dup2(fdOut, STDOUT_FILENO);
        dup2(fdOut, STDERR_FILENO);
    }
}

pid_t Spawn_Mysqld(const char* pszArg) {
    std::string strLog;
    int fdLog = -1;
    if (Get_Mysqld_Error_Log_Path(strLog) == 0)
        fdLog = Retry_Eintr([&] {
            return Sys_Openat(AT_FDCWD, strLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
        });
    // The child waits for a word through this pipe before it becomes the
    // server: a caller killed before it has recorded the child closes the
    // pipe by dying, and the child ends instead of running unrecorded.
    int ryGo[2];
    if (pipe2(ryGo, O_CLOEXEC) != 0) {
        if (fdLog >= 0) close(fdLog);
        return -1;
    }
    fflush(nullptr);  // or the child's copy of unwritten output would be printed twice
    pid_t pid = Sys_Fork();
    if (pid != 0) {
        close(ryGo[0]);
        if (fdLog >= 0) close(fdLog);
        if (pid > 0) {
            Record_Spawned_Mysqld(pid);
            char chGo = 'g';
            Retry_Eintr([&] { return write(ryGo[1], &chGo, 1); });
        }
        close(ryGo[1]);
        return pid < 0 ? -1 : pid;
    }
    close(ryGo[1]);
    char chGo = 0;
    if (Retry_Eintr([&] { return read(ryGo[0], &chGo, 1); }) != 1) _exit(0);
    close(ryGo[0]);
    setsid();
    Detach_Standard_Files(fdLog);
    execl(MARIADB_DAEMON_PATH, szDaemonName, pszArg, static_cast<char*>(nullptr));
    // The exec failed: leave at once without running the caller's exit
    // handlers or flushing its buffers, which belong to the parent.
    _exit(127);
}

// 1 when the child has ended (it is reaped then), else 0. Where children
// are reaped by the system (SIGCHLD ignored), its absence tells.
static int Child_Has_Ended(pid_t pidChild) {
    int iStatus = 0;
    pid_t iRet = waitpid(pidChild, &iStatus, WNOHANG);
    if (iRet == pidChild) return 1;
    return iRet < 0 && !Is_Process_Existed(pidChild);
}

int Wait_For_Spawned_Mysqld(pid_t pidChild, int bOnlyChild, const T_DEADLINE& tDeadline, pid_t* piProc) {
    int fdChild = Open_Process_Handle(pidChild);
    pid_t iProc = -1;
    int iRet = RC_TIMEOUT;
    for (;;) {
        if (Get_Mysqld_Pid(&iProc) == 0 && (!bOnlyChild || iProc == pidChild)) {
            iRet = 0;
            break;
        }
        if (Child_Has_Ended(pidChild)) {
            iRet = MARIADB_ERR_EARLY_EXIT;
            break;
        }
        if (Ms_Left(tDeadline) == 0) break;
        Wait_Step(&fdChild, Ms_Step(tDeadline, MARIADB_START_POLL_MS));
    }
    Close_Handle(fdChild);
    if (iRet != 0) return iRet;
    iRet = Wait_For_Mysqld_Ready(iProc, tDeadline);
    if (iRet == RC_NO_PROCESS) {
        if (iProc == pidChild) Child_Has_Ended(pidChild);
        return MARIADB_ERR_EARLY_EXIT;
    }
    if (iRet != 0) return iRet;
    *piProc = iProc;
    // A server that came up, however it was started, ends the record of a
    // failed start: its cause is no longer the current one.
    Clear_Mysqld_Start_Failure();
    // Every start (the first one's new database, a reinitialized one
    // included) makes sure the readiness probe can log in cleanly from now
    // on. A server that does not take it still runs: the probe then falls
    // back to a bare greeting.
    std::string strSocket;
    if (Get_Mysqld_Server_Default("socket", strSocket) == 0) Ensure_Mysqld_Probe_Account(strSocket.c_str());
    return 0;
}
