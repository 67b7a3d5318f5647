// The settings table, row by row: each row is read where its row says, written
// to every place it names, bounded (a value beyond its bounds refused by the
// writer, and by "set" with the row's reply), refused in recovery mode where
// the door refuses it, and its default when it is absent. A row added to the
// table is tested here without a line more.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <mysql.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "conf_file.h"
#include "mariadb_lib.h"
#include "reply_table.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const char* Live_Path(int idFile) { return idFile == ID_SETTING_FILE_SERVICE ? MARIADB_SERVICE_CONF : MARIADB_SERVER_CNF; }

// What each place of the row holds once it is written with iValue.
std::string Written_Text(const T_MYSQLD_SETTING& tRow, long long iValue) {
    switch (tRow.idKind) {
        case ID_SETTING_FLAG: return iValue ? "TRUE" : "FALSE";
        case ID_SETTING_INTEGER: return std::to_string(iValue);
        case ID_SETTING_ABSENT_FLAG: return iValue ? "<absent>" : tRow.pszText;
        default: return tRow.pszText;
    }
}

// Every place of the row in one line.
std::string Places(const T_MYSQLD_SETTING& tRow) {
    std::string strAll;
    for (const T_MYSQLD_SETTING_PLACE& tPlace : tRow.rytPlaces)
        if (tPlace.pszKey) strAll += Conf_Value(Live_Path(tPlace.idFile), tPlace.pszSection, tPlace.pszKey) + " ";
    return strAll;
}

std::string Expected_Places(const T_MYSQLD_SETTING& tRow, long long iValue) {
    std::string strAll;
    for (const T_MYSQLD_SETTING_PLACE& tPlace : tRow.rytPlaces)
        if (tPlace.pszKey) strAll += Written_Text(tRow, iValue) + " ";
    return strAll;
}

// The row alone, through the one writer (no port moves).
int Change_Row(int idSetting, long long iValue) {
    T_MYSQLD_SETTING_VALUES tValues = {};
    tValues.rybGiven[idSetting] = 1;
    tValues.ryiValue[idSetting] = iValue;
    T_MYSQLD_SETTINGS_CHANGE tChange = {&tValues, nullptr, nullptr, 0, 0, ID_SETTINGS_REG_NONE};
    return Change_Mysqld_Settings(&tChange, nullptr);
}

// The values a row may be written with: its bounds (a flag: 0 and 1); a
// fixed row has one value.
std::vector<long long> Valid_Values(const T_MYSQLD_SETTING& tRow) {
    if (tRow.idKind == ID_SETTING_FIXED) return {0};
    return {tRow.iMin, tRow.iMax};
}

std::string Files() { return Read_File(MARIADB_SERVER_CNF) + "\n--\n" + Read_File(MARIADB_SERVICE_CONF); }

class SettingsTable : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        // The slot's option files outlive a run and the sandbox keeps keys it
        // does not lay out: a row a case set is taken back to its default.
        int iRemoved = Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", "max_connections", nullptr);
        ASSERT_TRUE(iRemoved == 0 || iRemoved == -ENOMSG) << iRemoved;
    }
    void TearDown() override {
        Remove_Mysqld_Recovery_Option();
        Sandbox_Stop_Server();
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Remove_Test_Log_Entries("table-admin");
        Sandbox_Prepare(m_iPort, false);
    }

    int m_iPort = 0;
};

TEST_F(SettingsTable, EachRowIsReadWrittenAndBounded) {
    ASSERT_GT(Count_Mysqld_Settings(), ID_SETTING_REMOTE_ACCESS);
    for (int i = 0; i < Count_Mysqld_Settings(); ++i) {
        const T_MYSQLD_SETTING& tRow = *Get_Mysqld_Setting(i);
        const std::string strRow = tRow.pszName ? tRow.pszName : tRow.rytPlaces[0].pszKey;
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        if (tRow.pszName) {
            EXPECT_EQ(Find_Mysqld_Setting(tRow.pszName), i) << strRow;
        }

        // Absent from every place: the default (an absent flag reads as set).
        for (const T_MYSQLD_SETTING_PLACE& tPlace : tRow.rytPlaces)
            if (tPlace.pszKey) Set_Conf_File_String_Value(Live_Path(tPlace.idFile), tPlace.pszSection, tPlace.pszKey, nullptr);
        T_MYSQLD_SETTING_VALUE tValue;
        ASSERT_EQ(Read_Mysqld_Setting(i, -1, nullptr, &tValue), 0) << strRow;
        EXPECT_EQ(tValue.iValue, tRow.idKind == ID_SETTING_ABSENT_FLAG ? 1 : tRow.iDefault) << strRow;
        EXPECT_EQ(tValue.iRead, RC_NO_DATA) << strRow;

        // Written to every place, and read back.
        for (long long iValue : Valid_Values(tRow)) {
            EXPECT_EQ(Change_Row(i, iValue), 0) << strRow << " = " << iValue;
            EXPECT_EQ(Places(tRow), Expected_Places(tRow, iValue)) << strRow << " = " << iValue;
            ASSERT_EQ(Read_Mysqld_Setting(i, -1, nullptr, &tValue), 0) << strRow;
            if (tRow.idKind != ID_SETTING_FIXED) {
                EXPECT_EQ(tValue.iValue, iValue) << strRow;
            }
        }

        // Beyond the bounds: refused, nothing written.
        if (tRow.idKind == ID_SETTING_FIXED) continue;
        const std::string strFiles = Files();
        for (long long iValue : {tRow.iMin - 1, tRow.iMax + 1}) {
            EXPECT_EQ(Check_Mysqld_Setting_Value(i, iValue), RC_INVALID) << strRow << " = " << iValue;
            EXPECT_EQ(Change_Row(i, iValue), RC_INVALID) << strRow << " = " << iValue;
            EXPECT_EQ(Files(), strFiles) << strRow << " = " << iValue;
        }
        // One the files hold already is the user's: kept, not refused (a
        // "set" that stops the server writes the port it does not read).
        if (tRow.idKind != ID_SETTING_INTEGER) continue;
        for (const T_MYSQLD_SETTING_PLACE& tPlace : tRow.rytPlaces)
            if (tPlace.pszKey)
                Set_Conf_File_Integer_Value(Live_Path(tPlace.idFile), tPlace.pszSection, tPlace.pszKey, tRow.iMax + 1);
        EXPECT_EQ(Change_Row(i, tRow.iMax + 1), 0) << strRow;
        EXPECT_EQ(Places(tRow), Expected_Places(tRow, tRow.iMax + 1)) << strRow;
    }
}

// "set" refuses a bad value of each row it asks for with that row's reply,
// before anything changes.
TEST_F(SettingsTable, SetRefusesABadValueWithTheRowsReply) {
    const std::string strSid = New_Session("table-admin", {"--admin"});
    for (int i = 0; i < Count_Mysqld_Settings(); ++i) {
        const T_MYSQLD_SETTING& tRow = *Get_Mysqld_Setting(i);
        if (!tRow.pszName || tRow.idAsk == ID_SETTING_ASK_NEVER) continue;
        ID_REPLY idReply;
        ASSERT_EQ(Find_Reply_By_Key(tRow.pszBadReply, &idReply), 0) << tRow.pszName << ": no reply " << tRow.pszBadReply;
        const T_REPLY& tReply = rytReplies[idReply];
        std::vector<std::string> ryBad = {"", "x1"};
        if (tRow.idKind == ID_SETTING_INTEGER) {
            ryBad.push_back(std::to_string(tRow.iMin - 1));
            ryBad.push_back(std::to_string(tRow.iMax + 1));
        }
        for (const std::string& strBad : ryBad) {
            Form ryForm = {{"act", "set"}};
            for (const char* pszName : {"enable", "port", "remote_access"})
                if (tRow.pszName != std::string(pszName))
                    ryForm.push_back({pszName, pszName == std::string("port") ? std::to_string(m_iPort) : "1"});
            ryForm.push_back({tRow.pszName, strBad});
            const std::string strFiles = Files();
            EXPECT_EQ(Run_Cgi(CgiRequest{"settings-cgi", strSid, "POST", ryForm, {}}),
                      Message_Line(tReply.iCode, tReply.pszText))
                << tRow.pszName << " = '" << strBad << "'";
            EXPECT_EQ(Files(), strFiles) << tRow.pszName;
        }
    }
}

// In recovery mode the door refuses every row but those that may change
// then (the enable flag, which start and stop write), and whole files.
TEST_F(SettingsTable, RecoveryModeRefusesAtTheDoor) {
    ASSERT_EQ(Write_Mysqld_Recovery_Option(1), 0);
    EXPECT_EQ(Check_Mysqld_Settings_Door(nullptr), MARIADB_ERR_RECOVERY_MODE);
    for (int i = 0; i < Count_Mysqld_Settings(); ++i) {
        const T_MYSQLD_SETTING& tRow = *Get_Mysqld_Setting(i);
        const std::string strRow = tRow.pszName ? tRow.pszName : tRow.rytPlaces[0].pszKey;
        const std::string strFiles = Files();
        int iRet = Change_Row(i, Valid_Values(tRow).back());
        if (tRow.bInRecovery) {
            EXPECT_EQ(iRet, 0) << strRow;
        } else {
            EXPECT_EQ(iRet, MARIADB_ERR_RECOVERY_MODE) << strRow;
            EXPECT_EQ(Files(), strFiles) << strRow;
        }
    }
    ASSERT_EQ(Remove_Mysqld_Recovery_Option(), 0);
    EXPECT_EQ(Check_Mysqld_Settings_Door(nullptr), 0);
}

// A change that moves no port and finds its rows as it would write them
// writes nothing (a start on a full disk with the server enabled already
// must not fail for want of room); one that changes a row replaces the
// files.
TEST_F(SettingsTable, AChangeThatFindsItsValuesWritesNothing) {
    auto Inodes = [] {
        struct stat tCnf, tConf;
        EXPECT_EQ(stat(MARIADB_SERVER_CNF, &tCnf), 0);
        EXPECT_EQ(stat(MARIADB_SERVICE_CONF, &tConf), 0);
        return std::to_string(tCnf.st_ino) + " " + std::to_string(tConf.st_ino);
    };
    const std::string strBefore = Inodes();
    ASSERT_EQ(Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled"), "FALSE");
    EXPECT_EQ(Set_Mysqld_Enable_Flag(0), 0);
    EXPECT_EQ(Inodes(), strBefore);
    EXPECT_EQ(Set_Mysqld_Enable_Flag(1), 0);
    EXPECT_NE(Inodes(), strBefore);
    EXPECT_EQ(Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled"), "TRUE");
}

// A row the table adds beyond the options: "set" writes it when given and
// keeps it when not, "get" with table 1 reads it, the change is logged, and
// the server started on it takes it.
TEST_F(SettingsTable, MaxConnectionsReachesTheServerThroughSet) {
    ASSERT_TRUE(Sandbox_Prepare_With_Database(m_iPort));
    const std::string strSid = New_Session("table-admin", {"--admin"});
    auto Set = [&](const Form& ryMore) {
        Form ryForm = {{"act", "set"}, {"enable", "1"}, {"port", std::to_string(m_iPort)}, {"remote_access", "0"}};
        ryForm.insert(ryForm.end(), ryMore.begin(), ryMore.end());
        return Run_Cgi(CgiRequest{"settings-cgi", strSid, "POST", ryForm, {}});
    };
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Set({{"max_connections", "200"}}), "{ \"success\": true }\n");
    EXPECT_EQ(Conf_Value(MARIADB_SERVER_CNF, "mysqld", "max_connections"), "200");
    bool bLogged = false;
    for (const Event& e : Events_After(iLastEvent))
        bLogged = bLogged || e.strText == "[MariaDB Server] Changed max_connections from 151 to 200.";
    EXPECT_TRUE(bLogged);
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, MARIADB_INITIAL_ROOT_PASSWORD));

    MYSQL* pConn = mysql_init(nullptr);
    std::string strValue = "<no answer>";
    if (mysql_real_connect(pConn, "127.0.0.1", "root", MARIADB_INITIAL_ROOT_PASSWORD, nullptr,
                           static_cast<unsigned>(m_iPort), nullptr, 0) &&
        mysql_query(pConn, "SELECT @@max_connections") == 0) {
        MYSQL_RES* pRes = mysql_store_result(pConn);
        MYSQL_ROW row = pRes ? mysql_fetch_row(pRes) : nullptr;
        if (row && row[0]) strValue = row[0];
        mysql_free_result(pRes);
    }
    mysql_close(pConn);
    EXPECT_EQ(strValue, "200");

    // Not given: kept.
    EXPECT_EQ(Set({}), "{ \"success\": true }\n");
    EXPECT_EQ(Conf_Value(MARIADB_SERVER_CNF, "mysqld", "max_connections"), "200");
    std::string strGet = Run_Cgi(CgiRequest{"settings-cgi", strSid, "GET", {{"act", "get"}, {"table", "1"}}, {}});
    EXPECT_NE(strGet.find("{ \"name\": \"max_connections\", \"kind\": \"integer\", \"min\": 10, \"max\": 10000, "
                          "\"default\": 151, \"restart\": 1, \"value\": 200 }"),
              std::string::npos)
        << strGet;
}

}  // namespace
