// Shell command lines: exit statuses, the caller's output and signal
// settings, and values quoted so that the shell passes them on unchanged.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "process.h"
#include "test_support.h"

namespace {

// The return value tells only whether the line could be run; the command's own result comes back
// through iStatus. That is why a failing, killed or unknown command still expects a return of 0.
TEST(ExecuteCommandLine, ReportsExitStatus) {
    // Only complete, the long line sets the status it checks for.
    std::string strLong = "x=" + std::string(9000, 'a') + "; test ${#x} -eq 9000 && exit 5";
    // `$$` is the shell's own process id, so the kill lines end the shell itself. A death by
    // signal is reported as 128 plus the signal number, so SIGTERM (15) gives 143.
    const struct {
        std::string strLine;
        int iExpect;
    } ryCases[] = {
        {"true", 0},
        {"false", 1},
        {"exit 7", 7},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
        {"/nonexistent/program 2>/dev/null", 127},
        {strLong, 5},
    };
    for (const auto& tCase : ryCases) {
        // No case expects -1, so a call that leaves the status unset cannot pass.
        int iStatus = -1;
        // The line goes in as an argument of "%s", so a percent sign in a case would not be taken
        // for a conversion.
        EXPECT_EQ(0, Execute_Command_Line(iStatus, "%s", tCase.strLine.c_str())) << tCase.strLine.substr(0, 40);
        EXPECT_EQ(tCase.iExpect, iStatus) << tCase.strLine.substr(0, 40);
    }
}

TEST(ExecuteCommandLine, FormatsArguments) {
    int iStatus = -1;
    ASSERT_EQ(0, Execute_Command_Line(iStatus, "exit %d%s", 4, "2"));
    EXPECT_EQ(42, iStatus);
}

// Output the caller has buffered goes out once, before the command's own.
TEST(ExecuteCommandLine, KeepsCallerOutputInOrder) {
    // The pipe is close-on-exec, so the shell inherits only the copy that dup2 makes on descriptor
    // 1, and no spare write end stays open in it.
    int ryOut[2];
    ASSERT_EQ(0, pipe2(ryOut, O_CLOEXEC));
    // Whatever the test runner has buffered must go out before the fork, or the child would flush
    // its own copy into the pipe and the text would no longer be "xyz".
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(ryOut[1], 1);
        // Without a newline the "x" stays in the stdio buffer. If the call did not flush it before
        // starting the shell, "y" would reach the pipe first and the result would be "yxz".
        printf("x");
        int iStatus = -1;
        int iRet = Execute_Command_Line(iStatus, "printf y");
        printf("z");
        fflush(stdout);
        // _exit skips the runner's exit handlers in the child. It does not flush stdio either,
        // hence the fflush just before it.
        _exit(iRet == 0 && iStatus == 0 ? 0 : 1);
    }
    // The parent's write end must be closed, or the read loop would wait for an end of file that
    // cannot come.
    close(ryOut[1]);
    std::string strOut;
    char szBuf[256];
    ssize_t cb;
    while ((cb = read(ryOut[0], szBuf, sizeof szBuf)) != 0) {
        if (cb > 0) strOut.append(szBuf, static_cast<size_t>(cb));
        else if (errno != EINTR) break;
    }
    close(ryOut[0]);
    int iWait = 0;
    ASSERT_EQ(pid, waitpid(pid, &iWait, 0));
    EXPECT_TRUE(WIFEXITED(iWait) && WEXITSTATUS(iWait) == 0);
    EXPECT_EQ("xyz", strOut);
}

// Takes every finished child, including the one Execute_Command_Line waits for. It loops because
// several SIGCHLDs can merge into one, and it restores errno because it may interrupt code that is
// about to read it.
void Reap_All(int) {
    int iErr = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = iErr;
}

// Whatever the caller set for SIGCHLD (ignored: children vanish unreaped; a
// handler that reaps any child), and with signals blocked, the status is
// the command's. The shell itself must wait for its own commands too.
TEST(ExecuteCommandLine, StatusSurvivesCallerSignalSettings) {
    // An iBlock of 0 means that no signal is blocked.
    const struct {
        const char* pszWhat;
        void (*pfnHandler)(int);
        int iFlags;
        int iBlock;
    } ryCases[] = {
        {"default", SIG_DFL, 0, 0},
        {"ignored", SIG_IGN, 0, 0},
        {"no-wait flag", SIG_DFL, SA_NOCLDWAIT, 0},
        {"reaping handler", Reap_All, SA_RESTART, 0},
        {"SIGTERM blocked", SIG_DFL, 0, SIGTERM},
    };
    for (const auto& tCase : ryCases) {
        struct sigaction tNew, tOld;
        memset(&tNew, 0, sizeof tNew);
        tNew.sa_handler = tCase.pfnHandler;
        tNew.sa_flags = tCase.iFlags;
        ASSERT_EQ(0, sigaction(SIGCHLD, &tNew, &tOld));
        sigset_t tBlock, tOldMask;
        sigemptyset(&tBlock);
        if (tCase.iBlock) sigaddset(&tBlock, tCase.iBlock);
        sigprocmask(SIG_BLOCK, &tBlock, &tOldMask);

        int iStatus = -1;
        EXPECT_EQ(0, Execute_Command_Line(iStatus, "exit 7")) << tCase.pszWhat;
        EXPECT_EQ(7, iStatus) << tCase.pszWhat;
        // The outer shell has to collect 3 from the inner one to exit with 3 + 1 = 4. It could not
        // do so if it had inherited a setting that discards children.
        EXPECT_EQ(0, Execute_Command_Line(iStatus, "/bin/sh -c 'exit 3'; exit $(($? + 1))")) << tCase.pszWhat;
        EXPECT_EQ(4, iStatus) << tCase.pszWhat;
        // If the shell inherited a blocked SIGTERM, the signal would stay pending and the line
        // would end normally instead of with 143.
        EXPECT_EQ(0, Execute_Command_Line(iStatus, "kill -TERM $$")) << tCase.pszWhat;
        EXPECT_EQ(128 + SIGTERM, iStatus) << tCase.pszWhat;

        // Mask and handler are put back before the next case, so each one starts from the runner's
        // own settings.
        sigprocmask(SIG_SETMASK, &tOldMask, nullptr);
        sigaction(SIGCHLD, &tOld, nullptr);
    }
}

TEST(QuoteForShell, RoundTripsHostileText) {
    TempDir tDir;
    std::string strOut = tDir / "out";
    std::string strMark = tDir / "pwned";
    const std::string ryTexts[] = {
        "",
        "plain",
        "two words",
        "  blanks  around  ",
        "tab\there",
        "it's",
        "'",
        "''",
        "'\\''",
        "\\",
        "ends with backslash\\",
        "\"double\"",
        "$(touch " + strMark + ")",
        "`touch " + strMark + "`",
        "; touch " + strMark,
        "a && touch " + strMark,
        "line one\nline two\n",
        "$HOME ${PATH} $1 $@",
        "* ? [a-z] ~",
        "!event",
        "-n",
        "%s %d %%",
        "|&<>(){}#",
        "\xc3\xa9t\xc3\xa9",
    };
    char szOut[4096];
    ASSERT_EQ(0, Quote_For_Shell(strOut.c_str(), szOut, sizeof szOut));
    for (const std::string& strText : ryTexts) {
        char szQuoted[4096];
        ASSERT_EQ(0, Quote_For_Shell(strText.c_str(), szQuoted, sizeof szQuoted)) << strText;
        int iStatus = -1;
        // "%%s" reaches the shell as "%s", the format of its printf. The text is then a plain
        // argument, so cases such as "%s %d %%" and "-n" come out unchanged.
        ASSERT_EQ(0, Execute_Command_Line(iStatus, "printf %%s %s > %s", szQuoted, szOut));
        EXPECT_EQ(0, iStatus) << szQuoted;
        EXPECT_EQ(strText, Read_File(strOut)) << szQuoted;
    }
    // Several texts would create this file if the shell ran any part of them, so its absence shows
    // that they stayed data.
    struct stat tStat;
    EXPECT_NE(0, stat(strMark.c_str(), &tStat)) << "a quoted text ran a command";
}

TEST(QuoteForShell, RefusesSmallBuffer) {
    const struct {
        const char* pszText;
        const char* pszQuoted;
    } ryCases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
    };
    for (const auto& tCase : ryCases) {
        // The exact size includes the terminator: it's becomes 'it'\''s', 9 characters, so 10
        // bytes are needed.
        unsigned long cbNeed = strlen(tCase.pszQuoted) + 1;
        char szBuf[64];
        ASSERT_EQ(0, Quote_For_Shell(tCase.pszText, szBuf, cbNeed)) << tCase.pszText;
        EXPECT_STREQ(tCase.pszQuoted, szBuf);
        // Each smaller size must fail, leave an empty string rather than a cut quotation, and keep
        // the byte just behind the given size untouched.
        for (unsigned long cb = 1; cb < cbNeed; ++cb) {
            memset(szBuf, 'Z', sizeof szBuf);
            EXPECT_EQ(-36, Quote_For_Shell(tCase.pszText, szBuf, cb)) << tCase.pszText << " in " << cb;
            EXPECT_EQ('\0', szBuf[0]) << tCase.pszText << " in " << cb;
            EXPECT_EQ('Z', szBuf[cb]) << "wrote past the buffer: " << tCase.pszText << " in " << cb;
        }
    }
    // With a size of 0 there is no room even for the terminator, so nothing may be written.
    char szNone[1] = {'Z'};
    EXPECT_EQ(-36, Quote_For_Shell("abc", szNone, 0));
    EXPECT_EQ('Z', szNone[0]);
}

}  // namespace
