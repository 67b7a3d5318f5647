// kelvane-mysql-settings-util: its output and exit status for each input,
// run in order against one backup folder of the sandbox package.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_util.h"
#include "mariadb_lib.h"
#include "port_registry.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

// The package's registrations, so that they can be put back.
std::vector<T_NET_PORT> Package_Ports() {
    std::vector<T_NET_PORT> rytPorts;
    For_Each_Port_Register(
        [](const char* pszOwner, int iPort, int iPortEnd, void* pvCtx) {
            if (strcmp(pszOwner, MARIADB_PORT_OWNER) == 0)
                static_cast<std::vector<T_NET_PORT>*>(pvCtx)->push_back(T_NET_PORT{iPort, iPortEnd, 84, 1, 2, 0, 0});
            return 0;
        },
        &rytPorts);
    return rytPorts;
}

const char szUsage[] = "usage: \n\tkelvane-mysql-settings-util [backup|examine|restore] FOLDER\n";

TEST(SettingsUtil, OutputAndExitStatusTable) {
    int iPort = Free_Port();
    while (Is_Port_Registered(iPort, nullptr) != 0) iPort = Free_Port();
    ASSERT_TRUE(Sandbox_Prepare(iPort, false));
    std::vector<T_NET_PORT> rytPackagePorts = Package_Ports();
    TempDir tBak;
    std::string strMissing = tBak / "missing";
    // What a killed backup left: a working folder with half a copy, whose
    // writer is gone. The first backup clears it.
    Child tKilled([] { return 0; });
    std::string strLeftover = tBak / ("MySQL Server.new-" + std::to_string(tKilled.Pid()));
    tKilled.Wait();
    ASSERT_EQ(mkdir(strLeftover.c_str(), 0755), 0);
    Write_File(strLeftover + "/kelvane_my.cnf", "[mysqld]\n");
    struct Case {
        std::vector<std::string> ryArgs;
        int iExit;
        std::string strOut, strErr;
    } ryCases[] = {
        {{}, 1, "", szUsage},
        {{"backup"}, 1, "", szUsage},
        {{"save", tBak.Path()}, 1, "", szUsage},
        {{"Backup", tBak.Path()}, 1, "", szUsage},
        {{"backup", tBak.Path(), "extra"}, 1, "", szUsage},
        {{"examine", tBak.Path()}, 1, "-2\n", ""},  // nothing saved yet
        {{"restore", tBak.Path()}, 1, "-2\n", ""},
        {{"backup", ""}, 1, "-22\n", ""},
        {{"examine", ""}, 1, "-22\n", ""},
        {{"restore", ""}, 1, "-22\n", ""},
        {{"backup", strMissing}, 1, "-2\n", ""},
        {{"backup", tBak.Path()}, 0, "0\n", ""},
        {{"backup", tBak.Path()}, 1, "-17\n", ""},
        {{"examine", tBak.Path()}, 0, "0\n", ""},
        {{"restore", tBak.Path()}, 0, "0\n", ""},
    };
    for (const Case& c : ryCases) {
        std::vector<std::string> ryArgv = {Bin_Path("kelvane-mysql-settings-util")};
        ryArgv.insert(ryArgv.end(), c.ryArgs.begin(), c.ryArgs.end());
        std::string strWhat;
        for (const std::string& str : c.ryArgs) strWhat += "[" + str + "]";
        RunResult tRun = Run_Program(ryArgv);
        EXPECT_EQ(tRun.iExit, c.iExit) << strWhat;
        EXPECT_EQ(tRun.strOut, c.strOut) << strWhat;
        EXPECT_EQ(tRun.strErr, c.strErr) << strWhat;
    }
    EXPECT_EQ(Check_File(strMissing.c_str()), 0);
    EXPECT_EQ(List_Folder(tBak.Path()), std::vector<std::string>{"MySQL Server"}) << "the leftover is cleared";
    // The restore registered the saved port for the package; put the
    // registry back as it was.
    PT_PORT_REGISTER ptReg = nullptr;
    EXPECT_EQ(Is_Port_Registered(iPort, &ptReg), 1);
    if (ptReg) {
        EXPECT_STREQ(ptReg->szOwner, MARIADB_PORT_OWNER);
    }
    free(ptReg);
    int nPorts = static_cast<int>(rytPackagePorts.size());
    EXPECT_EQ(Set_Port_Register(MARIADB_PORT_OWNER, nPorts, rytPackagePorts.data()), 0);
}

}  // namespace
