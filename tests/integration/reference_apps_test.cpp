// Enabling again the apps named in the dependent-app list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app_pkg.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "sandbox.h"
#include "test_support.h"

// The app event log's lines for one package: "level\ttext".
static std::vector<std::string> App_Events(const std::string& strPkg) {
    RunResult tRun = Run_Program({Bin_Path("platformctl"), "events", "--app"});
    std::vector<std::string> ryLines;
    size_t iStart = 0;
    while (iStart < tRun.strOut.size()) {
        size_t iEnd = tRun.strOut.find('\n', iStart);
        if (iEnd == std::string::npos) iEnd = tRun.strOut.size();
        std::vector<std::string> ryFields;
        std::string strLine = tRun.strOut.substr(iStart, iEnd - iStart);
        size_t iField = 0;
        for (size_t iTab; (iTab = strLine.find('\t', iField)) != std::string::npos; iField = iTab + 1)
            ryFields.push_back(strLine.substr(iField, iTab - iField));
        ryFields.push_back(strLine.substr(iField));
        // id, time, level, user, package, text
        if (ryFields.size() == 6 && ryFields[4] == strPkg) ryLines.push_back(ryFields[2] + "\t" + ryFields[5]);
        iStart = iEnd + 1;
    }
    return ryLines;
}

static int Enabled(const std::string& strPkg) {
    int bEnabled = -1;
    return App_Status_Get(strPkg.c_str(), &bEnabled) == 0 ? bEnabled : -1;
}

// The package laid out in the sandbox, as the platform's folders need it.
class ReviveApps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Sandbox_Prepare(Free_Port(), false)); }
};

TEST_F(ReviveApps, MissingListChangesNothing) {
    Remove_File(MARIADB_ENABLE_LIST);
    Revive_Mysql_Reference_Apps();
    EXPECT_EQ(Check_File(MARIADB_ENABLE_LIST), 0);
}

TEST_F(ReviveApps, EmptyListIsDeleted) {
    Settle_Folder(PAKYARD_ROOT "/usr/builtin/etc/pakyard", 0755);
    Write_File(MARIADB_ENABLE_LIST, "");
    Revive_Mysql_Reference_Apps();
    EXPECT_EQ(Check_File(MARIADB_ENABLE_LIST), 0);
}

TEST_F(ReviveApps, EnablesEachDisabledInstalledPackageOnce) {
    Settle_Folder(PAKYARD_ROOT "/usr/builtin/etc/pakyard", 0755);
    const std::string strTag = "rv" + std::to_string(getpid()) + "-";
    const std::string strOn = strTag + "on", strOff = strTag + "off", strMissing = strTag + "missing";
    const std::string strCr = strTag + "cr", strLast = strTag + "last";
    // Over 62 characters: read as a piece of 63 and the rest, each a name.
    const std::string strHead = strTag + std::string(63 - strTag.size(), 'x'), strTail = "t" + strTag;
    const std::string strLong = strHead + strTail;
    ASSERT_EQ(App_Install(strOn.c_str(), 1), 0);
    ASSERT_EQ(App_Install(strOff.c_str(), 0), 0);
    ASSERT_EQ(App_Install(strCr.c_str(), 0), 0);
    ASSERT_EQ(App_Install(strLast.c_str(), 0), 0);
    ASSERT_EQ(App_Install(strHead.c_str(), 0), 0);
    ASSERT_EQ(App_Install(strTail.c_str(), 0), 0);

    Write_File(MARIADB_ENABLE_LIST, strOn + "\n" + strOff + "\n" + strMissing + "\n" + strLong + "\n" + strCr +
                                        "\r\n" + strOff + "\n" + strLast);
    Revive_Mysql_Reference_Apps();

    EXPECT_EQ(Check_File(MARIADB_ENABLE_LIST), 0);
    struct Expect {
        std::string strPkg;
        int bEnabled;
        std::vector<std::string> ryEvents;
    } ryExpected[] = {
        {strOn, 1, {}},                            // enabled already: skipped, no entry
        {strOff, 1, {"INFO\tEnable App success."}},   // named twice, enabled once
        {strMissing, -1, {}},                      // not installed
        {strHead, 1, {"INFO\tEnable App success."}},
        {strTail, 1, {"INFO\tEnable App success."}},
        {strCr, 0, {}},                            // the name read is "...cr\r": not installed
        {strLast, 1, {"INFO\tEnable App success."}},  // no final line feed
    };
    for (const Expect& e : ryExpected) {
        EXPECT_EQ(Enabled(e.strPkg), e.bEnabled) << e.strPkg;
        EXPECT_EQ(App_Events(e.strPkg), e.ryEvents) << e.strPkg;
    }
}
