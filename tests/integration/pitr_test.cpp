// The recovery to a point in time against the real server: a writer
// commits rows with their times across several closed logs, then a table
// is dropped; a restore to a second brings back every row committed up to
// it and none after, a restore to just before the DROP TABLE brings back
// all; a log missing from the archive is named as a gap and the range
// starts after it; a damaged archived log is named, or refused by its
// SHA-256 before anything is replayed; a time outside the range is refused
// with the range. One server runs for the whole file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_tool.h"
#include "mysqld_pitr.h"
#include "mysqld_pitr_state.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strRootPassword = MARIADB_INITIAL_ROOT_PASSWORD;
int iPort = 0;

struct Client {
    MYSQL* pConn = mysql_init(nullptr);
    Client() {
        if (!mysql_real_connect(pConn, "127.0.0.1", "root", strRootPassword.c_str(), nullptr,
                                static_cast<unsigned>(iPort), nullptr, 0))
            ADD_FAILURE() << "client: " << mysql_error(pConn);
    }
    ~Client() { mysql_close(pConn); }
    // The first column of the first row ("" when none); a failure fails the test.
    std::string Query(const std::string& strSql) {
        if (mysql_query(pConn, strSql.c_str()) != 0) {
            ADD_FAILURE() << strSql << ": " << mysql_error(pConn);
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

std::string Sql(const std::string& strSql) {
    Client tClient;
    return tClient.Query(strSql);
}

long long Sql_Number(const std::string& strSql) { return std::stoll("0" + Sql(strSql)); }

RunResult Tool(const std::vector<std::string>& ryArgs) {
    std::vector<std::string> ryArgv = {Bin_Path("kelvane-mysql-backup-util")};
    ryArgv.insert(ryArgv.end(), ryArgs.begin(), ryArgs.end());
    return Run_Program(ryArgv);
}

void Next_Second() {
    time_t t = time(nullptr);
    while (time(nullptr) == t) usleep(20000);
}

// A new verified backup's name ("" and a failure when it is not).
std::string Verified_Backup() {
    Next_Second();
    RunResult tRun = Tool({"now"});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strOut;
    if (tRun.strOut.compare(0, 9, "verified ") != 0) return "";
    std::string strName = tRun.strOut.substr(9);
    while (!strName.empty() && strName.back() == '\n') strName.pop_back();
    return strName;
}

// The archiver's run, which must succeed.
void Archive() {
    RunResult tRun = Tool({"binlog-archive"});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strOut;
}

// The rows of a table as the writer committed them: (id, time).
struct Row {
    long long iId, tAt;
};

// Commits a row every 100 ms for nSeconds into db.table (created here),
// each with the server's second, the archiver run every second so that
// the rows spread over several closed logs. The rows, in order.
std::vector<Row> Write_Rows(const std::string& strTable, int nSeconds) {
    Sql("CREATE DATABASE IF NOT EXISTS pt");
    Sql("CREATE TABLE " + strTable + " (id INT AUTO_INCREMENT PRIMARY KEY, at BIGINT NOT NULL, pad VARCHAR(200)) ENGINE=InnoDB");
    Client tClient;
    time_t tEnd = time(nullptr) + nSeconds;
    time_t tArchived = time(nullptr);
    while (time(nullptr) < tEnd) {
        tClient.Query("INSERT INTO " + strTable + " (at, pad) VALUES (UNIX_TIMESTAMP(), REPEAT('r', 200))");
        usleep(100000);
        if (time(nullptr) != tArchived) {
            Archive();
            tArchived = time(nullptr);
        }
    }
    std::vector<Row> ryRows;
    MYSQL_RES* pRes = nullptr;
    if (mysql_query(tClient.pConn, ("SELECT id, at FROM " + strTable + " ORDER BY id").c_str()) == 0 &&
        (pRes = mysql_store_result(tClient.pConn)) != nullptr) {
        while (MYSQL_ROW row = mysql_fetch_row(pRes)) ryRows.push_back({atoll(row[0]), atoll(row[1])});
        mysql_free_result(pRes);
    }
    return ryRows;
}

T_PITR_RANGE Range() {
    T_PITR_RANGE tRange;
    EXPECT_EQ(Get_PITR_Range(&tRange), 0);
    return tRange;
}

class Pitr : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(iPort));
        Clean();
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    }
    static void TearDownTestSuite() {
        Sandbox_Stop_Server();
        Clean();
        for (const std::string& strKept : Sandbox_Kept_Data()) Remove_Tree(Sandbox_Pkg(strKept));
    }
    static void Clean() {
        Remove_Tree(MARIADB_DB_BACKUP_DIR);
        Remove_Tree(MARIADB_DB_BACKUP_STATE);
        Remove_Tree(MARIADB_DB_BACKUP_SETTINGS);
        Remove_Tree(MARIADB_PITR_STATE);
        Remove_Tree(MARIADB_PITR_PREVIEW_DIR);
    }
    void SetUp() override {
        int iRet = Start_Mysqld(MARIADB_WAIT_MS);
        ASSERT_TRUE(iRet == 0 || iRet == MARIADB_ALREADY_RUNNING) << iRet;
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
        // The slot keeps its database from an earlier run.
        Sql("DROP DATABASE IF EXISTS pt");
    }
};

// The server keeps its log in row format, under the package's name, and
// the archive holds only closed logs, each with its checksum.
TEST_F(Pitr, ServerKeepsRowLogAndArchiveHoldsClosedLogs) {
    EXPECT_EQ(Sql("SELECT @@log_bin"), "1");
    EXPECT_EQ(Sql("SELECT @@binlog_format"), "ROW");
    EXPECT_EQ(Sql("SELECT @@log_bin_basename"), std::string(MARIADB_DATA_DIR) + "/" MARIADB_BINLOG_BASE);
    Sql("CREATE DATABASE IF NOT EXISTS pt");
    Sql("CREATE TABLE IF NOT EXISTS pt.archive_probe (id INT PRIMARY KEY)");
    Sql("REPLACE INTO pt.archive_probe VALUES (1)");
    std::string strCurrent = Sql("SELECT @@log_bin_basename");
    Archive();
    // The log written to is closed and archived; the new one is not.
    std::string strArchive = MARIADB_DB_BACKUP_DIR "/" MARIADB_BINLOG_ARCHIVE_NAME;
    Client tClient;
    std::string strNow = tClient.Query("SHOW MASTER STATUS");
    EXPECT_EQ(Check_File((strArchive + "/" + strNow).c_str()), 0) << "the log being written is never archived";
    std::vector<std::string> ryFiles = List_Folder(strArchive);
    EXPECT_GE(ryFiles.size(), 2u);
    for (const std::string& strFile : ryFiles) EXPECT_NE(strFile[0], '.') << "a working copy is left: " << strFile;
    // Nothing written since: no flush, nothing new.
    RunResult tRun = Tool({"binlog-archive"});
    EXPECT_EQ(tRun.strOut, "nothing to archive\n");
    EXPECT_EQ(tClient.Query("SHOW MASTER STATUS"), strNow);
    T_PITR_RANGE tRange = Range();
    EXPECT_TRUE(tRange.bLogOn);
    EXPECT_GT(tRange.cbArchive, 0);
    EXPECT_GT(tRange.cbServerLogs, 0);
    EXPECT_EQ(tRange.cbMaxLogSize, 1 << 20);
    EXPECT_GT(tRange.nExpireSeconds, 0);
}

// The restore to a second: every row committed up to it, none after; the
// preview first, which leaves the live server untouched; then the
// confirmed swap, the replaced data kept.
TEST_F(Pitr, RestoresEveryRowUpToTheSecondAndNoneAfter) {
    ASSERT_NE(Verified_Backup(), "");
    std::vector<Row> ryRows = Write_Rows("pt.seconds", 5);
    ASSERT_GT(ryRows.size(), 20u);
    Sql("DROP TABLE pt.seconds");
    Archive();
    long long tPoint = ryRows[ryRows.size() / 2].tAt;
    long long nUpTo = 0;
    for (const Row& tRow : ryRows) nUpTo += tRow.tAt <= tPoint;
    ASSERT_LT(nUpTo, static_cast<long long>(ryRows.size()));
    T_PITR_RANGE tRange = Range();
    ASSERT_TRUE(tRange.bRecoverable);
    EXPECT_LE(tRange.tFrom, ryRows.front().tAt);
    EXPECT_GE(tRange.tTo, ryRows.back().tAt);

    pid_t pidServer = Sandbox_Server_Pid();
    RunResult tRun = Tool({"pitr-preview", std::to_string(tPoint)});
    ASSERT_EQ(tRun.iExit, 0) << tRun.strOut << tRun.strErr;
    EXPECT_NE(tRun.strOut.find("\npt.seconds\t-1\t" + std::to_string(nUpTo) + "\n"), std::string::npos)
        << "what changes against now: the table is gone now, " << nUpTo << " rows at the point\n" << tRun.strOut;
    EXPECT_EQ(Sandbox_Server_Pid(), pidServer) << "a preview never touches the live server";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'seconds'"), "0");
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    EXPECT_EQ(tState.strPhase, "ready");
    EXPECT_TRUE(tState.bPreviewKept);
    EXPECT_GT(tState.cbPreview, 0);
    EXPECT_GT(tState.cbReplayRate, 0);
    EXPECT_EQ(tState.cbDone, tState.cbTotal);
    // A confirmation of another preview than the one ready swaps nothing in.
    T_PITR_OUTCOME tOther;
    EXPECT_EQ(Confirm_PITR_Restore(tState.tStart + 1, &tOther), MARIADB_ERR_PITR_PREVIEW_CHANGED);
    EXPECT_EQ(Sandbox_Server_Pid(), pidServer);
    Get_PITR_State(&tState);
    EXPECT_EQ(tState.strPhase, "ready");

    tRun = Tool({"pitr-restore"});
    ASSERT_EQ(tRun.iExit, 0) << tRun.strOut;
    EXPECT_EQ(Sql_Number("SELECT COUNT(*) FROM pt.seconds"), nUpTo);
    EXPECT_EQ(Sql_Number("SELECT COUNT(*) FROM pt.seconds WHERE at > " + std::to_string(tPoint)), 0);
    EXPECT_EQ(Sql_Number("SELECT MAX(id) FROM pt.seconds"), ryRows[nUpTo - 1].iId);
    Get_PITR_State(&tState);
    EXPECT_EQ(tState.strPhase, "confirmed");
    EXPECT_FALSE(tState.bPreviewKept);
    EXPECT_EQ(Check_File((MARIADB_PKG_DIR "/" + tState.strKept + "/pt").c_str()), 1)
        << "the replaced data folder is kept: " << tState.strKept;
    // The restored server numbers its logs on: no archived name comes twice.
    Sql("INSERT INTO pt.seconds (at) VALUES (0)");
    Archive();
    T_PITR_RANGE tAfter = Range();
    bool bRestored = false;
    for (const T_PITR_GAP& tGap : tAfter.rytGaps) bRestored |= tGap.strKind == "restored";
    EXPECT_TRUE(bRestored) << "the restore breaks the logs' history";
    EXPECT_TRUE(tAfter.strArchiveReason.empty()) << tAfter.strArchiveReason;
}

// The last statement before a DROP TABLE, found in the logs with its time,
// restored exactly by its position: every row written before it.
TEST_F(Pitr, RestoresToJustBeforeTheDropByItsPosition) {
    ASSERT_NE(Verified_Backup(), "");
    std::vector<Row> ryRows = Write_Rows("pt.positions", 3);
    ASSERT_FALSE(ryRows.empty());
    long long tDrop = time(nullptr);
    Sql("DROP TABLE pt.positions");
    Sql("CREATE TABLE pt.many (id INT PRIMARY KEY)");
    Sql("INSERT INTO pt.many SELECT seq FROM pt.seq_1_to_300");
    Sql("DELETE FROM pt.many WHERE id > 10");
    Archive();
    RunResult tRun = Tool({"pitr-events"});
    ASSERT_EQ(tRun.iExit, 0) << tRun.strOut;
    std::string strPosition, strDelete;
    size_t iPos = 0;
    while (iPos < tRun.strOut.size()) {
        size_t iEnd = tRun.strOut.find('\n', iPos);
        std::string strLine = tRun.strOut.substr(iPos, iEnd - iPos);
        iPos = iEnd + 1;
        std::vector<std::string> ryFields;
        size_t iField = 0;
        for (size_t iTab; (iTab = strLine.find('\t', iField)) != std::string::npos; iField = iTab + 1)
            ryFields.push_back(strLine.substr(iField, iTab - iField));
        ryFields.push_back(strLine.substr(iField));
        if (ryFields.size() != 6) continue;
        if (ryFields[3] == "DROP TABLE" && ryFields[4] == "pt.positions") {
            strPosition = ryFields[2];
            EXPECT_GE(atoll(ryFields[0].c_str()), tDrop);
        }
        if (ryFields[3] == "DELETE" && ryFields[4] == "pt.many") strDelete = ryFields[5];
    }
    ASSERT_NE(strPosition, "") << tRun.strOut;
    EXPECT_EQ(strDelete, "290") << "a deletion of many rows is listed with its count\n" << tRun.strOut;
    // Cut to fewer than there are, the list keeps the newest: the DROP TABLE
    // and the deletion after it, not the table's creation before.
    std::vector<T_PITR_EVENT> rytNewest;
    std::string strError;
    ASSERT_EQ(List_PITR_Events(0, 0, 2, rytNewest, strError), 0) << strError;
    ASSERT_EQ(rytNewest.size(), 2u);
    EXPECT_EQ(rytNewest[0].strKind + " " + rytNewest[0].strTable, "DROP TABLE positions");
    EXPECT_EQ(rytNewest[1].strKind + " " + rytNewest[1].strTable, "DELETE many");
    tRun = Tool({"pitr-preview", "--position", strPosition});
    ASSERT_EQ(tRun.iExit, 0) << tRun.strOut;
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    EXPECT_EQ(tState.strTargetKind, "DROP TABLE");
    EXPECT_EQ(tState.strTargetTable, "pt.positions");
    tRun = Tool({"pitr-restore"});
    ASSERT_EQ(tRun.iExit, 0) << tRun.strOut;
    EXPECT_EQ(Sql_Number("SELECT COUNT(*) FROM pt.positions"), static_cast<long long>(ryRows.size()));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'pt' AND table_name = 'many'"),
              "0")
        << "nothing after the statement is replayed";
}

// A log missing in the middle of the archive is named, with its times, and
// the range is only what a backup after it can start from; a time before
// it is refused, saying the range. A discard removes the preview only.
TEST_F(Pitr, NamesTheGapAndRefusesATimeOutsideTheRange) {
    ASSERT_NE(Verified_Backup(), "");
    Write_Rows("pt.gap_before", 2);
    T_PITR_RANGE tBefore = Range();
    ASSERT_TRUE(tBefore.bRecoverable);
    long long tEarly = tBefore.tTo;
    Next_Second();
    std::string strLater = Verified_Backup();
    ASSERT_NE(strLater, "");
    Write_Rows("pt.gap_after", 2);
    Archive();
    // An archived log from before the later backup goes.
    T_DB_BACKUP_INFO tLater;
    ASSERT_EQ(Find_DB_Backup(strLater.c_str(), &tLater), 0);
    std::string strArchive = MARIADB_DB_BACKUP_DIR "/" MARIADB_BINLOG_ARCHIVE_NAME;
    std::vector<std::string> ryLogs;
    for (const std::string& strFile : List_Folder(strArchive))
        if (strFile.rfind(MARIADB_BINLOG_BASE ".", 0) == 0) ryLogs.push_back(strFile);
    ASSERT_GE(ryLogs.size(), 4u);
    std::sort(ryLogs.begin(), ryLogs.end());
    std::string strGone;
    for (const std::string& strLog : ryLogs)
        if (tLater.strBinlog.find(strLog) != std::string::npos) break;
        else strGone = strLog;
    ASSERT_NE(strGone, "");
    ASSERT_EQ(unlink((strArchive + "/" + strGone).c_str()), 0);
    T_PITR_RANGE tRange = Range();
    bool bNamed = false;
    for (const T_PITR_GAP& tGap : tRange.rytGaps)
        if (tGap.strLog == strGone) {
            bNamed = true;
            EXPECT_EQ(tGap.strKind, "missing");
            EXPECT_NE(tGap.strWords.find(strGone), std::string::npos) << tGap.strWords;
        }
    EXPECT_TRUE(bNamed) << "no gap names " << strGone;
    ASSERT_TRUE(tRange.bRecoverable) << Tool({"pitr-range"}).strOut << tLater.strBinlog;
    EXPECT_EQ(tRange.strFromBackup, strLater);
    EXPECT_EQ(tRange.tFrom, tLater.tEnd);

    struct {
        const char* pszCase;
        long long tPoint;
    } rytCases[] = {{"before the gap", tEarly}, {"after the last log", tRange.tTo + 3600}, {"long ago", 1000}};
    for (const auto& tCase : rytCases) {
        RunResult tRun = Tool({"pitr-preview", std::to_string(tCase.tPoint)});
        EXPECT_EQ(tRun.iExit, 1) << tCase.pszCase;
        EXPECT_EQ(tRun.strOut.rfind("refused: that point cannot be recovered: recoverable from ", 0), 0u)
            << tCase.pszCase << ": " << tRun.strOut;
        T_PITR_TARGET tTarget = {tCase.tPoint, "", 0};
        std::string strReason;
        EXPECT_EQ(Check_PITR_Target(&tTarget, strReason), MARIADB_ERR_PITR_OUT_OF_RANGE) << tCase.pszCase;
    }
    // Within the range it is previewed, then discarded: the live data stays.
    RunResult tRun = Tool({"pitr-preview", std::to_string(tRange.tTo)});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strOut;
    EXPECT_EQ(Tool({"pitr-discard"}).strOut, "discarded\n");
    EXPECT_EQ(Check_File(MARIADB_PITR_PREVIEW_DIR), 0);
    EXPECT_EQ(Tool({"pitr-discard"}).strOut, "no preview\n");
    EXPECT_EQ(Sql_Number("SELECT COUNT(*) FROM pt.gap_after") > 0, true);
}

// A damaged archived log: named as a gap when its file changed; refused by
// its SHA-256 before anything is replayed when only its bytes did.
TEST_F(Pitr, RefusesADamagedArchivedLog) {
    ASSERT_NE(Verified_Backup(), "");
    Write_Rows("pt.damaged", 3);
    Archive();
    T_PITR_RANGE tRange = Range();
    ASSERT_TRUE(tRange.bRecoverable);
    // The newest archived log with rows in it.
    T_PITR_TARGET tTarget = {tRange.tTo, "", 0};
    std::string strArchive = MARIADB_DB_BACKUP_DIR "/" MARIADB_BINLOG_ARCHIVE_NAME;
    std::vector<std::string> ryLogs;
    for (const std::string& strFile : List_Folder(strArchive))
        if (strFile.rfind(MARIADB_BINLOG_BASE ".", 0) == 0) ryLogs.push_back(strFile);
    ASSERT_FALSE(ryLogs.empty());
    std::sort(ryLogs.begin(), ryLogs.end());
    std::string strPath = strArchive + "/" + ryLogs.back();
    struct stat tStat;
    ASSERT_EQ(stat(strPath.c_str(), &tStat), 0);
    std::string strBytes = Read_File(strPath);
    ASSERT_GT(strBytes.size(), 300u);
    std::string strDamaged = strBytes;
    strDamaged[strDamaged.size() - 10] ^= 0x55;
    // Its bytes changed in place, its time put back: only the SHA-256 tells.
    int fd = open(strPath.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, strDamaged.data() + strDamaged.size() - 10, 1, static_cast<off_t>(strDamaged.size() - 10)), 1);
    struct timespec rytTimes[2] = {tStat.st_atim, tStat.st_mtim};
    futimens(fd, rytTimes);
    close(fd);
    // The caller hears that the run holds its lock only once the state
    // tells this run (a page reads the state on that answer).
    T_PITR_STATE tOld = {};
    tOld.strPhase = "discarded";
    ASSERT_EQ(Write_PITR_State(&tOld, 1), 0);
    std::string strPhaseWhenLocked = "never told";
    auto fnLocked = [](int iRet, void* pv) {
        T_PITR_STATE tNow;
        Get_PITR_State(&tNow);
        *static_cast<std::string*>(pv) = iRet == 0 ? tNow.strPhase : "refused";
    };
    T_PITR_OUTCOME tOutcome;
    EXPECT_EQ(Run_PITR_Preview(&tTarget, fnLocked, &strPhaseWhenLocked, &tOutcome), MARIADB_ERR_PITR_LOG_DAMAGED);
    EXPECT_EQ(strPhaseWhenLocked, "preparing");
    EXPECT_NE(tOutcome.strReason.find(ryLogs.back() + " is damaged"), std::string::npos) << tOutcome.strReason;
    EXPECT_EQ(Check_File(MARIADB_PITR_PREVIEW_DIR), 0) << "nothing was copied or replayed";
    // A file that changed is named as a gap.
    Write_File(strPath, strDamaged);
    tRange = Range();
    bool bNamed = false;
    for (const T_PITR_GAP& tGap : tRange.rytGaps) bNamed |= tGap.strKind == "damaged" && tGap.strLog == ryLogs.back();
    EXPECT_TRUE(bNamed);
    Write_File(strPath, strBytes);
}

// The preview's table says the rows now and then of every table, also of
// names the client's output escapes; with the live server stopped it says
// that the rows now were not counted, never that the tables are gone.
TEST_F(Pitr, PreviewCountsEveryTableNowOrSaysItCouldNot) {
    Sql("CREATE DATABASE pt");
    const std::vector<std::string> ryOdd = {"we\\ird", "t\tab"};
    for (const std::string& strName : ryOdd) {
        Sql("CREATE TABLE pt.`" + strName + "` (id INT PRIMARY KEY)");
        Sql("INSERT INTO pt.`" + strName + "` VALUES (1), (2)");
    }
    ASSERT_NE(Verified_Backup(), "");
    Write_Rows("pt.after", 2);
    Archive();
    T_PITR_TARGET tTarget = {Range().tTo, "", 0};
    T_PITR_OUTCOME tOutcome;
    ASSERT_EQ(Run_PITR_Preview(&tTarget, nullptr, nullptr, &tOutcome), 0) << tOutcome.strReason;
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    std::map<std::string, T_PITR_TABLE> mapTables;
    for (const T_PITR_TABLE& tTable : tState.rytTables) mapTables[tTable.strName] = tTable;
    for (const std::string& strName : ryOdd) {
        ASSERT_EQ(mapTables.count("pt." + strName), 1u) << strName;
        EXPECT_EQ(mapTables["pt." + strName].nRowsNow, 2) << strName;
        EXPECT_EQ(mapTables["pt." + strName].nRowsAt, 2) << strName;
    }
    EXPECT_GT(mapTables["pt.after"].nRowsNow, 0) << "the tables after an odd name are counted too";

    // A frozen live server does not hold the counts: the client is ended.
    pid_t pidServer = Sandbox_Server_Pid();
    ASSERT_GT(pidServer, 0);
    ASSERT_EQ(kill(pidServer, SIGSTOP), 0);
    std::string strOut, strError;
    int iFrozen = Run_Root_SQL_Each("SELECT COUNT(*) FROM pt.after;\n", 1000, &strOut, strError);
    kill(pidServer, SIGCONT);
    EXPECT_EQ(iFrozen, RC_TIMEOUT) << strError;
    EXPECT_EQ(strError, "the server did not answer within 1 s");

    Sandbox_Stop_Server();
    ASSERT_EQ(Run_PITR_Preview(&tTarget, nullptr, nullptr, &tOutcome), 0) << tOutcome.strReason;
    Get_PITR_State(&tState);
    ASSERT_FALSE(tState.rytTables.empty());
    for (const T_PITR_TABLE& tTable : tState.rytTables)
        EXPECT_EQ(tTable.nRowsNow, PITR_ROWS_NOT_COUNTED) << tTable.strName;
    EXPECT_EQ(Discard_PITR_Preview(), 0);
}

// The archive is kept as long as the backups: once every backup of the
// folder starts at a later log, the logs before it go with their index
// entries (no backup can replay from them), and the range still starts at
// the oldest backup.
TEST_F(Pitr, ArchiveKeepsTheLogsTheBackupsCanUseAndNoMore) {
    std::string strArchive = MARIADB_DB_BACKUP_DIR "/" MARIADB_BINLOG_ARCHIVE_NAME;
    Write_Rows("pt.older", 2);
    std::vector<std::string> ryBefore = List_Folder(strArchive);
    // Each backup kept but the new one goes: the oldest backup's log is then its own.
    T_DB_BACKUP_SETTINGS tSettings;
    ASSERT_EQ(Get_DB_Backup_Settings(&tSettings), 0);
    tSettings.nKeep = 1;
    ASSERT_EQ(Set_DB_Backup_Settings(&tSettings), 0);
    std::string strBackup = Verified_Backup();
    ASSERT_FALSE(strBackup.empty());
    tSettings.nKeep = DB_BACKUP_KEEP_DEFAULT;
    ASSERT_EQ(Set_DB_Backup_Settings(&tSettings), 0);
    Sql("INSERT INTO pt.older (at) VALUES (UNIX_TIMESTAMP())");
    Archive();
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    ASSERT_EQ(List_DB_Backups(MARIADB_DB_BACKUP_DIR, rytBackups), 0);
    ASSERT_EQ(rytBackups.size(), 1u);
    char szLog[64] = "";
    ASSERT_EQ(sscanf(rytBackups[0].strBinlog.c_str(), "filename '%63[^']'", szLog), 1) << rytBackups[0].strBinlog;
    std::string strOwn = szLog;
    int nGone = 0;
    for (const std::string& strFile : ryBefore)
        if (strFile.compare(0, 12, MARIADB_BINLOG_BASE ".") == 0 && strFile < strOwn) {
            ++nGone;
            EXPECT_NE(Check_File((strArchive + "/" + strFile).c_str()), 1) << strFile << " is kept for no backup";
        }
    EXPECT_GT(nGone, 0) << "the rows before the backup were written to earlier logs";
    EXPECT_EQ(Check_File((strArchive + "/" + strOwn).c_str()), 1) << "the backup's own log is kept";
    std::string strIndex = Read_File(strArchive + "/" MARIADB_BINLOG_ARCHIVE_NAME ".json");
    for (const std::string& strFile : ryBefore)
        if (strFile.compare(0, 12, MARIADB_BINLOG_BASE ".") == 0 && strFile < strOwn) {
            EXPECT_EQ(strIndex.find("\"" + strFile + "\""), std::string::npos) << strFile << " is still indexed";
        }
    T_PITR_RANGE tRange = Range();
    EXPECT_TRUE(tRange.bRecoverable);
    EXPECT_EQ(tRange.strFromBackup, strBackup);
    for (const T_PITR_GAP& tGap : tRange.rytGaps)
        if (tGap.strKind != "restored") ADD_FAILURE() << "gap: " << tGap.strWords;
}

}  // namespace
