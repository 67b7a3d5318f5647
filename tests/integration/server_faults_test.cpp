// What the server control does when the server or the machine misbehaves: a
// frozen server, a server bound elsewhere, one that dies while it starts or
// never comes up, a failed install, a foreign mysql_upgrade, a reset whose
// server cannot run. Each answer must be true and come within its wait.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cgi_client.h"
#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_spawned.h"
#include "port_registry.h"
#include "process.h"
#include "sandbox.h"
#include "sys_calls.h"
#include "test_support.h"

namespace {

const std::string strInitial = MARIADB_INITIAL_ROOT_PASSWORD;
const char szAdmin[] = "faults-admin";

double Now_Ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::vector<std::string> Texts(const std::vector<Event>& ryEvents) {
    std::vector<std::string> ryTexts;
    for (const Event& e : ryEvents) ryTexts.push_back(std::to_string(e.idLevel) + " " + e.strUser + " " + e.strText);
    return ryTexts;
}

// Replaces a program of the package by a shell script.
void Write_Script(const char* pszPath, const std::string& strBody) {
    Write_File(pszPath, "#!/bin/sh\n" + strBody);
    chmod(pszPath, 0755);
}

class ServerFaults : public ::testing::Test {
public:
    void SetUp() override {
        m_iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(m_iPort));
        m_strSid = New_Session(szAdmin, {"--admin"});
    }
    void TearDown() override {
        pid_t iPid = Sandbox_Server_Pid();
        if (iPid > 0) kill(iPid, SIGCONT);
        Sandbox_Stop_Server();
        Run_Program({Bin_Path("platformctl"), "port-del", MARIADB_PORT_OWNER});
        // Puts the package's own programs back.
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
    }

    std::string Act(const Form& ryForm) { return Run_Cgi(CgiRequest{"settings-cgi", m_strSid, "POST", ryForm, {}}); }
    std::string Set(int bEnable) {
        return Act({{"act", "set"}, {"enable", std::to_string(bEnable)}, {"port", std::to_string(m_iPort)},
                    {"remote_access", "0"}});
    }
    std::string Get() { return Act({{"act", "get"}}); }
    // A running server that takes clients, enabled in the files.
    void Start_Ready() {
        Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 1);
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
    }

    int m_iPort = 0;
    std::string m_strSid;
};

// A frozen server gives every call a timeout at its one deadline (not after
// each probe's own timeout on top of it). A stop signals it all the same
// when its error log says it is past its start-up: once it runs again it
// ends. A reload holds its signal back, and so does a stop while the log has
// not said the server is ready since its process started (a signal then can
// hang a server for good).
TEST_F(ServerFaults, FrozenServerTimesOutAndIsStoppedOnlyPastStartUp) {
    struct Case {
        const char* pszWhat;
        int msWait;
        std::string (*pfnCall)(ServerFaults*);
        std::string strExpect;
        bool bStillStarting;  // the log's "ready" lines are taken away first
        bool bSignalled;
    } ryCases[] = {
        {"Reload_Mysqld", 2000, [](ServerFaults*) { return std::to_string(Reload_Mysqld(2000)); }, "-110", false,
         false},
        {"Stop_Mysqld", 2000, [](ServerFaults*) { return std::to_string(Stop_Mysqld(2000)); }, "-110", false, true},
        {"Restart_Mysqld", 2000, [](ServerFaults*) { return std::to_string(Restart_Mysqld(2000)); }, "-110", false,
         true},
        {"server tool stop", MARIADB_WAIT_MS,
         [](ServerFaults*) {
             return std::to_string(Run_Program({Bin_Path("kelvane-mysql-server-util"), "stop"}).iExit);
         },
         "1", false, true},
        {"set enable 0", MARIADB_WAIT_MS, [](ServerFaults* pThis) { return pThis->Set(0); },
         Message_Line(5037, "Stop MySQL Server timeout"), false, true},
        // Last: the server keeps the log without its "ready" lines.
        {"Stop_Mysqld still starting", 2000, [](ServerFaults*) { return std::to_string(Stop_Mysqld(2000)); },
         "-110", true, false},
    };
    std::string strLog;
    ASSERT_EQ(Get_Mysqld_Error_Log_Path(strLog), 0);
    Start_Ready();
    for (const Case& c : ryCases) {
        pid_t iPid = Sandbox_Server_Pid();
        ASSERT_GT(iPid, 0) << c.pszWhat;
        ASSERT_EQ(kill(iPid, SIGSTOP), 0);
        if (c.bStillStarting) {
            std::string strKept, strText = Read_File(strLog);
            for (size_t iAt = 0; iAt < strText.size();) {
                size_t iEnd = strText.find('\n', iAt);
                iEnd = iEnd == std::string::npos ? strText.size() : iEnd + 1;
                std::string strLine = strText.substr(iAt, iEnd - iAt);
                if (strLine.find("ready for connections") == std::string::npos) strKept += strLine;
                iAt = iEnd;
            }
            Write_File(strLog, strKept);
        }
        double msStart = Now_Ms();
        EXPECT_EQ(c.pfnCall(this), c.strExpect) << c.pszWhat;
        double msTaken = Now_Ms() - msStart;
        ASSERT_EQ(kill(iPid, SIGCONT), 0);
        EXPECT_GE(msTaken, c.msWait - 50) << c.pszWhat;
        EXPECT_LE(msTaken, c.msWait + 2500) << c.pszWhat << ": the wait has one deadline";
        if (c.bSignalled) {
            for (double msEnd = Now_Ms() + MARIADB_WAIT_MS; Is_Process_Existed(iPid) && Now_Ms() < msEnd;)
                usleep(20000);
            EXPECT_FALSE(Is_Process_Existed(iPid)) << c.pszWhat << ": the signal was held back";
            Start_Ready();
        } else {
            EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial)) << c.pszWhat << ": the server was signalled";
            EXPECT_EQ(Sandbox_Server_Pid(), iPid) << c.pszWhat;
        }
    }
}

// What the page offers after a stop timed out: "force_stop" kills even a
// frozen server, clears the enable flag as a stop does, and the next start
// (which runs crash recovery) comes up. With nothing running it says so.
TEST_F(ServerFaults, ForceStopEndsAFrozenServer) {
    auto Force_Stop = [this] {
        return Run_Cgi(CgiRequest{"server-cgi", m_strSid, "POST", {{"act", "force_stop"}}, {}});
    };
    Start_Ready();
    pid_t iPid = Sandbox_Server_Pid();
    ASSERT_EQ(kill(iPid, SIGSTOP), 0);
    EXPECT_EQ(Force_Stop(), "{ \"success\": true }\n");
    EXPECT_FALSE(Is_Process_Existed(iPid));
    int bEnabled = 1;
    EXPECT_EQ(Get_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", &bEnabled), 0);
    EXPECT_EQ(bEnabled, 0);
    EXPECT_EQ(Force_Stop_Mysqld(MARIADB_WAIT_MS), MARIADB_NOT_RUNNING);
    Start_Ready();
}

// A server is judged ready through its own sockets, whatever address it is
// bound to: it is started, reported up and stopped like any other; also
// through TCP alone when its Unix socket's file has gone.
TEST_F(ServerFaults, AnyBindAddressStartsAndStops) {
    struct Case {
        const char* pszBind;
        bool bRemoveSocketFile;
    } ryCases[] = {{"127.0.0.2", false}, {"0.0.0.0", false}, {"127.0.0.1", true}};
    for (const Case& c : ryCases) {
        ASSERT_EQ(Set_Conf_File_String_Value(MARIADB_SERVER_CNF, "mysqld", "bind-address", c.pszBind), 0);
        EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0) << c.pszBind;
        pid_t iPid = Sandbox_Server_Pid();
        EXPECT_GT(iPid, 0) << c.pszBind;
        if (c.bRemoveSocketFile) {
            std::string strSocket = Conf_Value(Sandbox_Pkg("data/conf/my.cnf"), "mysqld", "socket");
            EXPECT_EQ(unlink(strSocket.c_str()), 0) << strSocket;
        }
        double msStart = Now_Ms();
        EXPECT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0) << c.pszBind;
        EXPECT_LT(Now_Ms() - msStart, 8000) << c.pszBind;
        EXPECT_FALSE(Is_Process_Existed(iPid)) << c.pszBind;
    }
}

// A server that dies while it starts is seen at once, with a code of its
// own and the reason the server wrote; the page's request says it failed
// and the event log says why.
TEST_F(ServerFaults, EarlyDeathFailsAtOnceWithTheReason) {
    // Something else listens on the server's port and address.
    int fdTaken = Listen_On("127.0.0.1", m_iPort);
    ASSERT_GE(fdTaken, 0);

    long long iMark = Get_Mysqld_Error_Log_Size();
    double msStart = Now_Ms();
    EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ERR_EARLY_EXIT);
    EXPECT_LT(Now_Ms() - msStart, 6000) << "seen when it happens, not at the end of the wait";
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
    std::string strReason = Describe_Mysqld_Failure(iMark, 600);
    EXPECT_NE(strReason.find("Bind on TCP/IP port"), std::string::npos) << strReason;

    // A settings change checks the port first: refused before anything
    // changes or starts, with nothing to log.
    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Set(1), Message_Line(5032, "port is already in use"));
    EXPECT_TRUE(Events_After(iLastEvent).empty());
    EXPECT_EQ(Sandbox_Server_Pid(), -1);
    close(fdTaken);
}

// A server process that never takes clients (here: one that never writes
// its pid file) is a timeout, told as one.
TEST_F(ServerFaults, ServerThatNeverComesUpTimesOut) {
    std::string strPidFile = Sandbox_Root() + "/never-up.pid";
    // Its output is not the request's: the web server would wait for it.
    Write_Script(MARIADB_DAEMON_PATH, "echo $$ > '" + strPidFile + "'\nexec sleep 60 </dev/null >/dev/null 2>&1\n");
    long long iLastEvent = Last_Event_Id();
    // Its process lives on, not ready: the reply and the log say it is
    // still starting, after the timeout's fixed members.
    EXPECT_EQ(Set(1), "{ \"success\": false, \"error_code\": 5036, \"error_msg\": \"Start MySQL Server timeout\", "
                      "\"starting\": 1 }\n");
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"4 " + std::string(szAdmin) + " [MariaDB Server] Service startup timeout.",
                                        "2 " + std::string(szAdmin) + " [MariaDB Server] The server is still starting."}));
    pid_t iPid = std::stoi(Read_File(strPidFile));
    kill(iPid, SIGKILL);
}

// A failed or cut-off install leaves no database that could be mistaken for
// one: "get" says there is none, and the next start installs afresh.
TEST_F(ServerFaults, FailedInstallLeavesNothingHalfBuilt) {
    struct Case {
        const char* pszWhat;
        bool bInstallFails;  // else: a database whose install was cut off
    } ryCases[] = {{"install fails half way", true}, {"install was killed", false}};
    for (const Case& c : ryCases) {
        Sandbox_Stop_Server();
        if (c.bInstallFails) {
            Sandbox_Forget_Database();
            Write_Script(MARIADB_INSTALL_DB_PATH, "mkdir -p '" MARIADB_DATA_DIR "/mysql'\ntouch '" MARIADB_DATA_DIR
                                                  "/mysql/user.frm' '" MARIADB_DATA_DIR "/ibdata1'\nexit 1\n");
            EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ERR_SIGNAL_OR_DATA) << c.pszWhat;
            EXPECT_EQ(Sandbox_Server_Pid(), -1) << c.pszWhat;
            EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/mysql"), 0) << c.pszWhat << ": the folder is emptied again";
            EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/ibdata1"), 0) << c.pszWhat;
            EXPECT_NE(Get().find("\"database_exists\": 0 }"), std::string::npos) << c.pszWhat;
            ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));  // the real installer again
        } else {
            Write_File(MARIADB_DATA_DIR "/old-marker", "x");
            Write_File(MARIADB_INSTALL_MARK, "");
            EXPECT_NE(Get().find("\"database_exists\": 0 }"), std::string::npos) << c.pszWhat;
        }
        EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING) << c.pszWhat << ": installed afresh";
        EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial)) << c.pszWhat;
        EXPECT_EQ(Check_File(MARIADB_INSTALL_MARK), 0) << c.pszWhat;
        EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/old-marker"), 0) << c.pszWhat;
        EXPECT_NE(Get().find("\"database_exists\": 1 }"), std::string::npos) << c.pszWhat;
    }
}

// "database_upgrading" counts only the package's own mysql_upgrade: another
// program of that name elsewhere on the machine is not this upgrade.
TEST_F(ServerFaults, OnlyThisPackagesUpgradeCounts) {
    // An upgrade that an earlier test of this sandbox left in the background
    // may still be at work (waiting for the data folder, say, before it
    // runs its tool again): the test holds the upgrade lock, so none goes on
    // meanwhile, and waits until its tools have ended.
    int fdUpgrade = -1;
    ASSERT_EQ(Get_File_Lock(MARIADB_UPGRADE_LOCK_PATH, 60000, fdUpgrade), 0);
    for (int i = 0; i < 600 && Count_Mysqld_Upgrade_Processes() > 0; ++i) usleep(100000);
    ASSERT_EQ(Count_Mysqld_Upgrade_Processes(), 0);
    TempDir tDir;
    std::string strForeign = tDir / "mysql_upgrade";
    ASSERT_EQ(Copy_File("/bin/sleep", strForeign.c_str(), nullptr, nullptr), 0);
    chmod(strForeign.c_str(), 0755);
    // A shell that stays, so the process keeps the program's name.
    Write_Script(MARIADB_UPGRADE_PATH, "while :; do sleep 0.2; done\n");
    struct Case {
        const char* pszWhat;
        std::string strProgram;
        int nExpect;
    } ryCases[] = {{"foreign", strForeign, 0}, {"the package's", MARIADB_UPGRADE_PATH, 1}};
    for (const Case& c : ryCases) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execl(c.strProgram.c_str(), "mysql_upgrade", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        char szName[32] = "";
        for (int i = 0; i < 100 && (Get_Process_Name(pid, szName, sizeof szName) != 0 ||
                                    std::string(szName) != "mysql_upgrade");
             ++i)
            usleep(10000);
        EXPECT_EQ(Count_Mysqld_Upgrade_Processes(), c.nExpect) << c.pszWhat;
        EXPECT_NE(Get().find("\"database_upgrading\": " + std::to_string(c.nExpect)), std::string::npos)
            << c.pszWhat;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    Release_File_Lock(fdUpgrade);
}

// A reset is done only when the server started with the init file is the
// one that comes up: when it cannot run, the enabled server is brought back
// and the reset is told as failed.
TEST_F(ServerFaults, ResetFailsWhenTheInitFileServerDies) {
    Start_Ready();
    Write_Script(MARIADB_DAEMON_PATH, "case \"$*\" in *--init-file=*) exit 1 ;; esac\n"
                                      "exec /usr/sbin/mariadbd --defaults-file=" +
                                          Sandbox_Pkg("data/conf/my.cnf") + " \"$@\"\n");
    EXPECT_EQ(Reset_Mysqld_Password(MARIADB_WAIT_MS), MARIADB_ERR_EARLY_EXIT);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial)) << "the plain server runs again";

    long long iLastEvent = Last_Event_Id();
    EXPECT_EQ(Act({{"act", "reset_pw"}}), Message_Line(5401, "reset_pw"));
    EXPECT_EQ(Texts(Events_After(iLastEvent)),
              (std::vector<std::string>{"4 " + std::string(szAdmin) +
                                        " [MariaDB Server] Failed to reset root password. (Ref. -162)"}));
    EXPECT_GT(Sandbox_Server_Pid(), 0);
}

// The port the package has registered, or -1 when it has none (or more
// than one registration).
int Registered_Port() {
    struct Found {
        int iPort = -1, nCount = 0;
    } tFound;
    For_Each_Port_Register(
        [](const char* pszOwner, int iPort, int, void* pv) {
            Found* pt = static_cast<Found*>(pv);
            if (std::string(pszOwner) == MARIADB_PORT_OWNER) {
                pt->iPort = iPort;
                ++pt->nCount;
            }
            return 0;
        },
        &tFound);
    return tFound.nCount == 1 ? tFound.iPort : -1;
}

// Where a change was cut off between moving the registration and writing
// the files (disk full, kill -9), the next change finds and mends the
// difference: to the new port, or back to the port the files hold.
TEST_F(ServerFaults, CutOffSettingsChangeIsMendedByTheNext) {
    for (bool bToNew : {true, false}) {
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        ASSERT_EQ(Register_Mysqld_Port(m_iPort), 0);
        int iNew = Free_Port();
        ASSERT_EQ(Register_Mysqld_Port(iNew), 0);  // the registry moved, the files did not
        int iWanted = bToNew ? iNew : m_iPort;
        EXPECT_EQ(Act({{"act", "set"}, {"enable", "1"}, {"port", std::to_string(iWanted)}, {"remote_access", "0"}}),
                  "{ \"success\": true }\n")
            << bToNew;
        EXPECT_EQ(Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port"), std::to_string(iWanted)) << bToNew;
        EXPECT_EQ(Conf_Value(MARIADB_SERVER_CNF, "mysqld", "port"), std::to_string(iWanted)) << bToNew;
        EXPECT_EQ(Registered_Port(), iWanted) << bToNew;
        EXPECT_TRUE(Sandbox_Wait_Login(iWanted, strInitial)) << bToNew;
    }
}

// The settings request, the port tool and the restore take one lock: run
// against each other, the two files and the registry always end on one
// port (the server follows at its next start: the tool and the restore do
// not restart it), and a last change brings the server onto it.
TEST_F(ServerFaults, SettingsChangesAgainstEachOtherEndOnOnePort) {
    TempDir tBackup;
    int iBackupPort = Free_Port();
    ASSERT_EQ(Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port", iBackupPort), 0);
    ASSERT_EQ(Set_Conf_File_Integer_Value(MARIADB_SERVER_CNF, "mysqld", "port", iBackupPort), 0);
    ASSERT_EQ(Backup_Mysqld_Settings(tBackup.Path().c_str()), 0);
    ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
    ASSERT_EQ(Register_Mysqld_Port(m_iPort), 0);
    for (int nRound = 0; nRound < 16; ++nRound) {
        int iSetPort = Free_Port(), iToolPort = Free_Port();
        if (iSetPort == iToolPort || iSetPort == iBackupPort || iToolPort == iBackupPort) continue;
        bool bRestore = nRound % 2 == 1;
        fflush(nullptr);
        pid_t pidOther = fork();
        if (pidOther == 0) {
            if (bRestore) _exit(Restore_Mysqld_Settings(tBackup.Path().c_str()) == 0 ? 0 : 1);
            execl(Bin_Path("kelvane-mysql-port-util").c_str(), "kelvane-mysql-port-util",
                  std::to_string(iToolPort).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string strReply =
            Act({{"act", "set"}, {"enable", "1"}, {"port", std::to_string(iSetPort)}, {"remote_access", "0"}});
        int iStatus = 0;
        waitpid(pidOther, &iStatus, 0);
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << nRound;
        std::string strConf = Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port");
        EXPECT_EQ(Conf_Value(MARIADB_SERVER_CNF, "mysqld", "port"), strConf) << nRound;
        EXPECT_EQ(std::to_string(Registered_Port()), strConf) << nRound << " " << strReply;
    }
    std::string strPort = Conf_Value(MARIADB_SERVICE_CONF, "MySQL Server", "Port");
    EXPECT_EQ(Act({{"act", "set"}, {"enable", "1"}, {"port", strPort}, {"remote_access", "0"}}),
              "{ \"success\": true }\n");
    EXPECT_TRUE(Sandbox_Wait_Login(std::stoi(strPort), strInitial));
    EXPECT_EQ(Registered_Port(), std::stoi(strPort));
}

// System calls that fail on purpose, as a full disk or an exhausted process
// table would make them: the next nFail calls of one kind fail with iErr.
struct T_FAULTS {
    int nForkFails = 0;
    int nCopyFails = 0;
    int iErr = 0;
};
T_FAULTS tFaults;  // read by the table's entries, which take no context

class FaultyCalls {
public:
    FaultyCalls() {
        T_SYS_CALLS tCalls = {};
        tCalls.pfnFork = []() -> pid_t {
            if (tFaults.nForkFails > 0 && tFaults.nForkFails--) return errno = tFaults.iErr, -1;
            return Sys_Calls_Real()->pfnFork();
        };
        tCalls.pfnCopy_File_Range = [](int fdIn, loff_t* piIn, int fdOut, loff_t* piOut, size_t cb,
                                       unsigned int iFlags) -> ssize_t {
            if (tFaults.nCopyFails > 0 && tFaults.nCopyFails--) return errno = tFaults.iErr, -1;
            return Sys_Calls_Real()->pfnCopy_File_Range(fdIn, piIn, fdOut, piOut, cb, iFlags);
        };
        Sys_Calls_Override_For_Test(&tCalls);
    }
    ~FaultyCalls() {
        Sys_Calls_Override_For_Test(nullptr);
        tFaults = T_FAULTS{};
    }
};

// No process can be made for the server with the init file: the enabled
// server is brought back, and the reset says it did not happen.
TEST_F(ServerFaults, NoChildForAResetIsAFailure) {
    Start_Ready();
    FaultyCalls tFaulty;
    tFaults = {1, 0, EAGAIN};
    EXPECT_EQ(Reset_Mysqld_Password(MARIADB_WAIT_MS), -11);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial)) << "the plain server runs again";
}

// A start or a reset killed just after its fork, before it could record
// its child, leaves no server behind: the child ends instead of running
// unrecorded, where the next start would spawn a second server beside it.
TEST_F(ServerFaults, StarterKilledRightAfterItsForkLeavesNoServer) {
    struct Case {
        const char* pszWhat;
        int (*pfnRun)();
    } ryCases[] = {
        {"start", [] { return Start_Mysqld(MARIADB_WAIT_MS); }},
        {"reset", [] { return Reset_Mysqld_Password(MARIADB_WAIT_MS); }},
    };
    for (const Case& c : ryCases) {
        SCOPED_TRACE(c.pszWhat);
        Child tStarter([&] {
            // A group of its own: what it forked can be followed.
            setpgid(0, 0);
            T_SYS_CALLS tCalls = {};
            tCalls.pfnFork = []() -> pid_t {
                pid_t pid = Sys_Calls_Real()->pfnFork();
                if (pid > 0) raise(SIGKILL);
                return pid;
            };
            Sys_Calls_Override_For_Test(&tCalls);
            return c.pfnRun() == 0 ? 0 : 1;
        });
        setpgid(tStarter.Pid(), tStarter.Pid());
        EXPECT_EQ(tStarter.Wait(), 128 + SIGKILL);
        for (int i = 0; i < 100 && Live_Processes_In_Group(tStarter.Pid()) > 0; ++i) usleep(50000);
        EXPECT_EQ(Live_Processes_In_Group(tStarter.Pid()), 0) << "the child ended";
        EXPECT_EQ(Sandbox_Server_Pids().size(), 0u);
        pid_t pidPending = -1;
        EXPECT_EQ(Get_Starting_Mysqld(&pidPending), 0);
        // The next start is the one start.
        EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        EXPECT_EQ(Sandbox_Server_Pids().size(), 1u);
        Sandbox_Stop_Server();
    }
}

// The upgrade's roll-back cannot copy the backup back (the disk is full):
// it says so, and leaves its lock free for the next attempt.
TEST_F(ServerFaults, FailedBackupCopyInTheUpgradeIsReported) {
    Start_Ready();
    std::string strInfo = Read_File(MARIADB_DATA_DIR "/mysql_upgrade_info");
    Write_File(MARIADB_DATA_DIR "/mysql_upgrade_info", "10.7.3-MariaDB");
    ASSERT_EQ(Copy_Folder_Tree(MARIADB_DATA_DIR, MARIADB_DATA_BAK_DIR, nullptr), 0);
    Write_Script(MARIADB_UPGRADE_PATH, "exit 1\n");
    {
        FaultyCalls tFaulty;
        tFaults = {0, 1000000, ENOSPC};
        EXPECT_EQ(Upgrade_Mysqld_DB(MARIADB_WAIT_MS, "any"), MARIADB_ERR_SIGNAL_OR_DATA);
    }
    // The copy is made beside the data folder before anything stops: the
    // database is whole and served, and no half copy is left.
    EXPECT_EQ(Check_File(MARIADB_DATA_DIR "/mysql/global_priv.frm"), 1);
    EXPECT_TRUE(Sandbox_Wait_Login(m_iPort, strInitial));
    EXPECT_EQ(Check_File(MARIADB_PKG_DIR "/mysql.restoring"), 0);
    EXPECT_EQ(Check_File(MARIADB_PKG_DIR "/mysql.restored"), 0);
    int fdLock = -1;
    EXPECT_EQ(Get_File_Lock(MARIADB_UPGRADE_PATH, 0, fdLock), 0) << "the upgrade lock is free";
    Release_File_Lock(fdLock);
    // The data folder back from the backup, for the tests after this one.
    Sandbox_Stop_Server();
    Remove_Tree(MARIADB_DATA_DIR);
    ASSERT_EQ(Copy_Folder_Tree(MARIADB_DATA_BAK_DIR, MARIADB_DATA_DIR, nullptr), 0);
    Remove_Tree(MARIADB_DATA_BAK_DIR);
    Write_File(MARIADB_DATA_DIR "/mysql_upgrade_info", strInfo);
}

}  // namespace

namespace {

// What the server wrote is shown as text: control characters cannot forge
// lines or terminal output, and the cut to the bound never splits an escape
// or a character.
TEST(MysqldErrorLog, ReasonIsEscapedAndBounded) {
    ASSERT_TRUE(Sandbox_Prepare(Free_Port(), false));
    std::string strLog;
    ASSERT_EQ(Get_Mysqld_Error_Log_Path(strLog), 0);
    Write_File(strLog, Read_File(strLog) + "2026-01-01 10:00:00 0 [Note] before the mark\n");
    long long iMark = Get_Mysqld_Error_Log_Size();
    std::string strLong;
    for (int i = 0; i < 400; ++i) strLong += "\xc3\xa9";  // é, two bytes each
    Write_File(strLog, Read_File(strLog) + "2026-01-01 10:00:01 0 [Note] not a reason\n" +
                           "2026-01-01 10:00:02 0 [ERROR] bad \x1b[31mred\x1b[0m\\ line\r\n" + "2026-01-01 10:00:03 0 [ERROR] " +
                           strLong + "\n");
    std::string strReason = Describe_Mysqld_Failure(iMark, 300);
    EXPECT_EQ(strReason.rfind("[ERROR] bad \\x1b[31mred\\x1b[0m\\\\ line\\x0d | [ERROR] \xc3\xa9", 0), 0u) << strReason;
    EXPECT_LE(strReason.size(), 300u);
    EXPECT_EQ(strReason.substr(strReason.size() - 2), "\xc3\xa9") << "no character cut in two";
    EXPECT_EQ(Describe_Mysqld_Failure(Get_Mysqld_Error_Log_Size(), 300), "") << "nothing written after the mark";

    std::vector<std::string> ryLines;
    ASSERT_EQ(Read_Mysqld_Error_Log_Tail(0, 2, 1 << 20, ryLines), 0);
    ASSERT_EQ(ryLines.size(), 2u);
    EXPECT_EQ(ryLines[1], "2026-01-01 10:00:03 0 [ERROR] " + strLong);
    ASSERT_EQ(Read_Mysqld_Error_Log_Tail(0, 10, 100, ryLines), 0);
    EXPECT_TRUE(ryLines.empty()) << "a line cut by the byte bound is left out";
}

}  // namespace
