// Database backups against the real server: made while a client writes,
// verified by a server on the copy, restored with every committed row;
// kills at each phase of a backup and of a restore; a damaged table; a full
// disk; the schedule and the number kept; the refusals of server-cgi; the
// backup account made with a new database; another user kept out of the
// backups' locks. One server runs for the whole file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <mysql.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "json_reply.h"
#include "json_util.h"
#include "mariadb_lib.h"
#include "mysqld_data_swap.h"
#include "mysqld_db_backup.h"
#include "mysqld_disk_room.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_start_cause.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strRootPassword = MARIADB_INITIAL_ROOT_PASSWORD;
const char szAdmin[] = "dbbackup-admin";
int iPort = 0;

// A client connection as root over TCP.
struct Client {
    MYSQL* pConn = mysql_init(nullptr);
    Client() {
        if (!mysql_real_connect(pConn, "127.0.0.1", "root", strRootPassword.c_str(), nullptr,
                                static_cast<unsigned>(iPort), nullptr, 0))
            ADD_FAILURE() << "client: " << mysql_error(pConn);
    }
    ~Client() { mysql_close(pConn); }
    // The first column of the first row ("" when none); a failure fails the test.
    std::string Query(const std::string& strSql, bool bMayFail = false) {
        if (mysql_query(pConn, strSql.c_str()) != 0) {
            if (!bMayFail) ADD_FAILURE() << strSql << ": " << mysql_error(pConn);
            return "<error>";
        }
        MYSQL_RES* pRes = mysql_store_result(pConn);
        if (!pRes) return "";
        MYSQL_ROW row = mysql_fetch_row(pRes);
        std::string str = row && row[0] ? row[0] : "";
        mysql_free_result(pRes);
        return str;
    }
};

std::string Sql(const std::string& strSql, bool bMayFail = false) {
    Client tClient;
    return tClient.Query(strSql, bMayFail);
}

// The state file's member as text, read without its lock (so a backup
// that is about to take the lock never finds it held by the test).
std::string Raw_State(const char* pszKey) {
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_DB_BACKUP_STATE, 1 << 16, nullptr);
    const char* psz = nullptr;
    std::string str = ptj && Json_Dict_Find_Str(ptj, pszKey, &psz) == 0 ? psz : "";
    Json_Free(ptj);
    return str;
}

std::vector<std::string> Backup_Names() {
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    EXPECT_EQ(List_DB_Backups(MARIADB_DB_BACKUP_DIR, rytBackups), 0);
    std::vector<std::string> ryNames;
    for (const T_DB_BACKUP_INFO& tInfo : rytBackups) ryNames.push_back(tInfo.strName);
    return ryNames;
}

// Removes the data folders that restores kept.
void Remove_Kept_Data() {
    for (const std::string& strKept : Sandbox_Kept_Data()) Remove_Tree(Sandbox_Pkg(strKept));
}

T_DB_BACKUP_INFO Backup_Info(const std::string& strName) {
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    List_DB_Backups(MARIADB_DB_BACKUP_DIR, rytBackups);
    for (const T_DB_BACKUP_INFO& tInfo : rytBackups)
        if (tInfo.strName == strName) return tInfo;
    ADD_FAILURE() << "no backup " << strName;
    return T_DB_BACKUP_INFO();
}

long long Rows_In(const T_DB_BACKUP_INFO& tInfo, const std::string& strTable) {
    for (const T_DB_TABLE_COUNT& tTable : tInfo.rytTables)
        if (tTable.strName == strTable) return tTable.nRows;
    return -1;
}

// Runs the backup tool and returns its line.
std::string Backup_Tool(const char* pszCommand, int iExpectedExit = 0) {
    RunResult tRun = Run_Program({Bin_Path("kelvane-mysql-backup-util"), pszCommand});
    EXPECT_EQ(tRun.iExit, iExpectedExit) << tRun.strOut << tRun.strErr;
    return tRun.strOut;
}

// Backups take a second's name: the next one waits for a new second.
void Next_Second() {
    time_t t = time(nullptr);
    while (time(nullptr) == t) usleep(20000);
}

// A new backup made by the tool, which must be verified: its name, or ""
// (and a failure) when it is not.
std::string Verified_Backup() {
    Next_Second();
    std::string strLine = Backup_Tool("now");
    if (strLine.compare(0, 9, "verified ") == 0) return Raw_State("last_name");
    ADD_FAILURE() << strLine;
    return "";
}

class DbBackup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(iPort));
        Clean_Backup_Files();
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    }
    static void TearDownTestSuite() {
        Sandbox_Stop_Server();
        Clean_Backup_Files();
        Remove_Kept_Data();
        Remove_Test_Log_Entries(szAdmin);
        Remove_Test_Log_Entries("-");
    }
    static void Clean_Backup_Files() {
        Remove_Tree(MARIADB_DB_BACKUP_DIR);
        Remove_Tree(MARIADB_DB_BACKUP_STATE);
        Remove_Tree(MARIADB_DB_BACKUP_SETTINGS);
    }
    void SetUp() override {
        m_strSid = New_Session(szAdmin, {"--admin"});
        Remove_Tree(MARIADB_DB_BACKUP_SETTINGS);
        // A test before may have left the server stopped.
        int iRet = Start_Mysqld(MARIADB_WAIT_MS);
        ASSERT_TRUE(iRet == 0 || iRet == MARIADB_ALREADY_RUNNING) << iRet;
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    }

    std::string Act(const Form& ryForm, const std::string& strMethod = "POST", const std::string& strSid = "") {
        return Run_Cgi(CgiRequest{"server-cgi", strSid.empty() ? m_strSid : strSid, strMethod, ryForm, {}});
    }
    // Waits until no backup runs (up to two minutes).
    void Wait_Backup_Done() {
        for (int i = 0; i < 1200; ++i) {
            T_DB_BACKUP_STATE tState;
            Get_DB_Backup_State(&tState);
            if (!tState.bRunning) return;
            usleep(100000);
        }
        FAIL() << "the backup did not end";
    }

    std::string m_strSid;
};

// A backup made while a client keeps writing, then restored: every row
// committed before the backup began is there, the rows form one unbroken
// run (a consistent moment, no half transaction), and they are as many as
// the verification counted.
TEST_F(DbBackup, RestoresEveryCommittedRowOfBackupTakenWhileWriting) {
    Sql("CREATE DATABASE IF NOT EXISTS dbb");
    Sql("DROP TABLE IF EXISTS dbb.writes");
    Sql("CREATE TABLE dbb.writes (id INT PRIMARY KEY, pad VARCHAR(100)) ENGINE=InnoDB");
    // The writer commits rows 1, 2, 3, ... one transaction each.
    Child tWriter([] {
        Client tClient;
        for (int i = 1;; ++i) {
            std::string strSql = "INSERT INTO dbb.writes VALUES (" + std::to_string(i) + ", REPEAT('x', 100))";
            if (mysql_query(tClient.pConn, strSql.c_str()) != 0) return 1;
        }
    });
    while (std::stoll("0" + Sql("SELECT COUNT(*) FROM dbb.writes")) < 200) usleep(10000);
    long long nBefore = std::stoll(Sql("SELECT COUNT(*) FROM dbb.writes"));
    pid_t pidServer = Sandbox_Server_Pid();
    long long iLastEvent = Last_Event_Id();
    // The copy waits until the test has seen the backup run (up to 30 s):
    // on a busy box the requests below may take longer than a whole backup.
    TempDir tGate;
    WrappedProgram tTool(MARIADB_DB_BACKUP_TOOL, "i=0\nwhile [ ! -e '" + tGate / "go" +
                                                     "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n");
    ASSERT_EQ(Act({{"act", "db_backup"}}), "{ \"success\": true }\n");
    // Its progress shows while it runs, and a second request is told it runs.
    EXPECT_EQ(Act({{"act", "db_backup"}}),
              Message_Line(5430, "A backup or restore is in progress"));
    std::string strStatus = Act({{"act", "db_backup_status"}}, "GET");
    EXPECT_NE(strStatus.find("\"running\": 1"), std::string::npos) << strStatus;
    Write_File(tGate / "go", "");
    Wait_Backup_Done();
    kill(tWriter.Pid(), SIGKILL);
    tWriter.Wait();
    ASSERT_EQ(Raw_State("last_outcome"), "verified") << Raw_State("last_reason");
    std::string strName = Raw_State("last_name");
    T_DB_BACKUP_INFO tInfo = Backup_Info(strName);
    EXPECT_TRUE(tInfo.bVerified);
    long long nInBackup = Rows_In(tInfo, "dbb.writes");
    EXPECT_GE(nInBackup, nBefore);
    EXPECT_EQ(Sandbox_Server_Pid(), pidServer) << "the live server never stops for a backup";
    EXPECT_FALSE(tInfo.strVersion.empty());
    EXPECT_GE(tInfo.tEnd, tInfo.tStart);

    ASSERT_EQ(Act({{"act", "db_restore"}, {"backup", strName}}), "{ \"success\": true }\n");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dbb.writes"), std::to_string(nInBackup));
    EXPECT_EQ(Sql("SELECT MAX(id) FROM dbb.writes"), std::to_string(nInBackup));
    std::string strKept = Raw_State("restore_old");
    EXPECT_EQ(Check_File((MARIADB_PKG_DIR "/" + strKept + "/dbb").c_str()), 1)
        << "the replaced data folder is kept, named with its time: " << strKept;
    EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/mysql_upgrade_info"), 1) << "the restored database needs no upgrade";
    std::vector<std::string> ryTexts;
    for (const Event& tEvent : Events_After(iLastEvent)) ryTexts.push_back(tEvent.strText);
    ASSERT_EQ(ryTexts.size(), 3u);
    EXPECT_EQ(ryTexts[0], "[MariaDB Server] Database backup started.");
    EXPECT_EQ(ryTexts[1], "[MariaDB Server] Database backup " + strName + " made and verified.");
    EXPECT_EQ(ryTexts[2], "[MariaDB Server] Database restored from backup " + strName +
                              "; the replaced data folder is kept as " + strKept + ".");
}

// A kill -9 at each phase: no new backup appears, the state says it was
// cut off, the live server runs on untouched, and the next backup runs and
// clears what the killed ones left.
TEST_F(DbBackup, KilledBackupLeavesNoBackupAndTheNextRuns) {
    pid_t pidServer = Sandbox_Server_Pid(), pidVerifier = -1;
    for (const char* pszPhase : {"copying", "preparing", "verifying"}) {
        std::vector<std::string> ryBefore = Backup_Names();
        Next_Second();
        Child tTool([] {
            setpgid(0, 0);
            std::string strTool = Bin_Path("kelvane-mysql-backup-util");
            execl(strTool.c_str(), strTool.c_str(), "now", static_cast<char*>(nullptr));
            return 127;
        });
        bool bSeen = false;
        for (int i = 0; i < 30000 && !bSeen; ++i) {
            bSeen = Raw_State("phase") == pszPhase;
            if (!bSeen) usleep(1000);
        }
        ASSERT_TRUE(bSeen) << pszPhase;
        pid_t pidTool = tTool.Pid();
        if (std::string(pszPhase) == "verifying") {
            // Killed once its private server's socket folder is there.
            pidVerifier = pidTool;
            std::string strPrefix = "kelvane-verify-" + std::to_string(pidTool) + "-";
            bool bFolder = false;
            for (int i = 0; i < 1000 && !bFolder; ++i) {
                for (const std::string& strEntry : List_Folder("/tmp")) bFolder |= strEntry.rfind(strPrefix, 0) == 0;
                if (!bFolder) usleep(10000);
            }
            EXPECT_TRUE(bFolder);
        }
        kill(pidTool, SIGKILL);
        tTool.Wait();
        for (int i = 0; i < 500 && Live_Processes_In_Group(pidTool) > 0; ++i) usleep(10000);
        EXPECT_EQ(Live_Processes_In_Group(pidTool), 0) << "the tools of a killed backup end with it";
        EXPECT_EQ(Backup_Names(), ryBefore) << pszPhase;
        T_DB_BACKUP_STATE tState;
        Get_DB_Backup_State(&tState);
        EXPECT_EQ(tState.strLastOutcome, "interrupted") << pszPhase;
        EXPECT_EQ(tState.bRunning, 0);
        EXPECT_EQ(Sandbox_Server_Pid(), pidServer);
        EXPECT_EQ(Sql("SELECT 1"), "1");
    }
    Next_Second();
    std::string strLine = Backup_Tool("now");
    EXPECT_EQ(strLine.compare(0, 9, "verified "), 0) << strLine;
    for (const std::string& strEntry : List_Folder(MARIADB_DB_BACKUP_DIR))
        EXPECT_EQ(strEntry[0] == '.', false) << "left over: " << strEntry;
    // Nor the killed verification's socket folder, named after its maker.
    for (const std::string& strEntry : List_Folder("/tmp"))
        EXPECT_NE(strEntry.rfind("kelvane-verify-" + std::to_string(pidVerifier) + "-", 0), 0u)
            << "left over: /tmp/" << strEntry;
}

// A table whose file is damaged: the backup is kept but not verified, the
// reason names the table, and it is never the default restore; keeping only
// one backup then still keeps the newest verified one beside it.
TEST_F(DbBackup, DamagedTableMakesBackupNotVerified) {
    std::string strGood = Verified_Backup();
    ASSERT_NE(strGood, "");
    Sql("CREATE DATABASE IF NOT EXISTS dbb");
    Sql("DROP TABLE IF EXISTS dbb.damaged");
    Sql("CREATE TABLE dbb.damaged (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=MyISAM");
    Sql("INSERT INTO dbb.damaged VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    Sql("FLUSH TABLES dbb.damaged");
    // The key file's header overwritten, as a bad disk block would.
    std::string strKeyFile = Sandbox_Pkg("mysql/dbb/damaged.MYI");
    std::string strKeys = Read_File(strKeyFile);
    ASSERT_GT(strKeys.size(), 64u);
    for (size_t i = 0; i < 64; ++i) strKeys[i] = static_cast<char>(0xA5);
    Write_File(strKeyFile, strKeys);
    ASSERT_EQ(Act({{"act", "db_backup_settings"}, {"keep", "1"}}), "{ \"success\": true }\n");
    Next_Second();
    std::string strLine = Backup_Tool("now", 1);
    EXPECT_EQ(strLine.compare(0, 13, "not-verified "), 0) << strLine;
    EXPECT_NE(strLine.find("dbb.damaged"), std::string::npos) << strLine;
    std::string strBad = Raw_State("last_name");
    T_DB_BACKUP_INFO tInfo = Backup_Info(strBad);
    EXPECT_FALSE(tInfo.bVerified);
    EXPECT_NE(tInfo.strReason.find("dbb.damaged"), std::string::npos) << tInfo.strReason;
    std::string strStatus = Act({{"act", "db_backup_status"}}, "GET");
    EXPECT_NE(strStatus.find("\"newest_verified\": \"" + strGood + "\""), std::string::npos) << strStatus;
    EXPECT_EQ(Backup_Names(), std::vector<std::string>({strGood, strBad}));
    // Restored on the user's word, it is not checked table by table again:
    // it is known to fail that check.
    EXPECT_EQ(Act({{"act", "db_restore"}, {"backup", strBad}, {"confirm_unverified", "1"}}), "{ \"success\": true }\n");
    Remove_Kept_Data();
    EXPECT_EQ(Sql("DROP TABLE dbb.damaged", true), "");
}

// A restore whose server does not start puts the old data folder back and
// starts it, and says why. The server wrapper ends the first start of the
// live server (the restored data's) before it runs the server.
TEST_F(DbBackup, FailedRestoreBringsBackOldData) {
    std::string strName = Verified_Backup();
    ASSERT_NE(strName, "");
    Sql("CREATE DATABASE IF NOT EXISTS dbb");
    Sql("CREATE TABLE IF NOT EXISTS dbb.after (id INT) ENGINE=InnoDB");
    TempDir tFlag;
    WrappedProgram tServer(Sandbox_Pkg("data/binary/sbin/mariadbd"), Sandbox_Fail_First_Start_Script(tFlag / "failed"));
    long long iLastEvent = Last_Event_Id();
    std::string strReply = Act({{"act", "db_restore"}, {"backup", strName}});
    EXPECT_EQ(strReply.compare(0, 43, "{ \"success\": false, \"error_code\": 5433, \"er"), 0) << strReply;
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM dbb.after"), "0") << "the old data runs again";
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    EXPECT_EQ(tState.strRestorePhase, "failed");
    EXPECT_EQ(tState.bRestoreLive, 0);
    EXPECT_EQ(tState.bRestoreOldKept, 0) << "the old data is the data folder again";
    EXPECT_NE(tState.strRestoreReason.find("did not start"), std::string::npos) << tState.strRestoreReason;
    std::vector<Event> ryEvents = Events_After(iLastEvent);
    ASSERT_EQ(ryEvents.size(), 1u);
    EXPECT_EQ(ryEvents[0].idLevel, 4);
    EXPECT_NE(ryEvents[0].strText.find("Database restore of backup " + strName + " failed"), std::string::npos);
    Remove_Tree(MARIADB_DB_BACKUP_DIR "/" + strName);
}

// A restored server that takes longer than the standard wait to come up (a
// busy box) is waited for, not taken back. The server wrapper sleeps 13 s
// before it runs the server.
TEST_F(DbBackup, SlowStartOfTheRestoredServerIsWaitedFor) {
    std::string strName = Verified_Backup();
    ASSERT_NE(strName, "");
    Sql("CREATE DATABASE IF NOT EXISTS dbb");
    Sql("CREATE TABLE IF NOT EXISTS dbb.after_slow (id INT) ENGINE=InnoDB");
    WrappedProgram tServer(Sandbox_Pkg("data/binary/sbin/mariadbd"),
                           "sleep " + std::to_string(MARIADB_WAIT_MS / 1000 + 3) + "\n");
    std::string strReason;
    EXPECT_EQ(Restore_DB_Backup(strName.c_str(), 0, strReason), 0) << strReason;
    tServer.Restore();
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'after_slow'"), "0")
        << "the old data runs again";
    Remove_Tree(MARIADB_DB_BACKUP_DIR "/" + strName);
}

// A kill -9 at each step of a restore: the data folder is the old one or
// the restored one, whole, and the state says which.
TEST_F(DbBackup, KilledRestoreLeavesOneWholeDataFolder) {
    Sql("CREATE DATABASE IF NOT EXISTS dbb");
    Sql("DROP TABLE IF EXISTS dbb.marker");
    std::string strName = Verified_Backup();
    ASSERT_NE(strName, "");
    // A restore cut off after one that went through: the folder it ran on
    // is not claimed as restored (its copy is not yet whole).
    for (const char* pszPhase : {"starting", "copying", "checking", "stopping"}) {
        // The marker stands only in the live data, never in the backup.
        Sql("CREATE TABLE IF NOT EXISTS dbb.marker (id INT) ENGINE=InnoDB");
        Child tRestore([&] {
            std::string strReason;
            return Restore_DB_Backup(strName.c_str(), 0, strReason) == 0 ? 0 : 1;
        });
        bool bSeen = false;
        for (int i = 0; i < 30000 && !bSeen; ++i) {
            bSeen = Raw_State("restore_phase") == pszPhase;
            if (!bSeen) usleep(500);
        }
        ASSERT_TRUE(bSeen) << pszPhase;
        kill(tRestore.Pid(), SIGKILL);
        tRestore.Wait();
        // A server process forked just before the kill shares the lock
        // until its exec, a moment later.
        T_DB_BACKUP_STATE tState;
        for (int i = 0; i < 500; ++i) {
            Get_DB_Backup_State(&tState);
            if (!tState.bRunning) break;
            usleep(10000);
        }
        EXPECT_EQ(tState.strRestorePhase, "interrupted") << pszPhase;
        // The killed restore's own start may still be coming up.
        int iRet = Start_Mysqld(MARIADB_WAIT_MS);
        ASSERT_TRUE(iRet == 0 || iRet == MARIADB_ALREADY_RUNNING || iRet == MARIADB_START_PENDING)
            << pszPhase << " " << iRet;
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
        bool bMarker = Sql("SELECT COUNT(*) FROM dbb.marker", true) == "0";
        EXPECT_EQ(tState.bRestoreLive, !bMarker) << pszPhase;
        EXPECT_EQ(bMarker, std::string(pszPhase) != "starting") << pszPhase;
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM mysql.global_priv") != "0", true);
    }
    // The next restore runs whole and tidies what the killed ones left.
    std::string strReason;
    EXPECT_EQ(Restore_DB_Backup(strName.c_str(), 0, strReason), 0) << strReason;
    EXPECT_EQ(Check_File(MARIADB_DB_RESTORE_NEW_DIR), 0);
    std::string strKept = MARIADB_PKG_DIR "/" + Raw_State("restore_old");
    EXPECT_EQ(Check_File(strKept.c_str()), 1) << "the replaced data folder is kept";
    EXPECT_EQ(Act({{"act", "db_restore_discard"}}), "{ \"success\": true }\n");
    EXPECT_EQ(Check_File(strKept.c_str()), 0);

    // Cut between the exchange of the folders and the rename of the old
    // one (two calls apart, too close to kill between): the restored copy
    // is told by its folder, and the old data beside it is kept as the way
    // back by the next restore, not removed as a half copy.
    struct stat tData;
    ASSERT_EQ(stat(MARIADB_DATA_DIR, &tData), 0);
    for (bool bRestoredLive : {true, false}) {
        T_DB_BACKUP_STATE tCut;
        Read_DB_Backup_State(&tCut);
        tCut.strRestorePhase = "swapping";
        tCut.iRestoreInode = static_cast<long long>(tData.st_ino) + (bRestoredLive ? 0 : 1);
        ASSERT_EQ(Write_DB_Backup_State(&tCut, 0), 0);
        T_DB_BACKUP_STATE tState;
        Get_DB_Backup_State(&tState);
        EXPECT_EQ(tState.strRestorePhase, "interrupted");
        EXPECT_EQ(tState.bRestoreLive, bRestoredLive);
    }
    Remove_Tree(MARIADB_DB_BACKUP_STATE);
}

// A start asked while a restore is at work (here: its private check of the
// copy, held until the test lets it go) waits for the data folder and is
// told it is busy; the restore then goes through with its copy whole, and
// the data it replaced is kept.
TEST_F(DbBackup, StartDuringARestoreIsBusyAndTakesNothing) {
    Sql("CREATE DATABASE IF NOT EXISTS dbb");
    Sql("DROP TABLE IF EXISTS dbb.before_restore");
    std::string strName = Verified_Backup();
    ASSERT_NE(strName, "");
    Sql("CREATE TABLE dbb.before_restore (id INT) ENGINE=InnoDB");
    Sql("INSERT INTO dbb.before_restore VALUES (1), (2), (3)");
    TempDir tGate;
    WrappedProgram tServer(Sandbox_Pkg("data/binary/sbin/mariadbd"),
                           "case \" $* \" in *' --no-defaults '*) i=0; while [ ! -e '" + tGate / "go" +
                               "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done ;; esac\n");
    Child tRestore([&] {
        std::string strReason;
        return Restore_DB_Backup(strName.c_str(), 0, strReason) == 0 ? 0 : 1;
    });
    for (int i = 0; i < 6000 && Raw_State("restore_phase") != "checking"; ++i) usleep(10000);
    ASSERT_EQ(Raw_State("restore_phase"), "checking");
    RunResult tStart = Run_Program({Bin_Path("kelvane-mysql-server-util"), "start"});
    EXPECT_NE(tStart.iExit, 0) << "the start is told the data folder is busy";
    EXPECT_EQ(Check_File(MARIADB_DB_RESTORE_NEW_DIR "/ibdata1"), 1) << "the restore's copy is whole";
    Write_File(tGate / "go", "");
    EXPECT_EQ(tRestore.Wait(), 0);
    tServer.Restore();
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'before_restore'"), "0")
        << "the backup's data runs";
    std::string strKept = MARIADB_PKG_DIR "/" + Raw_State("restore_old");
    EXPECT_EQ(Check_File((strKept + "/dbb/before_restore.ibd").c_str()), 1) << "the replaced data is kept";
    Remove_Kept_Data();
    Remove_Tree(MARIADB_DB_BACKUP_DIR "/" + strName);
}

// A restore leaves the server as the enable flag asks, whether it ran
// before or not: an enabled server that had failed runs on the restored
// data afterwards; a disabled one that was stopped stays stopped.
TEST_F(DbBackup, RestoreLeavesTheServerAsTheEnableFlagSays) {
    std::string strName = Verified_Backup();
    ASSERT_NE(strName, "");
    for (int bEnabled : {1, 0}) {
        SCOPED_TRACE(bEnabled ? "enabled" : "disabled");
        ASSERT_EQ(Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_ENABLED, bEnabled), 0);
        Sandbox_Stop_Server();
        EXPECT_EQ(Act({{"act", "db_restore"}, {"backup", strName}}), "{ \"success\": true }\n");
        EXPECT_EQ(Sandbox_Server_Pid() > 0, bEnabled == 1);
    }
    ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
    ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    Remove_Kept_Data();
    Remove_Tree(MARIADB_DB_BACKUP_DIR "/" + strName);
}

// A backup folder changed on the page hides no backup: those of the folder
// used before stay listed (saying where they lie), can be restored and
// deleted, and the folder drops out of the list once it holds none.
TEST_F(DbBackup, BackupsOfAnEarlierFolderStayInSight) {
    // Its own backup alone in the folder, whatever the cases before left.
    Remove_Tree(MARIADB_DB_BACKUP_DIR);
    std::string strName = Verified_Backup();
    ASSERT_NE(strName, "");
    std::string strOther = Sandbox_Root() + "/other_backups";
    Settle_Folder(strOther.c_str(), 0700);
    ASSERT_EQ(Act({{"act", "db_backup_settings"}, {"folder", strOther}}), "{ \"success\": true }\n");
    std::string strStatus = Act({{"act", "db_backup_status"}}, "GET");
    EXPECT_NE(strStatus.find("\"name\": \"" + strName + "\""), std::string::npos) << strStatus;
    EXPECT_NE(strStatus.find("\"earlier_folder\": \""), std::string::npos) << strStatus;
    EXPECT_NE(strStatus.find("\"newest_verified\": \"" + strName + "\""), std::string::npos) << strStatus;
    T_DB_BACKUP_INFO tFound;
    ASSERT_EQ(Find_DB_Backup(strName.c_str(), &tFound), 0);
    EXPECT_EQ(tFound.strFolder, MARIADB_DB_BACKUP_DIR);
    EXPECT_EQ(Act({{"act", "db_backup_delete"}, {"backup", strName}}), "{ \"success\": true }\n");
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    EXPECT_EQ(tSettings.ryEarlierFolders, std::vector<std::string>{}) << "the emptied folder is no longer listed";
    ASSERT_EQ(Act({{"act", "db_backup_settings"}, {"folder", ""}}), "{ \"success\": true }\n");
    Remove_Tree(strOther);
}

// A backup whose files are not as they were made replaces nothing: the
// restore names the file, the live data runs on, nothing is left beside
// it. Each case works on a copy of one verified backup.
TEST_F(DbBackup, RestoreRefusesABackupThatIsNotAsMade) {
    Sql("CREATE DATABASE IF NOT EXISTS dbb");
    Sql("CREATE TABLE IF NOT EXISTS dbb.pages (id INT PRIMARY KEY, v VARCHAR(200)) ENGINE=InnoDB");
    Sql("INSERT IGNORE INTO dbb.pages WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 2000) "
        "SELECT n, REPEAT('p', 200) FROM s");
    std::string strName = Verified_Backup();
    ASSERT_NE(strName, "");
    Sql("CREATE TABLE IF NOT EXISTS dbb.newer (id INT) ENGINE=InnoDB");
    struct {
        const char* pszWhat;
        void (*pfnSpoil)(const std::string& strData);
        const char* pszNamed;  // what the reason names
    } rytCases[] = {
        {"system tables and tablespace removed",
         [](const std::string& strData) {
             Remove_Tree(strData + "/mysql");
             Remove_Tree(strData + "/ibdata1");
         },
         "a file of the backup is missing: "},
        {"three pages of a table damaged",
         [](const std::string& strData) {
             std::string strPages = Read_File(strData + "/dbb/pages.ibd");
             ASSERT_GT(strPages.size(), 5u * 16384);
             for (size_t i = 3 * 16384; i < 3 * 16384 + 3 * 100; ++i) strPages[i] = static_cast<char>(i);
             Write_File(strData + "/dbb/pages.ibd", strPages);
         },
         "dbb/pages.ibd has changed"},
        {"a file added", [](const std::string& strData) { Write_File(strData + "/dbb/extra.ibd", "x"); },
         "did not have when it was made: dbb/extra.ibd"},
    };
    int iCopy = 0;
    for (const auto& c : rytCases) {
        SCOPED_TRACE(c.pszWhat);
        std::string strCopy = "2000010" + std::to_string(++iCopy) + "-000000";
        std::string strDir = MARIADB_DB_BACKUP_DIR "/" + strCopy;
        ASSERT_EQ(Copy_Folder_Tree((MARIADB_DB_BACKUP_DIR "/" + strName).c_str(), strDir.c_str(), nullptr), 0);
        c.pfnSpoil(strDir + "/data");
        pid_t pidServer = Sandbox_Server_Pid();
        std::string strReply = Act({{"act", "db_restore"}, {"backup", strCopy}});
        EXPECT_EQ(strReply.rfind("{ \"success\": false, \"error_code\": 5443, \"error_msg\": \"Backup failed its check\", "
                                 "\"reason\": ",
                                 0),
                  0u)
            << strReply;
        EXPECT_NE(strReply.find(c.pszNamed), std::string::npos) << strReply;
        EXPECT_EQ(Sandbox_Server_Pid(), pidServer) << "the live server was never stopped";
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'newer'"), "1");
        EXPECT_EQ(Check_File(MARIADB_DB_RESTORE_NEW_DIR), 0);
        EXPECT_EQ(Raw_State("restore_phase"), "failed");
        Remove_Tree(strDir);
    }
    Sql("DROP TABLE dbb.newer");
    Remove_Tree(MARIADB_DB_BACKUP_DIR "/" + strName);
}

// A backup listed as not verified is restored only once the user confirms
// it, and the refusal says why it is not verified.
TEST_F(DbBackup, UnverifiedBackupIsRestoredOnlyWhenConfirmed) {
    std::string strName = Verified_Backup();
    ASSERT_NE(strName, "");
    std::string strManifest = MARIADB_DB_BACKUP_DIR "/" + strName + "/manifest.json";
    PT_JSON ptj = Json_Read_Fixed_File(strManifest.c_str(), 1 << 22, nullptr);
    ASSERT_NE(ptj, nullptr);
    json_object_object_add(ptj, "verified", json_object_new_boolean(0));
    json_object_object_add(ptj, "reason", json_object_new_string("table dbb.t: a test's reason"));
    Write_File(strManifest, json_object_to_json_string(ptj));
    Json_Free(ptj);
    std::string strReply = Act({{"act", "db_restore"}, {"backup", strName}});
    EXPECT_EQ(strReply.rfind("{ \"success\": false, \"error_code\": 5441, \"error_msg\": \"Backup not verified\", "
                             "\"reason\": ",
                             0),
              0u)
        << strReply;
    EXPECT_NE(strReply.find("a test's reason"), std::string::npos) << strReply;
    EXPECT_EQ(Act({{"act", "db_restore"}, {"backup", strName}, {"confirm_unverified", "1"}}),
              "{ \"success\": true }\n");
    Remove_Kept_Data();
    Remove_Tree(MARIADB_DB_BACKUP_DIR "/" + strName);
}

// A data folder that has lost its system tablespace, or is gone, although
// the package has had a database, is damage to tell: no start installs a
// new, empty database over it.
TEST_F(DbBackup, StartNeverInstallsOverLostData) {
    Sql("CREATE DATABASE IF NOT EXISTS dbb");
    Sandbox_Stop_Server();
    struct {
        const char* pszWhat;
        const char* pszMoved;  // moved aside, and back after the case
        const char* pszFound;
    } rytCases[] = {
        {"no ibdata1", MARIADB_DATA_DIR "/ibdata1", "no_ibdata1"},
        {"no system tables", MARIADB_DATA_DIR "/mysql", "no_system_tables"},
        {"no data folder", MARIADB_DATA_DIR, "missing"},
    };
    for (const auto& c : rytCases) {
        SCOPED_TRACE(c.pszWhat);
        std::string strAside = std::string(c.pszMoved) + ".aside";
        if (std::string(c.pszMoved) == MARIADB_DATA_DIR) strAside = Sandbox_Root() + "/data-aside";
        ASSERT_EQ(rename(c.pszMoved, strAside.c_str()), 0);
        EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ERR_SIGNAL_OR_DATA);
        T_START_CAUSE tCause;
        EXPECT_EQ(Get_Last_Mysqld_Start_Failure(tCause), 1);
        EXPECT_EQ(tCause.strKey, "damaged_data");
        EXPECT_EQ(tCause.strDataFolder, c.pszFound);
        EXPECT_EQ(Check_File(c.pszMoved), 0) << "nothing was installed";
        EXPECT_EQ(Sandbox_Server_Pid(), -1);
        std::string strStatus = Act({{"act", "status"}}, "GET");
        EXPECT_NE(strStatus.find(std::string("\"data_folder\": \"") + c.pszFound), std::string::npos) << strStatus;
        EXPECT_EQ(Sentence_Keys(Read_File(Source_Path("package/www/causes.js")), "DATA_FOLDER_SENTENCES").count(c.pszFound),
                  1u)
            << "causes.js has no sentence for " << c.pszFound;
        ASSERT_EQ(rename(strAside.c_str(), c.pszMoved), 0);
    }
    ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
    ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = 'dbb'"), "1");
}

// The schedule: run-due backs up once when the daily time has passed, and
// not again that day; the oldest backups beyond the number kept go first.
TEST_F(DbBackup, RunDueBacksUpOnceAndKeepsTheNumberSet) {
    Remove_Tree(MARIADB_DB_BACKUP_DIR);
    Remove_Tree(MARIADB_DB_BACKUP_STATE);
    Settle_Folder(MARIADB_DB_BACKUP_DIR, 0700);
    // Old backups as their manifests describe them.
    struct {
        const char* pszName;
        bool bVerified;
    } rytOld[] = {{"20200101-000000", true}, {"20200102-000000", false}, {"20200103-000000", false}};
    for (const auto& tOld : rytOld) {
        std::string strDir = MARIADB_DB_BACKUP_DIR "/" + std::string(tOld.pszName);
        mkdir(strDir.c_str(), 0700);
        Write_File(strDir + "/manifest.json",
                   std::string("{ \"start\": 1, \"verified\": ") + (tOld.bVerified ? "true" : "false") + " }");
    }
    EXPECT_EQ(Backup_Tool("run-due"), "not-due\n") << "no daily time set";
    // A daily time a minute ago.
    time_t tNow = time(nullptr) - 60;
    struct tm tmNow;
    localtime_r(&tNow, &tmNow);
    char szTime[16];
    strftime(szTime, sizeof szTime, "%H:%M", &tmNow);
    ASSERT_EQ(Act({{"act", "db_backup_settings"}, {"keep", "2"}, {"time", szTime}}), "{ \"success\": true }\n");
    Next_Second();
    std::string strLine = Backup_Tool("run-due");
    EXPECT_EQ(strLine.compare(0, 9, "verified "), 0) << strLine;
    EXPECT_EQ(Backup_Tool("run-due"), "not-due\n");
    std::vector<std::string> ryNames = Backup_Names();
    ASSERT_EQ(ryNames.size(), 2u);
    EXPECT_EQ(ryNames[0], "20200103-000000");
    EXPECT_EQ(ryNames[1], Raw_State("last_name"));
}

// Is_DB_Backup_Due as a table: one backup a day at most, a missed day (or
// many) caught up by one.
TEST(DbBackupSchedule, DueRule) {
    setenv("TZ", "UTC", 1);
    tzset();
    const long long tDay = 1797465600;  // 2026-12-17 00:00 UTC
    const int iAt = 3 * 60;             // 03:00
    struct {
        const char* pszCase;
        long long tLast, tNow;
        int iMinute;
        int bDue;
    } rytCases[] = {
        {"no schedule", 0, tDay + 86000, -1, 0},
        {"never backed up, after the time", 0, tDay + 4 * 3600, iAt, 1},
        {"never backed up, before the time: yesterday's is due", 0, tDay + 3600, iAt, 1},
        {"backed up after today's time", tDay + 3 * 3600 + 5, tDay + 20 * 3600, iAt, 0},
        {"backed up before today's time, now after it", tDay + 3600, tDay + 3 * 3600 + 60, iAt, 1},
        {"backed up yesterday after its time, today's not yet", tDay - 10 * 3600, tDay + 2 * 3600, iAt, 0},
        {"three days missed: due once", tDay - 3 * 86400, tDay + 4 * 3600, iAt, 1},
        {"exactly at the time", tDay - 86400 + 3 * 3600, tDay + 3 * 3600, iAt, 1},
    };
    for (const auto& tCase : rytCases)
        EXPECT_EQ(Is_DB_Backup_Due(tCase.tLast, tCase.tNow, tCase.iMinute), tCase.bDue) << tCase.pszCase;
}

// What server-cgi refuses: below an administrator, a change not POSTed,
// names that are no backup's, databases that are not the server's, bad
// settings, and anything while a backup runs. Nothing is changed.
TEST_F(DbBackup, RefusesWhatItMustNot) {
    std::string strUser = New_Session("dbbackup-user");
    for (const char* pszAct : {"db_backup", "db_backup_status", "db_restore", "db_backup_delete", "db_export",
                               "db_backup_settings", "db_restore_discard", "db_list", "db_run_due"}) {
        EXPECT_EQ(Act({{"act", pszAct}}, "POST", strUser), Code_Line(5053)) << pszAct;
        if (std::string(pszAct) != "db_backup_status" && std::string(pszAct) != "db_list") {
            EXPECT_EQ(Act({{"act", pszAct}}, "GET"), Code_Line(5000)) << pszAct << " by GET";
        }
    }
    const std::string strNoBackup = Message_Line(5432, "No such backup");
    for (const char* pszName : {"", "../../mysql", "20261217-2347", "20261217-234729/..", "--help", "2026121x-234729",
                                "20000101-000000"}) {
        EXPECT_EQ(Act({{"act", "db_restore"}, {"backup", pszName}}), strNoBackup) << pszName;
        EXPECT_EQ(Act({{"act", "db_backup_delete"}, {"backup", pszName}}), strNoBackup) << pszName;
    }
    EXPECT_EQ(Act({{"act", "db_restore"}}), strNoBackup);
    for (const char* pszDb : {"", "nope", "--all-databases", "-A", "mysql`", "MYSQL", "mysql "})
        EXPECT_EQ(Act({{"act", "db_export"}, {"database", pszDb}}), Message_Line(5435, "No such database")) << pszDb;
    const std::string strBadSettings = Message_Line(5437, "backup settings");
    for (Form ryForm : std::vector<Form>{{{"keep", "0"}}, {{"keep", "101"}}, {{"keep", "x"}}, {{"time", "24:00"}},
                                         {{"time", "3:00"}}, {{"folder", "relative/path"}},
                                         {{"folder", Sandbox_Pkg("mysql")}}, {{"folder", Sandbox_Pkg("mysql/mysql")}},
                                         {{"folder", "/nonexistent-folder"}}, {{"folder", MARIADB_SERVICE_CONF}}}) {
        ryForm.insert(ryForm.begin(), {"act", "db_backup_settings"});
        EXPECT_EQ(Act(ryForm), strBadSettings) << ryForm.back().first << "=" << ryForm.back().second;
    }
    pid_t pidHolder = Hold_Lock_In_Child(MARIADB_DB_BACKUP_LOCK_PATH);
    ASSERT_GT(pidHolder, 0);
    const std::string strBusy = Message_Line(5430, "A backup or restore is in progress");
    EXPECT_EQ(Act({{"act", "db_backup"}}), strBusy);
    EXPECT_EQ(Backup_Tool("now", 1), "busy\n");
    std::vector<std::string> ryNames = Backup_Names();
    if (!ryNames.empty()) {
        EXPECT_EQ(Act({{"act", "db_restore"}, {"backup", ryNames.back()}}), strBusy);
        EXPECT_EQ(Act({{"act", "db_backup_delete"}, {"backup", ryNames.back()}}), strBusy);
    }
    kill(pidHolder, SIGKILL);
    waitpid(pidHolder, nullptr, 0);
    EXPECT_EQ(Backup_Names(), ryNames);
}

// Another user (uid 65534) tries to hold the locks of the backups and of the
// service configuration file with a shared flock, as anyone who could open
// their lock files could: it holds none, so the scheduled run is not told
// busy, the status tells no backup running, and the page's backup runs.
TEST_F(DbBackup, AnotherUserCannotMakeBackupsBusy) {
    struct {
        const char* pszPath;
        const char* pszPurpose;
    } rytLocks[] = {
        {MARIADB_DB_BACKUP_LOCK_PATH, "lock"}, {MARIADB_SETTINGS_LOCK_PATH, "lock"}, {MARIADB_SERVICE_CONF, "conf"}};
    std::vector<std::string> ryFiles;
    for (const auto& tLock : rytLocks) {
        // The lock files exist, as after any earlier run.
        int fd = -1;
        ASSERT_EQ(Get_Sidecar_Lock(tLock.pszPath, tLock.pszPurpose, 0, fd), 0);
        Release_File_Lock(fd);
        char szFile[4096];
        ASSERT_EQ(Lock_File_Path(tLock.pszPath, tLock.pszPurpose, szFile, sizeof szFile), 0);
        ryFiles.push_back(szFile);
    }
    int ryPipe[2];
    ASSERT_EQ(pipe2(ryPipe, O_CLOEXEC), 0);
    // Says how many lock files it holds ('0' for none, 'x' when it could not
    // become that user), then keeps them until it is killed.
    Child tOther([&] {
        char chHeld = '0';
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) chHeld = 'x';
        for (const std::string& strFile : ryFiles) {
            int fd = chHeld == 'x' ? -1 : open(strFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0) ++chHeld;
        }
        if (write(ryPipe[1], &chHeld, 1) != 1) return 1;
        pause();
        return 0;
    });
    close(ryPipe[1]);
    char chHeld = 0;
    EXPECT_EQ(read(ryPipe[0], &chHeld, 1), 1);
    close(ryPipe[0]);
    EXPECT_EQ(chHeld, '0') << "lock files held by uid 65534";
    EXPECT_EQ(Backup_Tool("run-due"), "not-due\n");
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    EXPECT_FALSE(tState.bRunning);
    Next_Second();
    EXPECT_EQ(Act({{"act", "db_backup"}}), "{ \"success\": true }\n");
    Wait_Backup_Done();
    EXPECT_EQ(Raw_State("last_outcome"), "verified");
}

// An export is the whole dump of that one database, compressed.
TEST_F(DbBackup, ExportsOneDatabase) {
    Sql("CREATE DATABASE IF NOT EXISTS dbb_export");
    Sql("CREATE TABLE IF NOT EXISTS dbb_export.t (id INT PRIMARY KEY, v VARCHAR(20))");
    Sql("REPLACE INTO dbb_export.t VALUES (1, 'exported-row')");
    RunResult tRun =
        Run_Cgi_Process(CgiRequest{"server-cgi", m_strSid, "POST", {{"act", "db_export"}, {"database", "dbb_export"}}, {}});
    EXPECT_EQ(tRun.iExit, 0);
    size_t cbHeader = tRun.strOut.find("\r\n\r\n");
    ASSERT_NE(cbHeader, std::string::npos);
    std::string strHeader = tRun.strOut.substr(0, cbHeader);
    EXPECT_NE(strHeader.find("Content-Type: application/gzip"), std::string::npos) << strHeader;
    EXPECT_NE(strHeader.find("filename=\"dbb_export.sql.gz\""), std::string::npos) << strHeader;
    TempDir tDir;
    Write_File(tDir / "dump.sql.gz", tRun.strOut.substr(cbHeader + 4));
    RunResult tUnzip = Run_Program({"/bin/gzip", "-dc", tDir / "dump.sql.gz"});
    ASSERT_EQ(tUnzip.iExit, 0) << tUnzip.strErr;
    EXPECT_NE(tUnzip.strOut.find("exported-row"), std::string::npos);
    EXPECT_NE(tUnzip.strOut.find("CREATE DATABASE"), std::string::npos);
    EXPECT_NE(tUnzip.strOut.find("-- Dump completed"), std::string::npos);
    EXPECT_EQ(tUnzip.strOut.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `mysql`"), std::string::npos);
    Sql("DROP DATABASE dbb_export");
}

// The export's choice: the running server's databases, a new one among
// them, without the server's views of itself; a stopped server's list is a
// failure, never an empty list.
TEST_F(DbBackup, ListsTheDatabasesAnExportCanTake) {
    Sql("CREATE DATABASE IF NOT EXISTS `dbb list-me`");
    std::string strReply = Act({{"act", "db_list"}}, "GET");
    Json ptj = Parse(strReply);
    ASSERT_TRUE(ptj) << strReply;
    json_object* ptjList = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(ptj.get(), "databases", &ptjList)) << strReply;
    std::vector<std::string> ryNames;
    for (size_t i = 0; i < json_object_array_length(ptjList); ++i)
        ryNames.push_back(json_object_get_string(json_object_array_get_idx(ptjList, i)));
    EXPECT_EQ(strReply.rfind("{ \"success\": true, \"databases\": [ ", 0), 0u) << strReply;
    auto Has = [&](const char* psz) { return std::find(ryNames.begin(), ryNames.end(), psz) != ryNames.end(); };
    EXPECT_TRUE(Has("dbb list-me")) << strReply;
    EXPECT_TRUE(Has("mysql")) << strReply;
    EXPECT_FALSE(Has("information_schema")) << strReply;
    EXPECT_FALSE(Has("performance_schema")) << strReply;
    Sql("DROP DATABASE `dbb list-me`");
    Sandbox_Stop_Server();
    strReply = Act({{"act", "db_list"}}, "GET");
    EXPECT_EQ(strReply.rfind("{ \"success\": false, \"error_code\": 5444, \"error_msg\": \"database list failed (", 0),
              0u)
        << strReply;
}

// A small filesystem mounted over a folder of the sandbox for one test,
// unmounted (and the folder removed) on every way out of it.
struct SmallFilesystem {
    std::string strPath;
    bool bMounted = false;
    SmallFilesystem(const std::string& strAt, const char* pszSize) : strPath(strAt) {
        mkdir(strPath.c_str(), 0700);
        std::string strOptions = std::string("size=") + pszSize + ",mode=0700";
        bMounted = mount("tmpfs", strPath.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, strOptions.c_str()) == 0;
    }
    ~SmallFilesystem() {
        if (bMounted) umount2(strPath.c_str(), MNT_DETACH);
        rmdir(strPath.c_str());
    }
};

// A backup into a folder whose filesystem the data would fill: refused
// before it copies, the reason says the disk is full and gives the
// figures, in the state and in the event log, no working folder stays, an
// older backup there is untouched, and the live server never notices.
TEST_F(DbBackup, FullDiskFailsClearlyAndLeavesOlderBackups) {
    SmallFilesystem tSmall(Sandbox_Root() + "/small_backups", "3m");
    if (!tSmall.bMounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string strOld = tSmall.strPath + "/20200101-000000";
    ASSERT_EQ(mkdir(strOld.c_str(), 0700), 0);
    const std::string strManifest = "{ \"start\": 1, \"end\": 2, \"verified\": true }";
    Write_File(strOld + "/manifest.json", strManifest);
    Write_File(strOld + "/payload", std::string(512 * 1024, 'p'));
    ASSERT_EQ(Act({{"act", "db_backup_settings"}, {"folder", tSmall.strPath}}), "{ \"success\": true }\n");
    pid_t pidServer = Sandbox_Server_Pid();
    long long iLastEvent = Last_Event_Id();
    Next_Second();
    std::string strLine = Backup_Tool("now", 1);
    EXPECT_EQ(strLine.compare(0, 8, "failed: "), 0) << strLine;
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    EXPECT_EQ(tState.strLastOutcome, "failed");
    EXPECT_NE(tState.strLastReason.find("full"), std::string::npos) << tState.strLastReason;
    for (const char* pszFigure : {"needs about ", " MiB (the size of the data folder), the disk has ", " free, and ",
                                  " KiB of it must stay free"})
        EXPECT_NE(tState.strLastReason.find(pszFigure), std::string::npos) << tState.strLastReason;
    std::vector<Event> ryEvents = Events_After(iLastEvent);
    ASSERT_EQ(ryEvents.size(), 1u);
    EXPECT_EQ(ryEvents[0].idLevel, 4);
    EXPECT_NE(ryEvents[0].strText.find("Database backup failed: " + tState.strLastReason), std::string::npos)
        << ryEvents[0].strText;
    EXPECT_EQ(List_Folder(tSmall.strPath), std::vector<std::string>({"20200101-000000"}));
    EXPECT_EQ(Read_File(strOld + "/manifest.json"), strManifest);
    EXPECT_EQ(Read_File(strOld + "/payload"), std::string(512 * 1024, 'p'));
    EXPECT_EQ(Sandbox_Server_Pid(), pidServer);
    EXPECT_EQ(Sql("SELECT 1"), "1");
    Remove_Tree(MARIADB_DB_BACKUP_SETTINGS);
}

// The account's option file as it stands ("" when missing).
std::string Account_File() {
    return Check_File(MARIADB_DB_BACKUP_ACCOUNT_CNF) == 1 ? Read_File(MARIADB_DB_BACKUP_ACCOUNT_CNF) : "";
}

// A new database, installed at a start on an empty data folder or by a
// reinitialization, comes with the backup account: it logs in with the new
// password of its option file, and the first backup then finds it ready
// (the option file is not rewritten by a repair).
TEST_F(DbBackup, NewDatabaseComesWithTheBackupAccount) {
    struct {
        const char* pszCase;
        int (*pfnMake)();
    } rytCases[] = {
        {"install at a start", [] {
             Sandbox_Stop_Server();
             Sandbox_Forget_Database();
             int iRet = Start_Mysqld(MARIADB_WAIT_MS);
             return iRet == MARIADB_ALREADY_RUNNING ? 0 : iRet;
         }},
        {"reinitialization", [] { return Reinitialize_Mysqld_DB(MARIADB_WAIT_MS); }},
    };
    for (const auto& tCase : rytCases) {
        std::string strBefore = Account_File();
        ASSERT_EQ(tCase.pfnMake(), 0) << tCase.pszCase;
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword)) << tCase.pszCase;
        std::string strAfter = Account_File();
        EXPECT_NE(strAfter, "") << tCase.pszCase;
        EXPECT_NE(strAfter, strBefore) << tCase.pszCase << ": a new database gets a new password";
        RunResult tLogin = Run_Program({MARIADB_CLIENT_PATH, "--defaults-file=" MARIADB_DB_BACKUP_ACCOUNT_CNF, "-N",
                                        "-B", "-e", "SELECT CURRENT_USER()"});
        EXPECT_EQ(tLogin.strOut, MARIADB_DB_BACKUP_USER "@localhost\n") << tCase.pszCase << tLogin.strErr;
        Next_Second();
        std::string strLine = Backup_Tool("now");
        EXPECT_EQ(strLine.compare(0, 9, "verified "), 0) << tCase.pszCase << strLine;
        EXPECT_EQ(Account_File(), strAfter) << tCase.pszCase << ": the backup had to repair the account";
    }
}

// The daily time a number of seconds ago, "HH:MM" (local time).
std::string Daily_Time_Ago(int nSeconds) {
    time_t tThen = time(nullptr) - nSeconds;
    struct tm tmThen;
    localtime_r(&tThen, &tmThen);
    char szTime[16];
    strftime(szTime, sizeof szTime, "%H:%M", &tmThen);
    return szTime;
}

// A backup whose disk falls below the margin while it copies is stopped:
// its tool ended, no working folder left, the reason with the figures, the
// older backup and the live server untouched. Here the disk fills while
// the copy is held back, as a client writing on the same disk would.
TEST_F(DbBackup, StopsBackupWhoseDiskFallsBelowTheMargin) {
    long long cbData = Folder_Bytes(MARIADB_DATA_DIR);
    ASSERT_GT(cbData, 0);
    // Room for the data and a quarter more: the check before the copy lets
    // it start, with a margin of a tenth of the disk.
    std::string strSize = std::to_string((cbData + cbData / 4) / 1024 + 1024) + "k";
    SmallFilesystem tSmall(Sandbox_Root() + "/margin_backups", strSize.c_str());
    if (!tSmall.bMounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string strOld = tSmall.strPath + "/20200101-000000";
    ASSERT_EQ(mkdir(strOld.c_str(), 0700), 0);
    Write_File(strOld + "/manifest.json", "{ \"start\": 1, \"end\": 2, \"verified\": true }");
    ASSERT_EQ(Act({{"act", "db_backup_settings"}, {"folder", tSmall.strPath}}), "{ \"success\": true }\n");
    pid_t pidServer = Sandbox_Server_Pid();
    // The copy is held until a gate that never opens (30 s at the most);
    // a tool let past it leaves a mark.
    TempDir tGate;
    WrappedProgram tTool(MARIADB_DB_BACKUP_TOOL, "i=0\nwhile [ ! -e '" + tGate / "go" +
                                                     "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
                                                     ": > '" + tGate / "passed" + "'\n");
    Next_Second();
    Child tBackup([] {
        setpgid(0, 0);
        std::string strTool = Bin_Path("kelvane-mysql-backup-util");
        int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(fdNull, 1);
        execl(strTool.c_str(), strTool.c_str(), "now", static_cast<char*>(nullptr));
        return 127;
    });
    pid_t pidGroup = tBackup.Pid();
    for (int i = 0; i < 3000 && Raw_State("phase") != "copying"; ++i) usleep(10000);
    ASSERT_EQ(Raw_State("phase"), "copying");
    T_DISK_ROOM tRoom = {0, 0};
    ASSERT_EQ(Get_Disk_Room(tSmall.strPath.c_str(), &tRoom), 0);
    ASSERT_GT(tRoom.cbFree, tRoom.cbMargin);
    int fdFiller = open((tSmall.strPath + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fdFiller, 0);
    EXPECT_EQ(posix_fallocate(fdFiller, 0, (tRoom.cbFree - tRoom.cbMargin / 2) & ~4095LL), 0);
    close(fdFiller);
    EXPECT_EQ(tBackup.Wait(), 1);
    for (int i = 0; i < 500 && Live_Processes_In_Group(pidGroup) > 0; ++i) usleep(10000);
    EXPECT_EQ(Live_Processes_In_Group(pidGroup), 0) << "the stopped tool ends";
    EXPECT_EQ(Check_File((tGate / "passed").c_str()), 0) << "the tool was ended while it was held";
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    EXPECT_EQ(tState.strLastOutcome, "failed");
    for (const char* pszWords : {"the backup was stopped because the backup folder's disk was getting full: it had ",
                                 " free, less than the ", " that must stay free"})
        EXPECT_NE(tState.strLastReason.find(pszWords), std::string::npos) << tState.strLastReason;
    std::vector<std::string> ryLeft = List_Folder(tSmall.strPath);
    std::sort(ryLeft.begin(), ryLeft.end());
    EXPECT_EQ(ryLeft, std::vector<std::string>({"20200101-000000", "filler"}));
    EXPECT_EQ(Check_File((strOld + "/manifest.json").c_str()), 1);
    EXPECT_EQ(Sandbox_Server_Pid(), pidServer);
    EXPECT_EQ(Sql("SELECT 1"), "1");
    Remove_Tree(MARIADB_DB_BACKUP_SETTINGS);
}

// A scheduled backup that fails is tried again by run-due, but not before
// an hour has passed since that try; the state and the status say when.
// The hour is passed by moving the try's time in the state file.
TEST_F(DbBackup, RunDueTriesAFailedBackupAgainAfterAnHour) {
    Remove_Tree(MARIADB_DB_BACKUP_STATE);
    ASSERT_EQ(Act({{"act", "db_backup_settings"}, {"time", Daily_Time_Ago(60)}}), "{ \"success\": true }\n");
    auto Status_Next_Try = [&] { return Number(Parse(Act({{"act", "db_backup_status"}}, "GET")), "next_try"); };
    {
        WrappedProgram tTool(MARIADB_DB_BACKUP_TOOL, "echo 'no room for the copy' >&2\nexit 1\n");
        Next_Second();
        long long tBefore = time(nullptr);
        std::string strLine = Backup_Tool("run-due", 1);
        long long tAfter = time(nullptr);
        EXPECT_EQ(strLine.compare(0, 8, "failed: "), 0) << strLine;
        T_DB_BACKUP_STATE tState;
        Get_DB_Backup_State(&tState);
        EXPECT_GE(tState.tNextTry, tBefore + 3600);
        EXPECT_LE(tState.tNextTry, tAfter + 3600);
        EXPECT_EQ(Status_Next_Try(), tState.tNextTry);
        EXPECT_EQ(Backup_Tool("run-due"), "not-due\n") << "not again within the hour";
        // The hour has passed.
        Read_DB_Backup_State(&tState);
        tState.tNextTry = time(nullptr) - 1;
        ASSERT_EQ(Write_DB_Backup_State(&tState, 1), 0);
        EXPECT_GE(Status_Next_Try(), tState.tNextTry) << "due at the scheduler's next run";
        strLine = Backup_Tool("run-due", 1);
        EXPECT_EQ(strLine.compare(0, 8, "failed: "), 0) << "tried again, failed again: " << strLine;
        EXPECT_EQ(Backup_Tool("run-due"), "not-due\n");
        Read_DB_Backup_State(&tState);
        tState.tNextTry = time(nullptr) - 1;
        ASSERT_EQ(Write_DB_Backup_State(&tState, 1), 0);
    }
    Next_Second();
    std::string strLine = Backup_Tool("run-due");
    EXPECT_EQ(strLine.compare(0, 9, "verified "), 0) << strLine;
    EXPECT_EQ(Backup_Tool("run-due"), "not-due\n") << "the day's backup is made";
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    EXPECT_EQ(tState.tNextTry, 0);
    EXPECT_EQ(tState.tMadeStart, tState.tStart);
    EXPECT_EQ(Status_Next_Try(), 0);
}

// Each scheduled check records its time, whatever it decided, and the
// status reports it: the tool's run-due (nothing due, a backup running) and
// the page's own check, "db_run_due", which only an administrator's POST
// makes. The rest of the state file stays as it was, and a backup that
// writes its state keeps the check's time.
TEST_F(DbBackup, RecordsEachScheduledCheck) {
    Remove_Tree(MARIADB_DB_BACKUP_STATE);
    auto Status_Check = [&] { return Number(Parse(Act({{"act", "db_backup_status"}}, "GET")), "due_check_at"); };
    EXPECT_EQ(Status_Check(), 0) << "never checked";
    T_DB_BACKUP_STATE tState = T_DB_BACKUP_STATE();
    tState.strLastName = "20200101-000000";
    tState.strLastOutcome = "verified";
    ASSERT_EQ(Write_DB_Backup_State(&tState, 1), 0);
    long long tBefore = time(nullptr);
    EXPECT_EQ(Backup_Tool("run-due"), "not-due\n") << "no daily time set";
    long long tChecked = Status_Check();
    EXPECT_GE(tChecked, tBefore);
    EXPECT_LE(tChecked, time(nullptr));
    EXPECT_EQ(Raw_State("last_name"), "20200101-000000");
    EXPECT_EQ(Raw_State("last_outcome"), "verified");
    // A backup holds the lock: the check says so and is recorded too.
    Next_Second();
    {
        int fdLock = -1;
        ASSERT_EQ(Get_File_Lock(MARIADB_DB_BACKUP_LOCK_PATH, 0, fdLock), 0);
        EXPECT_EQ(Backup_Tool("run-due"), "busy\n");
        Release_File_Lock(fdLock);
    }
    EXPECT_GT(Status_Check(), tChecked);
    tChecked = Status_Check();
    // A writer that read the state before the check does not take it back.
    T_DB_BACKUP_STATE tOlder = tState;
    tOlder.tDueCheck = tChecked - 1;
    ASSERT_EQ(Write_DB_Backup_State(&tOlder, 0), 0);
    EXPECT_EQ(Status_Check(), tChecked);
    // The page's check: refused to a user who is no administrator and to a
    // GET, which record nothing; an administrator's POST decides and records.
    Next_Second();
    std::string strUser = New_Session("dbbackup-user");
    EXPECT_EQ(Act({{"act", "db_run_due"}}, "POST", strUser), Code_Line(5053));
    EXPECT_EQ(Act({{"act", "db_run_due"}}, "GET"), Code_Line(5000));
    EXPECT_EQ(Status_Check(), tChecked);
    EXPECT_EQ(Act({{"act", "db_run_due"}}), "{ \"success\": true, \"decision\": \"not-due\" }\n");
    EXPECT_GT(Status_Check(), tChecked);
    EXPECT_EQ(Raw_State("last_name"), "20200101-000000");
    Remove_Tree(MARIADB_DB_BACKUP_STATE);
}

// The backup folder setting refuses the system's folders, the package's
// own (but for its backups folder), and any folder that holds one of them;
// the library says RC_INVALID and the page the settings reply.
TEST_F(DbBackup, RefusesBackupFoldersOfTheSystemAndThePackage) {
    TempDir tDir;
    ASSERT_EQ(symlink("/etc", (tDir / "to-etc").c_str()), 0);
    Settle_Folder(MARIADB_DB_BACKUP_DIR, 0700);
    const std::string strElsewhere = Sandbox_Root() + "/elsewhere";
    mkdir(strElsewhere.c_str(), 0700);
    struct {
        std::string strFolder;
        bool bAccepted;
    } rytCases[] = {
        {"/", false},
        {"/etc", false},
        {"/usr", false},
        {"/lib", false},
        {"/var", false},
        {"/var/lib", false},
        {"/var/run", false},
        {"/run", false},
        {"/tmp", false},
        {"/dev", false},
        {"/dev/shm", false},
        {"/proc", false},
        {"/proc/self", false},
        {"/sys/kernel", false},
        {tDir / "to-etc", false},
        {Sandbox_Root(), false},
        {Sandbox_Pkg(""), false},
        {Sandbox_Pkg("data"), false},
        {Sandbox_Pkg("data/conf"), false},
        {Sandbox_Pkg("db_backups/../data/conf"), false},
        {Sandbox_Pkg("mysql"), false},
        {MARIADB_DB_BACKUP_DIR, true},
        {Sandbox_Pkg("/db_backups"), true},
        {strElsewhere, true},
        {tDir.Path(), true},
    };
    const std::string strBadSettings = Message_Line(5437, "backup settings");
    for (const auto& tCase : rytCases) {
        T_DB_BACKUP_SETTINGS tSettings = {tCase.strFolder, DB_BACKUP_KEEP_DEFAULT, -1, {}};
        EXPECT_EQ(Set_DB_Backup_Settings(&tSettings), tCase.bAccepted ? 0 : RC_INVALID) << tCase.strFolder;
        EXPECT_EQ(Act({{"act", "db_backup_settings"}, {"folder", tCase.strFolder}}),
                  tCase.bAccepted ? std::string("{ \"success\": true }\n") : strBadSettings)
            << tCase.strFolder;
    }
    Remove_Tree(MARIADB_DB_BACKUP_SETTINGS);
    rmdir(strElsewhere.c_str());
}

// What a failure says names what ended: the backup tool killed while it
// copies gives its signal (not its last "Copying" line), and a copy's
// server that crashes while its tables are checked gives its own error
// line (not that the rows could not be read). Each fault is put in by a
// script in place of the program, which ends the process by its pid.
TEST_F(DbBackup, FailureSaysWhatEnded) {
    const std::string strClientReal = MARIADB_CLIENT_PATH ".real";
    struct {
        const char* pszCase;
        std::string strProgram, strScript;
        const char* pszLine;  // the start of the tool's line
        const char* pszSays;
        const char* pszNot;
    } rytCases[] = {
        {"mariadb-backup killed while copying", MARIADB_DB_BACKUP_TOOL,
         "case \" $* \" in *\" --backup \"*)\n"
         "  for a in \"$@\"; do case $a in --target-dir=*) dir=${a#--target-dir=};; esac; done\n"
         "  ( i=0; while [ ! -e \"$dir/ibdata1\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done\n"
         "    kill -KILL $$ ) &\n"
         "esac\n",
         "failed: ", "mariadb-backup was ended by signal 9 (SIGKILL) while copying the data", "Copying"},
        {"the copy's server crashed while checked", MARIADB_CLIENT_PATH,
         "case \" $* \" in *\" --force \"*)\n"
         "  sql=$(cat)\n"
         "  case $sql in *'CHECK TABLE'*)\n"
         "    for a in \"$@\"; do case $a in --socket=*) sock=${a#--socket=};; esac; done\n"
         "    pid=$(cat \"${sock%/*}/mysqld.pid\")\n"
         "    kill -SEGV \"$pid\"\n"
         "    while [ -e /proc/$pid ] && ! grep -q '^State:.Z' /proc/$pid/status; do sleep 0.05; done ;;\n"
         "  esac\n"
         "  printf '%s\\n' \"$sql\" | '" + strClientReal + "' \"$@\"\n"
         "  exit $? ;;\n"
         "esac\n",
         "not-verified ", "the copy's server ended while it was checked: ", "rows could not be read"},
    };
    for (const auto& tCase : rytCases) {
        WrappedProgram tFault(tCase.strProgram, tCase.strScript);
        Next_Second();
        std::string strLine = Backup_Tool("now", 1);
        EXPECT_EQ(strLine.rfind(tCase.pszLine, 0), 0u) << tCase.pszCase << ": " << strLine;
        EXPECT_NE(strLine.find(tCase.pszSays), std::string::npos) << tCase.pszCase << ": " << strLine;
        EXPECT_EQ(strLine.find(tCase.pszNot), std::string::npos) << tCase.pszCase << ": " << strLine;
        EXPECT_EQ(Sql("SELECT 1"), "1") << tCase.pszCase;
    }
    // The crash's own line is the reason.
    EXPECT_NE(Raw_State("last_reason").find("signal 11"), std::string::npos) << Raw_State("last_reason");
}

// A database whose name begins with '-' is exported as that database, not
// taken by mariadb-dump for an option.
TEST_F(DbBackup, ExportsDatabaseWhoseNameLooksLikeAnOption) {
    for (const std::string strDb : {"-A", "--all-databases"}) {
        std::string strQuoted = "`" + strDb + "`";
        Sql("DROP DATABASE IF EXISTS " + strQuoted);
        Sql("CREATE DATABASE " + strQuoted);
        Sql("CREATE TABLE IF NOT EXISTS " + strQuoted + ".t (v VARCHAR(20))");
        Sql("INSERT INTO " + strQuoted + ".t VALUES ('dash-row')");
        RunResult tRun =
            Run_Cgi_Process(CgiRequest{"server-cgi", m_strSid, "POST", {{"act", "db_export"}, {"database", strDb}}, {}});
        Sql("DROP DATABASE " + strQuoted);
        size_t cbHeader = tRun.strOut.find("\r\n\r\n");
        ASSERT_NE(cbHeader, std::string::npos) << strDb << ": " << tRun.strOut;
        TempDir tDir;
        Write_File(tDir / "dump.sql.gz", tRun.strOut.substr(cbHeader + 4));
        RunResult tUnzip = Run_Program({"/bin/gzip", "-dc", tDir / "dump.sql.gz"});
        ASSERT_EQ(tUnzip.iExit, 0) << strDb << ": " << tRun.strOut;
        EXPECT_NE(tUnzip.strOut.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ " + strQuoted), std::string::npos)
            << strDb;
        EXPECT_NE(tUnzip.strOut.find("dash-row"), std::string::npos) << strDb;
        EXPECT_EQ(tUnzip.strOut.find("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `mysql`"), std::string::npos) << strDb;
        EXPECT_NE(tUnzip.strOut.find("-- Dump completed"), std::string::npos) << strDb;
    }
}

}  // namespace
