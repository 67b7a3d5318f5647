// Reads and writes that a signal or a short count must not cut, and files
// that must be read whole whatever size they show. Atomic replacement under
// failing calls is in sys_fault_test.cpp.
#include "posix_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "sys_calls.h"
#include "test_support.h"

namespace {

volatile sig_atomic_t s_nAlarms = 0;

void Count_Alarm(int) { s_nAlarms = s_nAlarms + 1; }

// SIGALRM every msEvery for the object's life, handled without SA_RESTART:
// each one makes a blocked read or write fail with EINTR, or return short
// when it has moved some bytes already.
class Alarms {
public:
    explicit Alarms(int msEvery) {
        s_nAlarms = 0;
        struct sigaction tAction;
        memset(&tAction, 0, sizeof tAction);
        tAction.sa_handler = Count_Alarm;
        sigemptyset(&tAction.sa_mask);
        sigaction(SIGALRM, &tAction, &m_tOld);
        struct itimerval tTimer = {{0, msEvery * 1000}, {0, msEvery * 1000}};
        setitimer(ITIMER_REAL, &tTimer, nullptr);
    }
    ~Alarms() {
        struct itimerval tOff = {};
        setitimer(ITIMER_REAL, &tOff, nullptr);
        sigaction(SIGALRM, &m_tOld, nullptr);
    }
    Alarms(const Alarms&) = delete;
    Alarms& operator=(const Alarms&) = delete;

private:
    struct sigaction m_tOld;
};

const size_t kcbPiece = 64 * 1024;

// A child that feeds the pattern into fd in pieces, pausing between them.
int Feed_Slowly(int fd, const std::string& strData) {
    for (size_t i = 0; i < strData.size(); i += kcbPiece) {
        usleep(2000);
        if (Write_All(fd, strData.data() + i, std::min(kcbPiece, strData.size() - i)) != 0) return 1;
    }
    return 0;
}

// A child that drains fd in pieces, pausing between them: 0 when it got
// exactly the pattern and then the end.
int Drain_Slowly(int fd, const std::string& strData) {
    std::string strGot(strData.size() + 1, '\0');
    size_t cbGot = 0;
    for (size_t cbRead = kcbPiece; cbRead == kcbPiece && cbGot < strGot.size(); cbGot += cbRead) {
        usleep(2000);
        if (Read_All(fd, &strGot[cbGot], std::min(kcbPiece, strGot.size() - cbGot), &cbRead) != 0) return 1;
    }
    return cbGot == strData.size() && strGot.compare(0, cbGot, strData) == 0 ? 0 : 2;
}

// A reader and a writer blocked on a pipe while signals keep coming: each
// moves every byte, in order, and tells the end of the input by its count.
TEST(PosixIo, SignalsCutNeitherAReadNorAWrite) {
    const std::string strData = Pattern(1024 * 1024);
    for (int bWrite : {0, 1}) {
        SCOPED_TRACE(bWrite ? "write" : "read");
        int ryPipe[2];
        ASSERT_EQ(pipe2(ryPipe, O_CLOEXEC), 0);
        int fdOurs = ryPipe[bWrite ? 1 : 0], fdChilds = ryPipe[bWrite ? 0 : 1];
        Child tChild([&] {
            close(fdOurs);
            return bWrite ? Drain_Slowly(fdChilds, strData) : Feed_Slowly(fdChilds, strData);
        });
        close(fdChilds);
        std::string strGot(strData.size() + 1, '\0');
        size_t cbGot = 0;
        int iRet;
        {
            Alarms tAlarms(1);
            iRet = bWrite ? Write_All(fdOurs, strData.data(), strData.size())
                          : Read_All(fdOurs, &strGot[0], strGot.size(), &cbGot);
        }
        close(fdOurs);
        EXPECT_EQ(iRet, 0);
        EXPECT_GT(s_nAlarms, 3);  // the calls were interrupted indeed
        EXPECT_EQ(tChild.Wait(), 0);
        if (!bWrite) {
            EXPECT_EQ(cbGot, strData.size());
            EXPECT_TRUE(strGot.compare(0, cbGot, strData) == 0);
        }
    }
}

int s_nWrites = 0;

// A write that moves at most 3 bytes and fails with EINTR every other time.
ssize_t Grudging_Write(int fd, const void* pv, size_t cb) {
    if (++s_nWrites % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return Sys_Calls_Real()->pfnWrite(fd, pv, cb < 3 ? cb : 3);
}

// Every write of a whole text goes on after a short write and after EINTR:
// a plain write-all and an atomic replacement, which also gives the file
// exactly its mode and leaves no temporary file.
TEST(PosixIo, ShortAndInterruptedWritesGoOn) {
    const std::string strData = Pattern(1000);
    for (int bReplace : {0, 1}) {
        SCOPED_TRACE(bReplace ? "replacement" : "write-all");
        TempDir tDir;
        const std::string strPath = tDir / "out";
        int fd = bReplace ? -1 : open(strPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        T_SYS_CALLS tCalls = {};
        tCalls.pfnWrite = Grudging_Write;
        s_nWrites = 0;
        Sys_Calls_Override_For_Test(&tCalls);
        int iRet = bReplace ? Replace_File_Text(strPath.c_str(), ".tmp", 0640, nullptr, strData.data(), strData.size())
                            : Write_All(fd, strData.data(), strData.size());
        Sys_Calls_Override_For_Test(nullptr);
        if (fd >= 0) close(fd);
        EXPECT_EQ(iRet, 0);
        EXPECT_GT(s_nWrites, 600);
        EXPECT_TRUE(Read_File(strPath) == strData);
        struct stat tStat;
        ASSERT_EQ(stat(strPath.c_str(), &tStat), 0);
        EXPECT_EQ(tStat.st_mode & 07777, bReplace ? 0640u : 0600u);
        EXPECT_EQ(List_Folder(tDir.Path()).size(), 1u);
    }
}

// A file is read whole up to the bound whatever size it shows: a regular
// file shows its own, a /proc file 0 (here a command line longer than the
// first buffer). One byte past the bound is cut or refused as asked.
TEST(PosixIo, FixedFileIsReadWholeUpToTheBound) {
    TempDir tDir;
    std::string strArg0(20000, '\0');
    for (size_t i = 0; i < strArg0.size(); ++i) strArg0[i] = static_cast<char>('a' + i % 26);
    // The child's exec closes its end of the pipe (close-on-exec): then its
    // command line is the new one.
    int ryExec[2];
    ASSERT_EQ(pipe2(ryExec, O_CLOEXEC), 0);
    Child tSleep([&] {
        execl("/bin/sleep", strArg0.c_str(), "60", static_cast<char*>(nullptr));
        return 127;
    });
    close(ryExec[1]);
    char ch;
    ASSERT_EQ(read(ryExec[0], &ch, 1), 0);
    close(ryExec[0]);
    const std::string strCmdline = strArg0 + '\0' + "60" + '\0';
    Write_File(tDir / "file", strCmdline);
    const std::string ryPath[] = {tDir / "file", "/proc/" + std::to_string(tSleep.Pid()) + "/cmdline"};

    const size_t cbAll = strCmdline.size();
    const struct {
        size_t cbMax;
        int bCut;
        int iRet;
        size_t cbText;
    } ryCase[] = {
        {cbAll, 0, 0, cbAll},
        {cbAll * 4, 0, 0, cbAll},
        {cbAll - 1, 1, 0, cbAll - 1},
        {cbAll - 1, 0, -EFBIG, 0},
        {0, 1, 0, 0},
    };
    for (const std::string& strPath : ryPath) {
        for (const auto& rtCase : ryCase) {
            SCOPED_TRACE(strPath + " at most " + std::to_string(rtCase.cbMax) + (rtCase.bCut ? ", cut" : ""));
            std::string strText = "old";
            EXPECT_EQ(Read_Fixed_File(strPath.c_str(), 1, rtCase.cbMax, rtCase.bCut, strText, nullptr), rtCase.iRet);
            EXPECT_TRUE(strText == strCmdline.substr(0, rtCase.cbText));
        }
    }
}

}  // namespace
