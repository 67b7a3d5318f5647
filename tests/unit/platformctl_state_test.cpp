// platformctl as a program: exit status and output for each subcommand, in
// tables of steps that run in order against the build root's state database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_pkg.h"
#include "event_log.h"
#include "port_registry.h"
#include "session.h"
#include "state_db.h"
#include "test_support.h"
#include "user.h"

namespace {

// Joins the running test's name, the tag and the process id, so two runs against the same database
// do not share records: the tag "pkg" in PackageRecords gives "t-PackageRecords-pkg-" and the pid.
// gtest has a current test only while one runs, so call this from a test body.
std::string Unique_Name(const std::string& strTag) {
    const ::testing::TestInfo* ptInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("t-") + ptInfo->name() + "-" + strTag + "-" + std::to_string(getpid());
}

// The argument list is taken by value, so putting the program's path in front leaves the caller's
// list as it was.
RunResult Ctl(std::vector<std::string> ryArgs, const std::string& strStdin = "") {
    ryArgs.insert(ryArgs.begin(), Bin_Path("platformctl"));
    return Run_Program(ryArgs, {}, strStdin);
}

// One run: the arguments, the input, the exit status, and text that the
// output must hold ("" checks nothing) and must not hold.
struct Step {
    // The tables fill these fields by position, so a new field or another order means editing
    // every row.
    std::vector<std::string> ryArgs;
    std::string strStdin;
    int iExit;
    std::string strOutHas;
    std::string strOutLacks;
    std::string strErrHas;
};

// Steps share the database, so each row relies on what the rows before it left there. The checks
// are EXPECTs: a failed step does not stop the rest, and later failures may only follow from the
// first.
void Run_Steps(const std::vector<Step>& rySteps) {
    for (const Step& tStep : rySteps) {
        std::string strLine;
        for (const std::string& str : tStep.ryArgs) strLine += str + " ";
        // The trace holds until the end of this pass of the loop, so each failure below names the
        // command that caused it.
        SCOPED_TRACE("platformctl " + strLine);
        RunResult tRun = Ctl(tStep.ryArgs, tStep.strStdin);
        EXPECT_EQ(tStep.iExit, tRun.iExit) << tRun.strErr;
        // An empty text checks nothing: find("") is 0.
        EXPECT_NE(std::string::npos, tRun.strOut.find(tStep.strOutHas)) << tRun.strOut;
        // A row with exit status 0 must leave strErrHas empty, because the success branch below
        // wants no error output at all.
        EXPECT_NE(std::string::npos, tRun.strErr.find(tStep.strErrHas)) << tRun.strErr;
        // Without this guard an empty text would fail every step, since find("") gives 0 and not
        // npos.
        if (!tStep.strOutLacks.empty()) {
            EXPECT_EQ(std::string::npos, tRun.strOut.find(tStep.strOutLacks)) << tRun.strOut;
        }
        // A failure always says something; a success never complains.
        if (tStep.iExit != 0) {
            EXPECT_FALSE(tRun.strErr.empty());
        } else {
            EXPECT_EQ("", tRun.strErr);
        }
    }
}

// Cuts newlines from the end only. In "abc\n" the last other character is at 2, so 3 characters
// stay. With nothing but newlines, npos + 1 wraps to 0 and the result is empty.
std::string Trimmed(const std::string& str) {
    return str.substr(0, str.find_last_not_of('\n') + 1);
}

TEST(Platformctl, HelpAndUsage) {
    RunResult tHelp = Ctl({"--help"});
    EXPECT_EQ(0, tHelp.iExit);
    // Each usage line is matched with its two leading spaces and the newline right after it, so
    // added text at the end of a line fails too.
    for (const char* pszCmd : {"session --user NAME [--admin] [--no-app] [--ttl SECONDS]", "session-end TOKEN",
                               "events [--app]", "ports", "port-add OWNER PORT", "port-del OWNER",
                               "port-reserve PORT [--free]", "pkg-add NAME [--enabled]", "pkg-del NAME",
                               "pkg-status NAME", "user-add NAME [--admin]", "user-del NAME"})
        EXPECT_NE(std::string::npos, tHelp.strOut.find(std::string("  ") + pszCmd + "\n")) << pszCmd;

    // Bad usage exits with 2, while the later tests expect 1 for a well-formed command that is
    // refused. The port rows try trailing text (80x), one past the top (65536) and 0.
    Run_Steps({
        {{}, "", 2, "", "", "usage:"},
        {{"no-such-subcommand"}, "", 2, "", "", "unknown subcommand"},
        {{"session"}, "", 2, "", "", "usage: platformctl session"},
        {{"session", "--user"}, "", 2, "", "", "usage: platformctl session"},
        {{"session", "--user", "u", "--ttl", "-5"}, "", 2, "", "", "usage"},
        {{"session", "--user", "u", "--ttl", "ten"}, "", 2, "", "", "usage"},
        {{"session", "--user", "u", "--bogus"}, "", 2, "", "", "usage"},
        {{"session-end"}, "", 2, "", "", "usage"},
        {{"events", "extra"}, "", 2, "", "", "usage"},
        {{"ports", "--app"}, "", 2, "", "", "usage"},
        {{"port-add", "owner"}, "", 2, "", "", "usage"},
        {{"port-add", "owner", "80x"}, "", 2, "", "", "usage"},
        {{"port-add", "owner", "65536"}, "", 2, "", "", "usage"},
        {{"port-reserve", "0"}, "", 2, "", "", "usage"},
        {{"pkg-status"}, "", 2, "", "", "usage"},
        {{"pkg-add", "a", "b"}, "", 2, "", "", "usage"},
        {{"user-add"}, "", 2, "", "", "usage"},
    });
}

TEST(Platformctl, PackageRecords) {
    const std::string strPkg = Unique_Name("pkg");
    // Adding a package again is no error: the second pkg-add, with --enabled, turns the status
    // from 0 to 1. Deleting it again is one, and the status then fails as it did before the first
    // add.
    Run_Steps({
        {{"pkg-status", strPkg}, "", 1, "", "", "pkg-status"},
        {{"pkg-add", strPkg}, "", 0, "", "", ""},
        {{"pkg-status", strPkg}, "", 0, "0\n", "", ""},
        {{"pkg-add", strPkg, "--enabled"}, "", 0, "", "", ""},
        {{"pkg-status", strPkg}, "", 0, "1\n", "", ""},
        {{"pkg-add", "bad\nname"}, "", 1, "", "", ""},
        {{"pkg-del", strPkg}, "", 0, "", "", ""},
        {{"pkg-del", strPkg}, "", 1, "", "", ""},
        {{"pkg-status", strPkg}, "", 1, "", "", ""},
    });
    // Matters when a step above failed and left the record behind; after a good run it is already
    // gone, so the result is ignored.
    App_Remove(strPkg.c_str());
}

TEST(Platformctl, PortRegistry) {
    const std::string strOwner = Unique_Name("owner");
    const std::string strOther = Unique_Name("other");
    // The steps need two neighbouring free ports. The pid picks the start between 40000 and 59999,
    // so 12345 gives 52345, and the loop goes on by 2 until both are unregistered.
    int iPort = 40000 + getpid() % 20000;
    while (Is_Port_Registered(iPort, nullptr) != 0 || Is_Port_Registered(iPort + 1, nullptr) != 0) iPort += 2;
    const std::string strPort = std::to_string(iPort), strNext = std::to_string(iPort + 1);
    // The same owner may add its port again, but another owner gets -318. A reserved port gives
    // -319 until it is freed, and a registered port cannot be reserved. The one port-del at the
    // end removes both of the owner's ports.
    Run_Steps({
        {{"port-add", strOwner, strPort}, "", 0, "", "", ""},
        {{"port-add", strOwner, strPort}, "", 0, "", "", ""},
        {{"ports"}, "", 0, strOwner + "\t" + strPort + "\n", "", ""},
        {{"port-add", strOther, strPort}, "", 1, "", "", "(-318)"},
        {{"port-reserve", strNext}, "", 0, "", "", ""},
        {{"port-add", strOwner, strNext}, "", 1, "", "", "(-319)"},
        {{"port-reserve", strPort}, "", 1, "", "", "(-318)"},
        {{"port-reserve", strNext, "--free"}, "", 0, "", "", ""},
        {{"port-add", strOwner, strNext}, "", 0, "", "", ""},
        {{"ports"}, "", 0, strOwner + "\t" + strNext + "\n", "", ""},
        {{"port-del", strOwner}, "", 0, "", "", ""},
        {{"ports"}, "", 0, "", strOwner, ""},
        {{"port-add", "", strPort}, "", 1, "", "", "(-22)"},
    });
    // A count of 0 removes all the owner's ports, so a failed step leaves no registration or
    // reservation behind for later tests.
    Set_Port_Register(strOwner.c_str(), 0, nullptr);
    Set_Port_Register(strOther.c_str(), 0, nullptr);
    Reserve_Port(iPort + 1, 0);
}

TEST(Platformctl, SessionsAreMadeAndEnded) {
    const std::string strUser = Unique_Name("user");
    // Without flags a session is not admin and covers all apps; --admin and --no-app each change
    // one of the two, whatever their order.
    struct Case {
        std::vector<std::string> ryFlags;
        int bAdmin, bAllApps;
    } ryCases[] = {
        {{}, 0, 1},
        {{"--admin"}, 1, 1},
        {{"--no-app"}, 0, 0},
        {{"--no-app", "--admin", "--ttl", "60"}, 1, 0},
    };
    for (const Case& tCase : ryCases) {
        std::vector<std::string> ryArgs = {"session", "--user", strUser};
        ryArgs.insert(ryArgs.end(), tCase.ryFlags.begin(), tCase.ryFlags.end());
        RunResult tRun = Ctl(ryArgs);
        ASSERT_EQ(0, tRun.iExit) << tRun.strErr;
        std::string strToken = Trimmed(tRun.strOut);
        // Also shows that the program prints the token and nothing else but newlines.
        ASSERT_EQ(static_cast<size_t>(SESSION_TOKEN_LEN), strToken.size()) << tRun.strOut;
        T_SESSION tSession;
        // Looked up from this process, so the session must have outlived the program that made it.
        ASSERT_EQ(0, Session_Find(strToken.c_str(), &tSession));
        EXPECT_STREQ(strUser.c_str(), tSession.szUser);
        EXPECT_EQ(tCase.bAdmin, tSession.bAdmin);
        EXPECT_EQ(tCase.bAllApps, tSession.bAllApps);

        EXPECT_EQ(0, Ctl({"session-end", strToken}).iExit);
        EXPECT_EQ(-1, Session_Find(strToken.c_str(), &tSession));
    }

    // A lifetime of 0 is accepted, unlike -5 in HelpAndUsage, but the session has run out by the
    // time it is looked up.
    RunResult tRun = Ctl({"session", "--user", strUser, "--ttl", "0"});
    ASSERT_EQ(0, tRun.iExit);
    T_SESSION tSession;
    EXPECT_EQ(-1, Session_Find(Trimmed(tRun.strOut).c_str(), &tSession));
    EXPECT_EQ(1, Ctl({"session", "--user", "tab\there"}).iExit);
}

TEST(Platformctl, EventsPrintOneEntryALine) {
    const std::string strUser = Unique_Name("user");
    const std::string strPkg = Unique_Name("pkg");
    ASSERT_EQ(0, Log_System_Event(ID_LEVEL_LOG_WARNING, (strUser + "\tx").c_str(), "two\tfields\nand a line \\ end"));
    // The name's bytes are passed as the package pointer, and the output below must show that
    // name. The null user must come out as an empty field, hence the two tabs after INFO.
    ASSERT_EQ(0, App_Log_Event(ID_LEVEL_LOG_INFO, nullptr, reinterpret_cast<PT_PKG>(const_cast<char*>(strPkg.c_str())),
                               "%s App success.", "Enable"));
    // Tabs, newlines and backslashes inside a field must come out as \t, \n and \\, which keeps an
    // entry on one line. Each list must also lack the entry made for the other.
    Run_Steps({
        {{"events"}, "", 0, "\tWARNING\t" + strUser + "\\tx\ttwo\\tfields\\nand a line \\\\ end\n", strPkg, ""},
        {{"events", "--app"}, "", 0, "\tINFO\t\t" + strPkg + "\tEnable App success.\n", strUser, ""},
    });

    // Every line has its five fields (six with --app), the first a number.
    for (int bApp = 0; bApp <= 1; ++bApp) {
        RunResult tRun = Ctl(bApp ? std::vector<std::string>{"events", "--app"} : std::vector<std::string>{"events"});
        size_t iStart = 0, nLines = 0;
        while (iStart < tRun.strOut.size()) {
            size_t iEnd = tRun.strOut.find('\n', iStart);
            // Has to stop the test: with npos, iEnd + 1 would wrap to 0 and the loop would start
            // over for ever.
            ASSERT_NE(std::string::npos, iEnd);
            std::string strLine = tRun.strOut.substr(iStart, iEnd - iStart);
            // Four tabs part five fields, so a tab left unescaped inside any field shows up here
            // as one too many.
            EXPECT_EQ(bApp ? 5 : 4, std::count(strLine.begin(), strLine.end(), '\t')) << strLine;
            EXPECT_GT(std::stoll(strLine), 0) << strLine;
            iStart = iEnd + 1;
            ++nLines;
        }
        EXPECT_GT(nLines, 0u);
    }

    sqlite3* pDb;
    ASSERT_EQ(0, State_Db_Open(&pDb));
    for (const char* pszSql : {"DELETE FROM sys_log WHERE user = ?1", "DELETE FROM app_log WHERE pkg = ?2"}) {
        sqlite3_stmt* pStmt;
        ASSERT_EQ(0, State_Db_Prepare(pDb, pszSql, &pStmt));
        // SQLite must copy the text, as the temporary string is gone before the statement runs.
        // The second statement names only ?2, but SQLite counts parameters by the highest number,
        // so binding 1 works there as well.
        sqlite3_bind_text(pStmt, 1, (strUser + "\tx").c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_bind_parameter_count(pStmt) > 1) sqlite3_bind_text(pStmt, 2, strPkg.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(0, State_Db_Step_Done(pStmt));
        sqlite3_finalize(pStmt);
    }
    State_Db_Close(pDb);
}

TEST(Platformctl, UsersTakeTheirPasswordFromStandardInput) {
    const std::string strUser = Unique_Name("user");
    Run_Steps({
        {{"user-add", strUser}, "", 1, "", "", "password"},
        {{"user-add", strUser}, "\n", 1, "", "", "password"},
        {{"user-add", strUser, "--admin"}, "s3cret pass\n", 0, "", "", ""},
    });
    // Starts at neither 0 nor 1, so a flag that was not filled in cannot pass.
    int bAdmin = -1;
    EXPECT_EQ(0, User_Check(strUser.c_str(), "s3cret pass", &bAdmin));
    EXPECT_EQ(1, bAdmin);
    // A last line without its newline counts, and so does a CR LF ending.
    Run_Steps({{{"user-add", strUser}, "no newline", 0, "", "", ""}});
    EXPECT_EQ(0, User_Check(strUser.c_str(), "no newline", &bAdmin));
    // Adding an existing user replaces both password and role: without --admin the flag drops from
    // 1 to 0.
    EXPECT_EQ(0, bAdmin);
    Run_Steps({{{"user-add", strUser}, "dos line\r\n", 0, "", "", ""}});
    EXPECT_EQ(0, User_Check(strUser.c_str(), "dos line", &bAdmin));
    Run_Steps({
        {{"user-add", strUser}, std::string(USER_PASSWORD_MAX + 10, 'p') + "\n", 1, "", "", ""},
        {{"user-del", strUser}, "", 0, "", "", ""},
        {{"user-del", strUser}, "", 1, "", "", ""},
    });
    // The password that worked last gives -13 once the user is deleted.
    EXPECT_EQ(-13, User_Check(strUser.c_str(), "dos line", &bAdmin));
    User_Delete(strUser.c_str());
}

}  // namespace
