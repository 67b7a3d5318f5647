// kelvane-mysql-port-util against the sandbox's two configuration files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "conf_file.h"
#include "mariadb_lib.h"
#include "port_registry.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

class PortTool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Sandbox_Prepare(m_iPort, false)); }
    void TearDown() override {
        rmdir(MARIADB_SERVICE_CONF);
        rmdir(MARIADB_SERVER_CNF);
        Sandbox_Prepare(m_iPort, false);
    }
    static std::string Cnf_Port() { return Conf_Value(MARIADB_SERVER_CNF, "mysqld", "port"); }
    static std::string Conf_Port() { return Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port"); }

    const int m_iPort = 4406;
};

TEST_F(PortTool, ArgumentTable) {
    struct Case {
        std::vector<std::string> ryArgs;
        int iExit;
        std::string strWritten;  // "" when nothing may be written
    } ryCases[] = {
        {{}, 1, ""},
        {{"abc"}, 1, ""},
        {{""}, 1, ""},
        {{"12x"}, 1, ""},
        {{" 3307"}, 1, ""},
        {{"65536"}, 1, ""},  // no TCP port: refused, nothing written
        {{"99999999999"}, 1, ""},
        {{"3306"}, 0, ""},
        {{"0"}, 0, ""},
        {{"-5"}, 0, ""},
        {{"3307"}, 0, "3307"},
        {{"65535"}, 0, "65535"},
        {{"+3308"}, 0, "+3308"},   // the argument's own text is written
        {{"03309"}, 0, "03309"},
        {{"3310", "3311"}, 0, "3310"},  // only the first argument counts
    };
    for (const Case& c : ryCases) {
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        std::vector<std::string> ryArgv = {Bin_Path("kelvane-mysql-port-util")};
        ryArgv.insert(ryArgv.end(), c.ryArgs.begin(), c.ryArgs.end());
        RunResult tRun = Run_Program(ryArgv);
        std::string strWhat = c.ryArgs.empty() ? "<none>" : c.ryArgs[0];
        EXPECT_EQ(tRun.iExit, c.iExit) << strWhat;
        EXPECT_EQ(tRun.strOut + tRun.strErr, "") << strWhat;
        std::string strExpect = c.strWritten.empty() ? std::to_string(m_iPort) : c.strWritten;
        EXPECT_EQ(Cnf_Port(), strExpect) << strWhat;
        EXPECT_EQ(Conf_Port(), strExpect) << strWhat;
    }
}

// A change that cannot be made changes nothing: both files and the
// registration stay on the old port, and the exit status says so.
TEST_F(PortTool, FailedChangeChangesNothing) {
    for (const char* pszBroken : {MARIADB_SERVER_CNF, MARIADB_SERVICE_CONF}) {
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        T_NET_PORT tPort = {m_iPort, -1, 84, 1, 2, 0, 0};
        ASSERT_EQ(Set_Port_Register(MARIADB_PORT_OWNER, 1, &tPort), 0);
        // A folder in the file's place: it cannot be read or replaced.
        ASSERT_EQ(unlink(pszBroken), 0);
        ASSERT_EQ(mkdir(pszBroken, 0755), 0);

        RunResult tRun = Run_Program({Bin_Path("kelvane-mysql-port-util"), "4417"});
        EXPECT_EQ(tRun.iExit, 1) << pszBroken;
        if (pszBroken != std::string(MARIADB_SERVER_CNF)) {
            EXPECT_EQ(Cnf_Port(), std::to_string(m_iPort));
        }
        if (pszBroken != std::string(MARIADB_SERVICE_CONF)) {
            EXPECT_EQ(Conf_Port(), std::to_string(m_iPort));
        }
        EXPECT_EQ(Is_Port_Registered(m_iPort, nullptr), 1) << pszBroken;
        EXPECT_EQ(Is_Port_Registered(4417, nullptr), 0) << pszBroken;
        EXPECT_EQ(Is_Port_Registered(3306, nullptr), 0) << pszBroken;
        ASSERT_EQ(rmdir(pszBroken), 0);
    }
    Set_Port_Register(MARIADB_PORT_OWNER, 0, nullptr);
}

// The package's registration follows the port written; a settings change
// that holds the settings lock is waited for, and one that holds it past
// the lock wait leaves everything as it was, which the exit status says.
TEST_F(PortTool, RegistrationFollowsAndTheSettingsLockIsHonoured) {
    T_NET_PORT tPort = {m_iPort, -1, 84, 1, 2, 0, 0};
    ASSERT_EQ(Set_Port_Register(MARIADB_PORT_OWNER, 1, &tPort), 0);
    RunResult tRun = Run_Program({Bin_Path("kelvane-mysql-port-util"), "4420"});
    EXPECT_EQ(tRun.iExit, 0);
    EXPECT_EQ(Cnf_Port(), "4420");
    PT_PORT_REGISTER ptReg = nullptr;
    EXPECT_EQ(Is_Port_Registered(4420, &ptReg), 1);
    if (ptReg) {
        EXPECT_STREQ(ptReg->szOwner, MARIADB_PORT_OWNER);
    }
    free(ptReg);
    EXPECT_EQ(Is_Port_Registered(m_iPort, nullptr), 0);

    pid_t pid = Hold_Lock_In_Child(MARIADB_SETTINGS_LOCK_PATH);
    ASSERT_GT(pid, 0);
    tRun = Run_Program({Bin_Path("kelvane-mysql-port-util"), "4421"});
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(tRun.iExit, 1);
    EXPECT_EQ(Cnf_Port(), "4420");
    EXPECT_EQ(Conf_Port(), "4420");
    EXPECT_EQ(Is_Port_Registered(4421, nullptr), 0);
    Set_Port_Register(MARIADB_PORT_OWNER, 0, nullptr);
}

}  // namespace
