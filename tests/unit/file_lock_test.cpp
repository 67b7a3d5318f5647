// File locks between processes: exclusion, waits, and freedom from holders
// that died or programs they started; only our own user can hold one, a
// holder can be named, and no wait outlasts its bound.
#include "file_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conf_file.h"
#include "file_util.h"
#include "platform_paths.h"
#include "process.h"
#include "test_support.h"

namespace {

// Get_File_Lock's result in another process (taken and released there).
int Lock_Elsewhere(const std::string& strPath, int msWait) {
    Child tChild([&] {
        int fd = -1;
        int iResult = Get_File_Lock(strPath.c_str(), msWait, fd);
        Release_File_Lock(fd);
        return -iResult;
    });
    return -tChild.Wait();
}

const uid_t kidNobody = 65534;

std::string Lock_File_Of(const std::string& strPath, const char* pszPurpose) {
    char szLock[4096] = "";
    EXPECT_EQ(0, Lock_File_Path(strPath.c_str(), pszPurpose, szLock, sizeof(szLock)));
    return szLock;
}

mode_t Mode_Of(const std::string& strPath) {
    struct stat tStat;
    return stat(strPath.c_str(), &tStat) == 0 ? tStat.st_mode & 07777 : 0;
}

// The child's exit code once it has ended, or -1 when it is still running
// after the watchdog's seconds (the Child then kills it): a wait that hangs
// fails the test instead of stopping the run.
int Wait_Watched(Child& tChild, int sWatchdog) {
    for (int i = 0; i < sWatchdog * 20; ++i) {
        siginfo_t tInfo = {};
        if (waitid(P_PID, tChild.Pid(), &tInfo, WEXITED | WNOHANG | WNOWAIT) == 0 && tInfo.si_pid == tChild.Pid())
            return tChild.Wait();
        usleep(50 * 1000);
    }
    return -1;
}

// One byte through a pipe: how a holder says "I hold it" and the test "let go".
struct Signal_Pipe {
    Signal_Pipe() { EXPECT_EQ(0, pipe2(ryfd, O_CLOEXEC)); }
    ~Signal_Pipe() {
        close(ryfd[0]);
        close(ryfd[1]);
    }
    void Send() { (void)!write(ryfd[1], "x", 1); }
    int Receive() {
        char ch;
        ssize_t cb;
        while ((cb = read(ryfd[0], &ch, 1)) < 0 && errno == EINTR) {
        }
        return cb == 1;
    }
    int ryfd[2];
};

// A child that takes the path's lock, says so on tHeld, and on tLetGo
// releases it usDelay later and says so again; it lives on until it is
// killed.
struct Held_Lock {
    Held_Lock(const std::string& strPath, useconds_t usDelay)
        : tChild([&] {
              int fd = -1;
              if (Get_File_Lock(strPath.c_str(), 0, fd) != 0) return 1;
              tHeld.Send();
              tLetGo.Receive();
              usleep(usDelay);
              Release_File_Lock(fd);
              tHeld.Send();
              pause();
              return 0;
          }) {}
    Signal_Pipe tHeld, tLetGo;
    Child tChild;
};

// A path in a fresh folder; its sidecar lock file goes with the test.
class FileLock : public ::testing::Test {
protected:
    ~FileLock() override {
        for (const std::string& str : m_ryLocked) {
            char szLock[4096];
            for (const char* pszPurpose : {"lock", "conf"})
                if (Lock_File_Path(str.c_str(), pszPurpose, szLock, sizeof(szLock)) == 0) unlink(szLock);
        }
    }
    std::string Locked(const std::string& strPath) {
        m_ryLocked.push_back(strPath);
        return strPath;
    }
    TempDir m_tDir;
    std::vector<std::string> m_ryLocked;
    std::string m_strPath = Locked(m_tDir / "kelvane.conf");
};

TEST_F(FileLock, ExcludesAnotherProcess) {
    int fd = -1;
    ASSERT_EQ(0, Get_File_Lock(m_strPath.c_str(), 0, fd));
    EXPECT_GE(fd, 0);
    EXPECT_EQ(-11, Lock_Elsewhere(m_strPath, 0));
    EXPECT_EQ(-11, Lock_Elsewhere(m_strPath, 50));
    int fdAgain = -1;
    EXPECT_EQ(-11, Get_File_Lock(m_strPath.c_str(), 0, fdAgain));  // not even its own process gets it twice
    EXPECT_EQ(-1, fdAgain);
    EXPECT_EQ(0, Release_File_Lock(fd));
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(0, Lock_Elsewhere(m_strPath, 0));
}

// The scoped lock frees its lock on every way out of its scope, tells a
// busy lock from an unusable one, and a second take lets go of the first.
TEST_F(FileLock, ScopedLockIsFreedOnEveryPathOut) {
    auto fnHoldThenLeave = [&](int bEarly) {
        O_FILE_LOCK oLock(m_strPath.c_str(), 0);
        EXPECT_EQ(0, oLock.Result());
        EXPECT_TRUE(oLock.Is_Held());
        EXPECT_EQ(-11, Lock_Elsewhere(m_strPath, 0));
        if (bEarly) return 1;
        return 0;
    };
    for (int bEarly : {0, 1}) {
        fnHoldThenLeave(bEarly);
        EXPECT_EQ(0, Lock_Elsewhere(m_strPath, 0)) << bEarly;
    }
    {
        O_FILE_LOCK oFirst(m_strPath.c_str(), 0);
        O_FILE_LOCK oSecond(m_strPath.c_str(), 50);
        EXPECT_EQ(-11, oSecond.Result());  // busy: held, here by the first
        EXPECT_FALSE(oSecond.Is_Held());
        oFirst.Release();
        EXPECT_FALSE(oFirst.Is_Held());
        EXPECT_EQ(0, oSecond.Take(m_strPath.c_str(), "lock", 0));
        std::string strOther = Locked(m_tDir / "other.conf");
        EXPECT_EQ(0, oSecond.Take(strOther.c_str(), "conf", 0));  // the first path is let go of
        EXPECT_EQ(0, Lock_Elsewhere(m_strPath, 0));
    }
    O_FILE_LOCK oUnset;
    EXPECT_EQ(-22, oUnset.Result());
    EXPECT_FALSE(oUnset.Is_Held());
    O_FILE_LOCK oBad(nullptr, 0);
    EXPECT_EQ(-22, oBad.Result());
    O_FILE_LOCK oBadPurpose(m_strPath.c_str(), "Bad/", 0);
    EXPECT_EQ(-22, oBadPurpose.Result());
}

TEST_F(FileLock, WaitEndsWithoutTheLockThenGetsItOnceReleased) {
    Held_Lock tHolder(m_strPath, 50 * 1000);  // released while the test is already waiting
    ASSERT_TRUE(tHolder.tHeld.Receive());
    int fd = -1;
    EXPECT_EQ(-11, Get_File_Lock(m_strPath.c_str(), 100, fd));
    EXPECT_EQ(-1, fd);
    tHolder.tLetGo.Send();
    EXPECT_EQ(0, Get_File_Lock(m_strPath.c_str(), 10000, fd));
    Release_File_Lock(fd);
}

TEST_F(FileLock, FreedWhenTheHolderIsKilled) {
    Signal_Pipe tHeld;
    Child tHolder([&] {
        int fd = -1;
        if (Get_File_Lock(m_strPath.c_str(), 0, fd) != 0) return 1;
        tHeld.Send();
        pause();
        return 0;
    });
    ASSERT_TRUE(tHeld.Receive());
    EXPECT_EQ(-11, Lock_Elsewhere(m_strPath, 0));
    kill(tHolder.Pid(), SIGKILL);
    EXPECT_EQ(128 + SIGKILL, tHolder.Wait());
    EXPECT_EQ(0, Lock_Elsewhere(m_strPath, 0));
}

// A program started while the lock is held (as a server is) must not keep
// it: neither after an orderly release nor when the holder just ends, which
// is when an inherited descriptor would keep the lock alive.
TEST_F(FileLock, ProgramStartedWhileHeldDoesNotKeepIt) {
    for (int bRelease : {1, 0}) {
        SCOPED_TRACE(bRelease ? "released" : "holder ended without release");
        int fd = -1;
        ASSERT_EQ(0, Get_File_Lock(m_strPath.c_str(), 0, fd));
        // Until its exec the child shares the descriptor; the end of this
        // close-on-exec pipe tells when the exec has happened.
        Signal_Pipe tExeced;
        fflush(nullptr);
        pid_t pidSleep = fork();
        if (pidSleep == 0) {
            execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pidSleep, 0);
        close(tExeced.ryfd[1]);
        tExeced.ryfd[1] = -1;
        EXPECT_FALSE(tExeced.Receive());
        if (bRelease) {
            Release_File_Lock(fd);
        } else {
            close(fd);
        }
        EXPECT_EQ(0, Lock_Elsewhere(m_strPath, 0));
        int iStatus = 0;
        EXPECT_EQ(0, waitpid(pidSleep, &iStatus, WNOHANG));  // sleep still runs
        kill(pidSleep, SIGKILL);
        waitpid(pidSleep, &iStatus, 0);
    }
}

TEST_F(FileLock, LocksPathsThatCannotBeOpened) {
    char szSelf[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
    const std::string ryPaths[] = {
        Locked(m_tDir / "no/such/folder/file"),  // missing
        Locked(szSelf),                          // this running program
        Locked("/"),
        Locked(""),
    };
    for (const std::string& strPath : ryPaths) {
        SCOPED_TRACE(strPath);
        int fd = -1;
        ASSERT_EQ(0, Get_File_Lock(strPath.c_str(), 0, fd));
        EXPECT_EQ(-11, Lock_Elsewhere(strPath, 0));
        Release_File_Lock(fd);
    }
    EXPECT_NE(0, access((m_tDir / "no").c_str(), F_OK));  // the locked path is never created
}

TEST_F(FileLock, NamesAreValidFileNamesAndDistinct) {
    const std::string strLong(5000, 'x');
    const std::string ryPaths[] = {
        "/usr/local/Pakyard/mariadb/data/conf/kelvane.conf",
        "/usr/local/Pakyard/mariadb/data/binary/bin/mysql_install_db",
        "/a/" + strLong,
        "/b/" + strLong,  // differs only before the part a name can show
        "/a/" + strLong + "/",
        "/",
        "",
        ".",
        "..",
        "/tmp/new\nline/and spaces/../.hidden",
        "relative/kelvane.conf",
    };
    const std::string strPrefix = std::string(PLATFORM_LOCK_DIR) + "/";
    std::set<std::string> setNames;
    for (const std::string& strPath : ryPaths) {
        for (const char* pszPurpose : {"lock", "conf"}) {
            SCOPED_TRACE(strPath.substr(0, 80) + " " + pszPurpose);
            char szLock[4096];
            ASSERT_EQ(0, Lock_File_Path(strPath.c_str(), pszPurpose, szLock, sizeof(szLock)));
            std::string strLock = szLock;
            ASSERT_EQ(0u, strLock.rfind(strPrefix, 0));
            std::string strName = strLock.substr(strPrefix.size());
            EXPECT_LE(strName.size(), 255u);
            EXPECT_EQ(std::string::npos, strName.find_first_of("/\n "));
            EXPECT_NE('.', strName[0]);
            setNames.insert(strName);
        }
    }
    EXPECT_EQ(2 * (sizeof(ryPaths) / sizeof(ryPaths[0])), setNames.size());

    char szSame1[4096], szSame2[4096];
    ASSERT_EQ(0, Lock_File_Path("/x/y", "lock", szSame1, sizeof(szSame1)));
    ASSERT_EQ(0, Lock_File_Path("/x/y", "lock", szSame2, sizeof(szSame2)));
    EXPECT_STREQ(szSame1, szSame2);
}

TEST_F(FileLock, RefusesBadArguments) {
    char szSmall[8];
    EXPECT_EQ(-36, Lock_File_Path("/x", "lock", szSmall, sizeof(szSmall)));
    EXPECT_STREQ("", szSmall);
    char szLock[4096];
    for (const char* pszPurpose : {"", "a/b", "Lock", "../x"})
        EXPECT_EQ(-22, Lock_File_Path("/x", pszPurpose, szLock, sizeof(szLock))) << pszPurpose;
    EXPECT_EQ(-22, Lock_File_Path(nullptr, "lock", szLock, sizeof(szLock)));
    int fd = 5;
    EXPECT_EQ(-22, Get_File_Lock(m_strPath.c_str(), 0, fd));  // must be -1: a held lock is never overwritten
    EXPECT_EQ(5, fd);
    fd = -1;
    EXPECT_EQ(-22, Get_File_Lock(nullptr, 0, fd));
    EXPECT_EQ(0, Release_File_Lock(fd));
    EXPECT_EQ(-1, fd);
}

// However the lock folder was left (as made, or 0755 with 0644 files by an
// earlier version, which the next lock taken narrows), a process of another
// user reaches no lock file: not by its name, not through a holder's
// descriptor in /proc; so it can neither open one nor hold a lock.
TEST_F(FileLock, AnotherUserCanNeitherOpenNorLockOne) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    const std::string strOther = Locked(m_tDir / "db_backup.state");
    struct Case {
        const char* pszName;
        int bWiden;
    } ryCases[] = {{"as made", 0}, {"left wide by an earlier version", 1}};
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszName);
        for (const char* pszPurpose : {"lock", "conf"}) {
            int fd = -1;
            ASSERT_EQ(0, Get_Sidecar_Lock(strOther.c_str(), pszPurpose, 0, fd));
            Release_File_Lock(fd);
        }
        const std::string strHeldFile = Lock_File_Of(m_strPath, "lock");
        if (c.bWiden) {
            ASSERT_EQ(0, chmod(PLATFORM_LOCK_DIR, 0755));
            ASSERT_EQ(0, chmod(strHeldFile.c_str(), 0644));
        }
        int fdHeld = -1;
        ASSERT_EQ(0, Get_File_Lock(m_strPath.c_str(), 0, fdHeld));
        EXPECT_EQ(0700u, Mode_Of(PLATFORM_LOCK_DIR));
        EXPECT_EQ(0600u, Mode_Of(strHeldFile));
        const std::vector<std::string> ryFiles = {
            strHeldFile, Lock_File_Of(strOther, "lock"), Lock_File_Of(strOther, "conf"),
            "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fdHeld)};
        // Its exit code: 0 when everything was refused; 1 + i when it opened
        // ryFiles[i]; 10 + j when a lock attempt did not fail for want of
        // access; 100 when it could not become that user.
        Child tOther([&] {
            if (setgroups(0, nullptr) != 0 || setgid(kidNobody) != 0 || setuid(kidNobody) != 0) return 100;
            for (size_t i = 0; i < ryFiles.size(); ++i) {
                int fd = open(ryFiles[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                if (fd >= 0) return static_cast<int>(1 + i);
            }
            const char* ryPurposes[] = {"lock", "conf"};
            for (int j = 0; j < 2; ++j) {
                int fd = -1;
                if (Get_Sidecar_Lock(strOther.c_str(), ryPurposes[j], 0, fd) != -EACCES) return 10 + j;
            }
            int fd = -1;
            return Get_File_Lock(m_strPath.c_str(), 0, fd) != -EACCES ? 12 : 0;
        });
        EXPECT_EQ(0, tOther.Wait());
        Release_File_Lock(fdHeld);
    }
}

// The record names the holder while it holds the lock; not once it has let
// go (it is still alive), not once it was killed (its record is still
// there), and not a live process that merely has the recorded pid.
TEST_F(FileLock, NamesItsHolderOnlyWhileThatProcessHoldsIt) {
    const std::string strLockFile = Lock_File_Of(m_strPath, "lock");
    for (int bKill : {0, 1}) {
        SCOPED_TRACE(bKill ? "holder killed" : "holder let go");
        Held_Lock tHolder(m_strPath, 0);
        ASSERT_TRUE(tHolder.tHeld.Receive());
        T_LOCK_HOLDER tWho = {};
        ASSERT_EQ(0, Get_Lock_Holder(m_strPath.c_str(), "lock", &tWho));
        EXPECT_EQ(tHolder.tChild.Pid(), tWho.iPid);
        unsigned long long nTicks = 0;
        ASSERT_EQ(0, Get_Process_Start_Ticks(tHolder.tChild.Pid(), &nTicks));
        EXPECT_EQ(nTicks, tWho.nStartTicks);
        EXPECT_EQ(std::string(program_invocation_short_name).substr(0, sizeof(tWho.szProgram) - 1), tWho.szProgram);
        EXPECT_EQ(-3, Get_Lock_Holder(m_strPath.c_str(), "conf", &tWho));  // another purpose's lock is free
        if (bKill) {
            kill(tHolder.tChild.Pid(), SIGKILL);
            tHolder.tChild.Wait();
            EXPECT_NE("", Read_File(strLockFile));
        } else {
            tHolder.tLetGo.Send();
            ASSERT_TRUE(tHolder.tHeld.Receive());  // let go, and still alive
        }
        EXPECT_EQ(-3, Get_Lock_Holder(m_strPath.c_str(), "lock", &tWho));
    }

    unsigned long long nTicks = 0;
    ASSERT_EQ(0, Get_Process_Start_Ticks(getpid(), &nTicks));
    T_LOCK_HOLDER tWho = {};
    Write_File(strLockFile, std::to_string(getpid()) + " " + std::to_string(nTicks + 1) + " other\n");
    EXPECT_EQ(-3, Get_Lock_Holder(m_strPath.c_str(), "lock", &tWho));
    Write_File(strLockFile, std::to_string(getpid()) + " " + std::to_string(nTicks) + " this\n");
    EXPECT_EQ(0, Get_Lock_Holder(m_strPath.c_str(), "lock", &tWho));
    EXPECT_STREQ("this", tWho.szProgram);
}

// Every kind of waiter gives up on a lock that another process keeps, once
// its bound has passed, and answers busy (-11); a wait without bound is
// refused at once. The waiters run side by side, each in a process of its
// own under a generous watchdog that only catches a hang. The configuration
// file keeps its content.
TEST_F(FileLock, WaitForALockHeldElsewhereEndsBusy) {
    const std::string strSaved = m_tDir / "saved";
    ASSERT_EQ(0, mkdir(strSaved.c_str(), 0700));
    Write_File(strSaved + "/kelvane.conf", "[s]\nk = saved\n");
    Write_File(m_strPath, "[s]\nk = live\n");
    struct Case {
        const char* pszName;
        int (*pfnWait)(const std::string& strPath, const std::string& strSaved);
        int iExpected;
    } ryCases[] = {
        {"a lock waited for 200 ms",
         [](const std::string& strPath, const std::string&) {
             int fd = -1;
             return Get_File_Lock(strPath.c_str(), 200, fd);
         },
         -11},
        {"a lock waited for without bound",
         [](const std::string& strPath, const std::string&) {
             int fd = -1;
             return Get_File_Lock(strPath.c_str(), -1, fd);
         },
         -22},
        {"a configuration file's write",
         [](const std::string& strPath, const std::string&) {
             return Set_Conf_File_String_Value(strPath.c_str(), "s", "k", "new");
         },
         -11},
        {"a configuration file's restore",
         [](const std::string& strPath, const std::string& strFrom) {
             return Restore_File_From_Folder(strPath.c_str(), strFrom.c_str());
         },
         -11},
    };
    Signal_Pipe tHeld;
    Child tHolder([&] {
        int fdLock = -1, fdConf = -1;
        if (Get_File_Lock(m_strPath.c_str(), 0, fdLock) != 0 || Get_Sidecar_Lock(m_strPath.c_str(), "conf", 0, fdConf) != 0)
            return 1;
        tHeld.Send();
        pause();
        return 0;
    });
    ASSERT_TRUE(tHeld.Receive());
    std::vector<std::unique_ptr<Child>> ryWaiters;
    for (const Case& c : ryCases)
        ryWaiters.emplace_back(new Child([&] { return -c.pfnWait(m_strPath, strSaved); }));
    for (size_t i = 0; i < ryWaiters.size(); ++i)
        EXPECT_EQ(-ryCases[i].iExpected, Wait_Watched(*ryWaiters[i], 120)) << ryCases[i].pszName;
    EXPECT_EQ("[s]\nk = live\n", Read_File(m_strPath));
}

}  // namespace
