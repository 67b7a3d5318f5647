// File locks between processes: exclusion, waits, and freedom from holders
// that died or programs they started.
#include "file_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform_paths.h"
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

// A path in a fresh folder; its sidecar lock file goes with the test.
class FileLock : public ::testing::Test {
protected:
    ~FileLock() override {
        for (const std::string& str : m_ryLocked) {
            char szLock[4096];
            if (Lock_File_Path(str.c_str(), "lock", szLock, sizeof(szLock)) == 0) unlink(szLock);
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

TEST_F(FileLock, WaitEndsWithoutTheLockThenGetsItOnceReleased) {
    Signal_Pipe tHeld, tLetGo;
    Child tHolder([&] {
        int fd = -1;
        if (Get_File_Lock(m_strPath.c_str(), 0, fd) != 0) return 1;
        tHeld.Send();
        tLetGo.Receive();
        usleep(50 * 1000);  // release while the test is already waiting
        Release_File_Lock(fd);
        pause();
        return 0;
    });
    ASSERT_TRUE(tHeld.Receive());
    int fd = -1;
    EXPECT_EQ(-11, Get_File_Lock(m_strPath.c_str(), 100, fd));
    EXPECT_EQ(-1, fd);
    tLetGo.Send();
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

}  // namespace
