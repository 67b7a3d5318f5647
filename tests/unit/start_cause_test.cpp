// The classifier of failed starts, on lines this machine's mariadbd 10.11
// wrote for each cause (the date and thread as it writes them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysqld_start_cause.h"
#include "test_support.h"

namespace {

// A row pairs the lines fed to the classifier with the key it must return and at most one fact it
// must extract. The char pointers refer to string literals, so a copied row stays valid.
struct T_CASE {
    // This becomes the last part of the generated test's name, so it must be unique in the table
    // and hold only letters, digits or underscores, or GoogleTest refuses it.
    const char* pszName;
    std::vector<std::string> ryLines;
    const char* pszKey;
    const char* pszFact;  // the fact the lines give, as "field=value"; "" none
};

// Stands ahead of the errors in the PortInUse row, so the classifier has to pass over it to reach
// the cause.
const char szNote[] = "2026-12-17 23:37:21 0 [Note] InnoDB: Buffer pool(s) load completed at 261217 23:37:21";

// Most rows keep the follow-up errors beside the line that names the cause, because the classifier
// must not be led astray by them. In DiskFull, for example, the later Errcode 9 must not displace
// the earlier Errcode 28.
const T_CASE rytCases[] = {
    {"PortInUse",
     {szNote,
      "2026-12-17 23:37:21 0 [ERROR] Can't start server: Bind on TCP/IP port. Got error: 98: Address already in use",
      "2026-12-17 23:37:21 0 [ERROR] Do you already have another server running on port: 23306 ?",
      "2026-12-17 23:37:21 0 [ERROR] Aborting"},
     MARIADB_CAUSE_PORT_IN_USE, "port=23306"},
    {"UnknownVariable",
     {"2026-12-17 23:37:23 0 [ERROR] mariadbd: unknown variable 'innodb_bufer_pool_size=1G'",
      "2026-12-17 23:37:23 0 [ERROR] Aborting"},
     MARIADB_CAUSE_BAD_OPTION, "option=innodb_bufer_pool_size"},
    {"UnknownOption",
     {"2026-12-17 23:37:30 0 [ERROR] mariadbd: unknown option '--foo'", "2026-12-17 23:37:30 0 [ERROR] Aborting"},
     MARIADB_CAUSE_BAD_OPTION, "option=foo"},
    {"OptionFileWithoutGroup",
     {"error: Found option without preceding group in config file: /tmp/cz/conf.d/bad.cnf at line: 1"},
     MARIADB_CAUSE_BAD_OPTION, "file=/tmp/cz/conf.d/bad.cnf:1"},
    {"OptionFileBadGroup",
     {"error: Wrong group definition in config file: /tmp/cz/conf.d/bad.cnf at line 3"},
     MARIADB_CAUSE_BAD_OPTION, "file=/tmp/cz/conf.d/bad.cnf:3"},
    {"DiskFull",
     {"2026-12-17 23:43:03 0 [ERROR] mariadbd: Error writing file './ddl_recovery.log' (Errcode: 28 \"No space left "
      "on device\")",
      "2026-12-17 23:43:04 0 [ERROR] Aborting",
      "2026-12-17 23:43:04 0 [ERROR] mariadbd: Error on close of '(null)' (Errcode: 9 \"Bad file descriptor\")"},
     MARIADB_CAUSE_DISK_FULL, "file=./ddl_recovery.log"},
    {"TemporaryTablespaceFull",
     {"2026-12-18  0:08:50 0 [ERROR] InnoDB: preallocating 12582912 bytes for file ../tfs/ibtmp1 failed with error 28",
      "2026-12-18  0:08:50 0 [ERROR] InnoDB: Could not set the file size of '../tfs/ibtmp1'. Probably out of disk "
      "space",
      "2026-12-18  0:08:50 0 [ERROR] InnoDB: Unable to create the shared innodb_temporary"},
     MARIADB_CAUSE_DISK_FULL, "file=../tfs/ibtmp1"},
    {"BufferPoolTooLarge",
     {"2026-12-17 23:38:24 0 [ERROR] InnoDB: Cannot map innodb_buffer_pool_size_max=4096m",
      "2026-12-17 23:38:24 0 [ERROR] InnoDB: Plugin initialization aborted with error Generic error",
      "2026-12-17 23:38:24 0 [ERROR] Plugin 'InnoDB' registration as a STORAGE ENGINE failed.",
      "2026-12-17 23:38:24 0 [ERROR] Unknown/unsupported storage engine: InnoDB",
      "2026-12-17 23:38:24 0 [ERROR] Aborting"},
     MARIADB_CAUSE_MEMORY, "buffer_pool=4294967296"},
    {"UpgradeAfterCrash",
     {"2026-12-17 23:39:54 0 [ERROR] InnoDB: Upgrade after a crash is not supported. This redo log was created "
      "before MariaDB 10.2.2, and we did not find a valid checkpoint. Please follow the instructions at "
      "https://mariadb.com/docs/server/server-management/install-and-upgrade-mariadb/upgrading",
      "2026-12-17 23:39:54 0 [ERROR] InnoDB: Plugin initialization aborted with error Generic error",
      "2026-12-17 23:39:54 0 [ERROR] Aborting"},
     MARIADB_CAUSE_VERSION_MISMATCH, ""},
    {"DamagedSystemPage",
     {"2026-12-17 23:40:09 0 [ERROR] InnoDB: Failed to read page 5 from file './ibdata1': Page read from tablespace "
      "is corrupted.",
      "2026-12-17 23:40:09 0 [ERROR] InnoDB: File './ibdata1' is corrupted"},
     MARIADB_CAUSE_DAMAGED_DATA, "table=ibdata1"},
    {"DamagedTablePage",
     {"2026-12-17 23:40:09 0 [ERROR] InnoDB: Database page corruption on disk or a failed read of file "
      "'./shop/orders.ibd' page [page id: space=5, page number=3]. You may have to recover from a backup."},
     MARIADB_CAUSE_DAMAGED_DATA, "table=shop.orders"},
    {"WrongSpaceId",
     {"2026-12-17 23:40:04 0 [ERROR] InnoDB: The data file './ibdata1' has the wrong space ID. It should be 0, but 0 "
      "was found",
      "2026-12-17 23:40:04 0 [ERROR] InnoDB: Plugin initialization aborted with error Data structure corruption"},
     MARIADB_CAUSE_DAMAGED_DATA, ""},
    {"RedoHeaderChecksum",
     {"2026-12-17 23:39:48 0 [ERROR] InnoDB: Invalid log header checksum",
      "2026-12-17 23:39:48 0 [ERROR] InnoDB: Plugin initialization aborted with error Data structure corruption"},
     MARIADB_CAUSE_DAMAGED_DATA, ""},
    {"MissingPrivilegeTables",
     {"2026-12-17 23:42:46 0 [ERROR] Fatal error: Can't open and lock privilege tables: Table 'mysql.db' doesn't "
      "exist",
      "2026-12-17 23:42:46 0 [ERROR] Aborting"},
     MARIADB_CAUSE_SYSTEM_TABLES, "table=mysql.db"},
    {"DataFileLocked",
     {"2026-12-17 23:39:23 0 [ERROR] InnoDB: The data file './ibdata1' must be writable",
      "2026-12-17 23:39:23 0 [ERROR] Plugin 'InnoDB' registration as a STORAGE ENGINE failed.",
      "2026-12-17 23:39:23 0 [ERROR] Aborting"},
     MARIADB_CAUSE_PERMISSIONS, "file=./ibdata1"},
    {"DataFolderNotAFolder",
     {"mariadbd: Can't change dir to '/srv/mysql/' (Errcode: 20 \"Not a directory\")",
      "2026-12-17 23:38:26 0 [ERROR] Aborting"},
     MARIADB_CAUSE_PERMISSIONS, "file=/srv/mysql/"},
    // Neither a note nor a warning names a cause, however it reads.
    {"WarningsOnly",
     {"2026-12-17 23:37:22 0 [Warning] Could not increase number of max_open_files to more than 20000",
      "2026-12-17 23:37:22 0 [Warning] InnoDB: Database page corruption is a word in a warning"},
     MARIADB_CAUSE_UNKNOWN, ""},
    {"UnknownError",
     {"2026-12-17 23:40:09 0 [ERROR] mariadbd got signal 11 ;", "2026-12-17 23:40:09 0 [ERROR] Aborting"},
     MARIADB_CAUSE_UNKNOWN, ""},
    {"NoLines", {}, MARIADB_CAUSE_UNKNOWN, ""},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// T_CASE. Without it a failure would print the row as raw bytes.
void PrintTo(const T_CASE& tCase, std::ostream* pos) { *pos << tCase.pszName; }

// Renders the chosen field as text, so that one string comparison serves numbers and names alike.
std::string Fact_Of(const T_START_CAUSE& tCause, const std::string& strField) {
    if (strField == "port") return std::to_string(tCause.iPort);
    if (strField == "option") return tCause.strOption;
    if (strField == "file")
        return tCause.iLine > 0 ? tCause.strFile + ":" + std::to_string(tCause.iLine) : tCause.strFile;
    // The size is in bytes: "4096m" is 4096 * 1048576 = 4294967296, one more than an unsigned
    // 32-bit field can hold.
    if (strField == "buffer_pool") return std::to_string(tCause.cbBufferPool);
    if (strField == "table") return tCause.strTable;
    // No row expects "?", so a misspelt field name in the table fails its test instead of passing
    // unnoticed.
    return "?";
}

class StartCause : public testing::TestWithParam<T_CASE> {};

// Runs once for each row. The checks are EXPECTs, so a wrong key does not hide a wrong fact or a
// badly trimmed line.
TEST_P(StartCause, NamesTheCauseAndItsFact) {
    const T_CASE& tCase = GetParam();
    T_START_CAUSE tCause = Classify_Mysqld_Start_Lines(tCase.ryLines);
    EXPECT_EQ(tCause.strKey, tCase.pszKey);
    // The page words the key.
    EXPECT_EQ(Sentence_Keys(Read_File(Source_Path("package/www/causes.js")), "CAUSE_SENTENCES").count(tCause.strKey),
              1u)
        << "causes.js has no sentence for " << tCause.strKey;
    std::string strFact = tCase.pszFact;
    // An empty fact skips the comparison; such a row does not prove that the fields are unset.
    if (!strFact.empty()) {
        // Splits at the first '=': "port=23306" gives iEq 4, the field "port" and the value
        // "23306". A value may therefore contain '=' itself.
        size_t iEq = strFact.find('=');
        EXPECT_EQ(Fact_Of(tCause, strFact.substr(0, iEq)), strFact.substr(iEq + 1));
    }
    // The lines shown are the server's, without date and thread, and never
    // a note or a warning.
    EXPECT_LE(tCause.ryLines.size(), 3u);
    for (const std::string& strLine : tCause.ryLines) {
        EXPECT_EQ(strLine.find("[Note]"), std::string::npos);
        EXPECT_EQ(strLine.find("[Warning]"), std::string::npos);
        // Compares just the first four characters, which suffices because the dated rows all start
        // with 2026. A row dated in another year would pass here unchecked.
        EXPECT_NE(strLine.compare(0, 4, "2026"), 0) << strLine;
    }
    // The loop above passes on an empty list, so a known cause must also show at least one line.
    // The unknown cause is exempt, since NoLines and WarningsOnly have no error to show.
    if (tCause.strKey != MARIADB_CAUSE_UNKNOWN) {
        EXPECT_FALSE(tCause.ryLines.empty());
    }
}

// The lambda names each test after its row, as in
// RealLines/StartCause.NamesTheCauseAndItsFact/PortInUse, which a test filter can select.
INSTANTIATE_TEST_SUITE_P(RealLines, StartCause, testing::ValuesIn(rytCases),
                         [](const testing::TestParamInfo<T_CASE>& tInfo) { return tInfo.param.pszName; });

TEST(StartCauseLines, UnknownCarriesTheLastErrorLines) {
    // The note sits among the last three entries on purpose. Cutting to three lines before
    // dropping notes would leave just "three" and "four".
    std::vector<std::string> ry = {"2026 0 [ERROR] one", "2026 0 [ERROR] two", "2026 0 [Note] n",
                                   "2026 0 [ERROR] three", "2026 0 [ERROR] four"};
    T_START_CAUSE tCause = Classify_Mysqld_Start_Lines(ry);
    EXPECT_EQ(tCause.strKey, MARIADB_CAUSE_UNKNOWN);
    // Of four errors the oldest is dropped and the rest keep their order. The stamp "2026 0 "
    // goes, but the level tag stays.
    EXPECT_EQ(tCause.ryLines, (std::vector<std::string>{"[ERROR] two", "[ERROR] three", "[ERROR] four"}));
}

// The name in the quoted path holds an escape byte (0x1b) and a line feed, and the tail adds 5000
// characters. The cause must still be recognised, while both the shown line and the extracted
// table name come out printable.
TEST(StartCauseLines, EscapesAndBoundsWhatTheServerWrote) {
    // A table name with control characters and a line far longer than a
    // reply should carry.
    std::string strLine = "2026 0 [ERROR] InnoDB: Database page corruption on disk or a failed read of file './a/b\x1b[2J"
                          "\n.ibd' page " + std::string(5000, 'x');
    T_START_CAUSE tCause = Classify_Mysqld_Start_Lines({strLine});
    EXPECT_EQ(tCause.strKey, MARIADB_CAUSE_DAMAGED_DATA);
    // An ASSERT, because the checks below index element 0, which an empty list does not have.
    ASSERT_EQ(tCause.ryLines.size(), 1u);
    // The limit applies to the line after escaping, where one control byte may have grown to
    // several characters.
    EXPECT_LE(tCause.ryLines[0].size(), 400u);
    for (const std::string* pstr : {&tCause.ryLines[0], &tCause.strTable}) {
        // Unsigned, because where plain char is signed a UTF-8 byte above 0x7f would be negative
        // and fail the comparison.
        for (unsigned char c : *pstr) {
            EXPECT_GE(c, 0x20) << *pstr;
        }
    }
    // The doubled backslash searches for the four characters \x1b. The loop above would also
    // accept a name whose control bytes were simply deleted; this demands that they stay visible.
    EXPECT_NE(tCause.strTable.find("\\x1b"), std::string::npos);
}

}  // namespace
