// Running programs to their end: a shell command line, or a program with an
// argument vector that no shell reads; quoting a value for the shell.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "posix_io.h"
#include "process.h"
#include "result_codes.h"
#include "sys_calls.h"

extern char** environ;

namespace {

// The status a shell gives a command it could not run.
const int iStatusNotRun = 127;

// What the runner tells the caller through the report pipe.
struct T_REPORT {
    int iKind;   // one of the three below
    int iValue;  // an errno, or the shell's wait status
};
const int iReportExecFailed = 1;
const int iReportForkFailed = 2;
const int iReportWaitStatus = 3;

void Report(int fdReport, int iKind, int iValue) {
    T_REPORT tReport = {iKind, iValue};
    // One write of a few bytes to a pipe is never split.
    ssize_t cb = write(fdReport, &tReport, sizeof tReport);
    (void)cb;
}

// The program to run: its path, its argument vector, and whether its
// standard output and error are discarded.
struct T_PROGRAM {
    const char* pszPath;
    const char* const* ryArgv;
    int bQuiet;
};

// In the program's process: undoes what the caller may have set for itself
// and that would change how the program and its commands behave (an ignored
// SIGPIPE keeps a writer to a closed pipe going, a blocked signal would not
// end them), then becomes the program. Only async-signal-safe calls: the
// caller may have other threads.
[[noreturn]] void Become_Program(const T_PROGRAM& tProgram, int fdReport) {
    struct sigaction tDefault;
    memset(&tDefault, 0, sizeof tDefault);
    tDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &tDefault, nullptr);
    sigset_t tNone;
    sigemptyset(&tNone);
    sigprocmask(SIG_SETMASK, &tNone, nullptr);
    if (tProgram.bQuiet) {
        int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fdNull >= 0) {
            dup2(fdNull, 1);
            dup2(fdNull, 2);
        }
    }
    execve(tProgram.pszPath, const_cast<char* const*>(tProgram.ryArgv), environ);
    Report(fdReport, iReportExecFailed, errno);
    // Leave at once: exit() would run the caller's exit handlers and flush
    // the copy of its stdio buffers, printing its output a second time.
    _exit(iStatusNotRun);
}

// In the runner, a child of the caller whose only job is to start the
// program, wait for it and report its status. Here SIGCHLD is ours to set: set to
// SIG_IGN by the caller, the kernel would reap the shell unseen (and the
// shell's own commands too, losing their statuses); a handler of the
// caller's that reaps any child could take the status first. The caller's
// own SIGCHLD setting stays as it is, for all its threads.
[[noreturn]] void Run_And_Report(const T_PROGRAM& tProgram, int fdReport) {
    struct sigaction tDefault;
    memset(&tDefault, 0, sizeof tDefault);
    tDefault.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &tDefault, nullptr);
    pid_t pid = Sys_Fork();
    if (pid == 0) Become_Program(tProgram, fdReport);
    if (pid < 0) {
        Report(fdReport, iReportForkFailed, errno);
        _exit(iStatusNotRun);
    }
    // The program has its own copies now. The runner keeps nothing but its
    // report pipe: a lock of the caller's must not outlive the caller just
    // because the runner still waits for the shell.
    if (fdReport > 3) close_range(3, static_cast<unsigned>(fdReport) - 1, 0);
    close_range(static_cast<unsigned>(fdReport) + 1, ~0U, 0);
    int iWait = 0;
    pid_t pidDone = Retry_Eintr([&] { return waitpid(pid, &iWait, 0); });
    if (pidDone == pid) Report(fdReport, iReportWaitStatus, iWait);
    _exit(0);
}

// Runs the program and waits for it. 0 and its status, or -errno when it
// could not be started.
int Run_Program(const T_PROGRAM& tProgram, int& iStatus) {
    // The reports come through this pipe; its end is closed in the shell by
    // exec (close-on-exec), in the runner when it ends.
    int ryReport[2];
    if (pipe2(ryReport, O_CLOEXEC) != 0) return -errno;
    fflush(nullptr);  // or the children's copies of unwritten output go astray
    pid_t pidRunner = Sys_Fork();
    if (pidRunner == 0) {
        close(ryReport[0]);
        Run_And_Report(tProgram, ryReport[1]);
    }
    int iErrFork = errno;
    close(ryReport[1]);
    if (pidRunner < 0) {
        close(ryReport[0]);
        return -iErrFork;
    }
    int iExecErr = 0, iForkErr = 0, bWaited = 0, iWait = 0;
    for (;;) {
        T_REPORT tReport;
        size_t cb = 0;
        if (Read_All(ryReport[0], &tReport, sizeof tReport, &cb) != 0 || cb != sizeof tReport) break;
        if (tReport.iKind == iReportExecFailed) iExecErr = tReport.iValue;
        if (tReport.iKind == iReportForkFailed) iForkErr = tReport.iValue;
        if (tReport.iKind == iReportWaitStatus) {
            bWaited = 1;
            iWait = tReport.iValue;
        }
    }
    close(ryReport[0]);
    // The runner has ended or is about to. With SIGCHLD ignored the kernel
    // has reaped it already and this fails with ECHILD, which is fine.
    Retry_Eintr([&] { return waitpid(pidRunner, nullptr, 0); });
    if (iExecErr > 0) return -iExecErr;
    if (iForkErr > 0) return -iForkErr;
    if (!bWaited) return -ECHILD;
    iStatus = WIFEXITED(iWait) ? WEXITSTATUS(iWait) : WIFSIGNALED(iWait) ? 128 + WTERMSIG(iWait) : iStatusNotRun;
    return 0;
}

}  // namespace

int Execute_Command_Line(int& iStatus, const char* pszFormat, ...) {
    iStatus = iStatusNotRun;  // a caller that looks only at the status sees a failure
    if (!pszFormat) return RC_INVALID;
    va_list tArgs;
    va_start(tArgs, pszFormat);
    va_list tArgsAgain;
    va_copy(tArgsAgain, tArgs);
    int cbLine = vsnprintf(nullptr, 0, pszFormat, tArgs);
    va_end(tArgs);
    char* pszLine = cbLine < 0 ? nullptr : static_cast<char*>(malloc(static_cast<size_t>(cbLine) + 1));
    if (pszLine) vsnprintf(pszLine, static_cast<size_t>(cbLine) + 1, pszFormat, tArgsAgain);
    va_end(tArgsAgain);
    if (!pszLine) return cbLine < 0 ? RC_OVERFLOW : RC_NO_MEMORY;
    const char* ryArgv[] = {"sh", "-c", pszLine, nullptr};
    int iRet = Run_Program(T_PROGRAM{"/bin/sh", ryArgv, 0}, iStatus);
    free(pszLine);
    return iRet;
}

int Quote_For_Shell(const char* pszText, char* pszBuf, unsigned long cbBuf) {
    if (!pszBuf || cbBuf == 0) return RC_TOO_LONG;
    pszBuf[0] = '\0';
    if (!pszText) return RC_INVALID;
    // Inside single quotes the shell takes every character as it is, except
    // the quote itself, which closes the word: it becomes '\'' (close, an
    // escaped quote, reopen).
    unsigned long cb = 0;
    char* psz = pszBuf;
    auto Put = [&](const char* pszPart, unsigned long cbPart) {
        if (cb + cbPart + 1 > cbBuf) return 0;  // room for the part and the final NUL
        memcpy(psz + cb, pszPart, cbPart);
        cb += cbPart;
        return 1;
    };
    int bFits = Put("'", 1);
    for (const char* pszAt = pszText; bFits && *pszAt; ++pszAt)
        bFits = *pszAt == '\'' ? Put("'\\''", 4) : Put(pszAt, 1);
    if (bFits) bFits = Put("'", 1);
    if (!bFits) {
        pszBuf[0] = '\0';  // never leave a cut word that a caller could run
        return RC_TOO_LONG;
    }
    pszBuf[cb] = '\0';
    return 0;
}

int Execute_Program(int& iStatus, const char* pszPath, const char* const* ryArgv) {
    iStatus = iStatusNotRun;
    if (!pszPath || !ryArgv || !ryArgv[0]) return RC_INVALID;
    return Run_Program(T_PROGRAM{pszPath, ryArgv, 1}, iStatus);
}
