// For_Each_Latest_Event_Entry against the build root's state database:
// newest first, bounded, and the visitor's stop.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_log.h"
#include "test_support.h"

namespace {

struct Seen {
    std::vector<std::string> ryTexts;
    int iStopAfter = 0;  // returns 7 after this many entries, 0: never
};

int Note_Entry(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    Seen* ptSeen = static_cast<Seen*>(pvCtx);
    ptSeen->ryTexts.push_back(std::string(ptEntry->pszUser) + "|" + ptEntry->pszText);
    return static_cast<int>(ptSeen->ryTexts.size()) == ptSeen->iStopAfter ? 7 : 0;
}

// Removes what the test wrote: entries whose user starts with the prefix.
class LatestEvents : public ::testing::Test {
protected:
    void TearDown() override {
        Remove_Test_Log_Entries(m_strUser);
    }
    std::string m_strUser = "t-latest-" + std::to_string(getpid());
};

}  // namespace

TEST_F(LatestEvents, NewestFirstAndBounded) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, m_strUser.c_str(), "entry %d", i));
    Seen tSeen;
    ASSERT_EQ(0, For_Each_Latest_Event_Entry(0, 3, Note_Entry, &tSeen));
    std::vector<std::string> ryWant = {m_strUser + "|entry 4", m_strUser + "|entry 3", m_strUser + "|entry 2"};
    EXPECT_EQ(tSeen.ryTexts, ryWant);

    Seen tStopped;
    tStopped.iStopAfter = 2;
    EXPECT_EQ(7, For_Each_Latest_Event_Entry(0, 5, Note_Entry, &tStopped));
    EXPECT_EQ(tStopped.ryTexts.size(), 2u);
}

TEST_F(LatestEvents, RefusesBadBounds) {
    Seen tSeen;
    for (int nMax : {0, -1, EVENT_READ_MAX + 1})
        EXPECT_EQ(-22, For_Each_Latest_Event_Entry(0, nMax, Note_Entry, &tSeen)) << nMax;
    EXPECT_EQ(-22, For_Each_Latest_Event_Entry(0, 1, nullptr, &tSeen));
    EXPECT_TRUE(tSeen.ryTexts.empty());
}
