// Saving, checking and restoring the two configuration files of the sandbox
// package, and a round trip through the settings page with the real server.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "conf_file.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "port_registry.h"
#include "sandbox.h"
#include "sys_calls.h"
#include "test_support.h"

namespace {

// A second owner name for the port registry, used where a test needs a port held by someone other
// than MARIADB_PORT_OWNER. TearDown clears whatever is registered under it.
const char szOtherOwner[] = "settings-backup-test";
const std::string strInitialPassword = MARIADB_INITIAL_ROOT_PASSWORD;

// The owner's single ports, in order.
std::vector<int> Owner_Ports(const char* pszOwner) {
    // The registry walk hands its callback one untyped pointer, so the owner sought and the list
    // being filled travel together in this struct, and the lambda captures nothing.
    struct T_CTX {
        const char* pszOwner;
        std::vector<int> ryPorts;
    } tCtx = {pszOwner, {}};
    For_Each_Port_Register(
        [](const char* pszRegOwner, int iPort, int, void* pvCtx) {
            T_CTX* ptCtx = static_cast<T_CTX*>(pvCtx);
            if (strcmp(pszRegOwner, ptCtx->pszOwner) == 0) ptCtx->ryPorts.push_back(iPort);
            // A match returns the same 0 as a mismatch, so finding one port does not end the walk
            // and an owner with several ports gets them all listed.
            return 0;
        },
        &tCtx);
    return tCtx.ryPorts;
}

// Makes the given ports the owner's registration. An empty list reaches the registry with a count
// of 0, the count with which the tests clear an owner.
void Set_Owner_Ports(const char* pszOwner, const std::vector<int>& ryPorts) {
    std::vector<T_NET_PORT> rytPorts;
    // The records differ in nothing but the port; the other fields are the same constants
    // throughout, since the tests compare only owners and port numbers.
    for (int iPort : ryPorts) rytPorts.push_back(T_NET_PORT{iPort, -1, 84, 1, 2, 0, 0});
    EXPECT_EQ(Set_Port_Register(pszOwner, static_cast<int>(rytPorts.size()), rytPorts.data()), 0) << pszOwner;
}

// The result is meant for comparing before and after, not as an exact number: it also counts ".",
// ".." and the descriptor that opendir itself holds. With descriptors 0, 1 and 2 open it returns
// 6. If the folder cannot be opened it returns 0.
int Count_Open_Fds() {
    int n = 0;
    DIR* ptDir = opendir("/proc/self/fd");
    while (ptDir && readdir(ptDir)) ++n;
    if (ptDir) closedir(ptDir);
    return n;
}

// The names come back sorted because readdir promises no order and the tests compare whole lists.
// Hidden names are included, which Settings_Leftovers relies on. A folder that cannot be opened
// gives the same empty list as an empty one, so tests that must tell them apart use Check_File as
// well.
std::vector<std::string> Folder_Entries(const std::string& strPath) {
    std::vector<std::string> ryNames;
    DIR* ptDir = opendir(strPath.c_str());
    while (ptDir) {
        struct dirent* ptEnt = readdir(ptDir);
        if (!ptEnt) break;
        if (strcmp(ptEnt->d_name, ".") != 0 && strcmp(ptEnt->d_name, "..") != 0) ryNames.push_back(ptEnt->d_name);
    }
    if (ptDir) closedir(ptDir);
    std::sort(ryNames.begin(), ryNames.end());
    return ryNames;
}

// What a settings change may leave beside the live files while it runs: none
// of it may stay once it has ended.
std::vector<std::string> Settings_Leftovers() {
    // Working files are recognised by their leading dot, directly in the two folders and not below
    // them. The names found are returned rather than counted, so that a failed comparison prints
    // them.
    std::vector<std::string> ryLeft;
    for (const std::string& strFolder : {std::string(MARIADB_CONF_DIR), std::string(MARIADB_CONF_DIR "/conf.d")})
        for (const std::string& strName : Folder_Entries(strFolder))
            if (strName[0] == '.') ryLeft.push_back(strName);
    return ryLeft;
}

// The caller passes the whole port line with its newline, so the same helper makes a file with a
// good port, with an unusable one ("Port = 33o6\n") or, given "", with none at all.
std::string Service_Conf(const std::string& strPortLine) {
    return "[MySQL Server]\nIsEnabled = FALSE\n" + strPortLine;
}

// Fixture that lets a test overwrite the live files and the port registry freely: SetUp records
// both live files and the package's registered ports, and TearDown puts them back. Each test has a
// temporary backup folder of its own.
class SettingsBackup : public ::testing::Test {
protected:
    void SetUp() override {
        m_iPort = Unregistered_Port();
        ASSERT_TRUE(Sandbox_Prepare(m_iPort, false));
        // The snapshot is taken after the sandbox has been prepared, so it holds the state in
        // which the test body starts.
        m_ryMariadbPorts = Owner_Ports(MARIADB_PORT_OWNER);
        m_strCnf = Read_File(MARIADB_SERVER_CNF);
        m_strConf = Read_File(MARIADB_SERVICE_CONF);
        // With an empty snapshot the later "unchanged" comparisons would prove nothing, so the
        // test stops here.
        ASSERT_FALSE(m_strCnf.empty());
        ASSERT_FALSE(m_strConf.empty());
    }
    // The order matters: reservations and the other owner's registration are dropped before the
    // package's ports are registered again, because a test may have left one of those ports in
    // other hands.
    void TearDown() override {
        Sandbox_Stop_Server();
        // The list may contain ports that the test has already released itself, so the result is
        // not checked.
        for (int iPort : m_ryReserved) Reserve_Port(iPort, 0);
        Set_Port_Register(szOtherOwner, 0, nullptr);
        Set_Owner_Ports(MARIADB_PORT_OWNER, m_ryMariadbPorts);
        Write_File(MARIADB_SERVER_CNF, m_strCnf);
        Write_File(MARIADB_SERVICE_CONF, m_strConf);
    }

    // A port that nothing listens on, nobody has registered or reserved, and
    // that is not the sandbox's.
    int Unregistered_Port() const {
        // Tries ports until one passes both checks. Nothing is registered or reserved here; a
        // caller that needs the port held does that itself. On the first call, from SetUp, m_iPort
        // is still 0 and so excludes no real port.
        for (;;) {
            int iPort = Free_Port();
            if (iPort != m_iPort && Is_Port_Registered(iPort, nullptr) == 0) return iPort;
        }
    }
    void Reserve(int iPort) {
        // Recorded before the attempt, so that TearDown releases the port even when the assertion
        // below fails.
        m_ryReserved.push_back(iPort);
        ASSERT_EQ(Reserve_Port(iPort, 1), 0);
    }
    // Bak() is the settings folder inside the temporary folder, and Bak("marker") is the path of
    // the file "marker" in it. The "/" of TempDir binds tighter than "+", so the folder is joined
    // first and the file name appended to it.
    std::string Bak(const std::string& strName = "") const {
        return m_tBak / "MySQL Server" + (strName.empty() ? "" : "/" + strName);
    }
    // Lays out a settings backup folder by hand; a null text leaves that file out.
    void Write_Bak(const char* pszCnf, const std::string* pstrConf) const {
        // The folder must not exist yet, which is why the table-driven tests call
        // Remove_Tree(Bak()) before each use.
        ASSERT_EQ(mkdir(Bak().c_str(), 0755), 0);
        if (pszCnf) Write_File(Bak("kelvane_my.cnf"), pszCnf);
        if (pstrConf) Write_File(Bak("kelvane.conf"), *pstrConf);
    }

    int m_iPort = 0;
    // The folder passed to backup, examination and restore; they work on "MySQL Server" inside it,
    // not on the folder itself.
    TempDir m_tBak;
    std::vector<int> m_ryMariadbPorts;
    // Grows with each Reserve and is not shortened when a test releases a port early.
    std::vector<int> m_ryReserved;
    std::string m_strCnf, m_strConf;
};

// Port 1 here differs on purpose from the port in the saved service configuration. The results
// expected below follow the service configuration's port, so this one must not influence them.
const char szSavedCnf[] = "[mysqld]\npid-file = /saved/pid\nport = 1\n";

TEST_F(SettingsBackup, BackupCopiesBothFilesIntoNewFolder) {
    // Under a narrow umask, with and without a trailing slash.
    mode_t modeOld = umask(077);
    for (const char* pszSuffix : {"", "/"}) {
        // A fresh folder for each round, since a second backup into the same one would be refused.
        TempDir tDir;
        EXPECT_EQ(Backup_Mysqld_Settings((tDir.Path() + pszSuffix).c_str()), 0) << pszSuffix;
        std::string strBak = tDir / "MySQL Server";
        struct stat tStat = {};
        if (stat(strBak.c_str(), &tStat) != 0) {  // no ASSERT: the umask is put back below
            ADD_FAILURE() << "no folder " << strBak;
            continue;
        }
        EXPECT_TRUE(S_ISDIR(tStat.st_mode));
        // A plain mkdir with mode 0755 would give 0700 under this umask (0755 & ~077), so this
        // holds only if the backup sets the mode regardless of the caller's umask.
        EXPECT_EQ(tStat.st_mode & 07777, 0755u) << pszSuffix;
        EXPECT_EQ(Folder_Entries(strBak), (std::vector<std::string>{"kelvane.conf", "kelvane_my.cnf"}));
        EXPECT_EQ(Read_File(strBak + "/kelvane_my.cnf"), m_strCnf);
        EXPECT_EQ(Read_File(strBak + "/kelvane.conf"), m_strConf);
    }
    // The umask belongs to the whole process; left at 077 it would narrow the folders and files
    // that later tests create.
    umask(modeOld);
}

TEST_F(SettingsBackup, BackupNeverReplacesAnExistingCopy) {
    // The existing folder holds neither configuration file: its mere presence must be enough for
    // the refusal.
    ASSERT_EQ(mkdir(Bak().c_str(), 0700), 0);
    Write_File(Bak("marker"), "first");
    EXPECT_EQ(Backup_Mysqld_Settings(m_tBak.Path().c_str()), -17);
    EXPECT_EQ(Folder_Entries(Bak()), std::vector<std::string>{"marker"}) << "nothing copied";
    EXPECT_EQ(Folder_Entries(m_tBak.Path()), std::vector<std::string>{"MySQL Server"}) << "nothing left beside";

    std::string strMissing = m_tBak / "missing";
    EXPECT_EQ(Backup_Mysqld_Settings(strMissing.c_str()), -2);
    EXPECT_EQ(Check_File(strMissing.c_str()), 0) << "the backup folder is not created";
}

// The seam's calls of a child that, at the s_nFaultAt-th of them (counted
// over every kind), kills itself or has that call fail with EIO: a backup
// killed or failing at each step it takes in turn.
int s_nFaultAt = 0, s_nCalls = 0, s_bKill = 0;
// The count is raised before the comparison, so 1 means the first call. Testing for equality makes
// exactly one call fail: with s_nFaultAt = 3, calls 1 and 2 pass, the third fails, and the fourth
// onwards pass again, so the clean-up after the failure can work. An s_nFaultAt of 0 is never met.
bool Fails_Now() {
    if (++s_nCalls != s_nFaultAt) return false;
    // SIGKILL cannot be caught, so the lines below are reached only in failing mode.
    if (s_bKill) raise(SIGKILL);
    errno = EIO;
    return true;
}
// The initialisers are positional and must keep the order of the members of T_SYS_CALLS; a null
// marks a slot with no replacement here. Each replacement either fails as the system call would,
// with -1 and errno set, or passes its arguments to the real call, so the backup does real work up
// to the chosen step. The lambdas capture nothing, hence the counters in static variables.
const T_SYS_CALLS tKillingCalls = {
    [](int fdDir, const char* pszPath, int iFlags, mode_t mode) {
        if (Fails_Now()) return -1;
        return Sys_Calls_Real()->pfnOpenat(fdDir, pszPath, iFlags, mode);
    },
    [](char* pszTemplate, int iFlags) {
        if (Fails_Now()) return -1;
        return Sys_Calls_Real()->pfnMkostemp(pszTemplate, iFlags);
    },
    [](int fd, const void* pv, size_t cb) -> ssize_t {
        // The return type is spelled out above because -1 is an int and the real call gives
        // ssize_t; two different types could not be deduced for one lambda.
        if (Fails_Now()) return -1;
        return Sys_Calls_Real()->pfnWrite(fd, pv, cb);
    },
    [](int fdIn, loff_t* piOffIn, int fdOut, loff_t* piOffOut, size_t cb, unsigned int iFlags) -> ssize_t {
        if (Fails_Now()) return -1;
        return Sys_Calls_Real()->pfnCopy_File_Range(fdIn, piOffIn, fdOut, piOffOut, cb, iFlags);
    },
    [](int fd) {
        if (Fails_Now()) return -1;
        return Sys_Calls_Real()->pfnFsync(fd);
    },
    [](const char* pszOld, const char* pszNew) {
        if (Fails_Now()) return -1;
        return Sys_Calls_Real()->pfnRename(pszOld, pszNew);
    },
    nullptr,
    [](int fdOld, const char* pszOld, int fdNew, const char* pszNew, unsigned int iFlags) {
        if (Fails_Now()) return -1;
        return Sys_Calls_Real()->pfnRenameat2(fdOld, pszOld, fdNew, pszNew, iFlags);
    },
    [](const char* pszPath) {
        if (Fails_Now()) return -1;
        return Sys_Calls_Real()->pfnUnlink(pszPath);
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// A backup killed at any step leaves no "MySQL Server" or a complete one,
// and nothing that stops the next backup: that one clears the killed run's
// working folder and writes its own copy, which the examination accepts. A
// backup that fails at any step leaves nothing at all.
TEST_F(SettingsBackup, KilledOrFailedBackupLeavesNothingThatBlocks) {
    // In the order in which Folder_Entries sorts them: "." comes before "_".
    const std::vector<std::string> ryComplete = {"kelvane.conf", "kelvane_my.cnf"};
    for (int bKill : {1, 0}) {
        int nFaults = 0;
        // The usual end is the break below, once the fault number exceeds the calls a backup
        // makes. If a backup made 12 calls, rounds 1 to 12 would meet a fault and round 13 would
        // succeed. The 200 merely bounds the loop.
        for (int nFaultAt = 1; nFaultAt < 200; ++nFaultAt) {
            // The override and the counters are set in the child's own memory, so every child
            // starts counting from 0 and the parent's backup further down uses the real calls.
            Child tBackup([&] {
                s_nFaultAt = nFaultAt;
                s_bKill = bKill;
                Sys_Calls_Override_For_Test(&tKillingCalls);
                return Backup_Mysqld_Settings(m_tBak.Path().c_str()) == 0 ? 0 : 1;
            });
            pid_t pid = tBackup.Pid();
            int iExit = tBackup.Wait();
            std::string strWhat = (bKill ? "killed at call " : "failed at call ") + std::to_string(nFaultAt);
            // True after a kill that struck when the folder already had its final name. From then
            // on the copy has to be complete, so its contents are checked whichever way the child
            // ended.
            bool bFinal = Check_File(Bak().c_str()) == 1;
            if (bFinal) {
                EXPECT_EQ(Folder_Entries(Bak()), ryComplete) << strWhat;
                EXPECT_EQ(Read_File(Bak("kelvane.conf")), m_strConf) << strWhat;
                EXPECT_EQ(Read_File(Bak("kelvane_my.cnf")), m_strCnf) << strWhat;
            }
            // The fault was not reached or did no harm: the backup succeeded, and there are no
            // later steps to try.
            if (iExit == 0) {
                EXPECT_TRUE(bFinal) << strWhat;
                EXPECT_EQ(Folder_Entries(m_tBak.Path()), std::vector<std::string>{"MySQL Server"}) << strWhat;
                Remove_Tree(Bak());
                break;
            }
            ++nFaults;
            if (bKill) {
                // A child ended by a signal is reported as 128 plus the signal number, here 137.
                EXPECT_EQ(iExit, 128 + SIGKILL) << strWhat;
                // A killed run cannot tidy up, so its working folder, named after its process id,
                // may remain. The failing run below gets no such allowance.
                for (const std::string& strName : Folder_Entries(m_tBak.Path()))
                    EXPECT_TRUE(strName == "MySQL Server" || strName == "MySQL Server.new-" + std::to_string(pid))
                        << strWhat << ": " << strName;
            } else {
                EXPECT_EQ(iExit, 1) << strWhat;
                EXPECT_EQ(Folder_Entries(m_tBak.Path()), std::vector<std::string>{}) << strWhat;
            }

            // The next backup is refused if the killed one had already finished its folder, and
            // otherwise must succeed despite the leftovers.
            EXPECT_EQ(Backup_Mysqld_Settings(m_tBak.Path().c_str()), bFinal ? -17 : 0) << strWhat;
            EXPECT_EQ(Folder_Entries(m_tBak.Path()), std::vector<std::string>{"MySQL Server"}) << strWhat;
            EXPECT_EQ(Folder_Entries(Bak()), ryComplete) << strWhat;
            EXPECT_EQ(Examine_Mysqld_Backup_Data(m_tBak.Path().c_str()), 0) << strWhat;
            // The next fault number has to start from an empty backup folder, or its child would
            // be refused before reaching the step under test.
            Remove_Tree(Bak());
        }
        // Guards against an empty success: if the override had no effect, the first child would
        // exit with 0 and nothing above would have been tested.
        EXPECT_GE(nFaults, 4) << bKill << ": each copy has several steps";
    }
}

// The next backup removes the working folders whose writers are dead, keeps
// that of a writer that still runs, and leaves every other name alone.
TEST_F(SettingsBackup, BackupClearsOnlyDeadWritersFolders) {
    // A child that ends at once and is reaped by Wait supplies a process id that was real but no
    // longer belongs to a running process.
    Child tDead([] { return 0; });
    const std::string strDead = std::to_string(tDead.Pid());
    tDead.Wait();
    // The pipe keeps the second child alive: its read blocks until the parent closes the write
    // end.
    int ryHold[2];
    ASSERT_EQ(pipe2(ryHold, O_CLOEXEC), 0);
    Child tLive([&] {
        char c;
        // The child drops its own copy of the write end; while it held one, its read would not see
        // the end of the pipe.
        close(ryHold[1]);
        return static_cast<int>(read(ryHold[0], &c, 1));
    });
    close(ryHold[0]);
    const std::string strLive = std::to_string(tLive.Pid());
    // Only the exact working name with a dead writer's id may go. If that id were 1234, "MySQL
    // Server.new-1234" is removed, while "MySQL Server.new-1234x", "MySQL Server.new-01234", the
    // ".old-" name and the one with another stem stay.
    struct Case {
        std::string strName;
        bool bKept;
    } ryCases[] = {
        {"MySQL Server.new-" + strDead, false},
        {"MySQL Server.new-" + strLive, true},
        {"MySQL Server.new-" + strDead + "x", true},
        {"MySQL Server.new-0" + strDead, true},
        {"MySQL Server.old-" + strDead, true},
        {"settings.new-" + strDead, true},
    };
    for (const Case& c : ryCases) {
        ASSERT_EQ(mkdir((m_tBak / c.strName).c_str(), 0755), 0) << c.strName;
        // A file inside makes the folder non-empty, so that removing it takes more than a bare
        // rmdir.
        Write_File(m_tBak / c.strName + "/kelvane_my.cnf", "half");
    }
    EXPECT_EQ(Backup_Mysqld_Settings(m_tBak.Path().c_str()), 0);
    for (const Case& c : ryCases) EXPECT_EQ(Check_File((m_tBak / c.strName).c_str()), c.bKept ? 1 : 0) << c.strName;
    EXPECT_EQ(Examine_Mysqld_Backup_Data(m_tBak.Path().c_str()), 0);
    // Closed after the checks, because the writer has to be alive while the backup decides. The
    // child's read then returns 0, which becomes its exit status.
    close(ryHold[1]);
    EXPECT_EQ(tLive.Wait(), 0);
}

// A folder name that is missing, empty or too long for the path buffer
// (4096 bytes less "/MySQL Server" and the NUL: 4082 characters) is refused
// by each operation before anything is done.
TEST_F(SettingsBackup, MissingOrTooLongFolderNameIsRefused) {
    // Builds a path of exactly cbLen characters from names short enough for a file system to
    // accept, so that the total length is what counts. The loop stops while at least one character
    // is missing, which leaves 1 to 101 for the last name. With a start of 20 characters and cbLen
    // 4082, 40 rounds reach 4060 and 22 "x" complete it.
    auto Long_Path = [this](size_t cbLen) {
        std::string str = m_tBak.Path() + "/";
        while (str.size() + 101 < cbLen) str += std::string(100, 'd') + "/";
        return str + std::string(cbLen - str.size(), 'x');
    };
    std::string strFits = Long_Path(4082), strTooLong = Long_Path(4083);
    ASSERT_EQ(strFits.size(), 4082u);
    ASSERT_EQ(strTooLong.size(), 4083u);
    // Gives the registry a known content, so that the check at the end can show that the refused
    // restore left it alone.
    Set_Owner_Ports(MARIADB_PORT_OWNER, {m_iPort});

    struct Op {
        const char* pszName;
        int (*pfnRun)(const char*);
    } ryOps[] = {{"backup", Backup_Mysqld_Settings},
                 {"examine", Examine_Mysqld_Backup_Data},
                 {"restore", Restore_Mysqld_Settings}};
    for (const Op& tOp : ryOps) {
        // The cast gives the list one element type; a bare nullptr beside character pointers would
        // leave it undeducible.
        for (const char* pszDir : {static_cast<const char*>(nullptr), "", strTooLong.c_str()}) {
            EXPECT_EQ(tOp.pfnRun(pszDir), -22) << tOp.pszName << " " << (pszDir ? strlen(pszDir) : 0);
        }
        // The longest name that fits is used: its folders do not exist.
        int iRet = tOp.pfnRun(strFits.c_str());
        // The three operations may fail in different ways on folders that do not exist, so just
        // two things are required: an error, and not the one for a refused name.
        EXPECT_NE(iRet, -22) << tOp.pszName;
        EXPECT_LT(iRet, 0) << tOp.pszName;
    }
    EXPECT_EQ(Read_File(MARIADB_SERVER_CNF), m_strCnf);
    EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), m_strConf);
    EXPECT_EQ(Owner_Ports(MARIADB_PORT_OWNER), std::vector<int>{m_iPort});
    EXPECT_EQ(Folder_Entries(m_tBak.Path()), std::vector<std::string>{}) << "nothing created";
}

// The examination changes nothing and leaves no descriptor open, whatever it
// finds.
TEST_F(SettingsBackup, ExamineJudgesSavedCopy) {
    int iSaved = Unregistered_Port();
    enum { ID_FREE, ID_OTHER_OWNER, ID_RESERVED, ID_PACKAGE };
    std::string strSame = Service_Conf("Port = " + std::to_string(m_iPort) + "\n");
    std::string strOther = Service_Conf("Port = " + std::to_string(iSaved) + "\n");
    // The rows pin down the rule for registered ports: a saved port equal to the live one passes
    // whoever holds it, while a differing one is refused if anyone has it registered, even the
    // package itself. They also show that both files must be present and that both the saved and
    // the live configuration must name a port.
    struct Case {
        const char* pszWhat;
        const char* pszCnf;    // null: left out
        std::string strConf;   // "-": left out
        bool bLivePort;        // false: the live file has no port
        int idReg;             // who holds iHeld
        int iHeld;
        int iExpect;
    } ryCases[] = {
        {"no server option file", nullptr, strOther, true, ID_FREE, iSaved, -2},
        {"no service configuration file", szSavedCnf, "-", true, ID_FREE, iSaved, -2},
        {"same port, free", szSavedCnf, strSame, true, ID_FREE, m_iPort, 0},
        {"same port, the package's", szSavedCnf, strSame, true, ID_PACKAGE, m_iPort, 0},
        {"same port, another owner's", szSavedCnf, strSame, true, ID_OTHER_OWNER, m_iPort, 0},
        {"other port, free", szSavedCnf, strOther, true, ID_FREE, iSaved, 0},
        {"other port, another owner's", szSavedCnf, strOther, true, ID_OTHER_OWNER, iSaved, -318},
        {"other port, the package's", szSavedCnf, strOther, true, ID_PACKAGE, iSaved, -318},
        // A reservation is no registration: the restore, not the examination, meets it (-319).
        {"other port, reserved", szSavedCnf, strOther, true, ID_RESERVED, iSaved, 0},
        {"saved file without port", szSavedCnf, Service_Conf(""), true, ID_FREE, iSaved, -42},
        {"saved port unusable", szSavedCnf, Service_Conf("Port = 33o6\n"), true, ID_FREE, iSaved, -74},
        {"saved port out of range", szSavedCnf, Service_Conf("Port = 70000\n"), true, ID_FREE, iSaved, -22},
        {"live file without port", szSavedCnf, strOther, false, ID_FREE, iSaved, -42},
    };
    for (const Case& c : ryCases) {
        Remove_Tree(Bak());
        Write_Bak(c.pszCnf, c.strConf == "-" ? nullptr : &c.strConf);
        // Written anew in each round, since the last case leaves the live file without a port and
        // others need the original.
        Write_File(MARIADB_SERVICE_CONF, c.bLivePort ? m_strConf : Service_Conf(""));
        int iHeld = c.iHeld;
        if (c.idReg == ID_OTHER_OWNER) Set_Owner_Ports(szOtherOwner, {iHeld});
        if (c.idReg == ID_PACKAGE) Set_Owner_Ports(MARIADB_PORT_OWNER, {iHeld});
        if (c.idReg == ID_RESERVED) Reserve(iHeld);
        std::string strLiveConf = Read_File(MARIADB_SERVICE_CONF);
        std::vector<std::string> ryBakEntries = Folder_Entries(Bak());
        // Counted after all preparation, directly before the call, so that a difference can come
        // only from the examination.
        int nFds = Count_Open_Fds();

        EXPECT_EQ(Examine_Mysqld_Backup_Data(m_tBak.Path().c_str()), c.iExpect) << c.pszWhat;

        EXPECT_EQ(Count_Open_Fds(), nFds) << c.pszWhat;
        EXPECT_EQ(Read_File(MARIADB_SERVER_CNF), m_strCnf) << c.pszWhat;
        EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), strLiveConf) << c.pszWhat;
        EXPECT_EQ(Folder_Entries(Bak()), ryBakEntries) << c.pszWhat;
        // Most rows share the port iSaved, so the holder is removed after each one; a registration
        // left behind would turn a later "free" row into an occupied one.
        if (c.idReg == ID_RESERVED) Reserve_Port(iHeld, 0);
        Set_Port_Register(szOtherOwner, 0, nullptr);
        Set_Owner_Ports(MARIADB_PORT_OWNER, m_ryMariadbPorts);
    }
}

TEST_F(SettingsBackup, ExamineWithoutSettingsFolder) {
    int nFds = Count_Open_Fds();
    EXPECT_EQ(Examine_Mysqld_Backup_Data(m_tBak.Path().c_str()), -2);
    // Takes the very path where the folder is expected, so the examination must tell a wrong kind
    // of entry from a missing one.
    Write_File(Bak(), "a file in the folder's place");
    EXPECT_EQ(Examine_Mysqld_Backup_Data(m_tBak.Path().c_str()), -20);
    EXPECT_EQ(Count_Open_Fds(), nFds);
}

TEST_F(SettingsBackup, RestorePutsBackBothFilesAndRegistersPort) {
    Set_Owner_Ports(MARIADB_PORT_OWNER, {m_iPort});
    ASSERT_EQ(Backup_Mysqld_Settings(m_tBak.Path().c_str()), 0);
    int iNewPort = Unregistered_Port();
    T_MYSQLD_OPTIONS tmdOpts = {1, iNewPort, 1, -1};
    ASSERT_EQ(Set_Mysqld_Options(&tmdOpts), 0);
    // Moves the registration off the old port. Without this the old port would still be registered
    // while differing from the live one, and the examination below would return -318.
    Set_Owner_Ports(MARIADB_PORT_OWNER, {iNewPort});
    ASSERT_NE(Read_File(MARIADB_SERVER_CNF), m_strCnf);
    ASSERT_NE(Read_File(MARIADB_SERVICE_CONF), m_strConf);

    EXPECT_EQ(Examine_Mysqld_Backup_Data(m_tBak.Path().c_str()), 0);
    // The rounds differ: in the first the port changes from iNewPort back to m_iPort, in the
    // second the saved port is already live and registered to the package.
    for (int i = 0; i < 2; ++i) {  // the backup stays and can be restored again
        EXPECT_EQ(Restore_Mysqld_Settings(m_tBak.Path().c_str()), 0) << i;
        EXPECT_EQ(Read_File(MARIADB_SERVER_CNF), m_strCnf) << i;
        EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), m_strConf) << i;
        EXPECT_EQ(Owner_Ports(MARIADB_PORT_OWNER), std::vector<int>{m_iPort}) << i;
        // The restored port replaces the registration instead of being added to it.
        EXPECT_EQ(Is_Port_Registered(iNewPort, nullptr), 0) << i;
    }
    EXPECT_EQ(Folder_Entries(Bak()), (std::vector<std::string>{"kelvane.conf", "kelvane_my.cnf"}));

    T_MYSQLD_OPTIONS tmdRead = {};
    Get_Mysqld_Options(&tmdRead);
    EXPECT_EQ(tmdRead.iPort, m_iPort);
    EXPECT_EQ(tmdRead.bRemote, 0);
    EXPECT_EQ(tmdRead.bEnable, 0);
}

// A restore is all or nothing: a copy the examination refuses (a missing
// file, no usable port, a port of another owner) and a registration the
// registry refuses leave both live files and the registration as they were.
TEST_F(SettingsBackup, RestoreFailureChangesNothing) {
    int iSaved = Unregistered_Port();
    std::string strConfSaved = Service_Conf("Port = " + std::to_string(iSaved) + "\n");
    std::string strConfNoPort = Service_Conf("");
    std::string strConfBadPort = Service_Conf("Port = 70000\n");
    enum { ID_FREE, ID_OTHER_OWNER, ID_RESERVED };
    // The pointers refer to the strings above, and a null one makes Write_Bak leave that file out.
    struct Case {
        const char* pszWhat;
        const char* pszCnf;
        const std::string* pstrConf;
        int idReg;
        int iExpect;
    } ryCases[] = {
        {"no server option file", nullptr, &strConfSaved, ID_FREE, -2},
        {"no service configuration file", szSavedCnf, nullptr, ID_FREE, -2},
        {"saved file without port", szSavedCnf, &strConfNoPort, ID_FREE, -42},
        {"saved port out of range", szSavedCnf, &strConfBadPort, ID_FREE, -22},
        {"port of another owner", szSavedCnf, &strConfSaved, ID_OTHER_OWNER, -318},
        {"port reserved", szSavedCnf, &strConfSaved, ID_RESERVED, -319},
    };
    for (const Case& c : ryCases) {
        Remove_Tree(Bak());
        Write_Bak(c.pszCnf, c.pstrConf);
        // The live files and the registration are laid out again for each case, so that one
        // failing case does not spoil the next.
        Write_File(MARIADB_SERVER_CNF, m_strCnf);
        Write_File(MARIADB_SERVICE_CONF, m_strConf);
        Set_Owner_Ports(MARIADB_PORT_OWNER, {m_iPort});
        if (c.idReg == ID_OTHER_OWNER) Set_Owner_Ports(szOtherOwner, {iSaved});
        // The examination accepts a reserved port, so this case gets further than the others and
        // fails at the registration. It shows that even so late a refusal leaves the live files as
        // they were.
        if (c.idReg == ID_RESERVED) Reserve(iSaved);

        EXPECT_EQ(Restore_Mysqld_Settings(m_tBak.Path().c_str()), c.iExpect) << c.pszWhat;

        EXPECT_EQ(Read_File(MARIADB_SERVER_CNF), m_strCnf) << c.pszWhat;
        EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), m_strConf) << c.pszWhat;
        EXPECT_EQ(Settings_Leftovers(), std::vector<std::string>{}) << c.pszWhat;
        EXPECT_EQ(Owner_Ports(MARIADB_PORT_OWNER), std::vector<int>{m_iPort}) << c.pszWhat;
        if (c.idReg == ID_OTHER_OWNER) {
            EXPECT_EQ(Owner_Ports(szOtherOwner), std::vector<int>{iSaved}) << c.pszWhat;
        }
        if (c.idReg == ID_RESERVED) Reserve_Port(iSaved, 0);
        Set_Port_Register(szOtherOwner, 0, nullptr);
    }
}

// While another process holds the settings lock, a restore waits the whole
// lock wait (15 s) and gives up without touching anything.
TEST_F(SettingsBackup, RestoreGivesUpWhileLockIsHeld) {
    Set_Owner_Ports(MARIADB_PORT_OWNER, {m_iPort});
    std::string strConfSaved = Service_Conf("Port = " + std::to_string(Unregistered_Port()) + "\n");
    // The saved copy is complete and its port is unregistered, so the held lock is the one reason
    // for the restore to fail.
    Write_Bak(szSavedCnf, &strConfSaved);
    pid_t pid = Hold_Lock_In_Child(MARIADB_SETTINGS_LOCK_PATH);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Restore_Mysqld_Settings(m_tBak.Path().c_str()), -37);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(Read_File(MARIADB_SERVER_CNF), m_strCnf);
    EXPECT_EQ(Read_File(MARIADB_SERVICE_CONF), m_strConf);
    EXPECT_EQ(Owner_Ports(MARIADB_PORT_OWNER), std::vector<int>{m_iPort});
}

// Restores alternate between two copies of different sizes while another
// process keeps reading the live files: every read is one copy or the other.
TEST_F(SettingsBackup, ReaderNeverSeesHalfRestoredFile) {
    TempDir tOther;
    std::string ryConf[2], ryCnf[2];
    // Copy 0 is short, and copy 1 carries 256 KiB of padding ahead of its settings. A read that
    // caught a partly written or mixed file would therefore match neither text.
    for (int i = 0; i < 2; ++i) {
        std::string strPad = i ? std::string(256 * 1024, '#') + "\n" : "";
        ryConf[i] = "# copy " + std::to_string(i) + "\n" + strPad +
                    Service_Conf("Port = " + std::to_string(Unregistered_Port()) + "\n");
        ryCnf[i] = "# copy " + std::to_string(i) + "\n" + strPad + szSavedCnf;
    }
    std::string ryDir[2] = {m_tBak.Path(), tOther.Path()};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(mkdir((ryDir[i] + "/MySQL Server").c_str(), 0755), 0);
        Write_File(ryDir[i] + "/MySQL Server/kelvane.conf", ryConf[i]);
        Write_File(ryDir[i] + "/MySQL Server/kelvane_my.cnf", ryCnf[i]);
    }
    // Done before the reader starts; otherwise its first reads would find the sandbox's own files
    // and count them as bad.
    ASSERT_EQ(Restore_Mysqld_Settings(ryDir[0].c_str()), 0);

    int ryStop[2];
    ASSERT_EQ(pipe2(ryStop, O_CLOEXEC), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The reader must not keep a write end of its own, or the parent's close would not bring
        // the hang-up that ends its loop.
        close(ryStop[1]);
        struct pollfd tPoll = {ryStop[0], POLLIN, 0};
        int nBad = 0, nReads = 0;
        // A timeout of 0 makes poll a mere check: it returns 0 while the pipe is quiet and 1 once
        // the parent has closed the write end.
        while (poll(&tPoll, 1, 0) == 0) {
            std::string strConf = Read_File(MARIADB_SERVICE_CONF), strCnf = Read_File(MARIADB_SERVER_CNF);
            if (strConf != ryConf[0] && strConf != ryConf[1]) ++nBad;
            if (strCnf != ryCnf[0] && strCnf != ryCnf[1]) ++nBad;
            ++nReads;
        }
        // Status 2 tells that no read took place, which would prove nothing. _exit skips the
        // destructors and exit handlers copied from the parent, such as those of the temporary
        // folders.
        _exit(nBad > 0 ? 1 : nReads == 0 ? 2 : 0);
    }
    ASSERT_GT(pid, 0);
    close(ryStop[0]);
    // Starts with copy 1 because copy 0 is already live, so each of the 40 restores changes the
    // contents. The last one puts copy 0 back.
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(Restore_Mysqld_Settings(ryDir[i % 2].c_str()), 0) << i;
    close(ryStop[1]);
    int iStatus = -1;
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(WEXITSTATUS(iStatus), 0) << "1: a torn file was read";
}

// The server option file's value of "bind-address", or "<absent>".
std::string Cnf_Bind_Address() {
    PT_STR_SECT_NODE ptList = nullptr;
    if (Read_Conf_File(MARIADB_SERVER_CNF, &ptList) < 0) return "<unreadable>";
    char szBuf[64] = "";
    int cbBuf = sizeof szBuf;
    int iRet = Get_Sect_String_Value(ptList, "mysqld", "bind-address", szBuf, &cbBuf);
    // The value has been copied into szBuf, so the list can be released before the result is
    // looked at.
    Release_Sect_List(ptList);
    return iRet == 0 ? szBuf : "<absent>";
}

// The server's value of a system variable over TCP, "<null>" or "<error>".
std::string Server_Variable(int iPort, const char* pszSql) {
    // The initial value stands for a failed connection, a failed query and a result without rows
    // alike. The numeric address matters: for "localhost" the client library would use the Unix
    // socket, and the port would not be tested.
    std::string strValue = "<error>";
    MYSQL* pConn = mysql_init(nullptr);
    if (mysql_real_connect(pConn, "127.0.0.1", "root", strInitialPassword.c_str(), nullptr,
                           static_cast<unsigned>(iPort), nullptr, 0) &&
        mysql_query(pConn, pszSql) == 0) {
        if (MYSQL_RES* pRes = mysql_store_result(pConn)) {
            MYSQL_ROW row = mysql_fetch_row(pRes);
            // The row's memory belongs to the result, so the text is copied before the result is
            // freed.
            if (row) strValue = row[0] ? row[0] : "<null>";
            mysql_free_result(pRes);
        }
    }
    mysql_close(pConn);
    return strValue;
}

// Back up, change port and remote access through the settings page, restore
// and start again: the server comes up as it was saved.
TEST_F(SettingsBackup, RoundTripThroughSettingsPageAndServer) {
    // An existing database is reused. Otherwise the start installs one and leaves its server
    // running, so it is stopped again to begin from the same state.
    if (Check_File(MARIADB_DATA_DIR "/mysql") != 1) {
        Sandbox_Forget_Database();
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING) << "a new database was installed";
        ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword));
        ASSERT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0);
    }
    // Set before the backup, so that the saved copy says enabled and the final check can find the
    // restored flag and the running server in agreement.
    ASSERT_EQ(Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, "MySQL Server", "IsEnabled", 1), 0);
    Set_Owner_Ports(MARIADB_PORT_OWNER, {m_iPort});
    ASSERT_EQ(Backup_Mysqld_Settings(m_tBak.Path().c_str()), 0);

    RunResult tSession = Run_Program({Bin_Path("platformctl"), "session", "--user", "admin", "--admin"});
    ASSERT_EQ(tSession.iExit, 0) << tSession.strErr;
    // The session token is the first line of the output; the line end must not get into the
    // cookie.
    std::string strToken = tSession.strOut.substr(0, tSession.strOut.find('\n'));
    int iNewPort = Unregistered_Port();
    std::string strBody = "act=set&enable=1&port=" + std::to_string(iNewPort) + "&remote_access=1";
    // The page is run directly, with the CGI request in its environment and the form on standard
    // input. CONTENT_LENGTH must match the body: with port 40001 that is 43.
    RunResult tSet = Run_Program({Bin_Path("settings-cgi")},
                                 {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                                  "CONTENT_LENGTH=" + std::to_string(strBody.size()), "HTTP_COOKIE=sid=" + strToken},
                                 strBody);
    // Ended before the result is checked, so the session does not outlive a failed assertion.
    Run_Program({Bin_Path("platformctl"), "session-end", strToken});
    EXPECT_NE(tSet.strOut.find("\"success\": true"), std::string::npos) << tSet.strOut;
    ASSERT_TRUE(Sandbox_Wait_Login(iNewPort, strInitialPassword)) << "the page started the server on the new port";
    // Allowing remote access removes the option from the file altogether, and the server then no
    // longer reports the local address.
    EXPECT_EQ(Cnf_Bind_Address(), "<absent>");
    EXPECT_NE(Server_Variable(iNewPort, "SELECT @@bind_address"), MARIADB_LOCAL_BIND_ADDRESS);
    EXPECT_EQ(Owner_Ports(MARIADB_PORT_OWNER), std::vector<int>{iNewPort});

    EXPECT_EQ(Examine_Mysqld_Backup_Data(m_tBak.Path().c_str()), 0);
    EXPECT_EQ(Restore_Mysqld_Settings(m_tBak.Path().c_str()), 0);
    // The page had moved the registration to the new port; the restore moves it back although the
    // server still listens there.
    EXPECT_EQ(Owner_Ports(MARIADB_PORT_OWNER), std::vector<int>{m_iPort});
    EXPECT_EQ(Cnf_Bind_Address(), MARIADB_LOCAL_BIND_ADDRESS);
    EXPECT_TRUE(Port_Answers(iNewPort)) << "the running server keeps its settings until it starts again";

    ASSERT_EQ(Stop_Mysqld(MARIADB_WAIT_MS), 0);
    RunResult tStart = Run_Program({Bin_Path("kelvane-mysql-server-util"), "start"});
    EXPECT_EQ(tStart.iExit, 0);
    ASSERT_TRUE(Sandbox_Wait_Login(m_iPort, strInitialPassword)) << "the server listens on the restored port";
    // Asks the server itself, so this shows which settings it started with and not just what the
    // restored files say.
    EXPECT_EQ(Server_Variable(m_iPort, "SELECT @@port"), std::to_string(m_iPort));
    EXPECT_EQ(Server_Variable(m_iPort, "SELECT @@bind_address"), MARIADB_LOCAL_BIND_ADDRESS);
    EXPECT_FALSE(Port_Answers(iNewPort));
    T_MYSQLD_OPTIONS tmdOpts = {};
    EXPECT_EQ(Get_Mysqld_Options(&tmdOpts), 0) << "enabled and running agree";
    EXPECT_EQ(tmdOpts.iPort, m_iPort);
    EXPECT_EQ(tmdOpts.bRemote, 0);
}

}  // namespace
