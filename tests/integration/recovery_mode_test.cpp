// Recovery mode against the real server (here entered on a healthy data
// folder, as a run cut off after writing the mode's option file leaves it):
// every change is refused, the export works, and a database backup's
// restore leaves the mode when the restored data starts (and keeps it when
// the old data comes back). Each case enters the mode after making what it
// needs.
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "cgi_client.h"
#include "conf_file.h"
#include "file_util.h"
#include "json_util.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_backup_state.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const char szAdmin[] = "recovery-admin";
const char szLevel[] = "3";
const char szModeQuery[] = "SELECT CONCAT(@@read_only + 0, ',', @@innodb_force_recovery)";
int iPort = 0;

// The first column of the first row as the user sees it ("" for a statement
// with no rows), or "<error N>".
std::string Sql(const std::string& strSql, const char* pszUser = "root",
                const char* pszPassword = MARIADB_INITIAL_ROOT_PASSWORD) {
    MYSQL* pConn = mysql_init(nullptr);
    std::string strOut;
    if (!mysql_real_connect(pConn, "127.0.0.1", pszUser, pszPassword, nullptr, static_cast<unsigned>(iPort), nullptr,
                            0) ||
        mysql_query(pConn, strSql.c_str()) != 0) {
        strOut = "<error " + std::to_string(mysql_errno(pConn)) + ">";
    } else if (MYSQL_RES* pRes = mysql_store_result(pConn)) {
        MYSQL_ROW row = mysql_fetch_row(pRes);
        strOut = row && row[0] ? row[0] : "";
        mysql_free_result(pRes);
    }
    mysql_close(pConn);
    return strOut;
}

// A verified backup made now (its name is the second it was made in).
std::string Make_Backup() {
    time_t t = time(nullptr);
    while (time(nullptr) == t) usleep(20000);
    RunResult tRun = Run_Program({Bin_Path("kelvane-mysql-backup-util"), "now"});
    EXPECT_EQ(tRun.strOut.compare(0, 9, "verified "), 0) << tRun.strOut << tRun.strErr;
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    return tState.strLastName;
}

class RecoveryMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(iPort));
        Remove_Tree(MARIADB_DB_BACKUP_DIR);
        Remove_Tree(MARIADB_DB_BACKUP_STATE);
        Remove_Tree(MARIADB_DB_BACKUP_SETTINGS);
        unlink(MARIADB_RECOVERY_CNF);
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, MARIADB_INITIAL_ROOT_PASSWORD));
        // The data of the file's own: made afresh, whatever an earlier run
        // of a case left.
        ASSERT_EQ(Sql("DROP DATABASE IF EXISTS rm_db"), "");
        ASSERT_EQ(Sql("DROP USER IF EXISTS rm_app@'%'"), "");
        ASSERT_EQ(Sql("CREATE DATABASE rm_db"), "");
        ASSERT_EQ(Sql("CREATE TABLE rm_db.t (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB"), "");
        ASSERT_EQ(Sql("INSERT INTO rm_db.t VALUES (1, 'backed-up-row')"), "");
        // A user without READ ONLY ADMIN, as an application's account is.
        ASSERT_EQ(Sql("CREATE USER rm_app@'%' IDENTIFIED BY 'rm-app-pw'"), "");
        ASSERT_EQ(Sql("GRANT ALL ON rm_db.* TO rm_app@'%'"), "");
    }
    static void TearDownTestSuite() {
        Sandbox_Stop_Server();
        unlink(MARIADB_RECOVERY_CNF);
        Remove_Tree(MARIADB_DB_BACKUP_DIR);
        Remove_Tree(MARIADB_DB_BACKUP_STATE);
        for (const std::string& strKept : Sandbox_Kept_Data()) Remove_Tree(Sandbox_Pkg(strKept));
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Remove_Test_Log_Entries(szAdmin);
        Remove_Test_Log_Entries("-");
    }
    // Each case starts out of the mode, whatever the case before left: a
    // backup cannot be made in it.
    void SetUp() override {
        m_strSid = New_Session(szAdmin, {"--admin"});
        if (Get_Mysqld_Recovery_Level() == 0) return;
        Sandbox_Stop_Server();
        ASSERT_EQ(Remove_Mysqld_Recovery_Option(), 0);
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, MARIADB_INITIAL_ROOT_PASSWORD));
    }

    // Restarts the server in recovery mode, as a run cut off after writing
    // the mode's option file leaves it for the next start.
    static void Enter_Recovery() {
        Sandbox_Stop_Server();
        ASSERT_EQ(Write_Mysqld_Recovery_Option(atoi(szLevel)), 0);
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, MARIADB_INITIAL_ROOT_PASSWORD));
        ASSERT_EQ(Sql(szModeQuery), std::string("1,") + szLevel);
    }

    std::string Act(const Form& ryForm) { return Run_Cgi(CgiRequest{"server-cgi", m_strSid, "POST", ryForm, {}}); }

    std::string m_strSid;
};

}  // namespace

// The port tool and the settings tool's restore change nothing: exit 1,
// both files and the port registration as they were. An application's
// account cannot write; root, which holds READ ONLY ADMIN, still can (no
// option of this server version binds it without breaking the start on
// damaged data), which is why the page's banner warns of it.
TEST_F(RecoveryMode, ToolsRefuseChangesAndOnlyAdminAccountsCanWrite) {
    TempDir tBak;
    ASSERT_EQ(Run_Program({Bin_Path("kelvane-mysql-settings-util"), "backup", tBak.Path()}).iExit, 0);
    Enter_Recovery();
    std::string strService = MARIADB_SERVICE_CONF;
    strService = tBak / ("MySQL Server" + strService.substr(strService.rfind('/')));
    ASSERT_EQ(Set_Conf_File_Integer_Value(strService.c_str(), "MySQL Server", "Port", Free_Port()), 0);
    std::string strCnf = Read_File(MARIADB_SERVER_CNF), strConf = Read_File(MARIADB_SERVICE_CONF);
    std::string strPorts = Run_Program({Bin_Path("platformctl"), "ports"}).strOut;

    RunResult tPort = Run_Program({Bin_Path("kelvane-mysql-port-util"), std::to_string(Free_Port())});
    EXPECT_EQ(tPort.iExit, 1);
    RunResult tRestore = Run_Program({Bin_Path("kelvane-mysql-settings-util"), "restore", tBak.Path()});
    EXPECT_EQ(tRestore.iExit, 1);
    EXPECT_EQ(tRestore.strOut, std::to_string(MARIADB_ERR_RECOVERY_MODE) + "\n");

    EXPECT_EQ(Read_File(MARIADB_SERVER_CNF), strCnf);
    EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), strConf);
    EXPECT_EQ(Run_Program({Bin_Path("platformctl"), "ports"}).strOut, strPorts);
    EXPECT_EQ(Get_Mysqld_Recovery_Level(), atoi(szLevel));

    EXPECT_EQ(Sql("INSERT INTO rm_db.t VALUES (10, 'app')", "rm_app", "rm-app-pw"), "<error 1290>");
    EXPECT_EQ(Sql("INSERT INTO rm_db.t VALUES (11, 'root')"), "");
    Sql("DELETE FROM rm_db.t WHERE id = 11");
}

// One database's export over the read-only server: the page's way to take
// the data out.
TEST_F(RecoveryMode, ExportWorks) {
    ASSERT_EQ(Sql("INSERT INTO rm_db.t VALUES (2, 'later-row')"), "");
    Enter_Recovery();
    RunResult tRun =
        Run_Cgi_Process(CgiRequest{"server-cgi", m_strSid, "POST", {{"act", "db_export"}, {"database", "rm_db"}}, {}});
    size_t cbHeader = tRun.strOut.find("\r\n\r\n");
    ASSERT_NE(cbHeader, std::string::npos) << tRun.strOut;
    EXPECT_NE(tRun.strOut.substr(0, cbHeader).find("application/gzip"), std::string::npos);
    TempDir tDir;
    Write_File(tDir / "dump.sql.gz", tRun.strOut.substr(cbHeader + 4));
    RunResult tUnzip = Run_Program({"/bin/gzip", "-dc", tDir / "dump.sql.gz"});
    ASSERT_EQ(tUnzip.iExit, 0) << tUnzip.strErr;
    EXPECT_NE(tUnzip.strOut.find("later-row"), std::string::npos);
    EXPECT_NE(tUnzip.strOut.find("-- Dump completed"), std::string::npos);
}

// "Back up now" in recovery mode is refused before anything runs, with
// why: mariadb-backup cannot copy a data folder in forced recovery. No
// backup outcome is recorded, so the badge and the schedule do not count
// it as a failed backup.
TEST_F(RecoveryMode, BackupIsRefusedWithItsReason) {
    Enter_Recovery();
    T_DB_BACKUP_STATE tBefore;
    Get_DB_Backup_State(&tBefore);
    std::string strReply = Act({{"act", "db_backup"}});
    EXPECT_EQ(strReply.rfind("{ \"success\": false, \"error_code\": 5421, \"error_msg\": \"refused in recovery "
                             "mode\", \"reason\": \"the server runs in recovery mode (level 3)",
                             0),
              0u)
        << strReply;
    T_DB_BACKUP_STATE tAfter;
    Get_DB_Backup_State(&tAfter);
    EXPECT_EQ(tAfter.strLastName, tBefore.strLastName);
    EXPECT_EQ(tAfter.strLastOutcome, tBefore.strLastOutcome);
    EXPECT_EQ(tAfter.bRunning, 0);
}

// A restore whose data does not start brings the old data back in recovery
// mode at its level; one that starts leaves the mode: the option file is
// gone, the server writable, the status tells level 0.
TEST_F(RecoveryMode, RestoreLeavesTheModeOnlyWhenTheRestoredDataStarts) {
    // The export's case adds the later row too.
    ASSERT_EQ(Sql("DELETE FROM rm_db.t WHERE id = 2"), "");
    std::string strGood = Make_Backup(), strRuined = Make_Backup();
    ASSERT_EQ(Sql("INSERT INTO rm_db.t VALUES (2, 'later-row')"), "");
    Enter_Recovery();

    // The restored data's server ends at once: the second restore fails.
    TempDir tFlag;
    WrappedProgram tServer(Sandbox_Pkg("data/binary/sbin/mariadbd"), Sandbox_Fail_First_Start_Script(tFlag / "failed"));
    std::string strFailed = Act({{"act", "db_restore"}, {"backup", strRuined}});
    tServer.Restore();
    EXPECT_NE(strFailed.find("\"error_code\": 5433"), std::string::npos) << strFailed;
    EXPECT_EQ(Get_Mysqld_Recovery_Level(), atoi(szLevel));
    EXPECT_EQ(Sql(szModeQuery), std::string("1,") + szLevel);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM rm_db.t"), "2") << "the old data runs again";

    EXPECT_EQ(Act({{"act", "db_restore"}, {"backup", strGood}}), "{ \"success\": true }\n");
    EXPECT_EQ(Check_File(MARIADB_RECOVERY_CNF), 0);
    EXPECT_NE(Run_Cgi(CgiRequest{"server-cgi", m_strSid, "GET", {{"act", "status"}}, {}}).find("\"recovery_level\": 0"),
              std::string::npos);
    EXPECT_EQ(Sql(szModeQuery), "0,0");
    EXPECT_EQ(Sql("SELECT GROUP_CONCAT(v ORDER BY id) FROM rm_db.t"), "backed-up-row");
    EXPECT_EQ(Sql("INSERT INTO rm_db.t VALUES (3, 'after')", "rm_app", "rm-app-pw"), "");
}
