// Whether the database counts as upgraded: the version comparison, and the
// two files it is read from, laid out in a folder of the test's own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "mariadb_upgrade_state.h"
#include "test_support.h"
#include "version_compare.h"

// Only the first two components count, so 10.11.19 matches 10.11.2. They must be equal as a whole:
// 10.1 is no match for 10.11 although it is a prefix of it. They are not compared as numbers
// either, since 10.01 differs from 10.1. Text without both components matches nothing, not even
// itself, as "10" against "10" shows.
TEST(SameMajorMinor, ComparesWholeComponentsUpToTheSecondDot) {
    struct Case {
        const char* pszA;
        const char* pszB;
        int bSame;
    } ryCases[] = {
        {"10.11.19-MariaDB", "10.11.19.1", 1},
        {"10.11.19-MariaDB", "10.11.2", 1},
        {"10.11", "10.11.2", 1},
        {"10.11-MariaDB", "10.11.2", 1},
        {"11.4.2-MariaDB-log", "11.4.5", 1},
        {"10.11.19-MariaDB", "10.7.3", 0},
        {"10.1", "10.11", 0},
        {"10.1.2", "10.11.2", 0},
        {"1.11", "11.1", 0},
        {"10.11", "11.11", 0},
        {"10.01", "10.1", 0},
        {"10", "10.0", 0},
        {"10", "10", 0},
        {"10.", "10.0", 0},
        {"", "", 0},
        {"", "10.11", 0},
        {"garbage", "10.11", 0},
        {"v10.11", "10.11", 0},
        {" 10.11", "10.11", 0},
        {".11", ".11", 0},
    };
    for (const Case& c : ryCases) {
        EXPECT_EQ(Same_Major_Minor(c.pszA, c.pszB), c.bSame) << c.pszA << " vs " << c.pszB;
        // The same pair swapped, since the result must not depend on which side carries the suffix
        // or the longer text.
        EXPECT_EQ(Same_Major_Minor(c.pszB, c.pszA), c.bSame) << c.pszB << " vs " << c.pszA;
    }
    EXPECT_EQ(Same_Major_Minor(nullptr, "10.11"), 0);
    EXPECT_EQ(Same_Major_Minor("10.11", nullptr), 0);
}

namespace {

const char SZ_MANIFEST_10_11[] = "{ \"general\": { \"name\": \"mariadb\", \"version\": \"10.11.19.1\" } }";
const char* const ABSENT = nullptr;

}  // namespace

TEST(IsMariadbUpgradedAt, ReadsManifestAndUpgradeInfo) {
    // In the cases with a NUL the length is passed to std::string, which would otherwise stop at
    // it: 16 characters and the NUL make 17. The literal "\0" stands apart from "10.11.19" because
    // "\010" would be read as one octal escape.
    struct Case {
        const char* pszName;
        const char* pszManifest;  // ABSENT: no file
        std::string strMariadbInfo;
        // Whether the file exists is kept apart from its text, because an empty file and no file
        // are separate cases.
        bool bMariadbInfo;
        std::string strMysqlInfo;
        bool bMysqlInfo;
        int bUpgraded;
    } ryCases[] = {
        {"same version", SZ_MANIFEST_10_11, "10.11.19-MariaDB", true, "", false, 1},
        {"older name only", SZ_MANIFEST_10_11, "", false, "10.11.19-MariaDB", true, 1},
        {"newer name wins", SZ_MANIFEST_10_11, "10.6.4-MariaDB", true, "10.11.19-MariaDB", true, 0},
        {"line feed", SZ_MANIFEST_10_11, "10.11.2-MariaDB\n", true, "", false, 1},
        {"trailing nul", SZ_MANIFEST_10_11, std::string("10.11.19-MariaDB\0", 17), true, "", false, 1},
        {"long file", SZ_MANIFEST_10_11, "10.11.19-MariaDB" + std::string(500, 'x'), true, "", false, 1},
        {"other minor", SZ_MANIFEST_10_11, "10.1.48-MariaDB", true, "", false, 0},
        {"other major", SZ_MANIFEST_10_11, "11.11.1-MariaDB", true, "", false, 0},
        {"no info file", SZ_MANIFEST_10_11, "", false, "", false, 0},
        {"empty info file", SZ_MANIFEST_10_11, "", true, "", false, 0},
        {"nul first", SZ_MANIFEST_10_11, std::string("\0" "10.11.19", 9), true, "", false, 0},
        {"no manifest", ABSENT, "10.11.19-MariaDB", true, "", false, 0},
        {"manifest not json", "{ \"general\": ", "10.11.19-MariaDB", true, "", false, 0},
        {"manifest without general", "{ \"version\": \"10.11.19.1\" }", "10.11.19-MariaDB", true, "", false, 0},
        {"version not a string", "{ \"general\": { \"version\": 10.11 } }", "10.11.19-MariaDB", true, "", false, 0},
        {"version garbage", "{ \"general\": { \"version\": \"abc\" } }", "10.11.19-MariaDB", true, "", false, 0},
    };
    for (const Case& c : ryCases) {
        // A new folder for each case, so that an info file of an earlier case cannot decide a
        // later one.
        TempDir tDir;
        std::string strData = tDir / "mysql";
        ASSERT_EQ(mkdir(strData.c_str(), 0700), 0);
        if (c.pszManifest) Write_File(tDir / "config.json", c.pszManifest);
        if (c.bMariadbInfo) Write_File(strData + "/mariadb_upgrade_info", c.strMariadbInfo);
        // Both files exist only in the case "newer name wins": mariadb_upgrade_info says 10.6.4
        // and mysql_upgrade_info the matching 10.11.19, and the result must still be "not
        // upgraded". The older name is no second chance after a mismatch.
        if (c.bMysqlInfo) Write_File(strData + "/mysql_upgrade_info", c.strMysqlInfo);
        int iRc = Is_Mariadb_Upgraded_At((tDir / "config.json").c_str(), strData.c_str());
        // 0 means upgraded. For the rest only a nonzero result is required, so the codes for a
        // missing file, bad JSON or another version are not fixed here.
        EXPECT_EQ(iRc == 0, c.bUpgraded != 0) << c.pszName << ": " << iRc;
    }
}

TEST(IsMariadbUpgradedAt, RefusesWhatIsNoRegularFile) {
    TempDir tDir;
    std::string strData = tDir / "mysql";
    ASSERT_EQ(mkdir(strData.c_str(), 0700), 0);
    // The manifest is a good one, so that it cannot be the reason for the refusals below.
    Write_File(tDir / "config.json", SZ_MANIFEST_10_11);
    ASSERT_EQ(mkdir((strData + "/mariadb_upgrade_info").c_str(), 0700), 0);
    EXPECT_NE(Is_Mariadb_Upgraded_At((tDir / "config.json").c_str(), strData.c_str()), 0);

    // A FIFO must not hang the request.
    Remove_Tree(strData + "/mariadb_upgrade_info");
    // The directory had to go first, as mkfifo fails on a name that exists. Nothing ever opens
    // this FIFO for writing, so a plain blocking open for reading would wait forever and the test
    // would hang instead of failing.
    ASSERT_EQ(mkfifo((strData + "/mariadb_upgrade_info").c_str(), 0600), 0);
    EXPECT_NE(Is_Mariadb_Upgraded_At((tDir / "config.json").c_str(), strData.c_str()), 0);
}
