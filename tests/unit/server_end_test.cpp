// How the server's last run ended, judged from the lines of its error log.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "server_end.h"

namespace {

const std::string strStart = "2026-12-17 21:40:00 0 [Note] Starting MariaDB 10.11.6-MariaDB source revision as process 7";
const std::string strReady = "2026-12-17 21:40:01 0 [Note] /usr/sbin/mariadbd: ready for connections.";
const std::string strAsked = "2026-12-17 21:52:03 0 [Note] /usr/sbin/mariadbd (initiated by: unknown): Normal shutdown";
const std::string strInnoDone = "2026-12-17 21:52:04 0 [Note] InnoDB: Shutdown completed; log sequence number 1";
const std::string strDone = "2026-12-17 21:52:05 0 [Note] /usr/sbin/mariadbd: Shutdown complete";
const std::string strBadOption = "2026-12-17 21:53:00 0 [ERROR] /usr/sbin/mariadbd: unknown variable 'x=1'";
const std::string strAborting = "2026-12-17 21:53:00 0 [ERROR] Aborting";
const std::string strCrash = "2026-12-17 21:54:00 0 [ERROR] mysqld got signal 11 ;";

}  // namespace

TEST(JudgeServerEnd, TellsNormalShutdownFromErrorsAndSilence) {
    struct Case {
        const char* pszName;
        std::vector<std::string> ryLines;
        ID_SERVER_END idEnd;
        std::string strAt;
        std::vector<std::string> ryErrors;
    } ryCases[] = {
        {"no log", {}, ID_END_UNKNOWN, "", {}},
        {"stopped", {strStart, strReady, strAsked, strInnoDone, strDone}, ID_END_CLEAN, "2026-12-17 21:52:05", {}},
        {"killed: the log just stops", {strStart, strReady}, ID_END_UNKNOWN, "", {}},
        // InnoDB's own "Shutdown completed" is no end of the server.
        {"killed while shutting down", {strStart, strReady, strAsked, strInnoDone}, ID_END_UNKNOWN, "", {}},
        {"a start that gives up also writes Shutdown complete",
         {strStart, strBadOption, strAborting, strDone}, ID_END_ERRORS, "", {strBadOption, strAborting}},
        {"crashed", {strStart, strReady, strCrash}, ID_END_ERRORS, "", {strCrash}},
        // Only the last run counts: an old clean stop, then a failed start.
        {"failed after a clean stop", {strStart, strReady, strAsked, strDone, strStart, strBadOption, strAborting},
         ID_END_ERRORS, "", {strBadOption, strAborting}},
        // And an old failure is forgotten once a later run stops cleanly.
        {"stopped after an old failure", {strStart, strCrash, strStart, strReady, strAsked, strDone}, ID_END_CLEAN,
         "2026-12-17 21:52:05", {}},
        {"errors, then a normal stop", {strStart, strReady, strCrash, strAsked, strDone}, ID_END_CLEAN,
         "2026-12-17 21:52:05", {}},
        // After midnight the server pads the hour with a blank.
        {"stopped after midnight", {strStart, strAsked, "2026-12-18  0:05:01 0 [Note] mariadbd: Shutdown complete"},
         ID_END_CLEAN, "2026-12-18 00:05:01", {}},
        {"a stop line without a time", {strStart, strAsked, "mariadbd: Shutdown complete"}, ID_END_CLEAN, "", {}},
        {"controls in an error line are escaped", {strStart, "[ERROR] bad\x1b[2J"}, ID_END_ERRORS, "",
         {"[ERROR] bad\\x1b[2J"}},
    };
    for (const Case& c : ryCases) {
        T_SERVER_END tEnd = Judge_Server_End(c.ryLines, 5);
        EXPECT_EQ(tEnd.idEnd, c.idEnd) << c.pszName;
        EXPECT_EQ(tEnd.strAt, c.strAt) << c.pszName;
        EXPECT_EQ(tEnd.ryErrors, c.ryErrors) << c.pszName;
    }
}

// Only the last few error lines of a run that wrote many.
TEST(JudgeServerEnd, KeepsTheLastErrors) {
    std::vector<std::string> ryLines = {strStart};
    for (int i = 0; i < 20; ++i) ryLines.push_back("[ERROR] number " + std::to_string(i));
    T_SERVER_END tEnd = Judge_Server_End(ryLines, 3);
    EXPECT_EQ(tEnd.ryErrors, (std::vector<std::string>{"[ERROR] number 17", "[ERROR] number 18", "[ERROR] number 19"}));
}

// Seconds since 1970 of a local "YYYY-MM-DD HH:MM:SS", as the log writes it.
static time_t Local(const char* pszAt) {
    struct tm tmAt = {};
    strptime(pszAt, "%Y-%m-%d %H:%M:%S", &tmAt);
    tmAt.tm_isdst = -1;
    return mktime(&tmAt);
}

// The package's own stop is told only for the clean end of the very
// server it signalled, within that server's run; any other record (another
// pid, an older run of a pid used again, a stop after the end) leaves the
// end a stop from outside.
TEST(JudgeOwnStop, NamesOnlyTheStopOfTheServerThatEnded) {
    const std::vector<std::string> ryStopped = {strStart, strReady, strAsked, strInnoDone, strDone};
    const std::vector<std::string> ryNoStart = {strReady, strAsked, strInnoDone, strDone};
    const time_t tAsked = Local("2026-12-17 21:52:03");
    struct Case {
        const char* pszName;
        std::vector<std::string> ryLines;
        pid_t iPid;
        time_t tAt;
        std::string strBy;
    } ryCases[] = {
        {"its stop", ryStopped, 7, tAsked, "restore"},
        {"asked long before its end (a slow shutdown)", ryStopped, 7, Local("2026-12-17 21:40:30"), "restore"},
        {"another server's record", ryStopped, 8, tAsked, ""},
        {"an older run of the same pid", ryStopped, 7, Local("2026-12-17 21:30:00"), ""},
        {"a record after the end", ryStopped, 7, Local("2026-12-17 21:52:30"), ""},
        {"no clean end", {strStart, strReady, strCrash}, 7, tAsked, ""},
        {"no start line: just before the end", ryNoStart, 99, tAsked, "restore"},
        {"no start line: long before the end", ryNoStart, 99, Local("2026-12-17 21:30:00"), ""},
    };
    for (const Case& c : ryCases) {
        T_SERVER_END tEnd = Judge_Server_End(c.ryLines, 5);
        T_MYSQLD_OWN_STOP tStop = {c.iPid, c.tAt, "restore"};
        EXPECT_EQ(Judge_Own_Stop(tEnd, tStop), c.strBy) << c.pszName;
    }
    T_SERVER_END tEnd = Judge_Server_End(ryStopped, 5);
    EXPECT_EQ(tEnd.iPid, 7);
    EXPECT_EQ(tEnd.strStartAt, "2026-12-17 21:40:00");
    EXPECT_EQ(Judge_Server_End({"2026-12-17 21:40:00 0 [Note] Starting MariaDB 10.11 as process 12x"}, 5).iPid, 0);
}
