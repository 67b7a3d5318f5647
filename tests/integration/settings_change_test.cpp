// A settings change is all or nothing across the two option files and the
// port registration: a failed write at any point, a kill at any point, and
// a folder that cannot be written each leave all three on the old settings,
// or (once it is done) all three on the new, with nothing left beside the
// files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "conf_file.h"
#include "mariadb_lib.h"
#include "port_registry.h"
#include "sandbox.h"
#include "sys_calls.h"
#include "test_support.h"

namespace {

// The package's one registered port, or -1 (none, or several).
int Registered_Port() {
    struct T_FOUND {
        int nCount = 0;
        int iPort = -1;
    } tFound;
    For_Each_Port_Register(
        [](const char* pszOwner, int iPort, int, void* pv) {
            T_FOUND* pt = static_cast<T_FOUND*>(pv);
            if (std::string(pszOwner) == MARIADB_PORT_OWNER) ++pt->nCount, pt->iPort = iPort;
            return 0;
        },
        &tFound);
    return tFound.nCount == 1 ? tFound.iPort : -1;
}

// All three stores in one line: "enabled port | port bind | registered".
std::string State() {
    return Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled") + " " +
           Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port") + " | " +
           Conf_Value(MARIADB_SERVER_CNF, "mysqld", "port") + " " +
           Conf_Value(MARIADB_SERVER_CNF, "mysqld", "bind-address") + " | " + std::to_string(Registered_Port());
}

std::string State_Of(int bEnable, int iPort, int bRemote) {
    std::string strPort = std::to_string(iPort);
    return std::string(bEnable ? "TRUE" : "FALSE") + " " + strPort + " | " + strPort + " " +
           (bRemote ? "<absent>" : "127.0.0.1") + " | " + strPort;
}

// Hidden entries beside the live files: what a change or a copy leaves
// while it runs.
std::vector<std::string> Leftovers() {
    std::vector<std::string> ryLeft;
    for (const char* pszFolder : {MARIADB_CONF_DIR, MARIADB_CONF_DIR "/conf.d"})
        for (const std::string& strName : List_Folder(pszFolder))
            if (strName[0] == '.') ryLeft.push_back(strName);
    return ryLeft;
}

// Faults of the system-call seam: call number nFailAt (counted from 1) of
// the kind fails with iErr, or kills the process when iErr is 0.
enum { ID_WRITE, ID_FSYNC, ID_MKOSTEMP, ID_RENAME, ID_COPY };
struct T_FAULT {
    int idKind = -1;
    int nFailAt = 0;
    int iErr = 0;
    int nCalls = 0;
};
T_FAULT tFault;  // read by the table's entries, which take no context

bool Hit(int idKind) {
    if (tFault.idKind != idKind || ++tFault.nCalls != tFault.nFailAt) return false;
    if (tFault.iErr == 0) kill(getpid(), SIGKILL);
    errno = tFault.iErr;
    return true;
}

void Install_Faults() {
    T_SYS_CALLS tCalls = {};
    tCalls.pfnWrite = [](int fd, const void* pv, size_t cb) -> ssize_t {
        return Hit(ID_WRITE) ? -1 : Sys_Calls_Real()->pfnWrite(fd, pv, cb);
    };
    tCalls.pfnFsync = [](int fd) { return Hit(ID_FSYNC) ? -1 : Sys_Calls_Real()->pfnFsync(fd); };
    tCalls.pfnMkostemp = [](char* psz, int iFlags) {
        return Hit(ID_MKOSTEMP) ? -1 : Sys_Calls_Real()->pfnMkostemp(psz, iFlags);
    };
    tCalls.pfnRename = [](const char* pszOld, const char* pszNew) {
        return Hit(ID_RENAME) ? -1 : Sys_Calls_Real()->pfnRename(pszOld, pszNew);
    };
    tCalls.pfnCopy_File_Range = [](int fdIn, loff_t* piIn, int fdOut, loff_t* piOut, size_t cb,
                                   unsigned int iFlags) -> ssize_t {
        return Hit(ID_COPY) ? -1 : Sys_Calls_Real()->pfnCopy_File_Range(fdIn, piIn, fdOut, piOut, cb, iFlags);
    };
    Sys_Calls_Override_For_Test(&tCalls);
}

class SettingsChange : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Free_Port();
        m_iNew = Free_Port();
        ASSERT_NE(m_iPort, m_iNew);
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        ASSERT_EQ(Register_Mysqld_Port(m_iPort), 0);
        m_strCnf = Read_File(MARIADB_SERVER_CNF);
        m_strConf = Read_File(MARIADB_SERVICE_CONF);
        m_tPrev = {0, m_iPort, 0, -1};
        m_tNew = {1, m_iNew, 1, -1};
    }
    void TearDown() override {
        Sys_Calls_Override_For_Test(nullptr);
        tFault = T_FAULT{};
        Run_Program({"/usr/bin/chattr", "-i", MARIADB_CONF_DIR "/conf.d"});
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        Sandbox_Prepare(m_iPort, false);
    }
    // Back to the old settings without the library.
    void Reset() {
        Write_File(MARIADB_SERVER_CNF, m_strCnf);
        Write_File(MARIADB_SERVICE_CONF, m_strConf);
        ASSERT_EQ(Register_Mysqld_Port(m_iPort), 0);
    }

    int m_iPort = 0, m_iNew = 0;
    std::string m_strCnf, m_strConf;
    T_MYSQLD_OPTIONS m_tPrev, m_tNew;
};

// Every write, sync, temporary file, rename and copy that a change makes is
// made to fail in turn (a full disk, an I/O error): each failure leaves the
// old settings whole and nothing beside the files; once no call fails, the
// change is made whole.
TEST_F(SettingsChange, FailedCallAtAnyPointChangesNothing) {
    struct Case {
        const char* pszWhat;
        int idKind;
        int iErr;
    } ryCases[] = {
        {"write, disk full", ID_WRITE, ENOSPC}, {"fsync, I/O error", ID_FSYNC, EIO},
        {"temporary file, disk full", ID_MKOSTEMP, ENOSPC}, {"rename, I/O error", ID_RENAME, EIO},
        {"copy, disk full", ID_COPY, ENOSPC},
    };
    const std::string strOld = State_Of(0, m_iPort, 0);
    ASSERT_EQ(State(), strOld);
    for (const Case& c : ryCases) {
        int nFailures = 0;
        for (int nAt = 1; nAt < 100; ++nAt) {
            Reset();
            tFault = {c.idKind, nAt, c.iErr, 0};
            Install_Faults();
            int idStep = -1;
            int iRet = Change_Mysqld_Options(&m_tPrev, &m_tNew, &idStep);
            Sys_Calls_Override_For_Test(nullptr);
            EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << c.pszWhat << " #" << nAt;
            if (tFault.nCalls < nAt) {  // nothing failed: the change is done
                EXPECT_EQ(iRet, 0) << c.pszWhat;
                EXPECT_EQ(State(), State_Of(1, m_iNew, 1)) << c.pszWhat;
                break;
            }
            ++nFailures;
            EXPECT_EQ(iRet, -c.iErr) << c.pszWhat << " #" << nAt;
            EXPECT_EQ(idStep, ID_SETTINGS_STEP_FILES) << c.pszWhat << " #" << nAt;
            EXPECT_EQ(State(), strOld) << c.pszWhat << " #" << nAt;
        }
        EXPECT_GT(nFailures, 0) << c.pszWhat << ": the change never made such a call";
    }
}

// A change killed before any rename of its own (temporary files, the intent
// record, the live files) is undone by whoever comes next: a reader of the
// options, or the next change, which then makes its own change whole.
TEST_F(SettingsChange, KillAtAnyStepIsUndoneByTheNext) {
    const std::string strOld = State_Of(0, m_iPort, 0);
    int nKilled = 0;
    for (int nAt = 1; nAt < 100; ++nAt) {
        Reset();
        Child tChild([&] {
            tFault = {ID_RENAME, nAt, 0, 0};
            Install_Faults();
            return Change_Mysqld_Options(&m_tPrev, &m_tNew, nullptr) == 0 ? 0 : 1;
        });
        int iExit = tChild.Wait();
        if (iExit == 0) {  // no rename left to be killed at
            EXPECT_EQ(State(), State_Of(1, m_iNew, 1));
            EXPECT_EQ(Leftovers(), std::vector<std::string>{});
            break;
        }
        ASSERT_EQ(iExit, 128 + SIGKILL) << "#" << nAt;
        ++nKilled;
        if (nAt % 2) {
            T_MYSQLD_OPTIONS tRead;
            Get_Mysqld_Default(&tRead);
            EXPECT_GE(Get_Mysqld_Options(&tRead), 0) << "#" << nAt;
            EXPECT_EQ(tRead.iPort, m_iPort) << "#" << nAt;
            EXPECT_EQ(State(), strOld) << "#" << nAt;
        } else {
            T_MYSQLD_OPTIONS tThird = {0, Free_Port(), 0, -1};
            EXPECT_EQ(Change_Mysqld_Options(&m_tPrev, &tThird, nullptr), 0) << "#" << nAt;
            EXPECT_EQ(State(), State_Of(0, tThird.iPort, 0)) << "#" << nAt;
        }
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "#" << nAt;
    }
    // Staged files, the intent record and both live files at the least.
    EXPECT_GE(nKilled, 4);
}

// With the server's option folder read-only, "set", the port tool and the
// restore each fail and change nothing, in the files or the registry.
TEST_F(SettingsChange, ReadOnlyOptionFolderChangesNothing) {
    TempDir tBak;
    ASSERT_EQ(Backup_Mysqld_Settings(tBak.Path().c_str()), 0);
    Write_File(tBak / "MySQL Server/kelvane.conf",
               "[MySQL Server]\nIsEnabled = TRUE\nPort = " + std::to_string(m_iNew) + "\n");
    const std::string strOld = State_Of(0, m_iPort, 0);
    ASSERT_EQ(State(), strOld);
    ASSERT_EQ(Run_Program({"/usr/bin/chattr", "+i", MARIADB_CONF_DIR "/conf.d"}).iExit, 0);

    std::string strSid = New_Session("change-admin", {"--admin"});
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Run_Cgi(CgiRequest{"settings-cgi", strSid, "POST",
                                 {{"act", "set"}, {"enable", "0"}, {"port", std::to_string(m_iNew)},
                                  {"remote_access", "1"}},
                                 {}}),
              Message_Line(5401, "set mysqld setting is fail"));
    std::vector<Event> ryEvents = Events_After(iLastEvent);
    ASSERT_EQ(ryEvents.size(), 1u);
    EXPECT_EQ(ryEvents[0].strText.rfind("[MariaDB Server] Failed to apply the new setting. (Ref. -1)", 0), 0u)
        << ryEvents[0].strText;
    EXPECT_EQ(State(), strOld);
    EXPECT_EQ(Run_Program({Bin_Path("kelvane-mysql-port-util"), std::to_string(m_iNew)}).iExit, 1);
    EXPECT_EQ(State(), strOld);
    EXPECT_LT(Restore_Mysqld_Settings(tBak.Path().c_str()), 0);
    EXPECT_EQ(State(), strOld);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});

    ASSERT_EQ(Run_Program({"/usr/bin/chattr", "-i", MARIADB_CONF_DIR "/conf.d"}).iExit, 0);
    EXPECT_EQ(Restore_Mysqld_Settings(tBak.Path().c_str()), 0);
    EXPECT_EQ(Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port"), std::to_string(m_iNew));
    EXPECT_EQ(Registered_Port(), m_iNew);
}

// Copies killed half way (a restore's, a write's) leave temporary files
// beside the live ones; the next change clears them.
TEST_F(SettingsChange, LeftoversOfKilledRunsAreCleared) {
    for (const char* pszName : {MARIADB_CONF_DIR "/conf.d/.kelvane_my.cnf.Ab12Cd", MARIADB_CONF_DIR "/.kelvane.conf.tmpXy34Zz",
                                MARIADB_CONF_DIR "/.kelvane.conf.next", MARIADB_CONF_DIR "/conf.d/.kelvane_my.cnf.prev"})
        Write_File(pszName, "half");
    ASSERT_EQ(Leftovers().size(), 4u);
    EXPECT_EQ(Change_Mysqld_Options(&m_tPrev, &m_tNew, nullptr), 0);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(State(), State_Of(1, m_iNew, 1));
}

}  // namespace
