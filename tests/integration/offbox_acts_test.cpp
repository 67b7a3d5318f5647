// server-cgi's acts of the copies off the box, run as the web server runs
// them on the real package with a folder target: who may use them, what a
// bad target gets, that no secret (the key, S3's secret) reaches a reply,
// the event log or a file others may read, the recovery sheet shown only
// until it is marked saved, copy and proof in the background with their
// outcomes in the status and the event log, a target that went away, and
// the console's member against its act.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "json_reply.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_offbox.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const char szAdmin[] = "offbox-admin";
const char szViewer[] = "offbox-viewer";
const std::string strS3Secret = "s3-secret-that-must-stay-hidden-4711";

// The acts and whether they change something (a POST from this site only).
const struct {
    const char* pszAct;
    bool bChanges;
} rytActs[] = {
    {"offbox_status", false}, {"offbox_target_set", true},  {"offbox_target_remove", true}, {"offbox_ssh_key", true},
    {"offbox_sheet", true},   {"offbox_sheet_saved", true}, {"offbox_copy", true},          {"offbox_prove", true},
    {"offbox_copies", true},  {"offbox_restore", true},
};

// The folder a target's copies go to: outside the package and the system's
// folders, inside this test's own root.
std::string Target_Folder() { return Sandbox_Root() + "/offbox-target"; }

class OffboxActs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(s_iPort));
        s_strAdminSid = New_Session(szAdmin, {"--admin"});
        s_strViewerSid = New_Session(szViewer);
    }
    static void TearDownTestSuite() {
        Sandbox_Stop_Server();
        Clean();
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Remove_Test_Log_Entries(szAdmin);
    }
    void SetUp() override { Clean(); }

    // Nothing of the copies off the box left from before: no target, no key,
    // no state, no backups.
    static void Clean() {
        for (const char* pszPath :
             {MARIADB_OFFBOX_SETTINGS, MARIADB_OFFBOX_KEY, MARIADB_OFFBOX_KEY_SAVED, MARIADB_OFFBOX_CREDENTIALS,
              MARIADB_OFFBOX_STATE, MARIADB_OFFBOX_DIR, MARIADB_DB_BACKUP_DIR})
            Remove_Tree(pszPath);
        Remove_Tree(Target_Folder());
    }

    static std::string Act(const Form& ryForm, const std::string& strMethod = "POST", const std::string& strSid = "",
                           const Form& ryQuery = {}) {
        return Run_Cgi(
            CgiRequest{"server-cgi", strSid.empty() ? s_strAdminSid : strSid, strMethod, ryForm, {}, 0, ryQuery});
    }
    static Json Status() { return Parse(Act({{"act", "offbox_status"}}, "GET")); }

    // Sets the folder target; its id.
    static std::string Set_Folder_Target() {
        EXPECT_EQ(mkdir(Target_Folder().c_str(), 0700), 0);
        Json ptj = Parse(
            Act({{"act", "offbox_target_set"}, {"kind", "folder"}, {"address", Target_Folder()}, {"proof_days", "7"}}));
        EXPECT_EQ(Member(ptj, "success"), "true") << Member(ptj, "reason");
        return Member(ptj, "target");
    }

    // The first target's member (an object) of the status.
    static json_object* First_Target(const Json& ptjStatus, const char* pszMember) {
        json_object* ptjTargets = nullptr;
        if (!ptjStatus || !json_object_object_get_ex(ptjStatus.get(), "targets", &ptjTargets) ||
            json_object_array_length(ptjTargets) == 0)
            return nullptr;
        json_object* ptjMember = nullptr;
        json_object_object_get_ex(json_object_array_get_idx(ptjTargets, 0), pszMember, &ptjMember);
        return ptjMember;
    }
    static long long Field(json_object* ptj, const char* pszKey) {
        json_object* ptjValue = nullptr;
        return ptj && json_object_object_get_ex(ptj, pszKey, &ptjValue) ? json_object_get_int64(ptjValue) : -999;
    }
    static std::string Text(json_object* ptj, const char* pszKey) {
        json_object* ptjValue = nullptr;
        return ptj && json_object_object_get_ex(ptj, pszKey, &ptjValue) ? json_object_get_string(ptjValue) : "";
    }

    // Waits until no copy, proof or restore runs (up to three minutes); the
    // status then.
    static Json Wait_Idle() {
        for (int i = 0; i < 1800; ++i) {
            Json ptj = Status();
            json_object* ptjRunning = nullptr;
            if (ptj && json_object_object_get_ex(ptj.get(), "running", &ptjRunning) && Text(ptjRunning, "what").empty())
                return ptj;
            usleep(100000);
        }
        ADD_FAILURE() << "the work did not end";
        return Status();
    }

    // A verified backup on the box, made by the backup tool.
    static void Make_Verified_Backup() {
        int iRet = Start_Mysqld(MARIADB_WAIT_MS);
        ASSERT_TRUE(iRet == 0 || iRet == MARIADB_ALREADY_RUNNING) << iRet;
        RunResult tRun = Run_Program({Bin_Path("kelvane-mysql-backup-util"), "now"});
        ASSERT_EQ(tRun.iExit, 0) << tRun.strOut << tRun.strErr;
    }

    static int s_iPort;
    static std::string s_strAdminSid, s_strViewerSid;
};

int OffboxActs::s_iPort = 0;
std::string OffboxActs::s_strAdminSid;
std::string OffboxActs::s_strViewerSid;

// Every file under the folder that others may read and that holds the text.
void Find_Readable_Holding(const std::string& strFolder, const std::string& strText,
                           std::vector<std::string>& ryFound) {
    DIR* pDir = opendir(strFolder.c_str());
    if (!pDir) return;
    while (dirent* pEntry = readdir(pDir)) {
        std::string strName = pEntry->d_name;
        if (strName == "." || strName == "..") continue;
        std::string strPath = strFolder + "/" + strName;
        struct stat tStat;
        if (lstat(strPath.c_str(), &tStat) != 0) continue;
        if (S_ISDIR(tStat.st_mode)) {
            Find_Readable_Holding(strPath, strText, ryFound);
        } else if (S_ISREG(tStat.st_mode) && (tStat.st_mode & 0044) && tStat.st_size < (1 << 24) &&
                   Read_File(strPath).find(strText) != std::string::npos) {
            ryFound.push_back(strPath);
        }
    }
    closedir(pDir);
}

// A viewer is refused every act, a change that is not a POST is refused
// as no session, a key or secret in the URL is refused before anything is
// read or set, whatever the act, and recovery mode refuses the changes.
TEST_F(OffboxActs, RefusesViewersGetsSecretsInTheUrlAndChangesInRecoveryMode) {
    for (const auto& rtAct : rytActs) {
        EXPECT_EQ(Act({{"act", rtAct.pszAct}}, "POST", s_strViewerSid), Code_Line(5053)) << rtAct.pszAct;
        if (rtAct.bChanges) {
            EXPECT_EQ(Act({{"act", rtAct.pszAct}}, "GET"), Code_Line(5000)) << rtAct.pszAct;
        }
    }
    const std::string strInUrl = Message_Line(5474, "secret in the URL");
    for (const char* pszAct : {"offbox_target_set", "offbox_copies", "offbox_restore"})
        for (const char* pszSecret : {"key", "s3_secret", "s3_key_id"}) {
            ASSERT_EQ(mkdir(Target_Folder().c_str(), 0700), 0);
            EXPECT_EQ(Act({{"act", pszAct}, {"kind", "folder"}, {"address", Target_Folder()}}, "POST", "",
                          {{pszSecret, "typed-into-the-url"}}),
                      strInUrl)
                << pszAct << " " << pszSecret;
            Remove_Tree(Target_Folder());
        }
    EXPECT_EQ(Member(Status(), "targets"), "[]");
    EXPECT_EQ(Act({{"act", "offbox_sheet"}}), Message_Line(5471, "No key yet"));
    // Recovery mode: what changes the targets or starts a copy or a proof
    // is refused, as the backup is; the restore from a target is a way out.
    ASSERT_EQ(Write_Mysqld_Recovery_Option(1), 0);
    ASSERT_EQ(mkdir(Target_Folder().c_str(), 0700), 0);
    for (const char* pszAct :
         {"offbox_target_set", "offbox_target_remove", "offbox_sheet_saved", "offbox_copy", "offbox_prove"})
        EXPECT_EQ(Act({{"act", pszAct}, {"target", "t1"}, {"kind", "folder"}, {"address", Target_Folder()}}),
                  Message_Line(5421, "refused in recovery mode"))
            << pszAct;
    EXPECT_EQ(Number(Parse(Act({{"act", "offbox_restore"},
                                {"kind", "folder"},
                                {"address", Target_Folder()},
                                {"key", "k"},
                                {"copy", "x"}})),
                     "error_code"),
              5473);
    EXPECT_EQ(Member(Status(), "success"), "true");
    ASSERT_EQ(Remove_Mysqld_Recovery_Option(), 0);
}

// A target that cannot be one is refused with its reason, sets nothing and
// makes no key; the library's refusals are in the event log too.
TEST_F(OffboxActs, RefusesABadTargetWithItsReason) {
    const struct {
        Form ryForm;
        int iCode;
        const char* pszReasonHas;  // "" : no reason needed
    } rytCases[] = {
        {{{"kind", "tape"}, {"address", "/srv/x"}}, 5462, "kind"},
        {{{"kind", "folder"}, {"address", ""}}, 5462, "address"},
        {{{"kind", "folder"}, {"address", "/srv/a\nb"}}, 5462, "control"},
        {{{"kind", "folder"}, {"address", "/srv/x"}, {"proof_days", "0"}}, 5462, "proof_days"},
        {{{"kind", "folder"}, {"address", "/srv/x"}, {"keep_daily", "-1"}}, 5462, "keep_daily"},
        {{{"kind", "folder"}, {"address", "/srv/x"}, {"keep_daily", "0"}, {"keep_weekly", "0"}, {"keep_monthly", "0"}},
         5462,
         "all 0"},
        {{{"kind", "sftp"}, {"address", "user:pw@127.0.0.1:/srv"}}, 5462, "password"},
        {{{"kind", "s3"}, {"address", "https://id:" + strS3Secret + "@127.0.0.1:1/bucket"}}, 5462, "password"},
        // The library's: a relative or missing folder, the package's own.
        {{{"kind", "folder"}, {"address", "relative/folder"}}, 5462, ""},
        {{{"kind", "folder"}, {"address", Sandbox_Root() + "/no-such-folder"}}, 5462, ""},
        {{{"kind", "folder"}, {"address", Sandbox_Pkg("mysql")}}, 5462, ""},
        // Nothing answers on port 1 of the loopback.
        {{{"kind", "s3"}, {"address", "http://127.0.0.1:1/bucket"}, {"s3_key_id", "id"}, {"s3_secret", strS3Secret}},
         5465,
         ""},
        {{{"target", "t99"}, {"kind", "folder"}, {"address", "/srv/x"}}, 5463, ""},
    };
    long long iLast = Last_Event_Id();
    for (const auto& rtCase : rytCases) {
        Form ryForm = {{"act", "offbox_target_set"}};
        ryForm.insert(ryForm.end(), rtCase.ryForm.begin(), rtCase.ryForm.end());
        std::string strReply = Act(ryForm);
        Json ptj = Parse(strReply);
        EXPECT_EQ(Number(ptj, "error_code"), rtCase.iCode) << strReply;
        EXPECT_NE(Member(ptj, "reason").find(rtCase.pszReasonHas), std::string::npos) << strReply;
        if (rtCase.iCode != 5463) {
            EXPECT_NE(Member(ptj, "reason"), "<absent>") << strReply;
        }
        EXPECT_EQ(strReply.find(strS3Secret), std::string::npos) << strReply;
    }
    Json ptjStatus = Status();
    EXPECT_EQ(Member(ptjStatus, "targets"), "[]");
    EXPECT_EQ(Number(ptjStatus, "sheet_pending"), 0);
    bool bUnreachableLogged = false;
    for (const Event& tEvent : Events_After(iLast)) {
        EXPECT_EQ(tEvent.strText.find(strS3Secret), std::string::npos) << tEvent.strText;
        bUnreachableLogged |=
            tEvent.strText.find("Copies off the box: target s3 http://127.0.0.1:1/bucket not set") != std::string::npos;
    }
    EXPECT_TRUE(bUnreachableLogged);
}

// The first target makes the key; the sheet gives it until it is marked
// saved, and never again after; the key is in no other reply, no event and
// no file that others may read.
TEST_F(OffboxActs, ShowsTheSheetOnceAndTheKeyNowhereElse) {
    long long iLast = Last_Event_Id();
    std::string strId = Set_Folder_Target();
    ASSERT_FALSE(strId.empty());
    Json ptjStatus = Status();
    EXPECT_EQ(Number(ptjStatus, "has_key"), 1);
    EXPECT_EQ(Number(ptjStatus, "sheet_pending"), 1);
    Json ptjSheet = Parse(Act({{"act", "offbox_sheet"}}));
    std::string strKey = Member(ptjSheet, "key");
    ASSERT_GE(strKey.size(), 16u) << Member(ptjSheet, "success");
    json_object* ptjTargets = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(ptjSheet.get(), "targets", &ptjTargets));
    ASSERT_EQ(json_object_array_length(ptjTargets), 1u);
    EXPECT_EQ(Text(json_object_array_get_idx(ptjTargets, 0), "address"), Target_Folder());
    // Shown again while not marked saved (a sheet closed unprinted).
    EXPECT_EQ(Member(Parse(Act({{"act", "offbox_sheet"}})), "key"), strKey);
    struct stat tStat;
    ASSERT_EQ(stat(MARIADB_OFFBOX_KEY, &tStat), 0);
    EXPECT_EQ(tStat.st_mode & 0777, 0600u);
    EXPECT_EQ(Act({{"act", "offbox_sheet_saved"}}), "{ \"success\": true }\n");
    EXPECT_EQ(Act({{"act", "offbox_sheet"}}), Message_Line(5472, "Recovery sheet saved already"));
    EXPECT_EQ(Number(Status(), "sheet_pending"), 0);
    for (const std::string& strReply :
         {Act({{"act", "offbox_status"}}, "GET"), Act({{"act", "console"}}, "GET"),
          Act({{"act", "offbox_copies"}, {"target", strId}}), Act({{"act", "offbox_target_set"}, {"target", strId}})})
        EXPECT_EQ(strReply.find(strKey), std::string::npos) << strReply;
    std::vector<Event> rytEvents = Events_After(iLast);
    for (const Event& tEvent : rytEvents) EXPECT_EQ(tEvent.strText.find(strKey), std::string::npos) << tEvent.strText;
    std::vector<std::string> ryFound;
    Find_Readable_Holding(Sandbox_Root(), strKey, ryFound);
    EXPECT_TRUE(ryFound.empty()) << ryFound[0];
    std::vector<std::string> ryTexts;
    for (const Event& tEvent : rytEvents) ryTexts.push_back(tEvent.strText);
    EXPECT_NE(std::find(ryTexts.begin(), ryTexts.end(),
                        "[MariaDB Server] Copies off the box: target folder " + Target_Folder() + " set."),
              ryTexts.end());
    EXPECT_NE(std::find(ryTexts.begin(), ryTexts.end(),
                        "[MariaDB Server] Copies off the box: the recovery sheet was marked saved; its key is not "
                        "shown again."),
              ryTexts.end());
}

// Copy now and prove now run in the background: the act answers once the
// work holds the lock, the status shows the copy and the proof, each with
// an event; a target whose folder went away fails with its reason, shown
// and logged, and what was proven before is not taken for a new proof.
// The console's member says what the act says.
TEST_F(OffboxActs, CopiesProvesAndTellsATargetThatWentAway) {
    EXPECT_EQ(Number(Parse(Act({{"act", "offbox_copy"}, {"target", "t1"}})), "error_code"), 5463);
    std::string strId = Set_Folder_Target();
    ASSERT_FALSE(strId.empty());
    // Nothing to copy yet, and so nothing to prove.
    for (const char* pszAct : {"offbox_copy", "offbox_prove"})
        EXPECT_EQ(Number(Parse(Act({{"act", pszAct}, {"target", strId}})), "error_code"), 5473) << pszAct;
    ASSERT_NO_FATAL_FAILURE(Make_Verified_Backup());
    long long iLast = Last_Event_Id();
    Json ptjStarted = Parse(Act({{"act", "offbox_copy"}, {"target", strId}}));
    EXPECT_EQ(Member(ptjStarted, "success"), "true");
    EXPECT_GT(Number(ptjStarted, "started"), 0);
    Json ptjStatus = Wait_Idle();
    json_object* ptjNewest = First_Target(ptjStatus, "newest");
    EXPECT_GT(Field(ptjNewest, "time"), 0);
    EXPECT_GT(Field(ptjNewest, "bytes"), 0);
    EXPECT_FALSE(Text(ptjNewest, "backup").empty());
    EXPECT_EQ(Field(First_Target(ptjStatus, "proof"), "proven"), 0);
    std::string strReply = Act({{"act", "offbox_prove"}, {"target", strId}});
    EXPECT_EQ(Member(Parse(strReply), "success"), "true") << strReply;
    ptjStatus = Wait_Idle();
    json_object* ptjProof = First_Target(ptjStatus, "proof");
    EXPECT_EQ(Field(ptjProof, "proven"), 1) << Text(ptjProof, "reason");
    long long tProven = Field(ptjProof, "time");
    // The console's member is the act's reply.
    Json ptjConsole = Parse(Act({{"act", "console"}}, "GET"));
    json_object* ptjMember = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(ptjConsole.get(), "offbox", &ptjMember));
    EXPECT_EQ(std::string(json_object_to_json_string_ext(ptjMember, JSON_C_TO_STRING_PLAIN)),
              std::string(json_object_to_json_string_ext(Status().get(), JSON_C_TO_STRING_PLAIN)));
    EXPECT_EQ(Member(Parse(Act({{"act", "console"}}, "GET", s_strViewerSid)), "offbox"), "<absent>");

    // The target's folder goes: copy and proof fail, each with its reason.
    Remove_Tree(Target_Folder());
    EXPECT_EQ(Member(Parse(Act({{"act", "offbox_copy"}, {"target", strId}})), "success"), "true");
    ptjStatus = Wait_Idle();
    json_object* ptjFailure = First_Target(ptjStatus, "failure");
    EXPECT_GT(Field(ptjFailure, "time"), 0);
    EXPECT_EQ(Text(ptjFailure, "fault"), "unreachable") << Text(ptjFailure, "reason");
    EXPECT_FALSE(Text(ptjFailure, "reason").empty());
    EXPECT_EQ(Member(Parse(Act({{"act", "offbox_prove"}, {"target", strId}})), "success"), "true");
    ptjStatus = Wait_Idle();
    ptjProof = First_Target(ptjStatus, "proof");
    EXPECT_EQ(Field(ptjProof, "proven"), 0);
    EXPECT_GE(Field(ptjProof, "time"), tProven);
    EXPECT_FALSE(Text(ptjProof, "reason").empty());
    std::vector<std::string> ryTexts;
    for (const Event& tEvent : Wait_For_Events_After(iLast, 4)) ryTexts.push_back(tEvent.strText);
    const std::string strWhere = "folder " + Target_Folder();
    int nCopied = 0, nProven = 0, nCopyFailed = 0, nNotProven = 0;
    for (const std::string& strText : ryTexts) {
        nCopied += strText.find("copied to " + strWhere) != std::string::npos;
        nProven += strText.find("at " + strWhere + " is proven restorable.") != std::string::npos;
        nCopyFailed += strText.find("the copy to " + strWhere + " failed: ") != std::string::npos;
        nNotProven += strText.find("the copy at " + strWhere + " is not proven: ") != std::string::npos;
    }
    EXPECT_EQ(nCopied, 1);
    EXPECT_EQ(nProven, 1);
    EXPECT_EQ(nCopyFailed, 1);
    EXPECT_EQ(nNotProven, 1);
}

// The copies at a target, given by its address and the key as on a new
// box: listed with the right key, refused as the wrong key otherwise; the
// restore refuses a copy id that is none.
TEST_F(OffboxActs, ListsTheCopiesOfATargetGivenItsKey) {
    std::string strId = Set_Folder_Target();
    ASSERT_FALSE(strId.empty());
    std::string strKey = Member(Parse(Act({{"act", "offbox_sheet"}})), "key");
    ASSERT_NO_FATAL_FAILURE(Make_Verified_Backup());
    ASSERT_EQ(Member(Parse(Act({{"act", "offbox_copy"}, {"target", strId}})), "success"), "true");
    Wait_Idle();
    const Form ryWhere = {{"kind", "folder"}, {"address", Target_Folder()}};
    Form ryList = {{"act", "offbox_copies"}, {"key", strKey}};
    ryList.insert(ryList.end(), ryWhere.begin(), ryWhere.end());
    std::string strReply = Act(ryList);
    Json ptj = Parse(strReply);
    json_object* ptjCopies = nullptr;
    ASSERT_TRUE(ptj && json_object_object_get_ex(ptj.get(), "copies", &ptjCopies)) << strReply;
    ASSERT_EQ(json_object_array_length(ptjCopies), 1u) << strReply;
    EXPECT_GT(Field(json_object_array_get_idx(ptjCopies, 0), "bytes"), 0);
    EXPECT_EQ(strReply.find(strKey), std::string::npos);
    ryList[1].second = "not-the-key-of-these-copies";
    EXPECT_EQ(Number(Parse(Act(ryList)), "error_code"), 5467);
    ryList.erase(ryList.begin() + 1);
    EXPECT_EQ(Number(Parse(Act(ryList)), "error_code"), 5462);
    for (const char* pszCopy : {"", "../x", "ABCDEF01", "--help"}) {
        Form ryRestore = {{"act", "offbox_restore"}, {"key", strKey}, {"copy", pszCopy}};
        ryRestore.insert(ryRestore.end(), ryWhere.begin(), ryWhere.end());
        EXPECT_EQ(Number(Parse(Act(ryRestore)), "error_code"), 5473) << pszCopy;
    }
}

}  // namespace
