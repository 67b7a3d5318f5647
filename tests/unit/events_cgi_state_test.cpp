// events-cgi run as a process with the CGI environment a web server sets:
// administrators only, newest entries first, every field valid JSON text.
#include <unistd.h>

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "event_log.h"
#include "session.h"
#include "test_support.h"

namespace {

// Runs events-cgi as a child process and checks the JSON it prints for a given cookie and query
// string. The tests log entries in their own process and the child reads them from the shared
// state, so sessions and entries must exist before Events_Reply is called. That helper cuts off
// the CGI header, and Search goes further and parses the rest into a Page. The fixture keeps one
// administrator session and one user name for each test, and TearDown removes both the entries and
// the session.
std::string Events_Reply(const std::string& strCookie, const std::string& strQuery = "") {
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=GET", "QUERY_STRING=" + strQuery};
    // An empty cookie leaves the variable out altogether, as for a client that sends none.
    if (!strCookie.empty()) ryEnv.push_back("HTTP_COOKIE=" + strCookie);
    RunResult tRun = Run_Program({Bin_Path("events-cgi")}, ryEnv);
    // A refusal also exits with 0; the error stands in the JSON alone.
    EXPECT_EQ(tRun.iExit, 0);
    // The header ends at the first empty line, and 4 is the length of that separator. Without one
    // the whole output is returned, so a failing comparison shows it.
    size_t cbEnd = tRun.strOut.find("\r\n\r\n");
    return cbEnd == std::string::npos ? tRun.strOut : tRun.strOut.substr(cbEnd + 4);
}

std::string Session_Cookie(const char* pszUser, int bAdmin) {
    char szToken[SESSION_TOKEN_LEN + 1];
    EXPECT_EQ(0, Session_Create(pszUser, bAdmin, 1, 600, szToken, sizeof szToken));
    // Callers take the bare token back with substr(4), which relies on "sid=" being four
    // characters long.
    return std::string("sid=") + szToken;
}

class EventsCgi : public ::testing::Test {
protected:
    void TearDown() override {
        Remove_Test_Log_Entries(m_strUser);
        Session_Delete(m_strAdminCookie.substr(4).c_str());
    }
    std::string m_strUser = "t-events-" + std::to_string(getpid());
    // gtest builds a new fixture for each test, so each one gets a session of its own.
    std::string m_strAdminCookie = Session_Cookie("t-events-admin", 1);
};

}  // namespace

TEST_F(EventsCgi, OnlyAdministratorsRead) {
    std::string strUserCookie = Session_Cookie("t-events-user", 0);
    EXPECT_EQ(Events_Reply(strUserCookie), "{ \"success\": false, \"error_code\": 5053 }\n");
    // Deleted before the last check on purpose: a cookie that was valid a moment ago must then be
    // answered like no cookie at all.
    Session_Delete(strUserCookie.substr(4).c_str());
    EXPECT_EQ(Events_Reply(""), "{ \"success\": false, \"error_code\": 5000 }\n");
    EXPECT_EQ(Events_Reply(strUserCookie), "{ \"success\": false, \"error_code\": 5000 }\n");
}

TEST_F(EventsCgi, EntriesAreNewestFirstAndValidJson) {
    // Quotes, a backslash, controls, markup and bytes that are no UTF-8: the
    // log keeps any bytes, the reply must still parse.
    struct Case {
        const char* pszLogged;
        // Valid text comes back unchanged, while each byte of a broken sequence becomes one U+FFFD
        // (EF BF BD). The cut character has two bytes left and gives two of them, the surrogate's
        // three bytes give three.
        const char* pszRead;
    } ryCases[] = {
        {"plain \xC3\xA4 text", "plain \xC3\xA4 text"},
        {"q\"b\\s\t\x01</script>", "q\"b\\s\t\x01</script>"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // The same texts are logged twice, as errors before the fillers and as warnings after them.
    // The latest 50 are then the 5 warnings and fillers 59 down to 15, so an error in the reply
    // would mean that the wrong end of the log was read.
    for (const Case& c : ryCases)
        ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_ERROR, m_strUser.c_str(), "%s", c.pszLogged));
    // Over the panel's 50, so that only the latest show.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, m_strUser.c_str(), "filler %d", i));
    for (const Case& c : ryCases)
        ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_WARNING, m_strUser.c_str(), "%s", c.pszLogged));

    std::string strReply = Events_Reply(m_strAdminCookie);
    ASSERT_EQ(strReply.back(), '\n');
    json_object* ptjReply = json_tokener_parse(strReply.c_str());
    ASSERT_NE(ptjReply, nullptr) << strReply;
    json_object* ptjEvents = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(ptjReply, "events", &ptjEvents));
    ASSERT_EQ(json_object_array_length(ptjEvents), 50u);
    const size_t nCases = sizeof ryCases / sizeof ryCases[0];
    long long iPrevId = 0;
    for (size_t i = 0; i < 50; ++i) {
        json_object* ptjEntry = json_object_array_get_idx(ptjEvents, i);
        json_object *ptjId, *ptjLevel, *ptjUser, *ptjText, *ptjTime;
        ASSERT_TRUE(json_object_object_get_ex(ptjEntry, "id", &ptjId));
        ASSERT_TRUE(json_object_object_get_ex(ptjEntry, "time", &ptjTime));
        ASSERT_TRUE(json_object_object_get_ex(ptjEntry, "level", &ptjLevel));
        ASSERT_TRUE(json_object_object_get_ex(ptjEntry, "user", &ptjUser));
        ASSERT_TRUE(json_object_object_get_ex(ptjEntry, "text", &ptjText));
        long long iId = json_object_get_int64(ptjId);
        if (i > 0) {
            EXPECT_LT(iId, iPrevId);
        }
        iPrevId = iId;
        // Holds only if nothing else writes to the system log while the test runs.
        EXPECT_EQ(json_object_get_string(ptjUser), m_strUser);
        if (i < nCases) {
            EXPECT_EQ(json_object_get_int(ptjLevel), ID_LEVEL_LOG_WARNING);
            // Newest first turns the table round: entry 0 is the last case, entry 4 the first.
            EXPECT_EQ(std::string(json_object_get_string(ptjText)), ryCases[nCases - 1 - i].pszRead) << i;
        } else {
            EXPECT_EQ(json_object_get_int(ptjLevel), ID_LEVEL_LOG_INFO);
        }
    }
    // Releases the whole tree. The objects and strings taken from it above are borrowed and end
    // with it.
    json_object_put(ptjReply);
}

// "count" pages beyond the latest 50; a count that is no number from 1 to
// 1000 gives the latest 50.
TEST_F(EventsCgi, CountAsksForOlderEntries) {
    for (int i = 0; i < 80; ++i) ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, m_strUser.c_str(), "entry %d", i));
    struct Case {
        const char* pszQuery;
        size_t nExpect;
    } ryCases[] = {
        {"", 50}, {"count=70", 70}, {"count=1", 1}, {"count=0", 50}, {"count=1001", 50}, {"count=many", 50},
    };
    for (const Case& c : ryCases) {
        json_object* ptjReply = json_tokener_parse(Events_Reply(m_strAdminCookie, c.pszQuery).c_str());
        json_object* ptjEvents = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(ptjReply, "events", &ptjEvents)) << c.pszQuery;
        // Fatal, because the oldest entry is fetched by this count just below.
        ASSERT_EQ(json_object_array_length(ptjEvents), c.nExpect) << c.pszQuery;
        json_object* ptjOldest = json_object_array_get_idx(ptjEvents, c.nExpect - 1);
        json_object* ptjText = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(ptjOldest, "text", &ptjText));
        // Of entries 0 to 79 the latest n end at 80 - n: count=70 ends at "entry 10", the default
        // 50 at "entry 30" and count=1 at "entry 79".
        EXPECT_EQ(std::string(json_object_get_string(ptjText)), "entry " + std::to_string(80 - c.nExpect))
            << c.pszQuery;
        json_object_put(ptjReply);
    }
}

namespace {

struct Page {
    std::vector<std::string> ryTexts;
    // Stays -1 when the reply can't be parsed or lacks "events" or "next", as a refusal does. 0
    // means that nothing older matches, and a larger value is the cursor for "before".
    long long iNext = -1;
    std::string strReply;
};

Page Search(const std::string& strCookie, const std::string& strQuery) {
    Page tPage;
    tPage.strReply = Events_Reply(strCookie, strQuery);
    json_object* ptjReply = json_tokener_parse(tPage.strReply.c_str());
    json_object *ptjEvents = nullptr, *ptjNext = nullptr;
    if (ptjReply && json_object_object_get_ex(ptjReply, "events", &ptjEvents) &&
        json_object_object_get_ex(ptjReply, "next", &ptjNext)) {
        tPage.iNext = json_object_get_int64(ptjNext);
        for (size_t i = 0; i < json_object_array_length(ptjEvents); ++i) {
            json_object* ptjText = nullptr;
            json_object_object_get_ex(json_object_array_get_idx(ptjEvents, i), "text", &ptjText);
            // Copied into a std::string, because the JSON text is gone after the json_object_put
            // below.
            tPage.ryTexts.push_back(json_object_get_string(ptjText));
        }
    }
    // Also reached with a null pointer after a failed parse, which json-c accepts.
    json_object_put(ptjReply);
    return tPage;
}

}  // namespace

// The search runs over the whole log, not over the entries a page has
// loaded: five errors behind more than a thousand newer entries are found,
// by level, by a phrase in any case, and page by page with the cursor.
TEST_F(EventsCgi, SearchReachesTheWholeLog) {
    // The process id in the tag keeps entries of other runs out of the search. Letters and digits
    // alone need no escaping in the query string.
    std::string strTag = "tag" + std::to_string(getpid());
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_ERROR, m_strUser.c_str(), "%s error %d", strTag.c_str(), i));
    ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_WARNING, m_strUser.c_str(), "%s 100%% done", strTag.c_str()));
    ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_WARNING, m_strUser.c_str(), "%s 100x done", strTag.c_str()));
    sleep(1);  // the entries below are a second younger
    // Read after the sleep, so to=iLater-1 takes in the errors and warnings but no filler, and
    // from=iLater the fillers alone.
    long long iLater = static_cast<long long>(time(nullptr));
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_INFO, m_strUser.c_str(), "%s filler %d", strTag.c_str(), i));

    std::string strText = "text=" + strTag;
    // The level filter is a set of bits: 4 asks for errors, 6 for warnings and errors. With
    // level=6 and count=2 the two warnings fill the page while five errors still wait, hence a
    // cursor. The query's %25 decodes to a percent sign, which must match "100%" but not "100x".
    struct Case {
        std::string strQuery;
        std::vector<std::string> ryTexts;
        long long iNext;  // -1: any cursor but 0
    } ryCases[] = {
        {strText + "&level=4", {strTag + " error 4", strTag + " error 3", strTag + " error 2", strTag + " error 1",
                                strTag + " error 0"}, 0},
        {"level=4&text=" + strTag + "%20ERROR%203", {strTag + " error 3"}, 0},
        {strText + "&level=6&count=2", {strTag + " 100x done", strTag + " 100% done"}, -1},
        // % and _ stand for themselves.
        {"text=" + strTag + "%20100%25", {strTag + " 100% done"}, 0},
        {"text=" + strTag + "%20100_", {}, 0},
        {strText + "&level=4&to=" + std::to_string(iLater - 1) + "&count=1", {strTag + " error 4"}, -1},
        {strText + "&level=4&from=" + std::to_string(iLater), {}, 0},
        {strText + "&level=1&from=" + std::to_string(iLater) + "&count=1", {strTag + " filler 1099"}, -1},
    };
    for (const Case& c : ryCases) {
        Page tPage = Search(m_strAdminCookie, c.strQuery);
        EXPECT_EQ(tPage.ryTexts, c.ryTexts) << c.strQuery << "\n" << tPage.strReply.substr(0, 300);
        if (c.iNext < 0) EXPECT_GT(tPage.iNext, 0) << c.strQuery;
        else EXPECT_EQ(tPage.iNext, c.iNext) << c.strQuery;
    }

    // Page by page: 2, 2 and the last one, each older than the one before.
    std::vector<std::string> ryAll;
    // 0 stands for no cursor yet, so the first request goes out without "before"; later ones pass
    // on the "next" of the page before.
    long long iBefore = 0;
    // Three pages are enough; the limit ends the loop if the cursor should never reach 0.
    for (int nPages = 0; nPages < 5; ++nPages) {
        Page tPage = Search(m_strAdminCookie, strText + "&level=4&count=2" +
                                                  (iBefore ? "&before=" + std::to_string(iBefore) : ""));
        ryAll.insert(ryAll.end(), tPage.ryTexts.begin(), tPage.ryTexts.end());
        iBefore = tPage.iNext;
        if (iBefore <= 0) break;
    }
    EXPECT_EQ(ryAll.size(), 5u);
    EXPECT_EQ(ryAll.back(), strTag + " error 0");
    // The loop also stops at -1, so this tells a proper end from a reply that failed.
    EXPECT_EQ(iBefore, 0);

    // Past the old 1000 bound: the whole of this test's entries, page by page.
    size_t nSeen = 0;
    iBefore = 0;
    for (int nPages = 0; nPages < 10; ++nPages) {
        Page tPage = Search(m_strAdminCookie, strText + "&count=1000" +
                                                  (iBefore ? "&before=" + std::to_string(iBefore) : ""));
        nSeen += tPage.ryTexts.size();
        iBefore = tPage.iNext;
        if (iBefore <= 0) break;
    }
    // 5 errors, 2 warnings and 1100 fillers: a page of 1000 and one of 107.
    EXPECT_EQ(nSeen, 1107u);
}

// A filter that is no number of its range is refused, not ignored: a
// search that silently dropped it would show entries it should not.
TEST_F(EventsCgi, BadFiltersAreRefused) {
    // The values cover a number out of range, letters, a sign, an exponent and an overflow. Unlike
    // a bad "count", which falls back to 50, each must fail the request.
    for (const char* pszQuery : {"level=16", "level=x", "level=-1", "from=-5", "to=1e9", "before=abc",
                                 "from=99999999999999999999"})
        EXPECT_EQ(Events_Reply(m_strAdminCookie, pszQuery),
                  "{ \"success\": false, \"error_code\": 5303, \"error_msg\": \"filter\" }\n")
            << pszQuery;
    // A refused query would leave iNext at -1, so 0 or more shows that the search was accepted.
    EXPECT_EQ(Search(m_strAdminCookie, "level=0&from=&to=").iNext >= 0, true) << "empty means no bound";
}
