// Pid files, process existence, searches and signals by name. Every process
// looked at or signalled here is a child this test started, under a name
// that holds the test's own pid so that no other process can share it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void TearDown() override {
        while (!m_ryChildren.empty()) End(m_ryChildren.back());
    }

    // A name no other process has: "pk<our pid><tag>".
    std::string Unique_Name(const std::string& strTag) const {
        return "pk" + std::to_string(getpid()) + strTag;
    }

    // A copy of /bin/sleep under that name, so its processes bear the name.
    std::string Named_Sleep(const std::string& strName) {
        std::string strPath = m_tDir / strName;
        Write_File(strPath, Read_File("/bin/sleep"));
        chmod(strPath.c_str(), 0755);
        return strPath;
    }

    // Starts the program and returns once it has replaced the forked copy
    // of this test (so /proc already shows its name and arguments).
    pid_t Start(const std::string& strPath, const std::vector<std::string>& ryArgs = {"30"}) {
        std::vector<std::string> ryArgv = {strPath};
        ryArgv.insert(ryArgv.end(), ryArgs.begin(), ryArgs.end());
        std::vector<char*> ryArgp;
        for (std::string& str : ryArgv) ryArgp.push_back(&str[0]);
        ryArgp.push_back(nullptr);
        int ryExec[2];
        if (pipe2(ryExec, O_CLOEXEC) != 0) return -1;
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execv(ryArgp[0], ryArgp.data());
            _exit(127);
        }
        close(ryExec[1]);
        char c;
        while (read(ryExec[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(ryExec[0]);
        if (pid > 0) m_ryChildren.push_back(pid);
        return pid;
    }

    // A forked copy of this test that renames itself (as a process may,
    // with any bytes) and waits to be ended.
    pid_t Start_Renamed(const std::string& strName) {
        int ryReady[2];
        if (pipe2(ryReady, O_CLOEXEC) != 0) return -1;
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, strName.c_str(), 0, 0, 0);
            close(ryReady[1]);
            for (;;) pause();
        }
        close(ryReady[1]);
        char c;
        while (read(ryReady[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(ryReady[0]);
        if (pid > 0) m_ryChildren.push_back(pid);
        return pid;
    }

    // Ends the child and leaves it unreaped: a zombie.
    void Make_Zombie(pid_t pid) {
        kill(pid, SIGKILL);
        siginfo_t tInfo;
        while (waitid(P_PID, static_cast<id_t>(pid), &tInfo, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }

    // Ends the child and reaps it: its pid names no process any more.
    void End(pid_t pid) {
        auto it = std::find(m_ryChildren.begin(), m_ryChildren.end(), pid);
        if (it == m_ryChildren.end()) return;
        m_ryChildren.erase(it);
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    std::string Pid_File(pid_t pid) {
        std::string strPath = m_tDir / "server.pid";
        Write_File(strPath, std::to_string(pid) + "\n");
        return strPath;
    }

    TempDir m_tDir;
    std::vector<pid_t> m_ryChildren;
};

void Set_Mtime(const std::string& strPath, double secFromNow) {
    struct timespec tNow;
    clock_gettime(CLOCK_REALTIME, &tNow);
    long long ns = static_cast<long long>(tNow.tv_sec) * 1000000000LL + tNow.tv_nsec +
                   static_cast<long long>(secFromNow * 1e9);
    struct timespec ryTimes[2] = {{ns / 1000000000LL, ns % 1000000000LL}, {ns / 1000000000LL, ns % 1000000000LL}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, strPath.c_str(), ryTimes, 0));
}

std::string Replace_All(std::string str, const std::string& strFrom, const std::string& strTo) {
    for (size_t i = str.find(strFrom); i != std::string::npos; i = str.find(strFrom, i + strTo.size()))
        str.replace(i, strFrom.size(), strTo);
    return str;
}

TEST_F(ProcessTest, CheckFindsLiveChild) {
    pid_t pid = Start("/bin/sleep");
    ASSERT_GT(pid, 0);
    int iPid = 0;
    EXPECT_EQ(0, Check_Process(Pid_File(pid).c_str(), &iPid));
    EXPECT_EQ(pid, iPid);
}

// "@" stands for the live child's pid.
TEST_F(ProcessTest, CheckParsesPidFileStrictly) {
    pid_t pid = Start("/bin/sleep");
    ASSERT_GT(pid, 0);
    const struct {
        std::string strText;
        int iExpect;
    } ryCases[] = {
        {"@", 0},
        {"@\n", 0},
        {"@ \n", 0},
        {"@\r\n", 0},
        {"", -74},
        {"\n", -74},
        {"abc", -74},
        {"@abc", -74},
        {"12abc", -74},
        {"-5", -74},
        {"+@", -74},
        {"0", -74},
        {"99999999999", -74},
        {"2147483648", -74},
        {" @", -74},
        {"@ 1", -74},
        {"@\n@\n", -74},
        {std::string("@\0", 2), -74},
        {"0x10", -74},
        {"@" + std::string(100, ' '), -74},
    };
    std::string strPath = m_tDir / "check.pid";
    for (const auto& tCase : ryCases) {
        std::string strText = Replace_All(tCase.strText, "@", std::to_string(pid));
        Write_File(strPath, strText);
        int iPid = 0;
        EXPECT_EQ(tCase.iExpect, Check_Process(strPath.c_str(), &iPid)) << "text: \"" << strText << "\"";
        EXPECT_EQ(tCase.iExpect == 0 ? pid : -1, iPid) << "text: \"" << strText << "\"";
    }
}

TEST_F(ProcessTest, CheckReportsMissingFile) {
    for (const std::string& strPath : {m_tDir / "none.pid", m_tDir / "no/folder.pid"}) {
        int iPid = 0;
        EXPECT_EQ(-2, Check_Process(strPath.c_str(), &iPid)) << strPath;
        EXPECT_EQ(-1, iPid);
    }
}

// A FIFO in the pid file's place would block a plain open until a writer
// comes; the check must answer at once.
TEST_F(ProcessTest, CheckRejectsFifoAndFolder) {
    std::string strFifo = m_tDir / "fifo.pid";
    ASSERT_EQ(0, mkfifo(strFifo.c_str(), 0600));
    std::string strFolder = m_tDir / "folder.pid";
    ASSERT_EQ(0, mkdir(strFolder.c_str(), 0700));
    for (const std::string& strPath : {strFifo, strFolder}) {
        int iPid = 0;
        EXPECT_EQ(-74, Check_Process(strPath.c_str(), &iPid)) << strPath;
        EXPECT_EQ(-1, iPid);
    }
}

TEST_F(ProcessTest, CheckRejectsEndedProcess) {
    pid_t pidGone = Start("/bin/sleep");
    pid_t pidZombie = Start("/bin/sleep");
    ASSERT_GT(pidGone, 0);
    ASSERT_GT(pidZombie, 0);
    std::string strGone = Pid_File(pidGone);
    End(pidGone);
    std::string strZombie = m_tDir / "zombie.pid";
    Write_File(strZombie, std::to_string(pidZombie) + "\n");
    Make_Zombie(pidZombie);
    for (const std::string& strPath : {strGone, strZombie}) {
        int iPid = 0;
        EXPECT_EQ(-3, Check_Process(strPath.c_str(), &iPid)) << strPath;
        EXPECT_EQ(-1, iPid);
    }
}

// The pid file's mtime against the process's start: written long before
// the process started means the pid was reused; a little before is clock
// granularity.
TEST_F(ProcessTest, CheckRejectsReusedPid) {
    pid_t pid = Start("/bin/sleep");
    ASSERT_GT(pid, 0);
    const struct {
        double secMtime;
        int iExpect;
    } ryCases[] = {
        {-3600, -3},
        {-5, -3},
        {-0.5, 0},
        {0, 0},
        {3600, 0},
    };
    std::string strPath = Pid_File(pid);
    for (const auto& tCase : ryCases) {
        Set_Mtime(strPath, tCase.secMtime);
        int iPid = 0;
        EXPECT_EQ(tCase.iExpect, Check_Process(strPath.c_str(), &iPid)) << "mtime " << tCase.secMtime << " s";
        EXPECT_EQ(tCase.iExpect == 0 ? pid : -1, iPid);
    }
}

TEST_F(ProcessTest, ExistenceFollowsLifecycle) {
    pid_t pidLive = Start("/bin/sleep");
    pid_t pidZombie = Start("/bin/sleep");
    pid_t pidGone = Start("/bin/sleep");
    ASSERT_GT(pidLive, 0);
    ASSERT_GT(pidZombie, 0);
    ASSERT_GT(pidGone, 0);
    Make_Zombie(pidZombie);
    End(pidGone);
    const struct {
        pid_t pid;
        int iExpect;
    } ryCases[] = {
        {pidLive, 1}, {getpid(), 1}, {pidZombie, 0}, {pidGone, 0}, {0, 0}, {-1, 0}, {INT_MAX, 0},
    };
    for (const auto& tCase : ryCases) EXPECT_EQ(tCase.iExpect, Is_Process_Existed(tCase.pid)) << tCase.pid;
}

TEST_F(ProcessTest, SearchCountsNamedChildren) {
    std::string strName = Unique_Name("-srch");
    std::string strProgram = Named_Sleep(strName);
    std::vector<int> ryStarted;
    for (int i = 0; i < 3; ++i) ryStarted.push_back(Start(strProgram));
    ASSERT_GT(Start("/bin/sleep"), 0);  // another name: not counted
    for (int pid : ryStarted) ASSERT_GT(pid, 0);

    int ryPids[10];
    std::fill(std::begin(ryPids), std::end(ryPids), -7);
    ASSERT_EQ(3, Search_Process(strName.c_str(), nullptr, nullptr, 10, ryPids));
    std::vector<int> ryFound(ryPids, ryPids + 3);
    std::sort(ryFound.begin(), ryFound.end());
    std::sort(ryStarted.begin(), ryStarted.end());
    EXPECT_EQ(ryStarted, ryFound);
    EXPECT_EQ(-7, ryPids[3]);

    // Room for fewer: all are counted, no more than the room is written.
    std::fill(std::begin(ryPids), std::end(ryPids), -7);
    EXPECT_EQ(3, Search_Process(strName.c_str(), nullptr, nullptr, 2, ryPids));
    EXPECT_NE(-7, ryPids[1]);
    EXPECT_EQ(-7, ryPids[2]);
    EXPECT_EQ(3, Search_Process(strName.c_str(), nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(3, Search_Process(strName.c_str(), nullptr, nullptr, 10, nullptr));

    // Ended ones no longer count, zombies included.
    Make_Zombie(ryStarted[0]);
    End(ryStarted[1]);
    EXPECT_EQ(1, Search_Process(strName.c_str(), nullptr, nullptr, 10, ryPids));
    EXPECT_EQ(ryStarted[2], ryPids[0]);
}

// The name is matched exactly, against the kernel's 15-character cut of it.
TEST_F(ProcessTest, SearchMatchesExactName) {
    std::string strShort = Unique_Name("-x");
    std::string strLong = Unique_Name("-long-process-name");
    ASSERT_LE(strShort.size(), 15u);
    ASSERT_GT(strLong.size(), 16u);
    ASSERT_GT(Start(Named_Sleep(strShort)), 0);
    ASSERT_GT(Start(Named_Sleep(strLong)), 0);
    const struct {
        std::string strName;
        int iExpect;
    } ryCases[] = {
        {strShort, 1},
        {strShort.substr(0, strShort.size() - 1), 0},
        {strShort + "y", 0},
        {strLong, 1},
        {strLong.substr(0, 15), 1},
        {strLong.substr(0, 14), 0},
        {"", -22},
    };
    for (const auto& tCase : ryCases)
        EXPECT_EQ(tCase.iExpect, Search_Process(tCase.strName.c_str(), nullptr, nullptr, 0, nullptr))
            << tCase.strName;
}

// Each criterion must lie within one argument, not across two. The texts
// hold a dot, which the program's path (arg 0) cannot.
TEST_F(ProcessTest, SearchMatchesArguments) {
    std::string strName = Unique_Name("-args");
    std::string strProgram = Named_Sleep(strName);
    pid_t pidA = Start(strProgram, {"1000.125", "2000.5"});
    pid_t pidB = Start(strProgram, {"3000.75", "7.0625"});
    ASSERT_GT(pidA, 0);
    ASSERT_GT(pidB, 0);
    const struct {
        const char* pszArg1;
        const char* pszArg2;
        int iExpect;
        pid_t pidFirst;
    } ryCases[] = {
        {nullptr, nullptr, 2, 0},
        {"1000.125", nullptr, 1, pidA},
        {"000.", nullptr, 2, 0},
        {"3000.75", "7.0625", 1, pidB},
        {nullptr, "7.06", 1, pidB},
        {"1000.125", "7.0625", 0, 0},
        {".757.", nullptr, 0, 0},
        {"", nullptr, 2, 0},
        {"-args", "0.5", 1, pidA},
    };
    for (const auto& tCase : ryCases) {
        int ryPids[10] = {};
        EXPECT_EQ(tCase.iExpect, Search_Process(strName.c_str(), tCase.pszArg1, tCase.pszArg2, 10, ryPids))
            << (tCase.pszArg1 ? tCase.pszArg1 : "NULL") << " / " << (tCase.pszArg2 ? tCase.pszArg2 : "NULL");
        if (tCase.pidFirst) {
            EXPECT_EQ(tCase.pidFirst, ryPids[0]);
        }
    }
}

// A process may name itself with any bytes: a reading of /proc/<pid>/stat
// that ends the name at its first ')' takes the fake " Z " for the state,
// and one that drops more than the kernel's final line feed of
// /proc/<pid>/comm loses the name's own.
TEST_F(ProcessTest, HostileNameIsReadExactly) {
    std::string strName = "P" + std::to_string(getpid()) + ") Z (\\\n";
    ASSERT_LE(strName.size(), 15u);
    pid_t pid = Start_Renamed(strName);
    ASSERT_GT(pid, 0);
    char szName[32];
    ASSERT_EQ(0, Get_Process_Name(pid, szName, sizeof szName));
    EXPECT_EQ(strName, szName);
    EXPECT_EQ(1, Is_Process_Existed(pid));
    char cState = Get_Process_State(pid);
    EXPECT_TRUE(cState == 'S' || cState == 'R') << "the state follows the name's last ')', not " << cState;
    int iPid = 0;
    EXPECT_EQ(0, Check_Process(Pid_File(pid).c_str(), &iPid));
    int ryPids[2] = {};
    EXPECT_EQ(1, Search_Process(strName.c_str(), nullptr, nullptr, 2, ryPids));
    EXPECT_EQ(pid, ryPids[0]);
}

// The lines of /proc/<pid>/stat as a process's name can make them: the
// name ends at the last ")", and a line cut short has no start time.
TEST(ProcessStat, ParsesNameStateAndStart) {
    const std::string strTail = " 1 2 2 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 4242 123 ";
    struct T_CASE {
        std::string strLine;
        int iRet;
        const char* pszComm;
        char cState;
    } ryCases[] = {
        {"17 (mariadbd) S" + strTail, 0, "mariadbd", 'S'},
        {"17 (a b) T" + strTail, 0, "a b", 'T'},
        {"17 (x) Z (y) R" + strTail, 0, "x) Z (y", 'R'},
        {"17 ()) t" + strTail, 0, ")", 't'},
        {"17 (sixteen-chars-long) S" + strTail, 0, "sixteen-chars-l", 'S'},
        {"17 (mariadbd) S 1 2 2", -74, "", 0},
        {"17 mariadbd S" + strTail, -74, "", 0},
        {"17 (mariadbd)S" + strTail, -74, "", 0},
        {"", -74, "", 0},
    };
    for (const T_CASE& tCase : ryCases) {
        T_PROCESS_STAT tStat = {};
        EXPECT_EQ(tCase.iRet, Parse_Process_Stat(tCase.strLine.c_str(), &tStat)) << tCase.strLine;
        if (tCase.iRet != 0) continue;
        EXPECT_STREQ(tCase.pszComm, tStat.szComm) << tCase.strLine;
        EXPECT_EQ(tCase.cState, tStat.cState) << tCase.strLine;
        EXPECT_EQ(4242u, tStat.nStartTicks) << tCase.strLine;
    }
}

// State, start and uptime of a child as the kernel keeps them, and of none
// once it has ended.
TEST_F(ProcessTest, StateAndTimesFollowTheChild) {
    long long iBefore = static_cast<long long>(time(nullptr));
    pid_t pid = Start(Named_Sleep(Unique_Name("-times")));
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 100 && Get_Process_State(pid) != 'S'; ++i) usleep(10000);
    EXPECT_EQ('S', Get_Process_State(pid)) << "asleep";
    long long iStart = Get_Process_Start_Time(pid);
    EXPECT_GE(iStart, iBefore - 1);
    EXPECT_LE(iStart, static_cast<long long>(time(nullptr)));
    long long iUptime = Get_Process_Uptime(pid);
    EXPECT_GE(iUptime, 0);
    EXPECT_LT(iUptime, 60);
    EXPECT_GE(Get_Process_Uptime(1), Get_Process_Uptime(getpid())) << "init started before this test";
    ASSERT_EQ(0, kill(pid, SIGSTOP));
    for (int i = 0; i < 100 && Get_Process_State(pid) != 'T'; ++i) usleep(10000);
    EXPECT_EQ('T', Get_Process_State(pid)) << "a frozen process";
    kill(pid, SIGCONT);
    End(pid);
    EXPECT_EQ('\0', Get_Process_State(pid));
    EXPECT_EQ(-1, Get_Process_Start_Time(pid));
    EXPECT_EQ(-1, Get_Process_Uptime(pid));
    EXPECT_EQ(-1, Get_Process_Uptime(-1));
}

TEST_F(ProcessTest, GetNameOfChild) {
    std::string strName = Unique_Name("-name");
    pid_t pid = Start(Named_Sleep(strName));
    ASSERT_GT(pid, 0);
    char szName[32];
    ASSERT_EQ(0, Get_Process_Name(pid, szName, sizeof szName));
    EXPECT_EQ(strName, szName);
    char szSmall[4] = "abc";
    EXPECT_EQ(-36, Get_Process_Name(pid, szSmall, sizeof szSmall));
    EXPECT_STREQ("", szSmall);
    End(pid);
    EXPECT_LT(Get_Process_Name(pid, szName, sizeof szName), 0);
}

TEST_F(ProcessTest, KillAllEndsOnlyThatName) {
    std::string strName = Unique_Name("-kill");
    std::string strProgram = Named_Sleep(strName);
    std::vector<pid_t> ryNamed;
    for (int i = 0; i < 3; ++i) ryNamed.push_back(Start(strProgram));
    pid_t pidZombie = Start(strProgram);
    pid_t pidOther = Start("/bin/sleep");
    for (pid_t pid : ryNamed) ASSERT_GT(pid, 0);
    ASSERT_GT(pidZombie, 0);
    ASSERT_GT(pidOther, 0);
    Make_Zombie(pidZombie);

    EXPECT_EQ(3, Kill_All_Process(strName.c_str()));
    for (pid_t pid : ryNamed) {
        int iWait = 0;
        ASSERT_EQ(pid, waitpid(pid, &iWait, 0));
        m_ryChildren.erase(std::find(m_ryChildren.begin(), m_ryChildren.end(), pid));
        EXPECT_TRUE(WIFSIGNALED(iWait) && WTERMSIG(iWait) == SIGTERM) << pid;
    }
    EXPECT_EQ(0, waitpid(pidOther, nullptr, WNOHANG));
    EXPECT_EQ(0, Kill_All_Process(strName.c_str()));
}

// A caller that bears the name itself is spared: run in a child that
// renames itself, whose exit code is the count it signalled.
TEST_F(ProcessTest, KillAllSparesCaller) {
    std::string strName = Unique_Name("-self");
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prctl(PR_SET_NAME, strName.c_str(), 0, 0, 0);
        _exit(Kill_All_Process(strName.c_str()));
    }
    int iWait = 0;
    ASSERT_EQ(pid, waitpid(pid, &iWait, 0));
    ASSERT_TRUE(WIFEXITED(iWait)) << "signal " << WTERMSIG(iWait);
    EXPECT_EQ(0, WEXITSTATUS(iWait));
}

// A path names the file that the process itself sees there: a child in a
// mount namespace of its own, with another folder bound over one of ours,
// sees another file under that name (as a server of another sandbox or
// container with the same paths does), and the rest as we do.
TEST_F(ProcessTest, SameFileIsJudgedInTheProcesssOwnView) {
    std::string strOurs = m_tDir / "ours", strOther = m_tDir / "other";
    ASSERT_EQ(0, mkdir(strOurs.c_str(), 0700));
    ASSERT_EQ(0, mkdir(strOther.c_str(), 0700));
    Write_File(strOurs + "/my.cnf", "ours");
    Write_File(strOther + "/my.cnf", "other");
    int ryReady[2];
    ASSERT_EQ(0, pipe2(ryReady, O_CLOEXEC));
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char c = 'n';
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(strOther.c_str(), strOurs.c_str(), nullptr, MS_BIND, nullptr) == 0)
            c = 'y';
        if (write(ryReady[1], &c, 1) != 1) _exit(1);
        for (;;) pause();
    }
    m_ryChildren.push_back(pid);
    close(ryReady[1]);
    char c = 0;
    while (read(ryReady[0], &c, 1) < 0 && errno == EINTR) {
    }
    close(ryReady[0]);
    if (c != 'y') GTEST_SKIP() << "no mount namespace can be made here (it needs root)";
    EXPECT_EQ(0, Process_Sees_Same_File(pid, (strOurs + "/my.cnf").c_str()));
    EXPECT_EQ(0, Process_Sees_Same_File(pid, strOurs.c_str()));
    EXPECT_EQ(1, Process_Sees_Same_File(pid, strOther.c_str()));
    EXPECT_EQ(1, Process_Sees_Same_File(pid, "/bin/sleep"));
    EXPECT_EQ(1, Process_Sees_Same_File(getpid(), (strOurs + "/my.cnf").c_str()));
    EXPECT_EQ(0, Process_Sees_Same_File(pid, (m_tDir / "none").c_str()));
    End(pid);
    EXPECT_EQ(-ESRCH, Process_Sees_Same_File(pid, strOther.c_str()));
    EXPECT_EQ(-EINVAL, Process_Sees_Same_File(getpid(), "relative"));
}

}  // namespace
