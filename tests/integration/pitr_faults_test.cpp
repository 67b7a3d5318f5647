// Faults of the restore to a point against the real server: a kill -9 at
// the steps of a preview and of the confirmed swap (the live data whole,
// the old or the new, the replaced one kept, the preview settled by the
// next holder of the data folder), and a disk that fills while the logs
// are replayed (stopped with the reason, the working copy removed, the
// live server untouched). The sandbox lies on a small filesystem of its
// own, mounted over the slot's root for this file, so that its disk can
// be filled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_disk_room.h"
#include "mysqld_pitr.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strRootPassword = MARIADB_INITIAL_ROOT_PASSWORD;
const char szSize[] = "700m";
int iPort = 0;
bool bMounted = false;

// The first value of the statement's result; "<error>" when it fails (a
// full disk may make it fail on purpose).
std::string Sql(const std::string& strSql) {
    std::string strFirst, strError;
    return Sandbox_Root_Query(iPort, strRootPassword, strSql, strFirst, strError) == 0 ? strFirst : "<error>";
}

RunResult Tool(const std::vector<std::string>& ryArgs) {
    std::vector<std::string> ryArgv = {Bin_Path("kelvane-mysql-backup-util")};
    ryArgv.insert(ryArgv.end(), ryArgs.begin(), ryArgs.end());
    return Run_Program(ryArgv);
}

// The tool in a child of its own process group, its output dropped.
pid_t Start_Tool(std::vector<std::string> ryArgs, Child*& ptChild) {
    ryArgs.insert(ryArgs.begin(), Bin_Path("kelvane-mysql-backup-util"));
    ptChild = new Child([ryArgs] {
        setpgid(0, 0);
        // Its lines stay for a failure's message (Tool_Lines).
        int fdOut = open((Sandbox_Root() + "/tool.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fdOut, 1);
        dup2(fdOut, 2);
        std::vector<char*> ryArgv;
        for (const std::string& strArg : ryArgs) ryArgv.push_back(const_cast<char*>(strArg.c_str()));
        ryArgv.push_back(nullptr);
        execv(ryArgv[0], ryArgv.data());
        return 127;
    });
    return ptChild->Pid();
}

std::string Pitr_Phase() {
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    return tState.bRunning ? tState.strPhase : "";
}

// What the last tool started by Start_Tool wrote.
std::string Tool_Lines() { return Read_File(Sandbox_Root() + "/tool.out"); }

std::string Restore_Phase() {
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    return tState.strRestorePhase;
}

bool Wait_For(const std::string& strPhase, std::string (*pfnPhase)(), int msMax) {
    for (int i = 0; i < msMax; ++i) {
        if (pfnPhase() == strPhase) return true;
        usleep(1000);
    }
    return false;
}

// Lines for a WrappedProgram that hold the program until the gate's "go"
// is there (30 s at the most): the replay waits in its step.
std::string Gate_Lines(const TempDir& tGate) {
    return "i=0\nwhile [ ! -e '" + tGate / "go" + "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n";
}

void Kill_Group(Child* ptChild) {
    pid_t pid = ptChild->Pid();
    kill(pid, SIGKILL);
    ptChild->Wait();
    for (int i = 0; i < 500 && Live_Processes_In_Group(pid) > 0; ++i) usleep(10000);
    EXPECT_EQ(Live_Processes_In_Group(pid), 0) << "the tools and the private server end with the killed run";
    delete ptChild;
}

class PitrFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A filesystem of its own for the whole sandbox (this process's
        // mount namespace only): its disk can be filled.
        std::string strOptions = std::string("size=") + szSize + ",mode=0755";
        bMounted = mount("tmpfs", Sandbox_Root().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, strOptions.c_str()) == 0;
        if (!bMounted) return;
        iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(iPort));
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    }
    static void TearDownTestSuite() {
        if (!bMounted) return;
        Sandbox_Stop_Server();
        umount2(Sandbox_Root().c_str(), MNT_DETACH);
    }
    void SetUp() override {
        if (!bMounted) GTEST_SKIP() << "mounting a tmpfs needs root";
        // A backup, then rows and a DROP TABLE in the archived logs.
        Sql("CREATE DATABASE pf");
        Sql("CREATE TABLE pf.rows (id INT AUTO_INCREMENT PRIMARY KEY, pad VARCHAR(200))");
        Next_Second();
        RunResult tRun = Tool({"now"});
        ASSERT_EQ(tRun.iExit, 0) << tRun.strOut;
        for (int i = 0; i < 200; ++i) Sql("INSERT INTO pf.rows (pad) VALUES (REPEAT('f', 200))");
        Next_Second();
        m_tPoint = time(nullptr);
        Next_Second();
        Sql("DROP TABLE pf.rows");
        ASSERT_EQ(Tool({"binlog-archive"}).iExit, 0);
        m_pidServer = Sandbox_Server_Pid();
    }
    static void Next_Second() {
        time_t t = time(nullptr);
        while (time(nullptr) == t) usleep(20000);
    }
    // The live data: the old (the table dropped) or the new (200 rows).
    std::string Live_Rows() {
        return Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'pf' AND table_name = 'rows'") == "0"
                   ? "old"
                   : Sql("SELECT COUNT(*) FROM pf.rows") == "200" ? "new" : "torn";
    }
    long long m_tPoint = 0;
    pid_t m_pidServer = -1;
};

// A kill -9 while the preview waits for the backup, and while it replays:
// the state says it was cut off, the live server runs on untouched, the
// next preview clears what the killed one left and becomes ready.
TEST_F(PitrFaults, KilledPreviewLeavesTheLiveDataAndTheNextRuns) {
    {
        pid_t pidHolder = Hold_Lock_In_Child(MARIADB_DB_BACKUP_LOCK_PATH);
        ASSERT_GT(pidHolder, 0);
        Child* ptTool = nullptr;
        Start_Tool({"pitr-preview", std::to_string(m_tPoint)}, ptTool);
        EXPECT_TRUE(Wait_For("preparing", Pitr_Phase, 10000));
        Kill_Group(ptTool);
        kill(pidHolder, SIGKILL);
        waitpid(pidHolder, nullptr, 0);
    }
    {
        TempDir tGate;
        WrappedProgram tBinlog(MARIADB_BINARY_DIR "bin/mariadb-binlog", Gate_Lines(tGate));
        Child* ptTool = nullptr;
        Start_Tool({"pitr-preview", std::to_string(m_tPoint)}, ptTool);
        EXPECT_TRUE(Wait_For("replaying", Pitr_Phase, 30000));
        Kill_Group(ptTool);
    }
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    EXPECT_EQ(tState.strPhase, "interrupted");
    EXPECT_NE(tState.strReason.find("replaying"), std::string::npos) << tState.strReason;
    EXPECT_FALSE(tState.bPreviewKept);
    EXPECT_EQ(Sandbox_Server_Pid(), m_pidServer);
    EXPECT_EQ(Live_Rows(), "old");
    RunResult tRun = Tool({"pitr-preview", std::to_string(m_tPoint)});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strOut;
    EXPECT_EQ(Check_File(MARIADB_PKG_DIR "/mysql.pitr-check"), 0);
    EXPECT_EQ(Tool({"pitr-discard"}).strOut, "discarded\n");
}

// A kill -9 at each step of the confirmed swap: afterwards (the next start
// settling what the kill left) the data folder is whole, the old data or
// the new, and when new, the replaced one is kept; a preview cut off
// before its swap is ready again.
TEST_F(PitrFaults, KilledConfirmLeavesTheOldDataOrTheNew) {
    for (const char* pszStep : {"stopping", "starting"}) {
        std::vector<std::string> ryKept = Sandbox_Kept_Data();
        RunResult tRun = Tool({"pitr-preview", std::to_string(m_tPoint)});
        ASSERT_EQ(tRun.iExit, 0) << tRun.strOut;
        Child* ptTool = nullptr;
        Start_Tool({"pitr-restore"}, ptTool);
        EXPECT_TRUE(Wait_For(pszStep, Restore_Phase, 60000)) << pszStep << ": " << Restore_Phase() << "; the tool: " << Tool_Lines();
        Kill_Group(ptTool);
        // The server that the killed restore was stopping ends by itself.
        for (int i = 0; i < 3000 && kill(m_pidServer, 0) == 0; ++i) usleep(10000);
        int iRet = Start_Mysqld(MARIADB_WAIT_MS);
        ASSERT_TRUE(iRet == 0 || iRet == MARIADB_ALREADY_RUNNING) << pszStep << ": " << iRet;
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
        std::string strData = Live_Rows();
        T_PITR_STATE tState;
        Get_PITR_State(&tState);
        if (std::string(pszStep) == "stopping") {
            EXPECT_EQ(strData, "old") << pszStep;
            EXPECT_EQ(tState.strPhase, "ready") << pszStep << ": " << tState.strReason;
            EXPECT_TRUE(tState.bPreviewKept) << pszStep;
            EXPECT_EQ(Sandbox_Kept_Data(), ryKept);
            EXPECT_EQ(Tool({"pitr-discard"}).strOut, "discarded\n");
        } else {
            EXPECT_EQ(strData, "new") << pszStep;
            EXPECT_EQ(tState.strPhase, "confirmed") << pszStep << ": " << tState.strReason;
            std::vector<std::string> ryNow = Sandbox_Kept_Data();
            ASSERT_EQ(ryNow.size(), ryKept.size() + 1) << "the replaced data folder is kept";
            EXPECT_EQ(Check_File(Sandbox_Pkg(ryNow.back() + "/pf").c_str()), 1);
        }
        m_pidServer = Sandbox_Server_Pid();
    }
}

// Fills the package's disk up to half its margin below the margin, as a
// client writing on it would; removed with the object.
struct Ballast {
    std::string strPath = Sandbox_Pkg("ballast");
    Ballast() {
        T_DISK_ROOM tRoom = {0, 0};
        EXPECT_EQ(Get_Disk_Room(MARIADB_PKG_DIR, &tRoom), 0);
        int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        std::string strBlock(1 << 20, 'b');
        for (long long cb = 0; fd >= 0 && cb < tRoom.cbFree - tRoom.cbMargin / 2; cb += strBlock.size())
            if (write(fd, strBlock.data(), strBlock.size()) <= 0) break;
        if (fd >= 0) close(fd);
    }
    ~Ballast() { unlink(strPath.c_str()); }
};

// The archiver never takes the backup disk below the backups' margin: it
// refuses, says why (in its line and in the range), leaves no part of a
// copy, and archives the logs once there is room again.
TEST_F(PitrFaults, ArchiverRefusesToFillTheBackupDisk) {
    std::string strArchive = MARIADB_DB_BACKUP_DIR "/" MARIADB_BINLOG_ARCHIVE_NAME;
    size_t nBefore = List_Folder(strArchive).size();
    long long iLastEvent = Last_Event_Id();
    {
        Ballast tBallast;
        Sql("CREATE TABLE pf.later (id INT PRIMARY KEY)");
        RunResult tRun = Tool({"binlog-archive"});
        // The next minute's run refuses for the same reason: no second entry.
        EXPECT_EQ(Tool({"binlog-archive"}).iExit, 1);
        EXPECT_EQ(tRun.iExit, 1);
        EXPECT_EQ(tRun.strOut.rfind("failed: The archive's copy of the binary log ", 0), 0u) << tRun.strOut;
        EXPECT_NE(tRun.strOut.find("must stay free"), std::string::npos) << tRun.strOut;
        T_PITR_RANGE tRange;
        Get_PITR_Range(&tRange);
        EXPECT_NE(tRange.strArchiveReason.find("must stay free"), std::string::npos) << tRange.strArchiveReason;
        EXPECT_EQ(List_Folder(strArchive).size(), nBefore) << "no part of a copy stays";
    }
    RunResult tRun = Tool({"binlog-archive"});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strOut;
    EXPECT_EQ(tRun.strOut.rfind("archived ", 0), 0u) << tRun.strOut;
    T_PITR_RANGE tRange;
    Get_PITR_Range(&tRange);
    EXPECT_EQ(tRange.strArchiveReason, "");
    // The event log says it once when it stops and once when it works again.
    std::vector<Event> rytEvents = Events_After(iLastEvent);
    ASSERT_EQ(rytEvents.size(), 2u);
    EXPECT_NE(rytEvents[0].strText.find("The binary logs are not archived: "), std::string::npos) << rytEvents[0].strText;
    EXPECT_NE(rytEvents[0].strText.find("must stay free"), std::string::npos) << rytEvents[0].strText;
    EXPECT_NE(rytEvents[1].strText.find("The binary logs are archived again."), std::string::npos) << rytEvents[1].strText;
}

// A disk that falls below its margin while the logs are replayed: the
// replay is stopped with the figures, the preview's copy removed, the live
// server untouched; with room again, the preview is made.
TEST_F(PitrFaults, FullDiskDuringTheReplayStopsItClearly) {
    TempDir tGate;
    WrappedProgram tBinlog(MARIADB_BINARY_DIR "bin/mariadb-binlog", Gate_Lines(tGate));
    Child* ptTool = nullptr;
    Start_Tool({"pitr-preview", std::to_string(m_tPoint)}, ptTool);
    ASSERT_TRUE(Wait_For("replaying", Pitr_Phase, 30000));
    // The disk fills, as a client writing on it would.
    std::unique_ptr<Ballast> ptBallast(new Ballast);
    usleep(1500000);
    Write_File(tGate / "go", "");
    int iExit = ptTool->Wait();
    delete ptTool;
    EXPECT_EQ(iExit, 1);
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    EXPECT_EQ(tState.strPhase, "failed");
    EXPECT_NE(tState.strReason.find("getting full"), std::string::npos) << tState.strReason;
    EXPECT_NE(tState.strReason.find("must stay free"), std::string::npos) << tState.strReason;
    EXPECT_EQ(Check_File(MARIADB_PITR_PREVIEW_DIR), 0) << "the preview's copy is removed";
    EXPECT_EQ(Sandbox_Server_Pid(), m_pidServer);
    ptBallast.reset();
    EXPECT_EQ(Live_Rows(), "old");
    tBinlog.Restore();
    RunResult tRun = Tool({"pitr-preview", std::to_string(m_tPoint)});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strOut;
    EXPECT_EQ(Tool({"pitr-discard"}).strOut, "discarded\n");
}

}  // namespace
