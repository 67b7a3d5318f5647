// Failing system calls: what the platform does when a disk fills up, a sync
// fails, a rename or a fork is refused. The faults come through the
// platform's table of system calls; every other call stays real.
#include "sys_calls.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "command_line.h"
#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "process.h"
#include "test_support.h"

namespace {

// One call made to fail: from its nAt-th use on (1-based; 0 never) it fails
// with iErr.
struct T_FAULT {
    int nAt;
    int iErr;
    int nSeen;
};

enum { CALL_OPENAT, CALL_MKOSTEMP, CALL_WRITE, CALL_COPY_RANGE, CALL_FSYNC, CALL_RENAME, CALL_FORK, CALL_COUNT };
T_FAULT s_ryFault[CALL_COUNT];

int Hits(int iCall) {
    T_FAULT& rtFault = s_ryFault[iCall];
    if (rtFault.nAt <= 0 || ++rtFault.nSeen < rtFault.nAt) return 0;
    errno = rtFault.iErr;
    return 1;
}

int Faulty_Openat(int fdDir, const char* pszPath, int iFlags, mode_t mode) {
    return Hits(CALL_OPENAT) ? -1 : Sys_Calls_Real()->pfnOpenat(fdDir, pszPath, iFlags, mode);
}
int Faulty_Mkostemp(char* pszTemplate, int iFlags) {
    return Hits(CALL_MKOSTEMP) ? -1 : Sys_Calls_Real()->pfnMkostemp(pszTemplate, iFlags);
}
ssize_t Faulty_Write(int fd, const void* pv, size_t cb) {
    return Hits(CALL_WRITE) ? -1 : Sys_Calls_Real()->pfnWrite(fd, pv, cb);
}
ssize_t Faulty_Copy_Range(int fdIn, loff_t* piIn, int fdOut, loff_t* piOut, size_t cb, unsigned int iFlags) {
    return Hits(CALL_COPY_RANGE) ? -1 : Sys_Calls_Real()->pfnCopy_File_Range(fdIn, piIn, fdOut, piOut, cb, iFlags);
}
int Faulty_Fsync(int fd) {
    return Hits(CALL_FSYNC) ? -1 : Sys_Calls_Real()->pfnFsync(fd);
}
int Faulty_Rename(const char* pszOld, const char* pszNew) {
    return Hits(CALL_RENAME) ? -1 : Sys_Calls_Real()->pfnRename(pszOld, pszNew);
}
pid_t Faulty_Fork() {
    return Hits(CALL_FORK) ? -1 : Sys_Calls_Real()->pfnFork();
}

// Routes the platform's calls through the faults above for the test's
// length; the real calls come back when it ends.
class SysFault : public ::testing::Test {
protected:
    SysFault() {
        for (T_FAULT& rtFault : s_ryFault) rtFault = T_FAULT{0, 0, 0};
        const T_SYS_CALLS tCalls = {Faulty_Openat, Faulty_Mkostemp, Faulty_Write, Faulty_Copy_Range,
                                    Faulty_Fsync,  Faulty_Rename,   Faulty_Fork, nullptr, nullptr, nullptr,
                                    nullptr,       nullptr,         nullptr,     nullptr};
        Sys_Calls_Override_For_Test(&tCalls);
    }
    ~SysFault() override { Sys_Calls_Override_For_Test(nullptr); }
    void Fail(int iCall, int nAt, int iErr) { s_ryFault[iCall] = T_FAULT{nAt, iErr, 0}; }
    void Heal() {
        for (T_FAULT& rtFault : s_ryFault) rtFault = T_FAULT{0, 0, 0};
    }

    // Names in the folder that start with a dot: the temporary files of an
    // atomic replacement.
    std::string Hidden_Names() {
        std::string strNames;
        DIR* ptDir = opendir(m_tDir.Path().c_str());
        while (struct dirent* ptEntry = ptDir ? readdir(ptDir) : nullptr) {
            std::string strName = ptEntry->d_name;
            if (strName[0] == '.' && strName != "." && strName != "..") strNames += strName + " ";
        }
        if (ptDir) closedir(ptDir);
        return strNames;
    }

    TempDir m_tDir;
};

// The writers that replace a file whole: a configuration write and a file copy.
struct T_REPLACER {
    const char* pszName;
    int (*pfnReplace)(const std::string& strPath, const std::string& strSource);
};

int Write_Conf(const std::string& strPath, const std::string&) {
    return Set_Conf_File_Integer_Value(strPath.c_str(), "mysqld", "port", 3307);
}
int Copy_Over(const std::string& strPath, const std::string& strSource) {
    return Copy_File(strSource.c_str(), strPath.c_str(), nullptr, nullptr);
}

struct T_REPLACE_FAULT {
    const char* pszName;
    int ryCall[2];  // the calls made to fail (CALL_COUNT: none)
    int iErr;
};

// A failed replacement at any step leaves the old file whole, no temporary
// file behind, and says why; once the fault is gone the same write succeeds.
TEST_F(SysFault, FailedReplacementKeepsTheOldFileWhole) {
    const T_REPLACER ryReplacer[] = {{"configuration write", Write_Conf}, {"file copy", Copy_Over}};
    const T_REPLACE_FAULT ryFault[] = {
        {"no temporary file", {CALL_MKOSTEMP, CALL_COUNT}, ENOSPC},
        {"disk full while writing", {CALL_WRITE, CALL_COPY_RANGE}, ENOSPC},
        {"sync fails", {CALL_FSYNC, CALL_COUNT}, EIO},
        {"rename refused", {CALL_RENAME, CALL_COUNT}, EACCES},
    };
    const std::string strOld = "# kept\n[mysqld]\nport = 3306\nuser = mysql\n";
    const std::string strPath = m_tDir / "my.cnf";
    const std::string strSource = m_tDir / "source.cnf";
    Write_File(strSource, "[mysqld]\nport = 3307\n");
    for (const T_REPLACER& rtReplacer : ryReplacer) {
        for (const T_REPLACE_FAULT& rtFault : ryFault) {
            SCOPED_TRACE(std::string(rtReplacer.pszName) + ": " + rtFault.pszName);
            Write_File(strPath, strOld);
            for (int iCall : rtFault.ryCall)
                if (iCall != CALL_COUNT) Fail(iCall, 1, rtFault.iErr);
            EXPECT_EQ(rtReplacer.pfnReplace(strPath, strSource), -rtFault.iErr);
            EXPECT_EQ(Read_File(strPath), strOld);
            EXPECT_EQ(Hidden_Names(), "");
            Heal();
            EXPECT_EQ(rtReplacer.pfnReplace(strPath, strSource), 0);
            int iPort = 0;
            EXPECT_EQ(Get_Conf_File_Int32_Value(strPath.c_str(), "mysqld", "port", &iPort), 0);
            EXPECT_EQ(iPort, 3307);
        }
    }
    char szLock[4096];
    if (Lock_File_Path(strPath.c_str(), "conf", szLock, sizeof szLock) == 0) unlink(szLock);
}

// A writer killed between its temporary file and the rename leaves that file;
// the next write removes it, also when it has nothing to change.
TEST_F(SysFault, NextWriteRemovesAKilledWritersTemporaryFile) {
    const std::string strPath = m_tDir / "my.cnf";
    Write_File(strPath, "[mysqld]\nport = 3306\n");
    for (long lPort : {3306L, 3307L}) {
        SCOPED_TRACE(lPort == 3306 ? "unchanged" : "changed");
        Write_File(m_tDir / ".my.cnf.tmpAbC123", "[mysqld]\nport = 33");
        EXPECT_EQ(Set_Conf_File_Integer_Value(strPath.c_str(), "mysqld", "port", lPort), 0);
        EXPECT_EQ(Hidden_Names(), "");
    }
    char szLock[4096];
    if (Lock_File_Path(strPath.c_str(), "conf", szLock, sizeof szLock) == 0) unlink(szLock);
}

// A tree copy that fails half way (a full disk at the third file, a refused
// open of the fourth) stops there and returns the error, as an upgrade's
// backup must learn that its copy is not whole.
TEST_F(SysFault, FolderTreeCopyFailingHalfWayReturnsTheError) {
    const struct {
        const char* pszName;
        int ryCall[2];
        int nAt;
        int iErr;
        int nMaxCopied;  // the files before the fault and the sub folder
    } ryCase[] = {
        {"disk full at the third file", {CALL_COPY_RANGE, CALL_WRITE}, 3, ENOSPC, 3},
        {"open fails at the fourth file", {CALL_OPENAT, CALL_COUNT}, 7, EIO, 4},  // two opens a file
    };
    const int nFiles = 6;
    std::string strSrc = m_tDir / "data";
    ASSERT_EQ(mkdir(strSrc.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((strSrc + "/sub").c_str(), 0700), 0);
    for (int i = 0; i < nFiles; ++i)
        Write_File(strSrc + (i % 2 ? "/sub/f" : "/f") + std::to_string(i), Pattern(4096 + static_cast<size_t>(i)));
    int iCase = 0;
    for (const auto& rtCase : ryCase) {
        SCOPED_TRACE(rtCase.pszName);
        std::string strDst = m_tDir / ("backup" + std::to_string(iCase++));
        for (int iCall : rtCase.ryCall)
            if (iCall != CALL_COUNT) Fail(iCall, rtCase.nAt, rtCase.iErr);
        int nCopied = -1;
        EXPECT_EQ(Copy_Folder_Tree(strSrc.c_str(), strDst.c_str(), &nCopied), -rtCase.iErr);
        EXPECT_LE(nCopied, rtCase.nMaxCopied);
        Heal();
        EXPECT_EQ(Copy_Folder_Tree(strSrc.c_str(), strDst.c_str(), &nCopied), 0);
        EXPECT_EQ(nCopied, nFiles + 1);
    }
}

// A fork refused by the system, in the caller or in the runner that starts
// the program, is a negative errno and no status a caller could mistake for
// the program's.
TEST_F(SysFault, FailedForkIsANegativeErrno) {
    for (int nAt : {1, 2}) {
        SCOPED_TRACE(nAt == 1 ? "the caller's fork" : "the runner's fork");
        Fail(CALL_FORK, nAt, EAGAIN);
        int iStatus = 0;
        EXPECT_EQ(Execute_Command_Line(iStatus, "exit 0"), -EAGAIN);
        EXPECT_EQ(iStatus, 127);
        Fail(CALL_FORK, nAt, EAGAIN);
        const char* const ryArgv[] = {"true", nullptr};
        EXPECT_EQ(Execute_Program(iStatus, "/bin/true", ryArgv), -EAGAIN);
        Heal();
        EXPECT_EQ(Execute_Command_Line(iStatus, "exit 3"), 0);
        EXPECT_EQ(iStatus, 3);
    }
}

}  // namespace
