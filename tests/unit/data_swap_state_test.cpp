// The data folder's guard and swap, driven without a server: every
// operation that replaces the data folder (a restore, a restore's roll-back,
// the upgrade's roll-back) and the settling that every start does, killed
// with SIGKILL before each of its system calls in turn, then followed by
// each operation run whole; and each one held at each step while another
// tries to run beside it. After every run the invariant holds: the data
// folder is whole and is the old data or the new, the old data is kept
// whole when it is not the data folder, and nothing of the operations'
// working folders is left once the folders are settled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mariadb_lib.h"
#include "mysqld_data_swap.h"
#include "result_codes.h"
#include "sandbox.h"
#include "sys_calls.h"
#include "test_support.h"

namespace {

const char kszBackup[] = MARIADB_PKG_DIR "/test-backup";

// A folder as a data folder looks to the swap: a marker saying whose data
// it is, and a few files below a database folder.
void Make_Data(const std::string& strPath, const std::string& strWho) {
    ASSERT_EQ(Settle_Folder(strPath.c_str(), 0700) >= 0, true);
    Settle_Folder((strPath + "/db").c_str(), 0700);
    Write_File(strPath + "/marker", strWho);
    for (int i = 0; i < 3; ++i) Write_File(strPath + "/db/t" + std::to_string(i) + ".ibd", strWho + Pattern(3000 + i));
}

// Whose data the folder holds when it is whole; "torn" when a file is
// missing or differs, "" when there is no folder.
std::string Whose(const std::string& strPath) {
    if (Check_File(strPath.c_str()) != 1) return "";
    std::string strWho = Read_File(strPath + "/marker");
    for (int i = 0; i < 3; ++i)
        if (Read_File(strPath + "/db/t" + std::to_string(i) + ".ibd") != strWho + Pattern(3000 + i)) return "torn";
    return strWho.empty() ? "torn" : strWho;
}

std::vector<std::string> Kept_Names() { return Sandbox_Kept_Data(); }

// The operations, each as its code takes the lock (msWait) and moves the
// folders; 0, or the result that stopped it.
int Under_Lock(int msWait, const std::function<int()>& fnWork) {
    O_FILE_LOCK oData;
    if (Lock_Mysqld_Data(msWait, oData) != 0) return RC_BUSY;
    Complete_Killed_Mysqld_Data_Work_Locked();
    return fnWork();
}

int Restore_Steps() {
    int iRet = Copy_Folder_Tree(kszBackup, MARIADB_DB_RESTORE_NEW_DIR, nullptr);
    char szKept[MARIADB_REPLACED_NAME_MAX];
    if (iRet == 0) iRet = Name_Kept_Mysqld_Data(szKept, sizeof szKept);
    if (iRet == 0)
        iRet = Swap_In_Mysqld_Data_Folder(MARIADB_DB_RESTORE_NEW_DIR,
                                          (MARIADB_PKG_DIR "/" + std::string(szKept)).c_str());
    return iRet;
}

struct T_OP {
    const char* pszName;
    int (*pfnRun)(int msWait);
};

const T_OP rytOps[] = {
    {"restore", [](int msWait) { return Under_Lock(msWait, Restore_Steps); }},
    {"restore rolled back",
     [](int msWait) {
         return Under_Lock(msWait, [] {
             int iRet = Restore_Steps();
             std::vector<std::string> ryKept = Kept_Names();
             if (iRet == 0 && !ryKept.empty())
                 iRet = Swap_In_Mysqld_Data_Folder((MARIADB_PKG_DIR "/" + ryKept.back()).c_str(),
                                                   MARIADB_DB_RESTORE_FAILED_DIR);
             if (iRet == 0) iRet = Remove_Folder_Tree(MARIADB_DB_RESTORE_FAILED_DIR, 0, nullptr);
             return iRet;
         });
     }},
    {"upgrade roll-back",
     [](int msWait) {
         return Under_Lock(msWait, [] {
             T_MYSQLD_ROLLBACK tRollback = {};
             int iRet = Prepare_Mysqld_Data_Copy(&tRollback);
             return iRet == 0 ? Swap_In_Mysqld_Data_Copy(&tRollback) : iRet;
         });
     }},
    {"start's settling", [](int msWait) { return Under_Lock(msWait, [] { return 0; }); }},
};

// The seam's calls, each first asking Step(): the test kills or holds the
// process at the step it chose.
int g_iStep = 0, g_iKillAt = 0, g_iHoldAt = 0, g_fdHold = -1;

void Step() {
    ++g_iStep;
    if (g_iStep == g_iKillAt) raise(SIGKILL);
    if (g_iStep == g_iHoldAt) {
        char ch;
        (void)!write(g_fdHold, "h", 1);
        // Held until the test closes its end.
        while (read(g_fdHold, &ch, 1) > 0) {
        }
    }
}

const T_SYS_CALLS* Real() { return Sys_Calls_Real(); }

const T_SYS_CALLS tSteppingCalls = {
    [](int fd, const char* psz, int i, mode_t m) { return Step(), Real()->pfnOpenat(fd, psz, i, m); },
    [](char* psz, int i) { return Step(), Real()->pfnMkostemp(psz, i); },
    [](int fd, const void* pv, size_t cb) { return Step(), Real()->pfnWrite(fd, pv, cb); },
    [](int fdIn, loff_t* pIn, int fdOut, loff_t* pOut, size_t cb, unsigned int i) {
        return Step(), Real()->pfnCopy_File_Range(fdIn, pIn, fdOut, pOut, cb, i);
    },
    [](int fd) { return Step(), Real()->pfnFsync(fd); },
    [](const char* pszA, const char* pszB) { return Step(), Real()->pfnRename(pszA, pszB); },
    [] { return Step(), Real()->pfnFork(); },
    [](int fdA, const char* pszA, int fdB, const char* pszB, unsigned int i) {
        return Step(), Real()->pfnRenameat2(fdA, pszA, fdB, pszB, i);
    },
    [](const char* psz) { return Step(), Real()->pfnUnlink(psz); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Runs the operation in a child through the stepping seam. With iKillAt it
// dies before that step; the result is the child's exit code, or 128 + the
// signal. pnSteps, if given, receives how many steps the child took (only
// when it ran to its end).
int Run_In_Child(const T_OP& tOp, int iKillAt, int msWait = 1000, int* pnSteps = nullptr) {
    int ryfd[2];
    if (pipe2(ryfd, O_CLOEXEC) != 0) return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(ryfd[0]);
        g_iKillAt = iKillAt;
        Sys_Calls_Override_For_Test(&tSteppingCalls);
        int iRet = tOp.pfnRun(msWait);
        (void)!write(ryfd[1], &g_iStep, sizeof g_iStep);
        _exit(iRet == 0 ? 0 : 1);
    }
    close(ryfd[1]);
    int nSteps = 0;
    (void)!read(ryfd[0], &nSteps, sizeof nSteps);
    close(ryfd[0]);
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    if (pnSteps) *pnSteps = nSteps;
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
}

// The steps to try of an operation of nSteps: every one, or, with
// DATA_SWAP_SAMPLE=N in the environment (the sanitizer suite, where each
// step costs several times more), every N-th from an offset that changes
// from run to run (DATA_SWAP_OFFSET sets it, to run a failure again).
std::vector<int> Steps_To_Try(int nSteps) {
    const char* pszSample = getenv("DATA_SWAP_SAMPLE");
    int nEvery = pszSample ? atoi(pszSample) : 1;
    if (nEvery < 1) nEvery = 1;
    const char* pszOffset = getenv("DATA_SWAP_OFFSET");
    int iOffset = pszOffset ? atoi(pszOffset) % nEvery : static_cast<int>(time(nullptr) % nEvery);
    if (nEvery > 1) printf("steps tried: every %d-th from %d (DATA_SWAP_OFFSET=%d)\n", nEvery, iOffset + 1, iOffset);
    std::vector<int> ryi;
    for (int i = iOffset + 1; i <= nSteps; i += nEvery) ryi.push_back(i);
    return ryi;
}

class DataSwap : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Clean(); }
    // Everything of the package folder that the operations touch.
    static void Clean() {
        for (const std::string& strKept : Kept_Names()) Remove_Tree(MARIADB_PKG_DIR "/" + strKept);
        for (const char* pszPath : {MARIADB_DATA_DIR, kszBackup, MARIADB_DATA_BAK_DIR, MARIADB_UPGRADE_COPY_DIR,
                                    MARIADB_DB_RESTORE_NEW_DIR, MARIADB_DB_RESTORE_CHECK_DIR,
                                    MARIADB_DB_RESTORE_FAILED_DIR, MARIADB_DATA_SWAP_RECORD,
                                    MARIADB_PKG_DIR "/mysql.restoring", MARIADB_PKG_DIR "/mysql.before-restore"})
            Remove_Tree(pszPath);
    }
    // The old data live, a backup of other data, and the upgrade's data
    // backup folder of a third.
    static void Reset() {
        Clean();
        std::string strPath;
        for (const char* pch = MARIADB_PKG_DIR; *pch; ++pch) {
            strPath += *pch;
            if (pch[1] == '/' || pch[1] == '\0') Settle_Folder(strPath.c_str(), 0755);
        }
        Make_Data(MARIADB_DATA_DIR, "old");
        Make_Data(kszBackup, "backup");
        Make_Data(MARIADB_DATA_BAK_DIR, "upgrade-backup");
    }
    // The invariant, once the folders are settled as the next start does.
    static void Expect_Whole(const std::string& strWhat) {
        SCOPED_TRACE(strWhat);
        ASSERT_EQ(Run_In_Child(rytOps[3], 0), 0) << "the settling runs";
        std::string strLive = Whose(MARIADB_DATA_DIR);
        EXPECT_TRUE(strLive == "old" || strLive == "backup" || strLive == "upgrade-backup") << strLive;
        int nOld = strLive == "old";
        for (const std::string& strKept : Kept_Names()) {
            std::string strWho = Whose(MARIADB_PKG_DIR "/" + strKept);
            EXPECT_NE(strWho, "torn") << strKept;
            nOld += strWho == "old";
        }
        EXPECT_GE(nOld, 1) << "the old data is the data folder or kept";
        for (const char* pszDir : {MARIADB_UPGRADE_COPY_DIR, MARIADB_DB_RESTORE_NEW_DIR, MARIADB_DB_RESTORE_CHECK_DIR,
                                   MARIADB_DB_RESTORE_FAILED_DIR, MARIADB_DATA_SWAP_RECORD})
            EXPECT_EQ(Check_File(pszDir), 0) << pszDir;
    }
};

// Each operation killed before each of its steps, then each operation run
// whole on what it left.
TEST_F(DataSwap, KillAtEveryStepThenEveryOperation) {
    for (const T_OP& tKilled : rytOps) {
        int nSteps = 0;
        ASSERT_EQ(Run_In_Child(tKilled, 0, 1000, &nSteps), 0) << tKilled.pszName;
        Reset();
        for (int iStep : Steps_To_Try(nSteps)) {
            for (const T_OP& tNext : rytOps) {
                ASSERT_EQ(Run_In_Child(tKilled, iStep), 128 + SIGKILL);
                std::string strWhat = std::string(tKilled.pszName) + " killed at step " + std::to_string(iStep) +
                                      ", then " + tNext.pszName;
                EXPECT_EQ(Run_In_Child(tNext, 0), 0) << strWhat;
                Expect_Whole(strWhat);
                if (HasFailure()) return;
                Reset();
            }
        }
    }
}

// Each operation held at each step while every other tries to run beside
// it: the other is told the folder is busy and changes nothing, and the
// held one then completes.
TEST_F(DataSwap, HeldAtEveryStepAnotherWaitsItsTurn) {
    for (const T_OP& tHeld : rytOps) {
        int nSteps = 0;
        ASSERT_EQ(Run_In_Child(tHeld, 0, 1000, &nSteps), 0);
        Reset();
        for (int iStep : Steps_To_Try(nSteps)) {
            for (const T_OP& tOther : rytOps) {
                std::string strWhat = std::string(tHeld.pszName) + " held at step " + std::to_string(iStep) +
                                      ", " + tOther.pszName + " beside it";
                int ryfd[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ryfd), 0);
                fflush(nullptr);
                pid_t pid = fork();
                if (pid == 0) {
                    close(ryfd[0]);
                    g_fdHold = ryfd[1];
                    g_iHoldAt = iStep;
                    Sys_Calls_Override_For_Test(&tSteppingCalls);
                    _exit(tHeld.pfnRun(1000) == 0 ? 0 : 1);
                }
                close(ryfd[1]);
                char ch;
                ASSERT_EQ(read(ryfd[0], &ch, 1), 1) << strWhat;
                std::string strLiveBefore = Whose(MARIADB_DATA_DIR);
                EXPECT_EQ(tOther.pfnRun(0), RC_BUSY) << strWhat;
                EXPECT_EQ(Whose(MARIADB_DATA_DIR), strLiveBefore) << strWhat;
                close(ryfd[0]);
                int iStatus = 0;
                waitpid(pid, &iStatus, 0);
                EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << strWhat;
                Expect_Whole(strWhat);
                if (HasFailure()) return;
                Reset();
            }
        }
    }
}

// What an earlier version of the package left beside the data folder (its
// copy names, the old data after a cut-off exchange) is kept, never removed;
// a record that names anything but the swap's own folders moves nothing.
TEST_F(DataSwap, LeftoversOfAnEarlierVersionAreKept) {
    Make_Data(MARIADB_PKG_DIR "/mysql.restoring", "old-restoring");
    Make_Data(MARIADB_PKG_DIR "/mysql.before-restore", "old-before");
    Write_File(MARIADB_DATA_SWAP_RECORD, "incoming=../etc\ninode=1\noutgoing=mysql.replaced-20260101-000000\n");
    ASSERT_EQ(Run_In_Child(rytOps[3], 0), 0);
    EXPECT_EQ(Check_File(MARIADB_DATA_SWAP_RECORD), 1) << "a bad record is left for a person";
    EXPECT_EQ(Check_File(MARIADB_PKG_DIR "/mysql.restoring"), 1) << "nothing moves while it stands";
    Remove_Tree(MARIADB_DATA_SWAP_RECORD);
    ASSERT_EQ(Run_In_Child(rytOps[3], 0), 0);
    std::vector<std::string> ryWho;
    for (const std::string& strKept : Kept_Names()) ryWho.push_back(Whose(MARIADB_PKG_DIR "/" + strKept));
    std::sort(ryWho.begin(), ryWho.end());
    EXPECT_EQ(ryWho, std::vector<std::string>({"old-before", "old-restoring"}));
    EXPECT_EQ(Whose(MARIADB_DATA_DIR), "old");
}

}  // namespace
