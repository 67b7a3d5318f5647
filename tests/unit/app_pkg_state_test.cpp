// App-package records against the build root's state database, used as the
// server library's dependent-app revival uses them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app_pkg.h"
#include "state_db.h"

namespace {

// Drives the package calls and the event log through a real state database and checks return
// codes, stored flags and logged text. Each test works on a package name built from its own name
// and the process id, so tests and parallel runs do not meet in the shared database. The fixture
// makes that name before the test and afterwards deletes the record and log entries under it. The
// log test fills in the package to look for, then passes the struct through the entry walk, whose
// callback collects the matches.
struct LastEntry {
    std::string strPkg, strUser, strText;
    int idLevel = 0;
    int nFound = 0;
};

// Each match overwrites the copied fields, so they end with the last one visited, while nFound
// counts them all and shows a duplicate. The texts go into strings, so nothing points into the
// entry after the callback returns.
int Find_Pkg_Entry(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    LastEntry* ptLast = static_cast<LastEntry*>(pvCtx);
    if (ptLast->strPkg != ptEntry->pszPkg) return 0;
    ++ptLast->nFound;
    ptLast->strUser = ptEntry->pszUser;
    ptLast->strText = ptEntry->pszText;
    ptLast->idLevel = ptEntry->idLevel;
    return 0;
}

class AppPkg : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* ptInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        m_strPkg = std::string("t-") + ptInfo->name() + "-" + std::to_string(getpid());
    }
    void TearDown() override {
        // The result is ignored on purpose: a test that never installed the package, or already
        // removed it, gets -2 here.
        App_Remove(m_strPkg.c_str());
        sqlite3* pDb;
        ASSERT_EQ(0, State_Db_Open(&pDb));
        sqlite3_stmt* pStmt;
        ASSERT_EQ(0, State_Db_Prepare(pDb, "DELETE FROM app_log WHERE pkg = ?1", &pStmt));
        sqlite3_bind_text(pStmt, 1, m_strPkg.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(0, State_Db_Step_Done(pStmt));
        sqlite3_finalize(pStmt);
        State_Db_Close(pDb);
    }
    std::string m_strPkg;
};

TEST_F(AppPkg, InstalledPackageCanBeEnabledAndDisabled) {
    ASSERT_EQ(0, App_Install(m_strPkg.c_str(), 0));
    PT_PKG ptPkg = nullptr;
    ASSERT_EQ(0, App_Get_Installed_Info(m_strPkg.c_str(), &ptPkg));
    EXPECT_NE(nullptr, ptPkg);

    // Starts at a value that is neither on nor off, so a getter that returned 0 without writing
    // would be noticed.
    int bEnabled = -1;
    ASSERT_EQ(0, App_Status_Get(m_strPkg.c_str(), &bEnabled));
    EXPECT_EQ(0, bEnabled);
    ASSERT_EQ(0, App_Status_Set(m_strPkg.c_str(), 1));
    ASSERT_EQ(0, App_Status_Get(m_strPkg.c_str(), &bEnabled));
    EXPECT_EQ(1, bEnabled);
    ASSERT_EQ(0, App_Status_Set(m_strPkg.c_str(), 0));
    ASSERT_EQ(0, App_Status_Get(m_strPkg.c_str(), &bEnabled));
    EXPECT_EQ(0, bEnabled);

    // Installing again updates the record rather than failing.
    ASSERT_EQ(0, App_Install(m_strPkg.c_str(), 1));
    // The record was disabled just before, so reading 1 shows that the second install overwrote
    // the flag.
    ASSERT_EQ(0, App_Status_Get(m_strPkg.c_str(), &bEnabled));
    EXPECT_EQ(1, bEnabled);
}

TEST_F(AppPkg, PackageNotInstalledIsTold) {
    PT_PKG ptPkg = nullptr;
    int bEnabled = -1;
    EXPECT_EQ(-2, App_Get_Installed_Info(m_strPkg.c_str(), &ptPkg));
    EXPECT_EQ(nullptr, ptPkg);
    EXPECT_EQ(-2, App_Status_Get(m_strPkg.c_str(), &bEnabled));
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(-1, bEnabled);
    EXPECT_EQ(-2, App_Status_Set(m_strPkg.c_str(), 1));
    EXPECT_EQ(-2, App_Get_Installed_Info(m_strPkg.c_str(), &ptPkg));  // the failed Set installed nothing
    EXPECT_EQ(-2, App_Remove(m_strPkg.c_str()));

    ASSERT_EQ(0, App_Install(m_strPkg.c_str(), 1));
    ASSERT_EQ(0, App_Remove(m_strPkg.c_str()));
    EXPECT_EQ(-2, App_Status_Get(m_strPkg.c_str(), &bEnabled));
}

TEST_F(AppPkg, RefusesBadNames) {
    PT_PKG ptPkg = nullptr;
    int bEnabled = 0;
    EXPECT_EQ(-22, App_Get_Installed_Info(nullptr, &ptPkg));
    EXPECT_EQ(-22, App_Get_Installed_Info("", &ptPkg));
    EXPECT_EQ(-22, App_Status_Get("", &bEnabled));
    EXPECT_EQ(-22, App_Status_Set(nullptr, 1));
    EXPECT_EQ(-22, App_Install("", 1));
    EXPECT_EQ(-22, App_Install("t-pkg\nwith-newline", 1));
    // One character over the limit, so an off-by-one in the length check would show.
    EXPECT_EQ(-22, App_Install(std::string(EVENT_PKG_MAX + 1, 'p').c_str(), 1));
}

// What the revival of dependent apps writes: an app event that names the
// package, with no user.
TEST_F(AppPkg, LogEventNamesThePackage) {
    ASSERT_EQ(0, App_Install(m_strPkg.c_str(), 0));
    PT_PKG ptPkg = nullptr;
    ASSERT_EQ(0, App_Get_Installed_Info(m_strPkg.c_str(), &ptPkg));
    ASSERT_EQ(0, App_Log_Event(ID_LEVEL_LOG_INFO, nullptr, ptPkg, "%s App failed (%s). (Ref. %d)", "Enable",
                               "unknown", -5));

    LastEntry tLast;
    tLast.strPkg = m_strPkg;
    ASSERT_EQ(0, For_Each_Event_Entry(1, Find_Pkg_Entry, &tLast));
    // Exactly one entry: the single call above must neither be lost nor written twice.
    EXPECT_EQ(1, tLast.nFound);
    EXPECT_EQ("Enable App failed (unknown). (Ref. -5)", tLast.strText);
    // The null user comes back from the log as an empty string.
    EXPECT_EQ("", tLast.strUser);
    EXPECT_EQ(ID_LEVEL_LOG_INFO, tLast.idLevel);
    EXPECT_EQ(-22, App_Log_Event(ID_LEVEL_LOG_INFO, nullptr, nullptr, "no package"));
}

}  // namespace
