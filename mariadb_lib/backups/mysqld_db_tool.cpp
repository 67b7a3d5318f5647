// Running MariaDB's tools as child processes with their input and output
// wired to the caller.
#include "mysqld_db_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "deadline.h"
#include "mariadb_lib.h"
#include "posix_io.h"
#include "process.h"
#include "secret.h"
#include "sys_calls.h"

namespace {

// In the child: the three standard streams from the given descriptors
// (-1: /dev/null), every other descriptor closed, then the program. Never
// returns: a failed exec ends the child with _exit, so that nothing of the
// parent's work (buffered output, clean-up) runs twice.
[[noreturn]] void Exec_Tool(const T_DB_TOOL_RUN* ptRun, int fdIn, int fdOut, int fdErr, pid_t pidParent) {
    // Comes first, so that from here on the tool cannot outlive its caller, whatever the steps
    // below do.
    Die_With_Parent(pidParent);
    int fdNull = open("/dev/null", O_RDWR);
    int ryFrom[3] = {fdIn, fdOut, fdErr};
    for (int i = 0; i < 3; ++i) {
        int fd = ryFrom[i] >= 0 ? ryFrom[i] : fdNull;
        // The pipe ends were made close-on-exec; the copy dup2 makes has no such flag, so the
        // three streams survive the exec.
        if (fd < 0 || dup2(fd, i) < 0) _exit(127);
    }
    close_range(3, ~0U, 0);
    // An ignored signal stays ignored across exec; with the default back, the tool ends when its
    // reader goes away, even if the caller ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    if (ptRun->pszDir && chdir(ptRun->pszDir) != 0) _exit(127);
    char* const* ryArgv = const_cast<char* const*>(ptRun->ryArgv);
    if (ptRun->ryEnv) execve(ryArgv[0], ryArgv, const_cast<char* const*>(ptRun->ryEnv));
    else execv(ryArgv[0], ryArgv);
    _exit(127);
}

}  // namespace

// The request must come before the getppid check: a parent that died before the request sends no
// signal, but the child then already has another parent, which the check sees. In the opposite
// order a death between the two would go unnoticed.
void Die_With_Parent(pid_t pidParent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != pidParent) _exit(127);
}

// A tool that fails is still a 0 here, with its failure in *piStatus; on a negative answer
// *piStatus is left unset.
int Run_DB_Tool(const T_DB_TOOL_RUN* ptRun, int* piStatus) {
    // -1 stands for an end that was never made or is closed already; every later close and the
    // loop's condition rely on it.
    int ryIn[2] = {-1, -1}, ryOut[2] = {-1, -1};
    if (ptRun->pstrInput && pipe2(ryIn, O_CLOEXEC) != 0) return -errno;
    if (ptRun->pstrOutput && pipe2(ryOut, O_CLOEXEC) != 0) {
        int iErr = -errno;
        if (ryIn[0] >= 0) close(ryIn[0]), close(ryIn[1]);
        return iErr;
    }
    fflush(nullptr);
    pid_t pidSelf = getpid();
    pid_t pid = Sys_Fork();
    if (pid == 0)
        Exec_Tool(ptRun, ptRun->pstrInput ? ryIn[0] : ptRun->fdInput > 0 ? ptRun->fdInput : -1,
                  ptRun->pstrOutput ? ryOut[1] : ptRun->fdOutput, ptRun->fdError, pidSelf);
    // Kept before the closes below, which may change errno.
    int iErr = pid < 0 ? -errno : 0;
    if (ryIn[0] >= 0) close(ryIn[0]);
    // While the parent held this write end itself, reading the output would never come to an end
    // of file.
    if (ryOut[1] >= 0) close(ryOut[1]);
    if (pid < 0) {
        if (ryIn[1] >= 0) close(ryIn[1]);
        if (ryOut[0] >= 0) close(ryOut[0]);
        return iErr;
    }
    // The input is written and the output read in one loop: a tool that
    // answers before it has read all its input never blocks against us.
    size_t cbWritten = 0;
    const std::string* pstrIn = ptRun->pstrInput;
    // Poll only promises some room: a blocking write of a long script would wait for all of it,
    // while the tool may be waiting for its output to be read.
    if (ryIn[1] >= 0) fcntl(ryIn[1], F_SETFL, O_NONBLOCK);
    if (pstrIn && pstrIn->empty()) close(ryIn[1]), ryIn[1] = -1;
    // A reader that went away must not kill us with SIGPIPE.
    struct sigaction tIgnore = {}, tOld = {};
    tIgnore.sa_handler = SIG_IGN;
    // This holds for the whole process, so the old handling is put back once the tool is reaped. A
    // write to a closed pipe now fails with EPIPE, which closes the input below.
    sigaction(SIGPIPE, &tIgnore, &tOld);
    long long msNextTick = Monotonic_Ms() + ptRun->msTick;
    // The tool is ended at most once when a tick asks it: its pid stays
    // ours (unreaped) until the wait below, so the kill cannot hit another.
    bool bEnded = false;
    // Runs until both pipes are closed; poll skips a descriptor of -1, so one may end long before
    // the other. With neither pipe it goes straight to the wait.
    while (ryIn[1] >= 0 || ryOut[0] >= 0) {
        struct pollfd rytPoll[2] = {{ryIn[1], POLLOUT, 0}, {ryOut[0], POLLIN, 0}};
        // With the next tick at 5100 and the clock at 5040, poll waits at most 60 ms. A late tick
        // gives a negative number, which poll would take as forever, hence the 0 below.
        int msWait = ptRun->pfnTick ? static_cast<int>(msNextTick - Monotonic_Ms()) : -1;
        if (ptRun->pfnTick && msWait < 0) msWait = 0;
        int nReady = poll(rytPoll, 2, msWait);
        if (nReady < 0 && errno != EINTR) break;
        if (ptRun->pfnTick && Monotonic_Ms() >= msNextTick) {
            if (ptRun->pfnTick(ptRun->pvTick) != 0 && !bEnded) bEnded = kill(pid, SIGKILL) == 0;
            msNextTick = Monotonic_Ms() + ptRun->msTick;
        }
        // After a timeout or an interrupted poll there is nothing to read or write.
        if (nReady <= 0) continue;
        // Any event counts, not just POLLOUT: when the tool closed its input, the write must be
        // tried to fail and close our end, or the loop would spin.
        if (rytPoll[0].revents) {
            ssize_t cb = write(ryIn[1], pstrIn->data() + cbWritten, pstrIn->size() - cbWritten);
            if (cb > 0) cbWritten += static_cast<size_t>(cb);
            // Closing is what tells the tool its input is over. Of 100000 bytes, a first write may
            // take 65536 and a later one the other 34464; only then is the end closed.
            if ((cb < 0 && errno != EAGAIN && errno != EINTR) || cbWritten == pstrIn->size())
                close(ryIn[1]), ryIn[1] = -1;
        }
        if (rytPoll[1].revents) {
            char rych[65536];
            ssize_t cb = read(ryOut[0], rych, sizeof rych);
            if (cb > 0) ptRun->pstrOutput->append(rych, static_cast<size_t>(cb));
            else if (cb == 0 || errno != EINTR) close(ryOut[0]), ryOut[0] = -1;
        }
    }
    if (ryIn[1] >= 0) close(ryIn[1]);
    if (ryOut[0] >= 0) close(ryOut[0]);
    // Without output to read, the tool's end is waited for with the ticks.
    int iStatus = 0;
    for (;;) {
        // With a tick the wait must not block: WNOHANG answers 0 while the tool still runs, and
        // the sleep below paces the next try.
        pid_t pidDone = waitpid(pid, &iStatus, ptRun->pfnTick ? WNOHANG : 0);
        if (pidDone == pid) break;
        if (pidDone < 0 && errno != EINTR) {
            iErr = -errno;
            break;
        }
        if (pidDone == 0) {
            Sleep_MSec(static_cast<unsigned>(ptRun->msTick < 50 ? ptRun->msTick : 50));
            if (Monotonic_Ms() >= msNextTick) {
                if (ptRun->pfnTick(ptRun->pvTick) != 0 && !bEnded) bEnded = kill(pid, SIGKILL) == 0;
                msNextTick = Monotonic_Ms() + ptRun->msTick;
            }
        }
    }
    sigaction(SIGPIPE, &tOld, nullptr);
    if (iErr < 0) return iErr;
    *piStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    return 0;
}

int Make_Package_Account(const char* pszCnf, const std::string& strHead, const char* pszUser, const char* pszGrants,
                         std::string& strError) {
    static const char kszAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    unsigned char rybRandom[24];
    if (getrandom(rybRandom, sizeof rybRandom, 0) != static_cast<ssize_t>(sizeof rybRandom)) return -EIO;
    std::string strPassword;
    // The alphabet has 57 characters (sizeof also counts the closing NUL), so a byte of 200 picks
    // index 29, an 'f'. None of them is a quote or a backslash, so the password fits the option
    // file and the SQL unescaped.
    for (unsigned char b : rybRandom) strPassword += kszAlphabet[b % (sizeof kszAlphabet - 1)];
    Wipe_Secret(rybRandom, sizeof rybRandom);
    std::string strFile = strHead + "[client]\nuser = " + pszUser + "\npassword = \"" + strPassword + "\"\n";
    int iRet = Replace_File_Text(pszCnf, ".new", 0600, nullptr, strFile.data(), strFile.size());
    Wipe_Secret(&strFile[0], strFile.size());
    if (iRet != 0) {
        Wipe_Secret(&strPassword[0], strPassword.size());
        strError = "its option file could not be written";
        return iRet;
    }
    std::string strAccount = std::string("'") + pszUser + "'@'localhost'";
    // CREATE leaves an account that exists as it is, so ALTER is what sets the password then.
    // REVOKE comes before GRANT, so that rights from an earlier call do not linger.
    std::string strSql = "CREATE USER IF NOT EXISTS " + strAccount + " IDENTIFIED BY '" + strPassword + "';\n" +
                         "ALTER USER " + strAccount + " IDENTIFIED BY '" + strPassword + "';\n" +
                         "REVOKE ALL PRIVILEGES, GRANT OPTION FROM " + strAccount + ";\n";
    if (pszGrants) strSql += std::string("GRANT ") + pszGrants + " ON *.* TO " + strAccount + ";\n";
    iRet = Run_Root_SQL(strSql, nullptr, strError);
    Wipe_Secret(&strSql[0], strSql.size());
    Wipe_Secret(&strPassword[0], strPassword.size());
    return iRet;
}

namespace {

// Ends the client once its deadline has passed.
int Past_Deadline(void* pv) { return Ms_Left(*static_cast<const T_DEADLINE*>(pv)) == 0; }

// The client as root; bEach: with --force; msLimit > 0: ended after it.
int Run_Root_Client(const std::string& strSql, bool bEach, int msLimit, std::string* pstrOutput,
                    std::string& strError) {
    strError.clear();
    // Standard error goes to a private temporary file (unlinked at once),
    // so a failure can say what the client said.
    char szErr[] = "/tmp/.kelvane-sql-XXXXXX";
    int fdErr = Sys_Mkostemp(szErr, O_CLOEXEC);
    if (fdErr < 0) return -errno;
    Sys_Unlink(szErr);
    // Without bEach the first nullptr already ends the arguments.
    const char* ryArgv[] = {MARIADB_CLIENT_PATH, "--user=root", "--batch", "--skip-column-names",
                            bEach ? "--force" : nullptr, nullptr};
    std::string strOut;
    T_DEADLINE tDeadline = Deadline_After(msLimit);
    T_DB_TOOL_RUN tRun = {ryArgv,  &strSql, pstrOutput ? pstrOutput : &strOut, -1, fdErr,
                          msLimit > 0 ? Past_Deadline : nullptr, &tDeadline, 100, -1, nullptr, nullptr};
    int iStatus = 0;
    int iRet = Run_DB_Tool(&tRun, &iStatus);
    // Asked before the exit status: a client killed at its deadline has status 137 (128 + 9) and
    // would otherwise pass for a failed tool.
    if (iRet == 0 && msLimit > 0 && Ms_Left(tDeadline) == 0) {
        strError = "the server did not answer within " + std::to_string(msLimit / 1000) + " s";
        iRet = RC_TIMEOUT;
    } else if (iRet == 0 && iStatus != 0) {
        char rych[2048];
        // The child shares this descriptor's file position, which its writing moved to the end;
        // pread reads from 0 regardless.
        ssize_t cb = pread(fdErr, rych, sizeof rych, 0);
        if (cb > 0) strError.assign(rych, static_cast<size_t>(cb));
        while (!strError.empty() && (strError.back() == '\n' || strError.back() == '\r')) strError.pop_back();
        iRet = MARIADB_ERR_TOOL_FAILED;
    }
    close(fdErr);
    return iRet;
}

}  // namespace

// The client stops at the first statement that fails, and no time limit applies.
int Run_Root_SQL(const std::string& strSql, std::string* pstrOutput, std::string& strError) {
    return Run_Root_Client(strSql, false, 0, pstrOutput, strError);
}

int Run_Root_SQL_Each(const std::string& strSql, int msLimit, std::string* pstrOutput, std::string& strError) {
    return Run_Root_Client(strSql, true, msLimit, pstrOutput, strError);
}

// There is always at least one field: an empty line gives one empty field, and a line ending in a
// tab gives an empty last one.
std::vector<std::string> Batch_Fields(const std::string& strLine) {
    std::vector<std::string> ryFields(1);
    for (size_t i = 0; i < strLine.size(); ++i) {
        char ch = strLine[i];
        if (ch == '\t') {
            ryFields.emplace_back();
        } else if (ch == '\\' && i + 1 < strLine.size()) {
            // Steps over the escaped character, so an escaped backslash before a t stays a
            // backslash and a t, not a tab. A lone backslash at the line's end is kept as it is.
            char chNext = strLine[++i];
            ryFields.back() += chNext == 't' ? '\t' : chNext == 'n' ? '\n' : chNext == '0' ? '\0' : chNext;
        } else {
            ryFields.back() += ch;
        }
    }
    return ryFields;
}

// The name a`b becomes `a``b`.
std::string Quote_SQL_Name(const std::string& strName) {
    std::string str = "`";
    for (char ch : strName) {
        if (ch == '`') str += '`';
        str += ch;
    }
    return str + "`";
}

// The text it's becomes 'it\'s'. This counts on the server reading a backslash as an escape, which
// the SQL mode NO_BACKSLASH_ESCAPES turns off.
std::string Quote_SQL_Text(const std::string& strText) {
    std::string str = "'";
    for (char ch : strText) {
        if (ch == '\'' || ch == '\\') str += '\\';
        str += ch;
    }
    return str + "'";
}
