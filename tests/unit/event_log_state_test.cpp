// The system and app event logs against the build root's state database:
// order, fields, bounds on texts and on the logs, and format safety.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_pkg.h"
#include "event_log.h"
#include "state_db.h"

namespace {

// Writes to the system and app logs, mostly through the logging calls, and checks what a full read
// of the log gives back. The database is shared, so a test marks its entries with a Unique_Name as
// user or text; Read_Log walks the whole log through Collect_Entry, which keeps the marked
// entries, and TearDown deletes by the same name prefix. An entry written without such a name
// would be neither found nor removed.
struct Entry {
    long long iId;
    int idLevel;
    std::string strUser, strPkg, strText;
};

// Gives for example "t-StoresNullUserAsEmpty-text-1234", the last part being the process id, which
// keeps two runs apart. The part up to the test's name and its dash is built again in TearDown, so
// the two must change together. Call it from a running test: outside one, current_test_info() is
// null.
std::string Unique_Name(const std::string& strTag) {
    const ::testing::TestInfo* ptInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("t-") + ptInfo->name() + "-" + strTag + "-" + std::to_string(getpid());
}

struct Collect {
    std::vector<Entry> ryEntries;
    // Counts every entry of the log, marked or not; the trim test needs the size of the whole log,
    // not just its own share.
    size_t nTotal = 0;
    long long iFirstId = 0;
    // Keeps entries whose user or text starts with this marker.
    std::string strMarker;
};

// The strings are copied, so the collected entries do not depend on how long the log reader's
// pointers last. Returning 0 reports success to the reader for every entry, kept or not.
int Collect_Entry(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    Collect* ptCollect = static_cast<Collect*>(pvCtx);
    if (ptCollect->nTotal++ == 0) ptCollect->iFirstId = ptEntry->iId;
    std::string strUser = ptEntry->pszUser, strText = ptEntry->pszText;
    // A prefix test: a string shorter than the marker compares unequal. The text is tried as well
    // as the user because an entry logged with a null user can carry the marker nowhere else.
    if (strUser.compare(0, ptCollect->strMarker.size(), ptCollect->strMarker) == 0 ||
        strText.compare(0, ptCollect->strMarker.size(), ptCollect->strMarker) == 0)
        ptCollect->ryEntries.push_back({ptEntry->iId, ptEntry->idLevel, strUser, ptEntry->pszPkg, strText});
    return 0;
}

// EXPECT and not ASSERT, since ASSERT needs a function that returns void. After a failed read the
// caller still gets whatever was collected, so callers check the number of entries before they
// index.
Collect Read_Log(int bApp, const std::string& strMarker) {
    Collect tCollect;
    tCollect.strMarker = strMarker;
    EXPECT_EQ(0, For_Each_Event_Entry(bApp, Collect_Entry, &tCollect));
    return tCollect;
}

// n counts repeats, not bytes: 1365 times a three-byte character is 4095 bytes.
std::string Repeat(const std::string& str, int n) {
    std::string strOut;
    for (int i = 0; i < n; ++i) strOut += str;
    return strOut;
}

// Removes, at the end, the entries of both logs whose user or text starts
// with the test's own prefix: everything the test wrote.
class EventLog : public ::testing::Test {
protected:
    // Runs after a failed ASSERT in the test body too, so a broken test does not leave its entries
    // for the next one.
    void TearDown() override {
        const ::testing::TestInfo* ptInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string strPrefix = std::string("t-") + ptInfo->name() + "-";
        sqlite3* pDb;
        ASSERT_EQ(0, State_Db_Open(&pDb));
        // substr compares the prefix literally, where LIKE would take "_" and "%" as wildcards and
        // ignore the case of ASCII letters.
        for (const char* pszSql : {"DELETE FROM sys_log WHERE substr(user, 1, ?2) = ?1 OR substr(text, 1, ?2) = ?1",
                                   "DELETE FROM app_log WHERE substr(user, 1, ?2) = ?1 OR substr(text, 1, ?2) = ?1"}) {
            sqlite3_stmt* pStmt;
            ASSERT_EQ(0, State_Db_Prepare(pDb, pszSql, &pStmt));
            sqlite3_bind_text(pStmt, 1, strPrefix.c_str(), -1, SQLITE_TRANSIENT);
            // SQLite's substr counts characters and size() counts bytes; the two agree because
            // test names are plain ASCII.
            sqlite3_bind_int(pStmt, 2, static_cast<int>(strPrefix.size()));
            EXPECT_EQ(0, State_Db_Step_Done(pStmt));
            sqlite3_finalize(pStmt);
        }
        State_Db_Close(pDb);
    }
};

TEST_F(EventLog, KeepsEntriesInOrderWithLevelUserAndText) {
    const std::string strUser = Unique_Name("user");
    const ID_LEVEL_LOG ryLevels[] = {ID_LEVEL_LOG_INFO, ID_LEVEL_LOG_WARNING, ID_LEVEL_LOG_ERROR,
                                     ID_LEVEL_LOG_CRITICAL};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(0, Log_System_Event(ryLevels[i], strUser.c_str(), "[Test] entry %d of %s", i, "four"));

    std::vector<Entry> ryEntries = Read_Log(0, strUser).ryEntries;
    ASSERT_EQ(4u, ryEntries.size());
    // The entries come back oldest first, so index i is the i-th one written, and the ids must
    // rise with it.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ryLevels[i], ryEntries[i].idLevel);
        EXPECT_EQ(strUser, ryEntries[i].strUser);
        EXPECT_EQ("[Test] entry " + std::to_string(i) + " of four", ryEntries[i].strText);
        EXPECT_EQ("", ryEntries[i].strPkg);
        if (i > 0) {
            EXPECT_LT(ryEntries[i - 1].iId, ryEntries[i].iId);
        }
    }
    // Nothing of the system log leaks into the app log.
    EXPECT_TRUE(Read_Log(1, strUser).ryEntries.empty());
}

TEST_F(EventLog, StoresNullUserAsEmpty) {
    const std::string strMarker = Unique_Name("text");
    ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, nullptr, "%s", strMarker.c_str()));
    std::vector<Entry> ryEntries = Read_Log(0, strMarker).ryEntries;
    ASSERT_EQ(1u, ryEntries.size());
    EXPECT_EQ("", ryEntries[0].strUser);
}

TEST_F(EventLog, LogsFormatCharactersInArgumentsLiterally) {
    // The user name holds conversions as well, so it is checked that neither the name nor an
    // argument is read as a format. The "%%" in the argument must also come back as two
    // characters, not one.
    const std::string strUser = Unique_Name("%s%n%x");
    const char* pszNasty = "100%s done %n %x %%";
    ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_ERROR, strUser.c_str(), "%s / %d", pszNasty, 7));
    std::vector<Entry> ryEntries = Read_Log(0, strUser).ryEntries;
    ASSERT_EQ(1u, ryEntries.size());
    EXPECT_EQ(std::string(pszNasty) + " / 7", ryEntries[0].strText);
    EXPECT_EQ(strUser, ryEntries[0].strUser);
}

TEST_F(EventLog, CutsLongTextsAtACharacter) {
    const std::string strUser = Unique_Name("user");
    // The limit is in bytes, and a character that does not fit whole is dropped whole. With 4096
    // bytes, "a" and 2047 two-byte characters make 4095, and one more would make 4097; "ab" and
    // 1023 four-byte characters make 4094. Where 1024 four-byte characters end exactly at 4096,
    // nothing more may be lost.
    struct Case {
        const char* pszName;
        std::string strText;
        std::string strExpect;
    } ryCases[] = {
        {"fits exactly", std::string(EVENT_TEXT_MAX, 'a'), std::string(EVENT_TEXT_MAX, 'a')},
        {"ascii", std::string(5000, 'a'), std::string(EVENT_TEXT_MAX, 'a')},
        {"two-byte character across the cut", "a" + Repeat("\xc3\xa9", 2500), "a" + Repeat("\xc3\xa9", 2047)},
        {"three-byte character across the cut", Repeat("\xe2\x82\xac", 2000), Repeat("\xe2\x82\xac", 1365)},
        {"four-byte character across the cut", "ab" + Repeat("\xf0\x9f\x98\x80", 1500),
         "ab" + Repeat("\xf0\x9f\x98\x80", 1023)},
        {"four-byte character ending at the cut", Repeat("\xf0\x9f\x98\x80", 1500),
         Repeat("\xf0\x9f\x98\x80", 1024)},
    };
    for (const Case& tCase : ryCases) {
        ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, strUser.c_str(), "%s", tCase.strText.c_str()));
    }
    std::vector<Entry> ryEntries = Read_Log(0, strUser).ryEntries;
    // Stops here if an entry is missing, because the loop below pairs entries and cases by index.
    ASSERT_EQ(sizeof ryCases / sizeof ryCases[0], ryEntries.size());
    for (size_t i = 0; i < ryEntries.size(); ++i) {
        EXPECT_LE(ryEntries[i].strText.size(), static_cast<size_t>(EVENT_TEXT_MAX)) << ryCases[i].pszName;
        EXPECT_EQ(ryCases[i].strExpect, ryEntries[i].strText) << ryCases[i].pszName;
    }

    // The user name has its own, smaller bound.
    std::string strLongUser = strUser + std::string(300, 'u');
    // The long name begins with strUser, so Read_Log still finds the entry after the name is cut;
    // being the newest, it is the last one.
    ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, strLongUser.c_str(), "long user"));
    ryEntries = Read_Log(0, strUser).ryEntries;
    ASSERT_FALSE(ryEntries.empty());
    EXPECT_EQ(strLongUser.substr(0, EVENT_USER_MAX), ryEntries.back().strUser);
}

TEST_F(EventLog, RefusesAnUnknownLevel) {
    const std::string strUser = Unique_Name("user");
    EXPECT_EQ(-22, Log_System_Event(static_cast<ID_LEVEL_LOG>(3), strUser.c_str(), "x"));
    EXPECT_EQ(-22, Log_System_Event(static_cast<ID_LEVEL_LOG>(0), strUser.c_str(), "x"));
    // A refused call must also write nothing, not just return -22 (EINVAL).
    EXPECT_TRUE(Read_Log(0, strUser).ryEntries.empty());
}

// Fills a log past its bound in one transaction (as a busy appliance would
// over months), then adds one entry the normal way: the oldest entries go,
// exactly down to the bound.
TEST_F(EventLog, TrimsEachLogToItsBound) {
    for (int bApp = 0; bApp <= 1; ++bApp) {
        SCOPED_TRACE(bApp ? "app log" : "system log");
        const std::string strUser = Unique_Name(bApp ? "app" : "sys");
        sqlite3* pDb;
        ASSERT_EQ(0, State_Db_Open(&pDb));
        // Takes the write lock at once, and spares a commit for each of the many inserts.
        ASSERT_EQ(0, State_Db_Exec(pDb, "BEGIN IMMEDIATE"));
        sqlite3_stmt* pStmt;
        ASSERT_EQ(0, State_Db_Prepare(pDb,
                                      bApp ? "INSERT INTO app_log(time, level, user, pkg, text) VALUES(0, 1, ?1, 'p', ?2)"
                                           : "INSERT INTO sys_log(time, level, user, text) VALUES(0, 1, ?1, ?2)",
                                      &pStmt));
        // Inserts straight into the table instead of through the logging calls, and fills the
        // bound by itself, whatever the log held before.
        for (int i = 0; i < EVENT_LOG_MAX_ENTRIES; ++i) {
            std::string strText = "filler " + std::to_string(i);
            // SQLite refuses to bind to a statement that has been stepped and not reset.
            sqlite3_reset(pStmt);
            sqlite3_bind_text(pStmt, 1, strUser.c_str(), -1, SQLITE_TRANSIENT);
            // SQLITE_TRANSIENT makes SQLite take its own copy; strText is gone at the end of each
            // round.
            sqlite3_bind_text(pStmt, 2, strText.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(0, State_Db_Step_Done(pStmt));
        }
        sqlite3_finalize(pStmt);
        ASSERT_EQ(0, State_Db_End(pDb, 0));
        State_Db_Close(pDb);

        char szPkg[] = "t-trim-pkg";
        int iRet = bApp ? App_Log_Event(ID_LEVEL_LOG_INFO, strUser.c_str(), reinterpret_cast<PT_PKG>(szPkg), "newest")
                        : Log_System_Event(ID_LEVEL_LOG_INFO, strUser.c_str(), "newest");
        ASSERT_EQ(0, iRet);

        Collect tCollect = Read_Log(bApp, strUser);
        EXPECT_EQ(static_cast<size_t>(EVENT_LOG_MAX_ENTRIES), tCollect.nTotal);
        ASSERT_EQ(static_cast<size_t>(EVENT_LOG_MAX_ENTRIES), tCollect.ryEntries.size());
        // The bound is made up of "newest" and the fillers from 1 on, so "filler 0" and everything
        // older has gone. One entry too many removed would show "filler 2" here.
        EXPECT_EQ("filler 1", tCollect.ryEntries.front().strText);
        EXPECT_EQ("newest", tCollect.ryEntries.back().strText);
    }
}

// A flood of repeats beyond the log's bound (10,200 refused logins once left
// the log holding nothing else) takes one entry a tag and window: the entries
// before it stay, and a new window or another tag starts a new entry.
TEST_F(EventLog, RepeatsJoinOneEntryAndPushNothingOut) {
    const std::string strUser = Unique_Name("flood");
    ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, strUser.c_str(), "before the flood"));
    // Were each repeat an entry of its own, the trimming would push out "before the flood".
    const int nFlood = EVENT_LOG_MAX_ENTRIES + 200;
    for (int i = 0; i < nFlood; ++i)
        ASSERT_EQ(0, Log_Repeated_System_Event(ID_LEVEL_LOG_WARNING, strUser.c_str(), strUser.c_str(), 900,
                                               "refused %s", "x"))
            << i;
    // The same user and window with a different tag, so the tag alone must separate it from the
    // flood.
    ASSERT_EQ(0, Log_Repeated_System_Event(ID_LEVEL_LOG_WARNING, strUser.c_str(), (strUser + "-other").c_str(), 900,
                                           "other tag"));
    // A window of 0 seconds has always passed: every call a new entry.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(0, Log_Repeated_System_Event(ID_LEVEL_LOG_WARNING, strUser.c_str(), (strUser + "-0").c_str(), 0,
                                               "no window"));
    EXPECT_EQ(-22, Log_Repeated_System_Event(ID_LEVEL_LOG_WARNING, strUser.c_str(), nullptr, 900, "no tag"));
    std::vector<std::string> ryTexts;
    for (const Entry& tEntry : Read_Log(0, strUser).ryEntries) ryTexts.push_back(tEntry.strText);
    // The joined entry keeps its place ahead of "other tag" and carries the count, while an entry
    // logged once has no count added. "no tag" is absent, so the refused call wrote nothing.
    EXPECT_EQ(ryTexts, (std::vector<std::string>{"before the flood", "refused x (" + std::to_string(nFlood) + " times)",
                                                 "other tag", "no window", "no window"}));
}

}  // namespace

// The scoped transaction keeps a write only when it is ended with success:
// a failure, or a scope left without End, rolls it back, and a rolled-back
// transaction lets go of the write lock (the next write goes through).
TEST_F(EventLog, ScopedTransactionKeepsOnlyWhatItCommits) {
    const std::string strUser = Unique_Name("tx");
    // iWork is the result handed to End, which must return it unchanged when it is a failure. In
    // the first row End is not called, so its iWork and iExpect are not looked at.
    struct T_CASE {
        const char* pszCase;
        int bEnd, iWork, iExpect;
        size_t nKept;
    } rytCases[] = {
        {"left without End", 0, 0, 0, 0},
        {"ended with a failure", 1, -5, -5, 0},
        {"ended with success", 1, 0, 0, 1},
    };
    for (const T_CASE& c : rytCases) {
        SCOPED_TRACE(c.pszCase);
        // Holds the case's name, so the count below sees this case's row alone. The "after"
        // entries do not match it, as their user is the shorter strUser.
        std::string strText = strUser + "-" + c.pszCase;
        sqlite3* pDb;
        ASSERT_EQ(0, State_Db_Open(&pDb));
        {
            // The inner block ends the transaction object's life before the checks below; in the
            // first case its destructor is what has to roll back.
            O_STATE_TRANSACTION oTransaction(pDb);
            ASSERT_EQ(0, oTransaction.Result());
            sqlite3_stmt* pStmt;
            ASSERT_EQ(0, State_Db_Prepare(pDb, "INSERT INTO sys_log(time, level, user, text) VALUES(0, 1, ?1, ?2)",
                                          &pStmt));
            sqlite3_bind_text(pStmt, 1, strUser.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(pStmt, 2, strText.c_str(), -1, SQLITE_TRANSIENT);
            EXPECT_EQ(0, State_Db_Step_Done(pStmt));
            sqlite3_finalize(pStmt);
            if (c.bEnd) {
                EXPECT_EQ(c.iExpect, oTransaction.End(c.iWork));
            }
        }
        EXPECT_TRUE(sqlite3_get_autocommit(pDb));  // nothing left open
        State_Db_Close(pDb);
        EXPECT_EQ(c.nKept, Read_Log(0, strText).ryEntries.size());
        // Shows that the write lock was released, also after the two cases that roll back.
        EXPECT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, strUser.c_str(), "after"));
    }
}
