// server-cgi's restore to a point in time against the real server, run as
// the web server runs it: who may ask, the points refused (malformed, out of
// the range with the range said), the console's member as its act says it,
// and a dropped table brought back through the acts: the statement listed,
// the preview with its table of rows, a confirmation of another preview
// refused, the confirmed swap with the replaced data kept, each step in the
// event log; a log damaged in the archive named and refused; a preview
// killed half way told and logged once. One server runs for the whole file.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "json_reply.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_pitr.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strRootPassword = MARIADB_INITIAL_ROOT_PASSWORD;
const char szAdmin[] = "pitr-acts-admin";
const char szViewer[] = "pitr-acts-viewer";
int iPort = 0;

// The first column of the first row of the statement as root over TCP ("":
// none); a failure fails the test.
std::string Sql(const std::string& strSql) {
    std::string strFirst, strError;
    if (Sandbox_Root_Query(iPort, strRootPassword, strSql, strFirst, strError) != 0)
        ADD_FAILURE() << strSql << ": " << strError;
    return strFirst;
}

json_object* Get(json_object* ptj, const char* pszKey) {
    json_object* ptjMember = nullptr;
    return ptj && json_object_object_get_ex(ptj, pszKey, &ptjMember) ? ptjMember : nullptr;
}

long long Int(json_object* ptj, const char* pszKey) {
    json_object* ptjMember = Get(ptj, pszKey);
    return ptjMember ? json_object_get_int64(ptjMember) : -999;
}

std::string Text(json_object* ptj, const char* pszKey) {
    json_object* ptjMember = Get(ptj, pszKey);
    return ptjMember ? json_object_get_string(ptjMember) : "<absent>";
}

// Waits for a new second: the backups and the log's events are named and
// timed by the second.
void Next_Second() {
    time_t t = time(nullptr);
    while (time(nullptr) == t) usleep(20000);
}

class PitrActs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(iPort));
        Clean();
        s_strAdminSid = New_Session(szAdmin, {"--admin"});
        s_strViewerSid = New_Session(szViewer);
    }
    static void TearDownTestSuite() {
        Sandbox_Stop_Server();
        Clean();
        for (const std::string& strKept : Sandbox_Kept_Data()) Remove_Tree(Sandbox_Pkg(strKept));
        Remove_Test_Log_Entries("pitr-acts");
    }
    static void Clean() {
        Remove_Tree(MARIADB_DB_BACKUP_DIR);
        Remove_Tree(MARIADB_DB_BACKUP_STATE);
        Remove_Tree(MARIADB_DB_BACKUP_SETTINGS);
        Remove_Tree(MARIADB_PITR_PREVIEW_DIR);
        Remove_Tree(MARIADB_PITR_STATE);
    }
    void SetUp() override {
        int iRet = Start_Mysqld(MARIADB_WAIT_MS);
        ASSERT_TRUE(iRet == 0 || iRet == MARIADB_ALREADY_RUNNING) << iRet;
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    }

    static std::string Act(const Form& ryForm, const std::string& strMethod = "POST",
                           const std::string& strSid = s_strAdminSid) {
        return Run_Cgi(CgiRequest{"server-cgi", strSid, strMethod, ryForm, {}});
    }
    static Json Range() { return Parse(Act({{"act", "pitr_range"}}, "GET")); }
    // Waits until no preview runs (up to three minutes): its state.
    static Json Wait_Preview_Done() {
        for (int i = 0; i < 1800; ++i) {
            Json ptj = Range();
            if (Int(Get(ptj.get(), "preview"), "running") == 0) return ptj;
            usleep(100000);
        }
        ADD_FAILURE() << "the preview did not end";
        return Range();
    }

    // A database with rows, a verified backup, rows written after it and
    // the log archived: a second that can be recovered, or 0 (and a
    // failure); the newest log archived in *pstrLog.
    static long long Recoverable_Point(std::string* pstrLog = nullptr) {
        Sql("DROP DATABASE IF EXISTS notes; CREATE DATABASE notes; CREATE TABLE notes.n (id INT PRIMARY KEY);");
        Next_Second();
        RunResult tBackup = Run_Program({Bin_Path("kelvane-mysql-backup-util"), "now"});
        EXPECT_EQ(tBackup.strOut.compare(0, 9, "verified "), 0) << tBackup.strOut << tBackup.strErr;
        Next_Second();
        Sql("INSERT INTO notes.n VALUES (1), (2);");
        long long tWritten = time(nullptr);
        Next_Second();
        T_BINLOG_ARCHIVE_OUTCOME tArchive;
        EXPECT_EQ(Archive_Binlogs(&tArchive), 0) << tArchive.strReason;
        if (pstrLog) *pstrLog = tArchive.ryArchived.empty() ? "" : tArchive.ryArchived.back();
        Json ptjRange = Range();
        if (Int(ptjRange.get(), "recoverable") != 1 || Int(ptjRange.get(), "to") < tWritten) {
            ADD_FAILURE() << "not recoverable: " << Member(ptjRange, "gaps");
            return 0;
        }
        return tWritten;
    }

    static std::string s_strAdminSid, s_strViewerSid;
};

std::string PitrActs::s_strAdminSid;
std::string PitrActs::s_strViewerSid;

// A viewer may ask none of the acts; an administrator's change must be a
// POST from this site; recovery mode refuses the preview, the swap and the
// archiver's run.
TEST_F(PitrActs, RefusesViewersGetsOfChangesAndRecoveryMode) {
    const struct {
        const char* pszAct;
        bool bChanges;
    } ryActs[] = {{"pitr_range", false},  {"pitr_statements", false}, {"pitr_predict", false},
                  {"pitr_preview", true}, {"pitr_result", false},     {"pitr_confirm", true},
                  {"pitr_discard", true},  {"pitr_archive", true}};
    for (const auto& tAct : ryActs) {
        EXPECT_EQ(Act({{"act", tAct.pszAct}}, "POST", s_strViewerSid), Code_Line(5053)) << tAct.pszAct;
        if (tAct.bChanges) {
            EXPECT_EQ(Act({{"act", tAct.pszAct}}, "GET"), Code_Line(5000)) << tAct.pszAct;
        }
    }
    ASSERT_EQ(Write_Mysqld_Recovery_Option(1), 0);
    for (const char* pszAct : {"pitr_preview", "pitr_confirm", "pitr_archive"})
        EXPECT_EQ(Act({{"act", pszAct}, {"time", "1"}}), Message_Line(5421, "refused in recovery mode")) << pszAct;
    EXPECT_EQ(Remove_Mysqld_Recovery_Option(), 0);
}

// A point is one well-formed time or one statement's place, never both nor
// neither; a confirmation names the preview by its start.
TEST_F(PitrActs, RefusesMalformedPoints) {
    const std::string strBad = Message_Line(5481, "time or position");
    const Form ryBad[] = {{},
                          {{"time", ""}},
                          {{"time", "abc"}},
                          {{"time", "-5"}},
                          {{"time", "1e9"}},
                          {{"time", " 17"}},
                          {{"time", "1234567890123"}},
                          {{"time", "1700000000"}, {"position", "kelvane-bin.000001:4"}},
                          {{"position", ""}},
                          {{"position", "../../etc/passwd:4"}},
                          {{"position", "kelvane-bin.000001"}},
                          {{"position", "kelvane-bin.000001:x"}}};
    for (const char* pszAct : {"pitr_predict", "pitr_preview"})
        for (const Form& ryPoint : ryBad) {
            Form ryForm = {{"act", pszAct}};
            ryForm.insert(ryForm.end(), ryPoint.begin(), ryPoint.end());
            EXPECT_EQ(Act(ryForm, std::string(pszAct) == "pitr_predict" ? "GET" : "POST"), strBad)
                << pszAct << " " << (ryPoint.empty() ? "" : ryPoint[0].second);
        }
    for (const char* pszStart : {"", "x", "-1"})
        EXPECT_EQ(Act({{"act", "pitr_confirm"}, {"start", pszStart}}), strBad) << pszStart;
    EXPECT_EQ(Act({{"act", "pitr_statements"}, {"from", "20"}, {"to", "10"}}, "GET"),
              Message_Line(5492, "from or to"));
    EXPECT_EQ(Act({{"act", "pitr_statements"}, {"from", "yesterday"}}, "GET"), Message_Line(5492, "from or to"));
}

// Rows written, a backup, more rows, a DROP TABLE: the range covers it and
// the console says what "pitr_range" says; a time outside the range is
// refused with the range; the statement is listed; a preview to a time is
// discarded; a preview to just before the DROP shows the table coming back
// with every row; a confirmation of another preview is refused; the
// confirmed swap brings the rows back live and keeps the replaced data.
TEST_F(PitrActs, DroppedTableComesBackThroughPreviewAndConfirm) {
    Sql("DROP DATABASE IF EXISTS shop; CREATE DATABASE shop; CREATE TABLE shop.orders (id INT PRIMARY KEY);"
        "INSERT INTO shop.orders VALUES (1), (2), (3);");
    Next_Second();
    RunResult tBackup = Run_Program({Bin_Path("kelvane-mysql-backup-util"), "now"});
    ASSERT_EQ(tBackup.strOut.compare(0, 9, "verified "), 0) << tBackup.strOut << tBackup.strErr;
    Next_Second();
    Sql("INSERT INTO shop.orders VALUES (4), (5);");
    Next_Second();
    long long tBeforeDrop = time(nullptr);
    Next_Second();
    Sql("DROP TABLE shop.orders;");
    // The page's own run of the archiver, as the cron entry's.
    Json ptjArchive = Parse(Act({{"act", "pitr_archive"}}));
    ASSERT_EQ(Member(ptjArchive, "decision"), "archived") << Member(ptjArchive, "reason");
    EXPECT_GE(json_object_array_length(Get(ptjArchive.get(), "archived")), 1u);
    EXPECT_EQ(Member(Parse(Act({{"act", "pitr_archive"}})), "decision"), "nothing");

    Json ptjRange = Range();
    ASSERT_EQ(Member(ptjRange, "success"), "true") << Member(ptjRange, "error_msg");
    ASSERT_EQ(Int(ptjRange.get(), "recoverable"), 1);
    long long tFrom = Int(ptjRange.get(), "from"), tTo = Int(ptjRange.get(), "to");
    EXPECT_LT(tFrom, tBeforeDrop);
    EXPECT_GT(tTo, tBeforeDrop);
    EXPECT_EQ(Int(ptjRange.get(), "logging"), 1);
    EXPECT_GT(Int(ptjRange.get(), "archive_bytes"), 0);
    // The console's member is the act's reply, for an administrator only.
    EXPECT_EQ(Member(Parse(Act({{"act", "console"}}, "GET")), "pitr"),
              json_object_to_json_string_ext(Range().get(), JSON_C_TO_STRING_PLAIN));
    EXPECT_EQ(Member(Parse(Act({{"act", "console"}}, "GET", s_strViewerSid)), "pitr"), "<absent>");

    // Outside the range, before it and after it: refused with the range,
    // by the prediction and the preview alike, and nothing starts.
    for (long long tOutside : {tFrom - 3600, tTo + 3600}) {
        const Form ryPoint = {{"time", std::to_string(tOutside)}};
        for (const char* pszAct : {"pitr_predict", "pitr_preview"}) {
            Form ryForm = {{"act", pszAct}, ryPoint[0]};
            Json ptj = Parse(Act(ryForm, std::string(pszAct) == "pitr_predict" ? "GET" : "POST"));
            EXPECT_EQ(Number(ptj, "error_code"), 5480) << pszAct << " " << tOutside;
            EXPECT_EQ(Member(ptj, "error_msg"), "outside the recoverable range");
            EXPECT_EQ(Number(ptj, "from"), tFrom);
            EXPECT_EQ(Number(ptj, "to"), tTo);
        }
    }
    EXPECT_EQ(Text(Get(Range().get(), "preview"), "phase"), "");

    // The statement to undo, listed with its time and table.
    Json ptjStatements = Parse(Act({{"act", "pitr_statements"}}, "GET"));
    std::string strPosition;
    for (size_t i = 0; i < json_object_array_length(Get(ptjStatements.get(), "statements")); ++i) {
        json_object* ptjEvent = json_object_array_get_idx(Get(ptjStatements.get(), "statements"), i);
        if (Text(ptjEvent, "kind") == "DROP TABLE" && Text(ptjEvent, "database") == "shop" &&
            Text(ptjEvent, "table") == "orders") {
            strPosition = Text(ptjEvent, "position");
            EXPECT_GE(Int(ptjEvent, "time"), tBeforeDrop);
        }
    }
    ASSERT_FALSE(strPosition.empty()) << Member(ptjStatements, "statements");
    Json ptjPredict = Parse(Act({{"act", "pitr_predict"}, {"position", strPosition}}, "GET"));
    EXPECT_EQ(Member(ptjPredict, "success"), "true") << Member(ptjPredict, "error_msg");
    EXPECT_EQ(Member(ptjPredict, "backup"), Member(ptjRange, "from_backup"));

    // A preview to a time, discarded: nothing changes, and it is logged.
    long long iLastEvent = Last_Event_Id();
    ASSERT_EQ(Act({{"act", "pitr_preview"}, {"time", std::to_string(tBeforeDrop)}}), "{ \"success\": true }\n");
    Json ptjDone = Wait_Preview_Done();
    ASSERT_EQ(Text(Get(ptjDone.get(), "preview"), "phase"), "ready") << Text(Get(ptjDone.get(), "preview"), "reason");
    // The background run logs once it has let go of the preview's lock.
    Wait_For_Events_After(iLastEvent, 1);
    EXPECT_EQ(Act({{"act", "pitr_discard"}}), "{ \"success\": true }\n");
    EXPECT_EQ(Act({{"act", "pitr_result"}}, "GET"), Message_Line(5485, "No preview is ready"));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'shop'"), "0");

    // The preview to just before the DROP: the table comes back with all
    // five rows; the live server still has none.
    ASSERT_EQ(Act({{"act", "pitr_preview"}, {"position", strPosition}}), "{ \"success\": true }\n");
    ptjDone = Wait_Preview_Done();
    json_object* ptjPreview = Get(ptjDone.get(), "preview");
    ASSERT_EQ(Text(ptjPreview, "phase"), "ready") << Text(ptjPreview, "reason");
    EXPECT_EQ(Text(ptjPreview, "kind"), "DROP TABLE");
    Wait_For_Events_After(iLastEvent, 3);
    Json ptjResult = Parse(Act({{"act", "pitr_result"}}, "GET"));
    bool bFound = false;
    for (size_t i = 0; i < json_object_array_length(Get(ptjResult.get(), "tables")); ++i) {
        json_object* ptjTable = json_object_array_get_idx(Get(ptjResult.get(), "tables"), i);
        if (Text(ptjTable, "name") != "shop.orders") continue;
        bFound = true;
        EXPECT_EQ(Int(ptjTable, "rows_now"), -1);
        EXPECT_EQ(Int(ptjTable, "rows_then"), 5);
    }
    EXPECT_TRUE(bFound) << Member(ptjResult, "tables");

    // Only the preview shown may be confirmed; then the swap.
    long long tStart = Int(ptjPreview, "start");
    EXPECT_EQ(Act({{"act", "pitr_confirm"}, {"start", std::to_string(tStart - 1)}}),
              Message_Line(5486, "The preview has changed"));
    std::vector<std::string> ryKeptBefore = Sandbox_Kept_Data();
    Json ptjConfirm = Parse(Act({{"act", "pitr_confirm"}, {"start", std::to_string(tStart)}}));
    ASSERT_EQ(Member(ptjConfirm, "success"), "true") << Member(ptjConfirm, "error_msg") << Member(ptjConfirm, "reason");
    ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM shop.orders"), "5");
    std::vector<std::string> ryKept = Sandbox_Kept_Data();
    EXPECT_EQ(ryKept.size(), ryKeptBefore.size() + 1);
    EXPECT_NE(std::find(ryKept.begin(), ryKept.end(), Member(ptjConfirm, "old_name")), ryKept.end());
    EXPECT_EQ(Act({{"act", "pitr_confirm"}, {"start", std::to_string(tStart)}}),
              Message_Line(5485, "No preview is ready"));
    // The backups' card tells this restore by its point, not as the backup's alone.
    Json ptjBackups = Parse(Act({{"act", "db_backup_status"}}, "GET"));
    json_object* ptjRestore = Get(ptjBackups.get(), "restore");
    EXPECT_EQ(Text(ptjRestore, "phase"), "done");
    EXPECT_NE(Text(ptjRestore, "point").find("before DROP TABLE"), std::string::npos) << Text(ptjRestore, "point");

    // Each step in the event log, by whom, naming the point.
    std::vector<std::string> ryTexts;
    for (const Event& tEvent : Wait_For_Events_After(iLastEvent, 4)) {
        if (tEvent.strText.find("restore") == std::string::npos) continue;
        ryTexts.push_back(tEvent.strText);
        EXPECT_EQ(tEvent.strUser, szAdmin) << tEvent.strText;
    }
    ASSERT_EQ(ryTexts.size(), 4u) << ::testing::PrintToString(ryTexts);
    EXPECT_NE(ryTexts[0].find("Preview of a restore to "), std::string::npos) << ryTexts[0];
    EXPECT_NE(ryTexts[0].find(" made from backup "), std::string::npos) << ryTexts[0];
    EXPECT_NE(ryTexts[1].find(" discarded."), std::string::npos) << ryTexts[1];
    EXPECT_NE(ryTexts[2].find("Preview of a restore to just before DROP TABLE shop.orders"), std::string::npos)
        << ryTexts[2];
    EXPECT_NE(ryTexts[3].find("Database restored to just before DROP TABLE shop.orders"), std::string::npos)
        << ryTexts[3];
    EXPECT_NE(ryTexts[3].find(Member(ptjConfirm, "old_name")), std::string::npos) << ryTexts[3];
}

// A log damaged in the archive (one byte changed): the range names it as a
// gap, and a preview to a second that needs it is refused with that gap
// before anything starts, in the reply and in the event log.
TEST_F(PitrActs, DamagedArchivedLogIsNamedAndRefused) {
    std::string strLog;
    long long tWritten = Recoverable_Point(&strLog);
    ASSERT_GT(tWritten, 0);
    ASSERT_FALSE(strLog.empty());
    const std::string strFile = std::string(MARIADB_DB_BACKUP_DIR) + "/" MARIADB_BINLOG_ARCHIVE_NAME "/" + strLog;
    std::string strData = Read_File(strFile);
    ASSERT_GT(strData.size(), 200u);
    strData[strData.size() / 2] ^= 0x5a;
    Write_File(strFile, strData);

    json_object* ptjGap = nullptr;
    Json ptjRange = Range();
    for (size_t i = 0; i < json_object_array_length(Get(ptjRange.get(), "gaps")); ++i) {
        json_object* ptj = json_object_array_get_idx(Get(ptjRange.get(), "gaps"), i);
        if (Text(ptj, "log") == strLog) ptjGap = ptj;
    }
    ASSERT_TRUE(ptjGap) << Member(ptjRange, "gaps");
    EXPECT_EQ(Text(ptjGap, "kind"), "damaged");
    EXPECT_NE(Text(ptjGap, "words").find(strLog), std::string::npos) << Text(ptjGap, "words");

    long long iLastEvent = Last_Event_Id();
    Json ptj = Parse(Act({{"act", "pitr_preview"}, {"time", std::to_string(tWritten)}}));
    EXPECT_EQ(Number(ptj, "error_code"), 5480) << Member(ptj, "error_msg");
    EXPECT_EQ(Text(Get(ptj.get(), "gap"), "log"), strLog) << Member(ptj, "reason");
    EXPECT_NE(Member(ptj, "reason"), "<absent>");
    EXPECT_NE(Text(Get(Range().get(), "preview"), "phase"), "preparing");
    std::vector<Event> rytEvents = Wait_For_Events_After(iLastEvent, 1);
    ASSERT_EQ(rytEvents.size(), 1u);
    EXPECT_EQ(rytEvents[0].strUser, szAdmin);
    EXPECT_NE(rytEvents[0].strText.find("Preview of a restore to "), std::string::npos) << rytEvents[0].strText;
    EXPECT_NE(rytEvents[0].strText.find(" refused: " + Member(ptj, "reason")), std::string::npos)
        << rytEvents[0].strText;
}

// A preview killed half way (the tool's, killed by its id): the card's
// reply tells it cut off with the step it was in, the event log says so
// once however often the page reads it, and the next preview runs.
TEST_F(PitrActs, KilledPreviewIsToldAndLoggedOnce) {
    long long tPoint = Recoverable_Point();
    ASSERT_GT(tPoint, 0);
    long long iLastEvent = Last_Event_Id();
    Child tTool([tPoint] {
        setpgid(0, 0);
        std::string strTool = Bin_Path("kelvane-mysql-backup-util"), strPoint = std::to_string(tPoint);
        execl(strTool.c_str(), strTool.c_str(), "pitr-preview", strPoint.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    // Running, and past its first step's record: a kill before that (the
    // lock taken, nothing written yet) leaves nothing to tell.
    bool bRunning = false;
    for (int i = 0; i < 3000 && !bRunning; ++i) {
        Json ptjNow = Range();
        json_object* ptjNowPreview = Get(ptjNow.get(), "preview");
        std::string strPhase = Text(ptjNowPreview, "phase");
        bRunning = Int(ptjNowPreview, "running") == 1 &&
                   (strPhase == "preparing" || strPhase == "replaying" || strPhase == "checking");
        if (!bRunning) usleep(10000);
    }
    ASSERT_TRUE(bRunning);
    pid_t pidTool = tTool.Pid();
    kill(pidTool, SIGKILL);
    tTool.Wait();
    for (int i = 0; i < 500 && Live_Processes_In_Group(pidTool) > 0; ++i) usleep(10000);
    Json ptjRange = Range();
    json_object* ptjPreview = Get(ptjRange.get(), "preview");
    EXPECT_EQ(Text(ptjPreview, "phase"), "interrupted");
    EXPECT_NE(Text(ptjPreview, "reason").find("was stopped in its "), std::string::npos) << Text(ptjPreview, "reason");
    Range();
    Parse(Act({{"act", "console"}}, "GET"));
    size_t nCutOff = 0;
    for (const Event& tEvent : Events_After(iLastEvent))
        if (tEvent.strText.find(" was cut off: ") != std::string::npos) ++nCutOff;
    EXPECT_EQ(nCutOff, 1u);
    ASSERT_EQ(Act({{"act", "pitr_preview"}, {"time", std::to_string(tPoint)}}), "{ \"success\": true }\n");
    EXPECT_EQ(Text(Get(Wait_Preview_Done().get(), "preview"), "phase"), "ready");
    EXPECT_EQ(Act({{"act", "pitr_discard"}}), "{ \"success\": true }\n");
}

}  // namespace
