// events-cgi run as a process with the CGI environment a web server sets:
// administrators only, newest entries first, every field valid JSON text.
#include <unistd.h>

#include <json-c/json.h>

#include <gtest/gtest.h>

#include <string>

#include "event_log.h"
#include "session.h"
#include "test_support.h"

namespace {

std::string Events_Reply(const std::string& strCookie, const std::string& strQuery = "") {
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=GET", "QUERY_STRING=" + strQuery};
    if (!strCookie.empty()) ryEnv.push_back("HTTP_COOKIE=" + strCookie);
    RunResult tRun = Run_Program({Bin_Path("events-cgi")}, ryEnv);
    EXPECT_EQ(tRun.iExit, 0);
    size_t cbEnd = tRun.strOut.find("\r\n\r\n");
    return cbEnd == std::string::npos ? tRun.strOut : tRun.strOut.substr(cbEnd + 4);
}

std::string Session_Cookie(const char* pszUser, int bAdmin) {
    char szToken[SESSION_TOKEN_LEN + 1];
    EXPECT_EQ(0, Session_Create(pszUser, bAdmin, 1, 600, szToken, sizeof szToken));
    return std::string("sid=") + szToken;
}

class EventsCgi : public ::testing::Test {
protected:
    void TearDown() override {
        Remove_Test_Log_Entries(m_strUser);
        Session_Delete(m_strAdminCookie.substr(4).c_str());
    }
    std::string m_strUser = "t-events-" + std::to_string(getpid());
    std::string m_strAdminCookie = Session_Cookie("t-events-admin", 1);
};

}  // namespace

TEST_F(EventsCgi, OnlyAdministratorsRead) {
    std::string strUserCookie = Session_Cookie("t-events-user", 0);
    EXPECT_EQ(Events_Reply(strUserCookie), "{ \"success\": false, \"error_code\": 5053 }\n");
    Session_Delete(strUserCookie.substr(4).c_str());
    EXPECT_EQ(Events_Reply(""), "{ \"success\": false, \"error_code\": 5000 }\n");
    EXPECT_EQ(Events_Reply(strUserCookie), "{ \"success\": false, \"error_code\": 5000 }\n");
}

TEST_F(EventsCgi, EntriesAreNewestFirstAndValidJson) {
    // Quotes, a backslash, controls, markup and bytes that are no UTF-8: the
    // log keeps any bytes, the reply must still parse.
    struct Case {
        const char* pszLogged;
        const char* pszRead;
    } ryCases[] = {
        {"plain \xC3\xA4 text", "plain \xC3\xA4 text"},
        {"q\"b\\s\t\x01</script>", "q\"b\\s\t\x01</script>"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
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
        EXPECT_EQ(json_object_get_string(ptjUser), m_strUser);
        if (i < nCases) {
            EXPECT_EQ(json_object_get_int(ptjLevel), ID_LEVEL_LOG_WARNING);
            EXPECT_EQ(std::string(json_object_get_string(ptjText)), ryCases[nCases - 1 - i].pszRead) << i;
        } else {
            EXPECT_EQ(json_object_get_int(ptjLevel), ID_LEVEL_LOG_INFO);
        }
    }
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
        ASSERT_EQ(json_object_array_length(ptjEvents), c.nExpect) << c.pszQuery;
        json_object* ptjOldest = json_object_array_get_idx(ptjEvents, c.nExpect - 1);
        json_object* ptjText = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(ptjOldest, "text", &ptjText));
        EXPECT_EQ(std::string(json_object_get_string(ptjText)), "entry " + std::to_string(80 - c.nExpect))
            << c.pszQuery;
        json_object_put(ptjReply);
    }
}
