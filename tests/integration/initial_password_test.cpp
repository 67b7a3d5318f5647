// The initial root password's private setting against the real server: a
// reinitialization, a start that installs a new database and the reset to
// the initial password take the setting's password when it is there and the
// build's when not; a bad setting fails them and changes nothing. Logins are
// checked over TCP: a socket login as the system's root passes whatever the
// password.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "folder_tree.h"
#include "mariadb_lib.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strBuilt = MARIADB_INITIAL_ROOT_PASSWORD;
const std::string strSetting = MARIADB_INITIAL_PASSWORD_FILE;

void Write_Setting(const std::string& strText) {
    Write_File(strSetting, strText);
    chmod(strSetting.c_str(), 0600);
}

class InitialPassword : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, true));
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strBuilt));
    }
    void TearDown() override {
        Sandbox_Stop_Server();
        Sandbox_Forget_Database();
        Remove_Tree(strSetting);
        Remove_Tree(strSetting + ".real");
    }
    int m_iPort = 0;
};

// Each way to a new root password, from a database whose root has another.
TEST_F(InitialPassword, EveryUseTakesTheSettingOrElseTheBuildsValue) {
    struct Case {
        const char* pszName;
        std::function<void()> fnSetting;  // makes the setting, or none
        std::string strExpected;
    } ryCases[] = {
        {"the setting's line", [] { Write_Setting("From-the-Setting-42\n"); }, "From-the-Setting-42"},
        {"a line without its newline", [] { Write_Setting("no newline, a ' and a \\"); }, "no newline, a ' and a \\"},
        {"the longest password", [] { Write_Setting(std::string(MARIADB_NEW_PASSWORD_MAX, 'z') + "\n"); },
         std::string(MARIADB_NEW_PASSWORD_MAX, 'z')},
        {"no setting", [] {}, strBuilt},
    };
    std::string strCurrent = strBuilt;
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszName);
        Remove_Tree(strSetting);
        c.fnSetting();
        const std::string strOther = c.strExpected == strBuilt ? "not-the-initial" : strBuilt;
        ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strCurrent, "ALTER USER root@localhost IDENTIFIED BY '" + strOther + "'"),
                  0);

        ASSERT_EQ(Reinitialize_Mysqld_DB(MARIADB_WAIT_MS), 0);
        EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, c.strExpected));
        EXPECT_NE(Sandbox_Login(m_iPort, "root", strOther), 0);

        ASSERT_EQ(Sandbox_Root_Sql(m_iPort, c.strExpected, "ALTER USER root@localhost IDENTIFIED BY 'changed-since'"),
                  0);
        ASSERT_EQ(Reset_Mysqld_Password(MARIADB_WAIT_MS), 0);
        EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, c.strExpected));
        EXPECT_NE(Sandbox_Login(m_iPort, "root", "changed-since"), 0);

        // A start on no database installs one with the same password.
        Sandbox_Stop_Server();
        Sandbox_Forget_Database();
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
        EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, c.strExpected));
        EXPECT_NE(Sandbox_Login(m_iPort, "root", strOther), 0);
        strCurrent = c.strExpected;
    }
}

// A setting that is there but bad is never taken for the build's value:
// the reinitialization and the reset fail with its code before they touch
// the server or the database.
TEST_F(InitialPassword, BadSettingFailsAndChangesNothing) {
    ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strBuilt, "CREATE DATABASE kept"), 0);
    ASSERT_EQ(Sandbox_Root_Sql(m_iPort, strBuilt, "ALTER USER root@localhost IDENTIFIED BY 'users-own'"), 0);
    struct Case {
        const char* pszName;
        std::function<void()> fnSetting;
        int iCode;
    } ryCases[] = {
        {"a link to a good file",
         [] {
             Write_Setting("good\n");
             rename(strSetting.c_str(), (strSetting + ".real").c_str());
             symlink((strSetting + ".real").c_str(), strSetting.c_str());
         },
         -ELOOP},
        {"empty", [] { Write_Setting(""); }, RC_INVALID},
        {"a newline alone", [] { Write_Setting("\n"); }, RC_INVALID},
        {"two lines", [] { Write_Setting("one\ntwo\n"); }, RC_INVALID},
        {"too long", [] { Write_Setting(std::string(MARIADB_NEW_PASSWORD_MAX + 1, 'z') + "\n"); }, -EFBIG},
        {"too long without a newline", [] { Write_Setting(std::string(MARIADB_NEW_PASSWORD_MAX + 1, 'z')); },
         RC_INVALID},
        {"a folder", [] { mkdir(strSetting.c_str(), 0700); }, -EISDIR},
    };
    const pid_t pidServer = Sandbox_Server_Pid();
    ASSERT_GT(pidServer, 0);
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszName);
        Remove_Tree(strSetting);
        Remove_Tree(strSetting + ".real");
        c.fnSetting();
        EXPECT_EQ(Reinitialize_Mysqld_DB(MARIADB_WAIT_MS), c.iCode);
        EXPECT_EQ(Reset_Mysqld_Password(MARIADB_WAIT_MS), c.iCode);
        EXPECT_EQ(Sandbox_Server_Pid(), pidServer);
        EXPECT_EQ(Sandbox_Root_Sql(m_iPort, "users-own", "USE kept"), 0);
        EXPECT_NE(Sandbox_Login(m_iPort, "root", strBuilt), 0);
    }
}

}  // namespace
