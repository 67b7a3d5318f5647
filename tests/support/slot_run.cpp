// run-in-test-slot COMMAND [ARG...]
//
// Runs the command in a root of its own (test_slot.h), as every integration
// test process runs, so that commands that use the build's compiled-in root
// run side by side: the browser test's files, one node process each. The
// slot is held here until the command ends, and the command (with all it
// starts) sees the slot's folder as the root and a loopback network of its
// own. The exit status is the command's, 128 + the signal's number when a
// signal ended it, 127 when it could not be run, 1 when no slot could be
// taken. SIGINT, SIGTERM and SIGHUP sent here are passed on to the command.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "test_slot.h"

namespace {

// The child: the signals unblocked, those passed on at their default action
// (a shell ignores SIGINT in the jobs it starts in the background), ended
// with this process (the slot would be free for another while it still
// ran), then the command. Never returns.
[[noreturn]] void Exec_Command(char** ppszArgv, const sigset_t& tOldMask, pid_t iParent) {
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP}) signal(iSignal, SIG_DFL);
    sigprocmask(SIG_SETMASK, &tOldMask, nullptr);
    // The parent may have ended before the request took hold.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != iParent) _exit(127);
    execvp(ppszArgv[0], ppszArgv);
    fprintf(stderr, "run-in-test-slot: cannot run %s: %s\n", ppszArgv[0], strerror(errno));
    fflush(stderr);
    // _exit, not exit: nothing of the parent's may run twice.
    _exit(127);
}

// Waits for the child, passing on the signals of tSignals that come
// meanwhile; its exit status as the shell tells it.
int Wait_Command(pid_t iChild, const sigset_t& tSignals) {
    for (;;) {
        int iSignal = sigwaitinfo(&tSignals, nullptr);
        if (iSignal < 0) continue;  // EINTR: nothing else can fail here
        if (iSignal != SIGCHLD) {
            kill(iChild, iSignal);
            continue;
        }
        int iStatus = 0;
        pid_t iDone;
        while ((iDone = waitpid(iChild, &iStatus, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (iDone != iChild) continue;
        if (WIFEXITED(iStatus)) return WEXITSTATUS(iStatus);
        if (WIFSIGNALED(iStatus)) return 128 + WTERMSIG(iStatus);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: run-in-test-slot COMMAND [ARG...]\n");
        return 2;
    }
    std::string strError;
    if (Enter_Test_Slot(strError) != 0) {
        fprintf(stderr, "run-in-test-slot: no root of its own for %s: %s\n", argv[1], strError.c_str());
        return 1;
    }
    // Blocked before the fork, so that none of them is lost before the
    // wait below; the child unblocks them before it runs the command.
    sigset_t tSignals, tOldMask;
    sigemptyset(&tSignals);
    for (int iSignal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&tSignals, iSignal);
    sigprocmask(SIG_BLOCK, &tSignals, &tOldMask);
    fflush(nullptr);
    pid_t iParent = getpid();
    pid_t iChild = fork();
    if (iChild < 0) {
        fprintf(stderr, "run-in-test-slot: fork: %s\n", strerror(errno));
        return 127;
    }
    if (iChild == 0) Exec_Command(argv + 1, tOldMask, iParent);
    return Wait_Command(iChild, tSignals);
}
