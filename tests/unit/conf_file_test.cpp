// Configuration files: values read back as written, every other line kept
// byte for byte, and a file that stays whole under concurrent and killed writers.
#include "conf_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file_lock.h"
#include "test_support.h"

namespace {

// A folder with one configuration file path in it; the sidecar lock files
// that writes leave in the platform's lock folder go with it.
class ConfFile : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so m_strPath is still valid here. Both lock
    // names are tried whether or not the test made them; a failed unlink does no harm.
    ~ConfFile() override {
        char szLock[4096];
        if (Lock_File_Path(m_strPath.c_str(), "conf", szLock, sizeof(szLock)) == 0) unlink(szLock);
        if (Lock_File_Path(m_strPath.c_str(), "lock", szLock, sizeof(szLock)) == 0) unlink(szLock);
    }
    // Returns "" for a failure as well as for an empty value, so callers must look at *piResult to
    // tell them apart. Read_Conf_File gives the number of sections on success, which is why only a
    // negative result stops here.
    std::string Read_Value(const std::string& strSect, const std::string& strKey, int* piResult) {
        PT_STR_SECT_NODE ptList = nullptr;
        *piResult = Read_Conf_File(m_strPath.c_str(), &ptList);
        if (*piResult < 0) return "";
        char szBuf[256];
        // The size goes in as the room in the buffer, and the call may change it.
        int iSize = sizeof(szBuf);
        *piResult = Get_Sect_String_Value(ptList, strSect.c_str(), strKey.c_str(), szBuf, &iSize);
        // The value has been copied to szBuf, so the list can go before the string is built.
        Release_Sect_List(ptList);
        return *piResult == 0 ? szBuf : "";
    }
    // Counts names that begin with ".my.cnf.tmp", the temporary files a write makes beside my.cnf.
    // Anything above 0 after a finished write is a leftover.
    int Count_Temp_Files() {
        int n = 0;
        DIR* ptDir = opendir(m_tDir.Path().c_str());
        // The conditional keeps a folder that could not be opened away from readdir; it then
        // counts as 0 files.
        while (struct dirent* ptEntry = ptDir ? readdir(ptDir) : nullptr)
            if (std::string(ptEntry->d_name).rfind(".my.cnf.tmp", 0) == 0) ++n;
        if (ptDir) closedir(ptDir);
        return n;
    }
    // Gives the permission bits without the file type, or 0 when the file is missing.
    mode_t Mode() {
        struct stat tStat;
        return stat(m_strPath.c_str(), &tStat) == 0 ? tStat.st_mode & 07777 : 0;
    }

    // Must stay declared before m_strPath, whose initializer uses it.
    TempDir m_tDir;
    std::string m_strPath = m_tDir / "my.cnf";
};

// Selects which setter and getter pair a round-trip case goes through.
enum { KIND_BOOL, KIND_INT, KIND_STRING };

// lValue counts for the boolean and integer kinds, pszValue for strings only; the other one is a
// filler.
struct T_ROUND_TRIP {
    const char* pszName;
    int iKind;
    long lValue;
    const char* pszValue;
    const char* pszLine;  // the line the write must produce
};

TEST_F(ConfFile, ReadsBackEveryTypeAsWritten) {
    // A string is quoted on writing only when reading would otherwise change it: when it has outer
    // blanks or is itself enclosed in a pair of quotes. The reader strips one pair, so "q" with
    // its quotes is stored as ""q"" and comes back whole. A lone quote is no pair and stays bare.
    const T_ROUND_TRIP ryCases[] = {
        {"true", KIND_BOOL, 1, nullptr, "Key = TRUE"},
        {"false", KIND_BOOL, 0, nullptr, "Key = FALSE"},
        {"other non-zero", KIND_BOOL, 7, nullptr, "Key = TRUE"},
        {"port", KIND_INT, 3306, nullptr, "Key = 3306"},
        {"zero", KIND_INT, 0, nullptr, "Key = 0"},
        {"negative", KIND_INT, -1, nullptr, "Key = -1"},
        {"int max", KIND_INT, INT_MAX, nullptr, "Key = 2147483647"},
        {"int min", KIND_INT, INT_MIN, nullptr, "Key = -2147483648"},
        {"address", KIND_STRING, 0, "127.0.0.1", "Key = 127.0.0.1"},
        {"path", KIND_STRING, 0, "/var/run/mysqld.pid", "Key = /var/run/mysqld.pid"},
        {"empty", KIND_STRING, 0, "", "Key = "},
        {"inner blanks", KIND_STRING, 0, "two  words", "Key = two  words"},
        {"outer blanks", KIND_STRING, 0, " padded\t", "Key = \" padded\t\""},
        {"double quoted", KIND_STRING, 0, "\"q\"", "Key = \"\"q\"\""},
        {"single quoted", KIND_STRING, 0, "'q'", "Key = \"'q'\""},
        {"lone quote", KIND_STRING, 0, "\"", "Key = \""},
        {"equals sign", KIND_STRING, 0, "a=b", "Key = a=b"},
        {"hash", KIND_STRING, 0, "#not a comment", "Key = #not a comment"},
    };
    for (const T_ROUND_TRIP& tCase : ryCases) {
        SCOPED_TRACE(tCase.pszName);
        // The same key stands in an earlier section with another value, so a reader or writer that
        // ignored the section name would be caught.
        Write_File(m_strPath, "[Other]\nKey = elsewhere\n\n[Sect]\nKey = old\n");
        int iResult = -1, iValue = -1;
        std::string strRead;
        if (tCase.iKind == KIND_BOOL) {
            ASSERT_EQ(0, Set_Conf_File_Boolean_Value(m_strPath.c_str(), "Sect", "Key", static_cast<int>(tCase.lValue)));
            ASSERT_EQ(0, Get_Conf_File_Boolean_Value(m_strPath.c_str(), "Sect", "Key", &iValue));
            // Booleans come back as 0 or 1, not as the number given: 7 is stored as TRUE and reads
            // as 1.
            EXPECT_EQ(tCase.lValue != 0, iValue);
        } else if (tCase.iKind == KIND_INT) {
            ASSERT_EQ(0, Set_Conf_File_Integer_Value(m_strPath.c_str(), "Sect", "Key", tCase.lValue));
            ASSERT_EQ(0, Get_Conf_File_Int32_Value(m_strPath.c_str(), "Sect", "Key", &iValue));
            EXPECT_EQ(tCase.lValue, iValue);
            // Both integer readers must agree on the same text.
            ASSERT_EQ(0, Get_Conf_File_Integer_Value(m_strPath.c_str(), "Sect", "Key", &iValue));
            EXPECT_EQ(tCase.lValue, iValue);
        } else {
            ASSERT_EQ(0, Set_Conf_File_String_Value(m_strPath.c_str(), "Sect", "Key", tCase.pszValue));
            EXPECT_EQ(tCase.pszValue, Read_Value("Sect", "Key", &iResult));
            EXPECT_EQ(0, iResult);
        }
        // Comparing the whole file also shows that the other section and the blank line were left
        // alone.
        EXPECT_EQ("[Other]\nKey = elsewhere\n\n[Sect]\n" + std::string(tCase.pszLine) + "\n", Read_File(m_strPath));
    }
}

// A hand-written option file: everything but the changed line must stay.
const char kszOptionFile[] =
    "# MariaDB options\r\n"
    "; written by hand\n"
    "!includedir /etc/mysql/conf.d\n"
    "\n"
    "[client]\n"
    "socket = /run/mysqld/mysqld.sock\n"
    "\n"
    "[mysqld]\n"
    "user=root\n"
    "skip-name-resolve\n"
    "  port\t=  3307   \n"
    "[broken header\n"
    "datadir = \"/var/lib/mysql\"\n"
    "!include /etc/extra.cnf\n"
    "\n"
    "[mysqldump]\n"
    "quick";

// One change to the option file: a null pszValue removes the key. The expected file is the
// original with pszBefore replaced by pszAfter, so every other byte is checked too.
struct T_EDIT {
    const char* pszName;
    const char* pszSect;
    const char* pszKey;
    const char* pszValue;
    const char* pszBefore;  // replaced by pszAfter in the file above
    const char* pszAfter;
};

TEST_F(ConfFile, KeepsEveryOtherLineByteForByte) {
    // A changed line is rewritten as "key = value", losing its own indentation and spacing. A new
    // key goes behind the last pair of its section, ahead of directives and blank lines, and an
    // unterminated last line gets its newline first. The empty section name stands for the keys
    // before the first header.
    const T_EDIT ryCases[] = {
        {"change", "mysqld", "port", "3308", "  port\t=  3307   \n", "port = 3308\n"},
        {"add after the last pair", "mysqld", "bind-address", "127.0.0.1", "datadir = \"/var/lib/mysql\"\n",
         "datadir = \"/var/lib/mysql\"\nbind-address = 127.0.0.1\n"},
        {"remove a key without value", "mysqld", "skip-name-resolve", nullptr, "skip-name-resolve\n", ""},
        {"add after an unterminated last line", "mysqldump", "max_allowed_packet", "16M", "quick",
         "quick\nmax_allowed_packet = 16M\n"},
        {"add a section", "mysqld_safe", "nice", "0", "quick", "quick\n\n[mysqld_safe]\nnice = 0\n"},
        {"add before the first section", "", "top", "1", "[client]\n", "top = 1\n[client]\n"},
    };
    const std::string strOriginal = kszOptionFile;
    for (const T_EDIT& tCase : ryCases) {
        SCOPED_TRACE(tCase.pszName);
        Write_File(m_strPath, strOriginal);
        ASSERT_EQ(0, Set_Conf_File_String_Value(m_strPath.c_str(), tCase.pszSect, tCase.pszKey, tCase.pszValue));
        std::string strExpected = strOriginal;
        // Takes the first match, so pszBefore must be a text whose first occurrence is the line
        // meant.
        size_t iAt = strExpected.find(tCase.pszBefore);
        ASSERT_NE(std::string::npos, iAt);
        strExpected.replace(iAt, strlen(tCase.pszBefore), tCase.pszAfter);
        EXPECT_EQ(strExpected, Read_File(m_strPath));
    }
}

TEST_F(ConfFile, ReadsAnOptionFile) {
    Write_File(m_strPath, kszOptionFile);
    PT_STR_SECT_NODE ptList = nullptr;
    // The result is the number of sections: client, mysqld and mysqldump.
    ASSERT_EQ(3, Read_Conf_File(m_strPath.c_str(), &ptList));  // "[broken header" is no section
    // "datadir" follows the broken header and still belongs to mysqld. Keys without "=" exist with
    // an empty value, and blanks or quotes around a value are gone.
    const char* const ryryExpected[][3] = {
        {"client", "socket", "/run/mysqld/mysqld.sock"}, {"mysqld", "port", "3307"},
        {"mysqld", "datadir", "/var/lib/mysql"},         {"mysqld", "skip-name-resolve", ""},
        {"mysqld", "user", "root"},                      {"mysqldump", "quick", ""},
    };
    for (const auto& ryCase : ryryExpected) {
        char szBuf[64];
        int iSize = sizeof(szBuf);
        EXPECT_EQ(0, Get_Sect_String_Value(ptList, ryCase[0], ryCase[1], szBuf, &iSize)) << ryCase[1];
        EXPECT_STREQ(ryCase[2], szBuf);
    }
    Release_Sect_List(ptList);
    int iValue = 0;
    // The direct key reader must find the same port as the list did, despite the tab and blanks
    // around it.
    EXPECT_EQ(0, Get_Conf_File_Int32_Value(m_strPath.c_str(), "mysqld", "port", &iValue));
    EXPECT_EQ(3307, iValue);
}

TEST_F(ConfFile, MissingFileReadsAsNoValueAndIsCreated) {
    int iValue = 5;
    // For the key readers a missing file is the same as a missing key, -42, while Read_Conf_File
    // reports it as -2.
    EXPECT_EQ(-42, Get_Conf_File_Int32_Value(m_strPath.c_str(), "MySQL Server", "Port", &iValue));
    EXPECT_EQ(-42, Get_Conf_File_Boolean_Value(m_strPath.c_str(), "MySQL Server", "IsEnabled", &iValue));
    EXPECT_EQ(5, iValue);
    // Starts as a non-null pointer so that the check below proves the reader clears it on failure.
    // Otherwise a caller could release a list that was not made.
    PT_STR_SECT_NODE ptList = reinterpret_cast<PT_STR_SECT_NODE>(&iValue);
    EXPECT_EQ(-2, Read_Conf_File(m_strPath.c_str(), &ptList));
    EXPECT_EQ(nullptr, ptList);
    EXPECT_EQ(-42, Set_Conf_File_String_Value(m_strPath.c_str(), "mysqld", "bind-address", nullptr));
    EXPECT_NE(0, access(m_strPath.c_str(), F_OK));  // a removal creates nothing

    // With this mask a plain create with mode 0644 would end up as 0600.
    mode_t modeOld = umask(077);  // the new file's mode must not depend on it
    int iResult = Set_Conf_File_Integer_Value(m_strPath.c_str(), "MySQL Server", "Port", 3306);
    // Put back before the assertion, which would leave the test early and keep the mask for later
    // tests.
    umask(modeOld);
    ASSERT_EQ(0, iResult);
    EXPECT_EQ(0644u, Mode());
    EXPECT_EQ("[MySQL Server]\nPort = 3306\n", Read_File(m_strPath));
}

// Reading treats a missing folder like a missing file, but a write fails with -2. That holds for a
// removal too, which gives -42 when only the file is missing.
TEST_F(ConfFile, MissingFolderFailsWrites) {
    std::string strPath = m_tDir / "no/such/folder/kelvane.conf";
    int iValue = 0;
    EXPECT_EQ(-42, Get_Conf_File_Int32_Value(strPath.c_str(), "MySQL Server", "Port", &iValue));
    EXPECT_EQ(-2, Set_Conf_File_Integer_Value(strPath.c_str(), "MySQL Server", "Port", 3306));
    EXPECT_EQ(-2, Set_Conf_File_String_Value(strPath.c_str(), "mysqld", "bind-address", nullptr));
    char szLock[4096];
    // The fixture knows only its own path, so a lock file made for this one has to be removed
    // here.
    if (Lock_File_Path(strPath.c_str(), "conf", szLock, sizeof(szLock)) == 0) unlink(szLock);
}

TEST_F(ConfFile, MissingKeyOrSectionReadsAsNoValue) {
    Write_File(m_strPath, "Top = 1\n[MySQL Server]\nPort = 3306\n[Other]\nIsEnabled = TRUE\n");
    const char* const ryryCases[][2] = {
        {"MySQL Server", "IsEnabled"},  // only in another section
        {"MySQL Server", "port"},       // names compare exactly
        {"mysql server", "Port"},
        {"Missing", "Port"},
        {"", "Port"},
        {"MySQL Server", "Top"},
    };
    for (const auto& ryCase : ryryCases) {
        // The value set here must survive a failed read, so callers can preset a default.
        int iValue = 77;
        EXPECT_EQ(-42, Get_Conf_File_Int32_Value(m_strPath.c_str(), ryCase[0], ryCase[1], &iValue)) << ryCase[1];
        EXPECT_EQ(77, iValue);
    }
    int iValue = 0;
    // The empty section name reaches keys above the first header, and only those: "Port" was not
    // found through it above.
    EXPECT_EQ(0, Get_Conf_File_Int32_Value(m_strPath.c_str(), "", "Top", &iValue));
    EXPECT_EQ(1, iValue);
}

// Shared by the integer and boolean cases. iValue counts only when iResult is 0.
struct T_VALUE_CASE {
    const char* pszText;  // as it stands after "Key =" in the file
    int iResult;
    int iValue;
};

TEST_F(ConfFile, ParsesIntegersStrictly) {
    // The whole value must be one decimal number within int, after outer blanks and one pair of
    // quotes are taken off. 2147483647 passes and 2147483648 is refused rather than clamped. There
    // are no trailing comments, so "3306 # port" is no number.
    const T_VALUE_CASE ryCases[] = {
        {"42", 0, 42},          {"  42  ", 0, 42},     {"+7", 0, 7},
        {"-7", 0, -7},          {"007", 0, 7},         {"'42'", 0, 42},
        {"\"-2147483648\"", 0, INT_MIN}, {"2147483647", 0, INT_MAX},
        {"", -74, 0},           {"\"\"", -74, 0},      {"abc", -74, 0},
        {"12a", -74, 0},        {"1 2", -74, 0},       {"2147483648", -74, 0},
        {"-2147483649", -74, 0}, {"99999999999999999999999", -74, 0}, {"+", -74, 0},
        {"-", -74, 0},          {"0x10", -74, 0},      {"3.5", -74, 0},
        {"--1", -74, 0},        {"1e3", -74, 0},       {"3306 # port", -74, 0},
    };
    for (const T_VALUE_CASE& tCase : ryCases) {
        SCOPED_TRACE(tCase.pszText);
        Write_File(m_strPath, std::string("[S]\nKey =") + tCase.pszText + "\n");
        int iValue = 12345;
        EXPECT_EQ(tCase.iResult, Get_Conf_File_Int32_Value(m_strPath.c_str(), "S", "Key", &iValue));
        // After a refusal the caller's variable must still hold 12345.
        EXPECT_EQ(tCase.iResult == 0 ? tCase.iValue : 12345, iValue);
    }
    Write_File(m_strPath, "[S]\nKey\n");  // a key without "=" has no number
    int iValue = 0;
    EXPECT_EQ(-74, Get_Conf_File_Int32_Value(m_strPath.c_str(), "S", "Key", &iValue));
}

TEST_F(ConfFile, ParsesBooleans) {
    // Words match in either case, but only whole: "y" and "truee" are refused. Numbers are
    // compared as text too, so "2" and "01" fail although the writer turns any non-zero argument
    // into TRUE.
    const T_VALUE_CASE ryCases[] = {
        {"TRUE", 0, 1},  {"true", 0, 1},  {"Yes", 0, 1},  {"on", 0, 1},    {"1", 0, 1},
        {"'true'", 0, 1}, {" off ", 0, 0}, {"FALSE", 0, 0}, {"No", 0, 0},    {"0", 0, 0},
        {"", -74, 0},    {"maybe", -74, 0}, {"2", -74, 0},  {"truee", -74, 0}, {"y", -74, 0},
        {"01", -74, 0},
    };
    for (const T_VALUE_CASE& tCase : ryCases) {
        SCOPED_TRACE(tCase.pszText);
        Write_File(m_strPath, std::string("[S]\nKey = ") + tCase.pszText + "\n");
        int bValue = 12345;
        EXPECT_EQ(tCase.iResult, Get_Conf_File_Boolean_Value(m_strPath.c_str(), "S", "Key", &bValue));
        EXPECT_EQ(tCase.iResult == 0 ? tCase.iValue : 12345, bValue);
    }
}

TEST_F(ConfFile, NullValueRemovesEveryOccurrence) {
    // The section appears twice with the key in each, and another section has a key of the same
    // name that must stay.
    const std::string strText = "[mysqld]\nbind-address = 0.0.0.0\nport = 1\n[client]\nbind-address = x\n"
                                "[mysqld]\nbind-address=127.0.0.1\n";
    Write_File(m_strPath, strText);
    ASSERT_EQ(0, Set_Conf_File_String_Value(m_strPath.c_str(), "mysqld", "bind-address", nullptr));
    // The second [mysqld] header stays although its section is now empty.
    EXPECT_EQ("[mysqld]\nport = 1\n[client]\nbind-address = x\n[mysqld]\n", Read_File(m_strPath));
    int iResult = 0;
    Read_Value("mysqld", "bind-address", &iResult);
    EXPECT_EQ(-42, iResult);

    const std::string strAfter = Read_File(m_strPath);
    // Removing a key that is not there reports -42 and leaves the file as it was, so a caller can
    // tell it from a real removal.
    EXPECT_EQ(-42, Set_Conf_File_String_Value(m_strPath.c_str(), "mysqld", "bind-address", nullptr));
    EXPECT_EQ(strAfter, Read_File(m_strPath));
}

TEST_F(ConfFile, DuplicatesReadLastAndWriteAll) {
    // The key stands three times in the two parts of [s], and [t] has one that must not be
    // touched.
    Write_File(m_strPath, "[s]\nk = 1\nk = 2\n[t]\nk = 9\n[s]\nk = 3\n");
    int iValue = 0, iResult = 0;
    EXPECT_EQ(0, Get_Conf_File_Int32_Value(m_strPath.c_str(), "s", "k", &iValue));
    // The last value in the file wins, across both parts of the section.
    EXPECT_EQ(3, iValue);
    EXPECT_EQ("3", Read_Value("s", "k", &iResult));
    ASSERT_EQ(0, Set_Conf_File_Integer_Value(m_strPath.c_str(), "s", "k", 5));
    // All three lines now hold 5. Had only one been changed, a program that takes another
    // occurrence would still see an old value.
    EXPECT_EQ("[s]\nk = 5\nk = 5\n[t]\nk = 9\n[s]\nk = 5\n", Read_File(m_strPath));
    // A new key goes to the last occurrence of the section, where a read looks last.
    ASSERT_EQ(0, Set_Conf_File_Integer_Value(m_strPath.c_str(), "s", "n", 6));
    EXPECT_EQ("[s]\nk = 5\nk = 5\n[t]\nk = 9\n[s]\nk = 5\nn = 6\n", Read_File(m_strPath));
}

TEST_F(ConfFile, KeepsTheModeOfAnExistingFile) {
    // 0444 shows that a file without write permission bits can still be changed and keeps those
    // bits afterwards.
    for (mode_t mode : {0600, 0640, 0444, 0664}) {
        SCOPED_TRACE(mode);
        Write_File(m_strPath, "[s]\nk = 1\n");
        // chmod sets the bits exactly, whatever the umask was when the file was made.
        ASSERT_EQ(0, chmod(m_strPath.c_str(), mode));
        ASSERT_EQ(0, Set_Conf_File_Integer_Value(m_strPath.c_str(), "s", "k", 2));
        EXPECT_EQ(mode, Mode());
        EXPECT_EQ("[s]\nk = 2\n", Read_File(m_strPath));
    }
}

TEST_F(ConfFile, WritesThroughALink) {
    std::string strTarget = m_tDir / "target.cnf";
    Write_File(strTarget, "[s]\nk = 1\n");
    ASSERT_EQ(0, symlink(strTarget.c_str(), m_strPath.c_str()));
    ASSERT_EQ(0, Set_Conf_File_Integer_Value(m_strPath.c_str(), "s", "k", 2));
    // lstat looks at the link itself. A write that replaced the path would leave a regular file
    // here and the target unchanged.
    struct stat tStat;
    ASSERT_EQ(0, lstat(m_strPath.c_str(), &tStat));
    EXPECT_TRUE(S_ISLNK(tStat.st_mode));
    EXPECT_EQ("[s]\nk = 2\n", Read_File(strTarget));
    // The fixture removes lock files only for the path of the link, so the one named after the
    // target goes here.
    char szLock[4096];
    if (Lock_File_Path(strTarget.c_str(), "conf", szLock, sizeof(szLock)) == 0) unlink(szLock);
}

TEST_F(ConfFile, RefusesWhatCouldNotBeReadBack) {
    const std::string strText = "[s]\nk = 1\n";
    Write_File(m_strPath, strText);
    // Each text would read back as something else: a line break splits the line, "=" in a key
    // moves the split, a leading "#" or "[" makes a comment or a header, a "]" ends the section
    // name early, and outer blanks are trimmed.
    const char* const ryryCases[][3] = {
        {"s", "k", "two\nlines"}, {"s", "k", "cr\r"},   {"s", "a\nb", "1"}, {"s", "", "1"},
        {"s", "a=b", "1"},        {"s", " k", "1"},     {"s", "#k", "1"},   {"s", "[k", "1"},
        {"a]b", "k", "1"},        {"a\nb", "k", "1"},   {" s", "k", "1"},
    };
    for (const auto& ryCase : ryryCases) {
        EXPECT_EQ(-22, Set_Conf_File_String_Value(m_strPath.c_str(), ryCase[0], ryCase[1], ryCase[2])) << ryCase[1];
    }
    // File, section and key must be given; only a null value has a meaning, which is removal.
    EXPECT_EQ(-22, Set_Conf_File_String_Value(nullptr, "s", "k", "1"));
    EXPECT_EQ(-22, Set_Conf_File_String_Value(m_strPath.c_str(), nullptr, "k", "1"));
    EXPECT_EQ(-22, Set_Conf_File_String_Value(m_strPath.c_str(), "s", nullptr, "1"));
    // None of the refused calls may have touched the file.
    EXPECT_EQ(strText, Read_File(m_strPath));
    int iValue = 0;
    EXPECT_EQ(-22, Get_Conf_File_Int32_Value(nullptr, "s", "k", &iValue));
    EXPECT_EQ(-22, Get_Conf_File_Int32_Value(m_strPath.c_str(), "s", "k", nullptr));
}

TEST_F(ConfFile, CutsAStringToTheBuffer) {
    Write_File(m_strPath, "[mysqld]\nbind-address = 0000:1111:2222:3333:4444\n");
    PT_STR_SECT_NODE ptList = nullptr;
    ASSERT_EQ(1, Read_Conf_File(m_strPath.c_str(), &ptList));
    // The value has 24 characters, so 20 bytes hold the first 19 and the terminator.
    char szBuf[20];
    // Filled so that a missing terminator would show in the comparison.
    memset(szBuf, 'x', sizeof(szBuf));
    int iSize = sizeof(szBuf);
    EXPECT_EQ(0, Get_Sect_String_Value(ptList, "mysqld", "bind-address", szBuf, &iSize));
    EXPECT_STREQ("0000:1111:2222:3333", szBuf);
    // The size comes back as what the whole value needs, 24 + 1, so a caller can see the cut and
    // retry with a larger buffer.
    EXPECT_EQ(25, iSize);
    iSize = 0;
    EXPECT_EQ(-22, Get_Sect_String_Value(ptList, "mysqld", "bind-address", szBuf, &iSize));
    // The size is both input and output, so it has to be set again before the next call.
    iSize = sizeof(szBuf);
    EXPECT_EQ(-22, Get_Sect_String_Value(ptList, "mysqld", nullptr, szBuf, &iSize));
    // A null list counts as one without any section, not as a bad argument.
    EXPECT_EQ(-42, Get_Sect_String_Value(nullptr, "mysqld", "bind-address", szBuf, &iSize));
    Release_Sect_List(ptList);
    Release_Sect_List(nullptr);
}

// A caller may hold the file's lock while it changes settings, so a write must not wait for that
// same lock.
TEST_F(ConfFile, WritesWhileTheFileLockIsHeld) {
    int fd = -1;
    ASSERT_EQ(0, Get_File_Lock(m_strPath.c_str(), 0, fd));
    EXPECT_EQ(0, Set_Conf_File_Boolean_Value(m_strPath.c_str(), "MySQL Server", "IsEnabled", 1));
    Release_File_Lock(fd);
}

TEST_F(ConfFile, ConcurrentWritersLoseNoKey) {
    // Makes 8 * 4 = 32 different keys, each written 20 times. If one writer read the file before
    // another's change and wrote after it, a key would vanish or keep an older round.
    const int nChildren = 8, nKeys = 4, nRounds = 20;
    Write_File(m_strPath, "# shared by every writer\n[common]\nkeep = me\n");
    std::vector<std::unique_ptr<Child>> ryChildren;
    for (int iChild = 0; iChild < nChildren; ++iChild) {
        // iChild is captured by value because the loop goes on changing it; the rest is shared by
        // reference.
        ryChildren.push_back(std::make_unique<Child>([&, iChild] {
            // Children 0, 3 and 6 share s0, so writers meet inside one section as well as in the
            // file.
            std::string strSect = "s" + std::to_string(iChild % 3);  // sections are created concurrently too
            for (int iRound = 0; iRound < nRounds; ++iRound)
                for (int iKey = 0; iKey < nKeys; ++iKey) {
                    std::string strKey = "c" + std::to_string(iChild) + "k" + std::to_string(iKey);
                    if (Set_Conf_File_Integer_Value(m_strPath.c_str(), strSect.c_str(), strKey.c_str(), iRound) != 0)
                        return 1;
                }
            return 0;
        }));
    }
    // Every writer must have ended before the file is judged.
    for (auto& ptChild : ryChildren) EXPECT_EQ(0, ptChild->Wait());

    PT_STR_SECT_NODE ptList = nullptr;
    // The four are common, s0, s1 and s2.
    EXPECT_EQ(4, Read_Conf_File(m_strPath.c_str(), &ptList));  // each section once
    Release_Sect_List(ptList);
    for (int iChild = 0; iChild < nChildren; ++iChild)
        for (int iKey = 0; iKey < nKeys; ++iKey) {
            std::string strKey = "c" + std::to_string(iChild) + "k" + std::to_string(iKey);
            std::string strSect = "s" + std::to_string(iChild % 3);
            int iValue = -1;
            EXPECT_EQ(0, Get_Conf_File_Int32_Value(m_strPath.c_str(), strSect.c_str(), strKey.c_str(), &iValue))
                << strKey;
            // Rounds count from 0, so the last value written is 19.
            EXPECT_EQ(nRounds - 1, iValue) << strKey;
        }
    // A match at position 0 means that the file still begins with its original comment and
    // section.
    EXPECT_EQ(0u, Read_File(m_strPath).rfind("# shared by every writer\n[common]\nkeep = me\n", 0));
    EXPECT_EQ(0, Count_Temp_Files());
}

// The file a writer of "counter = N" leaves: any other content is torn.
std::string Counter_File(const std::string& strCounter) {
    // The long tail behind the counter makes a file that was cut short or mixed from two writes
    // differ from the expected text.
    std::string strText = "# options\n[mysqld]\nuser = root\ncounter = " + strCounter + "\n";
    for (int i = 0; i < 30; ++i) strText += "option" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    return strText + "!includedir /etc/mysql/conf.d\n";
}

// Takes the counter out of the text, builds the file that belongs to it and compares the two, so
// any counter value passes but no partial file. The assertions leave only this function, so
// callers have to check HasFailure themselves.
void Expect_Whole(const std::string& strText) {
    size_t iAt = strText.find("counter = ");
    ASSERT_NE(std::string::npos, iAt) << strText;
    size_t iEnd = strText.find('\n', iAt);
    ASSERT_NE(std::string::npos, iEnd) << strText;
    // 10 is the length of "counter = ".
    EXPECT_EQ(Counter_File(strText.substr(iAt + 10, iEnd - iAt - 10)), strText);
}

// A writer killed at random moments leaves the old or the new file, and at
// most the one temporary file it was writing; the next write removes that.
TEST_F(ConfFile, KilledWriterLeavesAWholeFile) {
    Write_File(m_strPath, Counter_File("0"));
    // The fixed seed repeats the same delays in every run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 tRandom(20240607);
    int nTempsSeen = 0;
    for (int iRound = 0; iRound < 40; ++iRound) {
        Child tWriter([&] {
            // The loop has no end, so only the kill below stops the writer.
            for (long l = 1;; ++l) Set_Conf_File_Integer_Value(m_strPath.c_str(), "mysqld", "counter", l);
            return 0;
        });
        // Gives the writer between 0 and 4999 microseconds, so some kills may come before its
        // first write and others during a later one.
        auto tUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(tRandom() % 5000);
        while (std::chrono::steady_clock::now() < tUntil) {
            // Reading while the writer runs checks that no half-written state can be seen, not
            // only that none is left after a kill.
            Expect_Whole(Read_File(m_strPath));
            ASSERT_FALSE(HasFailure());
        }
        kill(tWriter.Pid(), SIGKILL);
        EXPECT_EQ(128 + SIGKILL, tWriter.Wait());
        Expect_Whole(Read_File(m_strPath));
        int nTemps = Count_Temp_Files();
        // The bound holds over all rounds, because a leftover is removed by the next write before
        // another can pile up.
        EXPECT_LE(nTemps, 1);
        nTempsSeen += nTemps;
        ASSERT_FALSE(HasFailure());
    }
    // One undisturbed write must bring back the starting content and clear what the last kill
    // left.
    ASSERT_EQ(0, Set_Conf_File_Integer_Value(m_strPath.c_str(), "mysqld", "counter", 0));
    EXPECT_EQ(Counter_File("0"), Read_File(m_strPath));
    EXPECT_EQ(0, Count_Temp_Files());
    // Recorded and not asserted: 0 only means that no kill hit a write while its temporary file
    // existed.
    RecordProperty("temp_files_left_by_kills", nTempsSeen);
}

}  // namespace

// A line is what stands before its first NUL byte, for the key reader, the
// list reader and the writer alike, as the server reads it. Each case names
// the key, what both readers must find ("" with iRead -42: nothing), and the
// file the writer must leave when it removes the key.
TEST_F(ConfFile, EveryReaderAndTheWriterCutALineAtNul) {
    using namespace std::string_literals;
    // The texts are std::string literals with the s suffix, because a plain C string would end at
    // the first NUL. In "value cut" the port is 33, not 3306. In "header cut" the "]" is lost, so
    // there is no section and the port is not found. Removing a cut key takes the whole line,
    // including what stands behind the NUL.
    struct T_NUL_CASE {
        const char* pszName;
        std::string strText;
        const char* pszKey;
        int iRead;
        const char* pszValue;
        int iRemove;
        std::string strAfterRemove;
    } ryCases[] = {
        {"value cut", "[mysqld]\nport = 33\0 06\n"s, "port", 0, "33", 0, "[mysqld]\n"},
        {"key cut", "[mysqld]\nbind-address\0junk = 0.0.0.0\nport = 1\n"s, "bind-address", 0, "", 0,
         "[mysqld]\nport = 1\n"},
        {"header cut", "[mysqld\0]\nport = 7\n"s, "port", -42, "", -42, ""},
        {"other lines kept", "[mysqld]\n#\0x\nport = 7\nuser\0\n"s, "port", 0, "7", 0, "[mysqld]\n#\0x\nuser\0\n"s},
        // Found by fuzzing (base64 AAAAAP/k/////00LAAAAFQI=): the list
        // reader took the whole line for a key "" that no other reader knew.
        {"fuzzed", "\0\0\0\0\xff\xe4\xff\xff\xff\xffM\x0b\0\0\0\x15\x02"s, "", -42, "", -22, ""},
    };
    for (const T_NUL_CASE& tCase : ryCases) {
        SCOPED_TRACE(tCase.pszName);
        // The fuzzed text has no header, so its line belongs to the unnamed section at the top.
        const char* pszSect = strcmp(tCase.pszName, "fuzzed") == 0 ? "" : "mysqld";
        Write_File(m_strPath, tCase.strText);
        int iList = 0;
        EXPECT_EQ(tCase.pszValue, Read_Value(pszSect, tCase.pszKey, &iList));
        EXPECT_EQ(tCase.iRead, iList);
        // The key reader parses a number: an empty value reads as no number.
        int iValue = -1;
        int iKey = Get_Conf_File_Int32_Value(m_strPath.c_str(), pszSect, tCase.pszKey, &iValue);
        // A key that was not found gives the same code here as in the list. A found key gives 0
        // when it has text and -74 when it is empty, as in "key cut".
        EXPECT_EQ(tCase.iRead < 0 ? tCase.iRead : *tCase.pszValue ? 0 : -74, iKey);
        if (iKey == 0) {
            EXPECT_EQ(atoi(tCase.pszValue), iValue);
        }
        // The empty key of the fuzzed case is refused with -22 before anything is looked up, while
        // a valid key that is absent gives -42.
        EXPECT_EQ(tCase.iRemove, Set_Conf_File_String_Value(m_strPath.c_str(), pszSect, tCase.pszKey, nullptr));
        // When nothing was removed, the file must keep every byte, its NULs included.
        EXPECT_EQ(tCase.iRemove == 0 ? tCase.strAfterRemove : tCase.strText, Read_File(m_strPath));
    }
}
