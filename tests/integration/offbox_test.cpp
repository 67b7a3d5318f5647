// Copies of the verified backups off the box, against the real server and
// real targets: a folder target and an SFTP target (an sshd of the test's
// own on loopback), each copied to and proven from; a restore from a target
// into a box whose backups and data folder are gone; and the faults: a
// target unreachable, a login refused, another key, a pack truncated or
// altered at the target, a full target, kill -9 at each step of a copy and
// of a proof. The key never shows in a reply, a log, a command line or a
// file others can read. Each test runs in a slot of its own with its own
// server and backup.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cgi_client.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_offbox.h"
#include "mysqld_pitr.h"
#include "process.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

const std::string strRootPassword = MARIADB_INITIAL_ROOT_PASSWORD;
int iPort = 0;
std::string strBackup;  // the suite's verified backup

std::string Sql(const std::string& strSql) {
    std::string strFirst, strError;
    if (Sandbox_Root_Query(iPort, strRootPassword, strSql, strFirst, strError) == 0) return strFirst;
    ADD_FAILURE() << strSql << ": " << strError;
    return "<error>";
}

RunResult Tool(const std::vector<std::string>& ryArgs, const std::string& strInput = "") {
    std::vector<std::string> ryArgv = {Bin_Path("kelvane-mysql-backup-util")};
    ryArgv.insert(ryArgv.end(), ryArgs.begin(), ryArgs.end());
    return Run_Program(ryArgv, {}, strInput);
}

// A folder of the test's root that may be a target (not under /tmp, which
// no target may be, nor under the package's folder).
std::string Target_Folder(const std::string& strName) {
    std::string strPath = Sandbox_Root() + "/offsite-" + strName;
    Remove_Tree(strPath);
    mkdir(strPath.c_str(), 0700);
    return strPath;
}

T_OFFBOX_TARGET Target(const std::string& strKind, const std::string& strAddress, int iTargetPort = 0) {
    T_OFFBOX_TARGET t;
    t.strKind = strKind;
    t.strAddress = strAddress;
    t.iPort = iTargetPort;
    t.nKeepDaily = OFFBOX_KEEP_DAILY_DEFAULT;
    t.nKeepWeekly = OFFBOX_KEEP_WEEKLY_DEFAULT;
    t.nKeepMonthly = OFFBOX_KEEP_MONTHLY_DEFAULT;
    t.nProofDays = OFFBOX_PROOF_DAYS_DEFAULT;
    return t;
}

// Sets the target; its id, or "" with a failure.
std::string Set_Target(const T_OFFBOX_TARGET& tTarget, const std::string& strExpect = "") {
    T_OFFBOX_TARGET tSaved;
    std::string strFingerprint, strReason;
    int iRet = Set_Offbox_Target(&tTarget, nullptr, strExpect, &tSaved, strFingerprint, strReason);
    EXPECT_EQ(iRet, 0) << strReason;
    return iRet == 0 ? tSaved.strId : "";
}

T_OFFBOX_TARGET_STATE State_Of(const std::string& strId) {
    T_OFFBOX_STATUS tStatus;
    Get_Offbox_Status(&tStatus);
    for (const T_OFFBOX_TARGET_VIEW& tView : tStatus.rytTargets)
        if (tView.tTarget.strId == strId) return tView.tState;
    ADD_FAILURE() << "no target " << strId;
    return T_OFFBOX_TARGET_STATE();
}

std::string Key() { return Read_File(MARIADB_OFFBOX_KEY); }

// restic by hand on a repository, with a password file of the test's.
RunResult Restic(const std::string& strRepo, const std::string& strKeyFile, const std::vector<std::string>& ryArgs) {
    std::vector<std::string> ryArgv = {MARIADB_OFFBOX_RESTIC, "--repo", strRepo, "--no-cache"};
    ryArgv.insert(ryArgv.end(), ryArgs.begin(), ryArgs.end());
    return Run_Program(ryArgv, {"RESTIC_PASSWORD_FILE=" + strKeyFile, "HOME=" + Sandbox_Root()});
}

// The pack files of a folder repository, largest first.
std::vector<std::string> Packs(const std::string& strRepo) {
    std::vector<std::pair<long long, std::string>> ryFound;
    for (const std::string& strSub : List_Folder(strRepo + "/data"))
        for (const std::string& strPack : List_Folder(strRepo + "/data/" + strSub)) {
            std::string strPath = strRepo + "/data/" + strSub + "/" + strPack;
            struct stat tStat;
            if (stat(strPath.c_str(), &tStat) == 0) ryFound.emplace_back(tStat.st_size, strPath);
        }
    std::sort(ryFound.rbegin(), ryFound.rend());
    std::vector<std::string> ryPaths;
    for (const auto& t : ryFound) ryPaths.push_back(t.second);
    return ryPaths;
}

// 1 when the process's parent is pidParent.
bool Is_Child_Of(pid_t pid, pid_t pidParent) {
    std::string strStat = Read_File("/proc/" + std::to_string(pid) + "/stat");
    size_t iEnd = strStat.rfind(')');
    if (iEnd == std::string::npos) return false;
    char cState = 0;
    int iParent = 0;
    return sscanf(strStat.c_str() + iEnd + 1, " %c %d", &cState, &iParent) == 2 && iParent == pidParent;
}

// The restic processes that the process started.
std::vector<pid_t> Restic_Children(pid_t pidParent) {
    std::vector<pid_t> ryPids;
    for (const std::string& strEntry : List_Folder("/proc")) {
        pid_t pid = atoi(strEntry.c_str());
        if (pid <= 0 || !Is_Child_Of(pid, pidParent)) continue;
        if (Read_File("/proc/" + strEntry + "/comm") == "restic\n") ryPids.push_back(pid);
    }
    return ryPids;
}

// Every file below the folder that others may read.
void Files_Readable_By_Others(const std::string& strFolder, std::vector<std::string>& ryFiles) {
    DIR* pDir = opendir(strFolder.c_str());
    if (!pDir) return;
    while (struct dirent* pEntry = readdir(pDir)) {
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0) continue;
        std::string strPath = strFolder + "/" + pEntry->d_name;
        struct stat tStat;
        if (lstat(strPath.c_str(), &tStat) != 0) continue;
        if (S_ISDIR(tStat.st_mode)) Files_Readable_By_Others(strPath, ryFiles);
        else if (S_ISREG(tStat.st_mode) && (tStat.st_mode & S_IROTH)) ryFiles.push_back(strPath);
    }
    closedir(pDir);
}

// The raw state file's run phase, read without the library's view.
std::string Raw_Run_Phase() {
    std::string strText = Read_File(MARIADB_OFFBOX_STATE);
    size_t iPos = strText.find("\"run_phase\"");
    if (iPos == std::string::npos) return "";
    size_t iStart = strText.find('"', strText.find(':', iPos)) + 1;
    return strText.substr(iStart, strText.find('"', iStart) - iStart);
}

// True when this process has a mount namespace of its own (the slot's, in
// which the build's root is a bind mount), so that what it mounts is seen
// by nothing else on the machine.
bool Own_Mount_Namespace() {
    std::string strMounts = Read_File("/proc/self/mountinfo");
    return strMounts.find(" " + Sandbox_Root() + " ") != std::string::npos;
}

// An sshd of the test's own on 127.0.0.1 at a free port: its host key,
// configuration and authorized_keys in a folder of the test, which take
// the package's public key. Ended by its pid.
class LoopbackSshd {
public:
    explicit LoopbackSshd(const std::string& strFolder) : m_strFolder(strFolder) {
        m_iPort = Free_Port();
        Run_Program({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", strFolder + "/host_key"});
        std::string strPublic;
        EXPECT_EQ(Get_Offbox_Ssh_Public_Key(strPublic), 0);
        Write_File(strFolder + "/authorized_keys", strPublic + "\n");
        Write_File(strFolder + "/sshd_config",
                   "Port " + std::to_string(m_iPort) + "\nListenAddress 127.0.0.1\nHostKey " + strFolder +
                       "/host_key\nAuthorizedKeysFile " + strFolder + "/authorized_keys\nPidFile " + strFolder +
                       "/sshd.pid\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                       "StrictModes no\nPermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n");
        // sshd wants its privilege separation folder; a tmpfs of this
        // mount namespace gives it one without touching the machine.
        if (Check_File("/run/sshd") != 1) {
            mount("none", "/run", "tmpfs", 0, "size=1m,mode=0755");
            mkdir("/run/sshd", 0755);
        }
        Start();
    }
    ~LoopbackSshd() { Stop(); }
    void Start() {
        std::string strConfig = m_strFolder + "/sshd_config";
        fflush(nullptr);
        m_pid = fork();
        std::string strLog = m_strFolder + "/sshd.log";
        if (m_pid == 0) {
            int fd = open(strLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 2);
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", strConfig.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !Port_Answers(m_iPort); ++i) usleep(50000);
    }
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int iStatus = 0;
        waitpid(m_pid, &iStatus, 0);
        m_pid = -1;
    }
    int Port() const { return m_iPort; }
    std::string Fingerprint() {
        RunResult tRun =
            Run_Program({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", m_strFolder + "/host_key.pub"});
        size_t iPos = tRun.strOut.find("SHA256:");
        return tRun.strOut.substr(iPos, tRun.strOut.find(' ', iPos) - iPos);
    }

private:
    std::string m_strFolder;
    int m_iPort = 0;
    pid_t m_pid = -1;
};

class Offbox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iPort = Free_Port();
        ASSERT_TRUE(Sandbox_Prepare_With_Database(iPort));
        Clean();
        Remove_Tree(MARIADB_DB_BACKUP_DIR);
        Remove_Tree(MARIADB_DB_BACKUP_STATE);
        ASSERT_EQ(Start_Mysqld(MARIADB_WAIT_MS), 0);
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
        Sql("DROP DATABASE IF EXISTS offbox");
        Sql("CREATE DATABASE offbox");
        Sql("CREATE TABLE IF NOT EXISTS offbox.rows (id INT PRIMARY KEY AUTO_INCREMENT, pad VARCHAR(100))");
        Sql("INSERT INTO offbox.rows (pad) SELECT REPEAT('x', 100) FROM offbox.seq_1_to_500");
        strBackup = New_Backup();
    }
    static void TearDownTestSuite() {
        Sandbox_Stop_Server();
        Clean();
        Remove_Test_Log_Entries("-");
    }
    static void Clean() {
        for (const char* psz : {MARIADB_OFFBOX_SETTINGS, MARIADB_OFFBOX_KEY, MARIADB_OFFBOX_KEY_SAVED,
                                MARIADB_OFFBOX_CREDENTIALS, MARIADB_OFFBOX_STATE, MARIADB_OFFBOX_KNOWN_HOSTS,
                                MARIADB_OFFBOX_DIR})
            Remove_Tree(psz);
    }
    // A new verified backup by the tool (no target set: nothing copied).
    static std::string New_Backup() {
        time_t t = time(nullptr);
        while (time(nullptr) == t) usleep(20000);
        RunResult tRun = Tool({"now"});
        EXPECT_EQ(tRun.strOut.compare(0, 9, "verified "), 0) << tRun.strOut << tRun.strErr;
        return tRun.strOut.size() > 9 ? tRun.strOut.substr(9, DB_BACKUP_NAME_LEN) : "";
    }
    void SetUp() override {
        Clean();
        int iRet = Start_Mysqld(MARIADB_WAIT_MS);
        ASSERT_TRUE(iRet == 0 || iRet == MARIADB_ALREADY_RUNNING) << iRet;
    }
};

// A folder target: the key made 0600 with the first target and shown as the
// sheet until marked saved; the copy and its proof by the tool, with their
// event entries; retention keeps what the target's numbers say; and the key
// is nowhere else: not in the tool's output, the event log, restic's
// command line while it runs, nor any file that others can read.
TEST_F(Offbox, FolderTargetIsCopiedToProvenAndTheKeyStaysPrivate) {
    std::string strFolder = Target_Folder("usb");
    T_OFFBOX_TARGET tTarget = Target("folder", strFolder);
    tTarget.nKeepDaily = 1;
    tTarget.nKeepWeekly = tTarget.nKeepMonthly = 0;
    std::string strId = Set_Target(tTarget);
    ASSERT_EQ(strId, "t1");
    struct stat tStat;
    ASSERT_EQ(stat(MARIADB_OFFBOX_KEY, &tStat), 0);
    EXPECT_EQ(tStat.st_mode & 0777, 0600u);
    std::string strKey = Key();
    ASSERT_GE(strKey.size(), 32u);
    T_OFFBOX_SHEET tSheet;
    ASSERT_EQ(Get_Offbox_Recovery_Sheet(&tSheet), 0);
    EXPECT_EQ(tSheet.strKey, strKey);
    ASSERT_EQ(tSheet.rytTargets.size(), 1u);
    EXPECT_EQ(tSheet.rytTargets[0].strAddress, strFolder);

    long long iLastEvent = Last_Event_Id();
    // The copy, watched while it runs: restic's command line holds no key.
    Child tCopy([] {
        std::string strTool = Bin_Path("kelvane-mysql-backup-util");
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        execl(strTool.c_str(), strTool.c_str(), "offbox-copy", "t1", static_cast<char*>(nullptr));
        return 127;
    });
    int nSeen = 0;
    for (int i = 0; i < 6000 && Is_Process_Existed(tCopy.Pid()); ++i) {
        for (pid_t pid : Restic_Children(tCopy.Pid())) {
            std::string strCmdline = Read_File("/proc/" + std::to_string(pid) + "/cmdline");
            EXPECT_EQ(strCmdline.find(strKey), std::string::npos);
            nSeen += !strCmdline.empty();
        }
        usleep(5000);
    }
    EXPECT_EQ(tCopy.Wait(), 0);
    EXPECT_GT(nSeen, 0) << "restic was seen running";
    T_OFFBOX_TARGET_STATE tState = State_Of(strId);
    EXPECT_EQ(tState.strCopyBackup, strBackup);
    EXPECT_GT(tState.cbCopy, 0);
    EXPECT_FALSE(tState.strCopySnapshot.empty());
    EXPECT_EQ(tState.tFail, 0);

    RunResult tProve = Tool({"offbox-prove", "t1"});
    EXPECT_EQ(tProve.strOut, "proven " + strBackup + " at t1\n") << tProve.strErr;
    tState = State_Of(strId);
    EXPECT_EQ(tState.bProven, 1) << tState.strProofReason;
    EXPECT_EQ(tState.strProofBackup, strBackup);
    EXPECT_GT(tState.tProofDue, time(nullptr) + 6 * 24 * 3600);
    EXPECT_EQ(Check_File(MARIADB_OFFBOX_DIR "/proof"), 0) << "the fetched copy is removed after the proof";

    // A new backup is copied as soon as it is verified, and the retention
    // (one copy a day here, run once a day) takes the older one away; a
    // copy more the same day stays until the next day's run.
    std::string strSecond = New_Backup();
    EXPECT_EQ(State_Of(strId).strCopyBackup, strSecond);
    EXPECT_GT(State_Of(strId).tRetention, 0);
    RunResult tCopyAgain = Tool({"offbox-copy"});
    EXPECT_EQ(tCopyAgain.strOut, "copied " + strSecond + " to t1\n") << tCopyAgain.strErr;
    RunResult tList = Tool({"offbox-list", "t1"});
    EXPECT_EQ(tList.iExit, 0) << tList.strOut;
    EXPECT_EQ(std::count(tList.strOut.begin(), tList.strOut.end(), '\n'), 2) << tList.strOut;
    EXPECT_EQ(tList.strOut.find(" " + strBackup + " "), std::string::npos) << tList.strOut;

    std::vector<Event> ryEvents = Events_After(iLastEvent);
    std::vector<std::string> ryTexts;
    for (const Event& tEvent : ryEvents) ryTexts.push_back(tEvent.strText);
    ASSERT_EQ(ryTexts.size(), 5u);
    EXPECT_NE(ryTexts[0].find("backup " + strBackup + " copied to folder " + strFolder), std::string::npos)
        << ryTexts[0];
    EXPECT_NE(ryTexts[1].find("the copy of backup " + strBackup + " at folder " + strFolder + " is proven"),
              std::string::npos)
        << ryTexts[1];
    EXPECT_NE(ryTexts[2].find("Database backup " + strSecond + " made and verified"), std::string::npos);
    EXPECT_NE(ryTexts[3].find("backup " + strSecond + " copied to folder"), std::string::npos) << ryTexts[3];
    for (const Event& tEvent : System_Events()) EXPECT_EQ(tEvent.strText.find(strKey), std::string::npos);
    for (const RunResult* ptRun : {&tProve, &tCopyAgain, &tList}) {
        EXPECT_EQ(ptRun->strOut.find(strKey), std::string::npos);
        EXPECT_EQ(ptRun->strErr.find(strKey), std::string::npos);
    }
    std::vector<std::string> ryReadable;
    Files_Readable_By_Others(Sandbox_Root(), ryReadable);
    for (const std::string& strPath : ryReadable) {
        std::string strText = Read_File(strPath);
        EXPECT_EQ(strText.find(strKey), std::string::npos) << strPath << " holds the key and others may read it";
    }

    // Marked saved, the key is not given again.
    EXPECT_EQ(Mark_Offbox_Sheet_Saved(), 0);
    EXPECT_EQ(Get_Offbox_Recovery_Sheet(&tSheet), MARIADB_ERR_OFFBOX_KEY_SAVED);
    EXPECT_EQ(tSheet.strKey, "");
    // A target removed leaves its copies at the target.
    EXPECT_EQ(Remove_Offbox_Target("t1"), 0);
    EXPECT_FALSE(Packs(strFolder).empty());
}

// What no target may be, or hold, refused before anything is made.
TEST_F(Offbox, TargetsThatCannotHoldCopiesAreRefused) {
    std::string strGood = Target_Folder("good");
    struct Case {
        const char* pszWhat;
        T_OFFBOX_TARGET tTarget;
        int iExpected;
    };
    T_OFFBOX_TARGET tNoRetention = Target("folder", strGood);
    tNoRetention.nKeepDaily = tNoRetention.nKeepWeekly = tNoRetention.nKeepMonthly = 0;
    T_OFFBOX_TARGET tNoProof = Target("folder", strGood);
    tNoProof.nProofDays = 0;
    const Case ryCases[] = {
        {"the data folder", Target("folder", MARIADB_DATA_DIR), RC_INVALID},
        {"the backup folder", Target("folder", MARIADB_DB_BACKUP_DIR), RC_INVALID},
        {"a folder holding the backup folder", Target("folder", MARIADB_PKG_DIR), RC_INVALID},
        {"a folder of the system", Target("folder", "/etc"), RC_INVALID},
        {"the temporary folder", Target("folder", "/tmp"), RC_INVALID},
        {"a relative folder", Target("folder", "offsite"), RC_INVALID},
        {"a missing folder", Target("folder", strGood + "/missing"), RC_NO_FILE},
        {"no retention", tNoRetention, RC_INVALID},
        {"no proof interval", tNoProof, RC_INVALID},
        {"an SFTP path that is not absolute", Target("sftp", "backup@127.0.0.1:backups"), RC_INVALID},
        {"an SFTP host that is an option", Target("sftp", "backup@-oProxyCommand=x:/srv"), RC_INVALID},
        {"an SFTP address without a user", Target("sftp", "127.0.0.1:/srv"), RC_INVALID},
        {"an S3 address of another scheme", Target("s3", "ftp://127.0.0.1/bucket"), RC_INVALID},
        {"an unknown kind", Target("tape", strGood), RC_INVALID},
    };
    for (const Case& tCase : ryCases) {
        T_OFFBOX_TARGET tSaved;
        std::string strFingerprint, strReason;
        EXPECT_EQ(Set_Offbox_Target(&tCase.tTarget, nullptr, "", &tSaved, strFingerprint, strReason), tCase.iExpected)
            << tCase.pszWhat;
    }
    std::vector<T_OFFBOX_TARGET> rytTargets;
    EXPECT_EQ(Get_Offbox_Targets(rytTargets), 0);
    EXPECT_TRUE(rytTargets.empty());
    EXPECT_EQ(Check_File(MARIADB_OFFBOX_KEY), 0) << "no key is made for a target refused at once";
    // S3 is passed on to restic with its credentials; with nothing
    // listening there it is unreachable, and its secret shows nowhere.
    T_OFFBOX_TARGET tS3 = Target("s3", "http://127.0.0.1:" + std::to_string(Free_Port()) + "/bucket");
    T_OFFBOX_SECRETS tSecrets;
    tSecrets.strS3KeyId = "offbox-test-key-id";
    tSecrets.strS3Secret = "offbox-test-secret-0123456789";
    T_OFFBOX_TARGET tSaved;
    std::string strFingerprint, strReason;
    EXPECT_EQ(Set_Offbox_Target(&tS3, &tSecrets, "", &tSaved, strFingerprint, strReason),
              MARIADB_ERR_OFFBOX_UNREACHABLE)
        << strReason;
    EXPECT_EQ(strReason.find(tSecrets.strS3Secret), std::string::npos);
    EXPECT_EQ(Get_Offbox_Targets(rytTargets), 0);
    EXPECT_TRUE(rytTargets.empty()) << "a target that does not work is not saved";
}

// An SFTP target through an sshd of the test's own: the host key pinned as
// the owner saw it (another fingerprint refused), the copy and the proof;
// then a login the host refuses and a host that is gone, each a failure of
// its class, the earlier copy and proof standing.
TEST_F(Offbox, SftpTargetIsCopiedToAndProvenThroughLoopbackSshd) {
    if (!Own_Mount_Namespace()) GTEST_SKIP() << "sshd needs a mount namespace of the test's own";
    std::string strRemote = Target_Folder("sftp-remote"), strSsh = Target_Folder("sshd");
    LoopbackSshd tSshd(strSsh);
    ASSERT_TRUE(Port_Answers(tSshd.Port())) << Read_File(strSsh + "/sshd.log");
    std::string strFingerprint, strReason;
    ASSERT_EQ(Scan_Offbox_Host_Key("127.0.0.1", tSshd.Port(), strFingerprint, strReason), 0) << strReason;
    EXPECT_EQ(strFingerprint, tSshd.Fingerprint());
    T_OFFBOX_TARGET tTarget = Target("sftp", "root@127.0.0.1:" + strRemote + "/repo", tSshd.Port());
    T_OFFBOX_TARGET tSaved;
    std::string strSeen;
    EXPECT_EQ(Set_Offbox_Target(&tTarget, nullptr, "SHA256:notthehostkey", &tSaved, strSeen, strReason),
              MARIADB_ERR_OFFBOX_LOGIN);
    EXPECT_NE(strReason.find(strFingerprint), std::string::npos) << strReason;
    ASSERT_EQ(Set_Offbox_Target(&tTarget, nullptr, strFingerprint, &tSaved, strSeen, strReason), 0) << strReason;
    EXPECT_EQ(strSeen, strFingerprint);
    std::string strId = tSaved.strId;

    RunResult tCopy = Tool({"offbox-copy", strId});
    EXPECT_EQ(tCopy.strOut, "copied " + strBackup + " to " + strId + "\n") << tCopy.strErr;
    RunResult tProve = Tool({"offbox-prove", strId});
    EXPECT_EQ(tProve.strOut, "proven " + strBackup + " at " + strId + "\n") << tProve.strErr;
    T_OFFBOX_TARGET_STATE tProven = State_Of(strId);
    ASSERT_EQ(tProven.bProven, 1) << tProven.strProofReason;

    // A new box lists the copies there with the owner's key, pinning the
    // host's key as the owner expects it (another is refused).
    Remove_Tree(MARIADB_OFFBOX_KNOWN_HOSTS);
    T_OFFBOX_TARGET tGiven = tTarget;
    T_OFFBOX_SECRETS tSecrets;
    tSecrets.strKey = Key();
    tSecrets.strExpectFingerprint = "SHA256:notthehostkey";
    std::vector<T_OFFBOX_COPY> rytCopies;
    EXPECT_EQ(List_Offbox_Copies(&tGiven, &tSecrets, rytCopies, strReason), MARIADB_ERR_OFFBOX_LOGIN);
    tSecrets.strExpectFingerprint = strFingerprint;
    ASSERT_EQ(List_Offbox_Copies(&tGiven, &tSecrets, rytCopies, strReason), 0) << strReason;
    ASSERT_EQ(rytCopies.size(), 1u);
    EXPECT_EQ(rytCopies[0].strBackup, strBackup);
    EXPECT_EQ(rytCopies[0].strKind, "backup");

    // The host refuses the package's key now.
    Write_File(strSsh + "/authorized_keys", "");
    tCopy = Tool({"offbox-copy", strId});
    EXPECT_EQ(tCopy.iExit, 1);
    T_OFFBOX_TARGET_STATE tState = State_Of(strId);
    EXPECT_EQ(tState.iFailCode, MARIADB_ERR_OFFBOX_LOGIN) << tState.strFailReason;
    EXPECT_STREQ(Offbox_Class_Word(tState.iFailCode), "login_refused");
    EXPECT_EQ(tState.strCopySnapshot, tProven.strCopySnapshot) << "the copy made before stands";
    // The host is gone.
    tSshd.Stop();
    tProve = Tool({"offbox-prove", strId});
    EXPECT_EQ(tProve.strOut.compare(0, 11, "not-proven "), 0) << tProve.strOut;
    tState = State_Of(strId);
    EXPECT_EQ(tState.bProven, 0);
    EXPECT_EQ(tState.iProofCode, MARIADB_ERR_OFFBOX_UNREACHABLE) << tState.strProofReason;
    EXPECT_EQ(Sandbox_Server_Pid() > 0, true) << "the live server is untouched";
}

// A box that lost its backups and its data folder takes them back from a
// folder target with the key the owner typed: the copies listed, a wrong
// key refused as such, and the copy restored with every row.
TEST_F(Offbox, RestoreFromTargetIntoAnEmptyBox) {
    std::string strFolder = Target_Folder("restore");
    ASSERT_EQ(Set_Target(Target("folder", strFolder)), "t1");
    RunResult tCopy = Tool({"offbox-copy"});
    ASSERT_EQ(tCopy.strOut, "copied " + strBackup + " to t1\n") << tCopy.strErr;
    std::string strKey = Key(), strRows = Sql("SELECT COUNT(*) FROM offbox.rows");
    ASSERT_EQ(strRows, "500");

    // The box is new: no backups, no target, no key, no database.
    Sandbox_Stop_Server();
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    std::string strBackups = Sandbox_Root() + "/backups-moved-away";
    Remove_Tree(strBackups);
    ASSERT_EQ(rename(tSettings.strFolder.c_str(), strBackups.c_str()), 0);
    Clean();
    Sandbox_Forget_Database();

    std::string strSpec = "folder:" + strFolder;
    RunResult tWrong = Tool({"offbox-list", strSpec}, "abcd-efgh-jkmn-pqrs-tuvw-xyz2-3456-789a\n");
    EXPECT_EQ(tWrong.iExit, 1);
    EXPECT_NE(tWrong.strOut.find("(" + std::to_string(MARIADB_ERR_OFFBOX_WRONG_KEY) + ")"), std::string::npos)
        << tWrong.strOut;
    // Typed as the sheet shows it, or in capitals without the dashes.
    std::string strTyped;
    for (char c : strKey)
        if (c != '-') strTyped += static_cast<char>(toupper(c));
    RunResult tList = Tool({"offbox-list", strSpec}, strTyped + "\n");
    ASSERT_EQ(tList.iExit, 0) << tList.strOut;
    std::string strSnapshot = tList.strOut.substr(0, tList.strOut.find(' '));
    EXPECT_NE(tList.strOut.find(" " + strBackup + " "), std::string::npos) << tList.strOut;

    long long iLastEvent = Last_Event_Id();
    RunResult tRestore = Tool({"offbox-restore", strSpec, strSnapshot}, strKey + "\n");
    EXPECT_EQ(tRestore.strOut, "restored " + strBackup + "\n") << tRestore.strErr;
    EXPECT_EQ(tRestore.strOut.find(strKey), std::string::npos);
    T_DB_BACKUP_INFO tInfo;
    EXPECT_EQ(Find_DB_Backup(strBackup.c_str(), &tInfo), 0) << "the fetched backup is in the backup folder";
    int iRet = Start_Mysqld(MARIADB_WAIT_MS);
    ASSERT_TRUE(iRet == 0 || iRet == MARIADB_ALREADY_RUNNING) << iRet;
    ASSERT_TRUE(Sandbox_Wait_Login(iPort, strRootPassword));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM offbox.rows"), strRows);
    T_OFFBOX_STATUS tStatus;
    Get_Offbox_Status(&tStatus);
    EXPECT_EQ(tStatus.iRestoreCode, 0) << tStatus.strRestoreReason;
    EXPECT_EQ(tStatus.strRestoreBackup, strBackup);
    std::vector<Event> ryEvents = Events_After(iLastEvent);
    ASSERT_FALSE(ryEvents.empty());
    EXPECT_NE(ryEvents.back().strText.find("Database restored from the copy of backup " + strBackup),
              std::string::npos)
        << ryEvents.back().strText;
    for (const Event& tEvent : ryEvents) EXPECT_EQ(tEvent.strText.find(strKey), std::string::npos);

    // Setting the target on the new box with the owner's key takes it over.
    T_OFFBOX_TARGET tTarget = Target("folder", strFolder), tSaved;
    T_OFFBOX_SECRETS tSecrets;
    tSecrets.strKey = strTyped;
    std::string strFingerprint, strReason;
    EXPECT_EQ(Set_Offbox_Target(&tTarget, &tSecrets, "", &tSaved, strFingerprint, strReason), 0) << strReason;
    EXPECT_EQ(Key(), strKey);
    // The box's own backups come back for the next tests.
    Remove_Tree(tSettings.strFolder + "/" + strBackup);
    Remove_Tree(tSettings.strFolder);
    ASSERT_EQ(rename(strBackups.c_str(), tSettings.strFolder.c_str()), 0);
}

// The faults at a folder target: gone (unmounted), a repository of another
// key, a pack truncated and one altered, a full disk. Each is a failure of
// its own class with a reason, nothing saved or proven that was not, and
// the target works again once the fault is gone.
TEST_F(Offbox, FaultsAtAFolderTargetAreNamedAndNothingFalseIsProven) {
    std::string strFolder = Target_Folder("faults");
    ASSERT_EQ(Set_Target(Target("folder", strFolder)), "t1");
    ASSERT_EQ(Tool({"offbox-copy"}).iExit, 0);
    ASSERT_EQ(Tool({"offbox-prove", "t1"}).iExit, 0);

    // Unmounted: the folder is gone.
    std::string strAway = strFolder + "-away";
    Remove_Tree(strAway);
    ASSERT_EQ(rename(strFolder.c_str(), strAway.c_str()), 0);
    RunResult tCopy = Tool({"offbox-copy"});
    EXPECT_EQ(tCopy.iExit, 1);
    EXPECT_EQ(State_Of("t1").iFailCode, MARIADB_ERR_OFFBOX_UNREACHABLE) << State_Of("t1").strFailReason;
    EXPECT_EQ(State_Of("t1").bProven, 1) << "the earlier proof stands";
    ASSERT_EQ(rename(strAway.c_str(), strFolder.c_str()), 0);
    EXPECT_EQ(Tool({"offbox-copy"}).iExit, 0);
    EXPECT_EQ(State_Of("t1").tFail, 0);

    // A pack truncated, then one altered: not proven, and why.
    std::vector<std::string> ryPacks = Packs(strFolder);
    ASSERT_FALSE(ryPacks.empty());
    for (int bTruncate : {1, 0}) {
        std::string strPack = ryPacks[0], strWhole = Read_File(strPack);
        chmod(strPack.c_str(), 0600);
        std::string strDamaged = strWhole;
        if (bTruncate) strDamaged.resize(strWhole.size() / 2);
        else
            for (size_t i = strWhole.size() / 3; i < strWhole.size() / 3 + 64; ++i) strDamaged[i] ^= 0x5a;
        Write_File(strPack, strDamaged);
        RunResult tProve = Tool({"offbox-prove", "t1"});
        EXPECT_EQ(tProve.strOut.compare(0, 14, "not-proven t1:"), 0) << tProve.strOut;
        T_OFFBOX_TARGET_STATE tState = State_Of("t1");
        EXPECT_EQ(tState.bProven, 0);
        EXPECT_EQ(tState.iProofCode, MARIADB_ERR_OFFBOX_DAMAGED) << (bTruncate ? "truncated: " : "altered: ")
                                                                 << tState.strProofReason;
        EXPECT_FALSE(tState.strProofReason.empty());
        Write_File(strPack, strWhole);
    }
    EXPECT_EQ(Tool({"offbox-prove", "t1"}).strOut, "proven " + strBackup + " at t1\n");

    // A repository that another key made.
    std::string strOther = Target_Folder("other-key");
    Write_File(strOther + ".key", "another-key-entirely");
    ASSERT_EQ(Restic(strOther, strOther + ".key", {"init"}).iExit, 0);
    T_OFFBOX_TARGET tOther = Target("folder", strOther), tSaved;
    std::string strFingerprint, strReason;
    EXPECT_EQ(Set_Offbox_Target(&tOther, nullptr, "", &tSaved, strFingerprint, strReason),
              MARIADB_ERR_OFFBOX_WRONG_KEY)
        << strReason;
    std::vector<T_OFFBOX_TARGET> rytTargets;
    Get_Offbox_Targets(rytTargets);
    EXPECT_EQ(rytTargets.size(), 1u);

    // A full target: a small file system mounted in the test's namespace.
    if (Own_Mount_Namespace()) {
        std::string strSmall = Target_Folder("small");
        ASSERT_EQ(mount("none", strSmall.c_str(), "tmpfs", 0, "size=8m,mode=0700"), 0) << strerror(errno);
        std::string strId = Set_Target(Target("folder", strSmall));
        // Full but for a little: the repository opens, a copy does not fit.
        struct statvfs tFs;
        ASSERT_EQ(statvfs(strSmall.c_str(), &tFs), 0);
        Write_File(strSmall + "/filler", std::string(tFs.f_bavail * tFs.f_frsize - 32 * 1024, 'f'));
        tCopy = Tool({"offbox-copy", strId});
        EXPECT_EQ(tCopy.iExit, 1) << tCopy.strOut;
        T_OFFBOX_TARGET_STATE tState = State_Of(strId);
        EXPECT_EQ(tState.iFailCode, MARIADB_ERR_OFFBOX_FULL) << tState.strFailReason;
        EXPECT_EQ(tState.tCopy, 0) << "no copy is recorded";
        umount(strSmall.c_str());
    }
    EXPECT_EQ(Sandbox_Server_Pid() > 0, true) << "the live server is untouched";
}

// kill -9 of the tool at each step of a copy and of a proof: restic and the
// proof's server end with it, the state shows nothing running and the
// earlier copy and proof standing, and the next run succeeds (the lock
// restic left behind is taken away).
TEST_F(Offbox, KilledCopyOrProofLeavesTheEarlierResultAndTheNextRunSucceeds) {
    // Data that does not compress, so that each step lasts long enough to be hit.
    Sql("CREATE TABLE IF NOT EXISTS offbox.bulk (id INT PRIMARY KEY AUTO_INCREMENT, b LONGBLOB)");
    for (int i = 0; i < 4; ++i) Sql("INSERT INTO offbox.bulk (b) SELECT RANDOM_BYTES(1024) FROM offbox.seq_1_to_4000");
    std::string strBig = New_Backup();
    std::string strFolder = Target_Folder("kills");
    ASSERT_EQ(Set_Target(Target("folder", strFolder)), "t1");
    ASSERT_EQ(Tool({"offbox-copy"}).iExit, 0);
    ASSERT_EQ(Tool({"offbox-prove", "t1"}).iExit, 0);
    T_OFFBOX_TARGET_STATE tBefore = State_Of("t1");
    ASSERT_EQ(tBefore.bProven, 1);
    struct Step {
        const char* pszCommand;
        const char* pszPhase;
    };
    int nHit = 0;
    for (const Step& tStep : {Step{"offbox-copy", "copying"}, Step{"offbox-copy", "forgetting"},
                              Step{"offbox-prove", "checking"}, Step{"offbox-prove", "fetching"},
                              Step{"offbox-prove", "verifying"}}) {
        std::string strCommand = tStep.pszCommand;
        Child tTool([strCommand] {
            setpgid(0, 0);
            int fd = open("/dev/null", O_WRONLY);
            dup2(fd, 1);
            std::string strTool = Bin_Path("kelvane-mysql-backup-util");
            if (strCommand == "offbox-copy")
                execl(strTool.c_str(), strTool.c_str(), "offbox-copy", static_cast<char*>(nullptr));
            else
                execl(strTool.c_str(), strTool.c_str(), "offbox-prove", "t1", static_cast<char*>(nullptr));
            return 127;
        });
        bool bSeen = false;
        for (int i = 0; i < 60000 && !bSeen && Is_Process_Existed(tTool.Pid()); ++i) {
            bSeen = Raw_Run_Phase() == tStep.pszPhase;
            if (!bSeen) usleep(1000);
        }
        // Into the step a little, so that restic works when the kill comes.
        if (bSeen) usleep(100000);
        pid_t pidTool = tTool.Pid();
        std::vector<pid_t> ryRestic = Restic_Children(pidTool);
        kill(pidTool, SIGKILL);
        tTool.Wait();
        nHit += bSeen;
        // restic went with the tool.
        for (pid_t pid : ryRestic) {
            for (int i = 0; i < 100 && Is_Process_Existed(pid); ++i) usleep(50000);
            EXPECT_FALSE(Is_Process_Existed(pid)) << "restic " << pid << " outlived the tool";
        }
        T_OFFBOX_STATUS tStatus;
        Get_Offbox_Status(&tStatus);
        EXPECT_EQ(tStatus.bRunning, 0) << tStep.pszPhase;
        T_OFFBOX_TARGET_STATE tAfter = State_Of("t1");
        EXPECT_EQ(tAfter.tProof, tBefore.tProof) << "a proof cut at " << tStep.pszPhase << " records nothing";
        EXPECT_EQ(tAfter.bProven, tBefore.bProven);
        if (strCommand == "offbox-copy" && std::string(tStep.pszPhase) == "copying") {
            EXPECT_EQ(tAfter.strCopySnapshot, tBefore.strCopySnapshot) << "a copy cut off is no copy";
        }
        EXPECT_EQ(Sandbox_Server_Pid() > 0, true);
        tBefore = tAfter;
    }
    EXPECT_GE(nHit, 3) << "most steps were reached before the kill";
    // What the kills left (the last one a proof's fetched copy) goes with the
    // next scheduled run, not with the next proof a week later.
    Tool({"run-due"});
    EXPECT_NE(Check_File(MARIADB_OFFBOX_DIR "/proof"), 1) << "a killed proof's fetched copy stays";
    EXPECT_NE(Check_File(MARIADB_DB_BACKUP_DIR "/.offbox-copy"), 1) << "a killed copy's links stay";
    RunResult tCopy = Tool({"offbox-copy"});
    EXPECT_EQ(tCopy.strOut, "copied " + strBig + " to t1\n") << tCopy.strErr;
    RunResult tProve = Tool({"offbox-prove", "t1"});
    EXPECT_EQ(tProve.strOut, "proven " + strBig + " at t1\n") << tProve.strErr;
    RunResult tCheck = Restic(strFolder, MARIADB_OFFBOX_KEY, {"check"});
    EXPECT_EQ(tCheck.iExit, 0) << tCheck.strOut << tCheck.strErr;
}

// run-due copies the newest verified backup to a target that lacks it and
// proves a target whose proof is due, and does nothing more on its next run.
// While another copy, proof or restore holds the lock, each is busy and
// run-due leaves all for later.
TEST_F(Offbox, RunDueCopiesWhatIsMissingAndProvesWhatIsDue) {
    std::string strFolder = Target_Folder("due");
    ASSERT_EQ(Set_Target(Target("folder", strFolder)), "t1");
    pid_t pidHolder = Hold_Lock_In_Child(MARIADB_OFFBOX_LOCK_PATH);
    ASSERT_GT(pidHolder, 0);
    EXPECT_EQ(Tool({"offbox-copy", "t1"}).strOut, "busy t1\n");
    EXPECT_EQ(Tool({"offbox-prove", "t1"}).strOut, "busy t1\n");
    T_OFFBOX_TARGET tTarget = Target("folder", strFolder), tSaved;
    std::string strFingerprint, strReason;
    EXPECT_EQ(Set_Offbox_Target(&tTarget, nullptr, "", &tSaved, strFingerprint, strReason), RC_BUSY);
    RunResult tBusy = Tool({"run-due"});
    EXPECT_EQ(tBusy.strOut.find("t1"), std::string::npos) << tBusy.strOut;
    kill(pidHolder, SIGKILL);
    waitpid(pidHolder, nullptr, 0);
    EXPECT_EQ(State_Of("t1").tCopy, 0);
    EXPECT_EQ(State_Of("t1").tFail, 0) << "busy is no failure";
    long long iLastEvent = Last_Event_Id();
    RunResult tRun = Tool({"run-due"});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strOut;
    EXPECT_NE(tRun.strOut.find("copied " + strBackup + " to t1\n"), std::string::npos) << tRun.strOut;
    EXPECT_NE(tRun.strOut.find("proven " + strBackup + " at t1\n"), std::string::npos) << tRun.strOut;
    EXPECT_EQ(Events_After(iLastEvent).size(), 2u);
    tRun = Tool({"run-due"});
    EXPECT_EQ(tRun.strOut.find("copied"), std::string::npos) << tRun.strOut;
    EXPECT_EQ(tRun.strOut.find("proven"), std::string::npos) << tRun.strOut;
}

// The archived binary logs follow the backups off the box within the
// archiver's own run: the target gets a snapshot of the archive tagged
// "binlogs" holding each archived log, and a run with nothing new copies
// nothing again.
TEST_F(Offbox, ArchivedBinaryLogsGoToTheTargetsInTheArchiversRun) {
    std::string strFolder = Target_Folder("binlogs");
    ASSERT_EQ(Set_Target(Target("folder", strFolder)), "t1");
    Sql("REPLACE INTO offbox.rows (id, pad) VALUES (1, 'logged')");
    RunResult tRun = Tool({"binlog-archive"});
    ASSERT_EQ(tRun.iExit, 0) << tRun.strOut;
    EXPECT_GT(State_Of("t1").tBinlogs, 0);
    RunResult tList = Restic(strFolder, MARIADB_OFFBOX_KEY, {"ls", "latest", "--tag", "binlogs"});
    ASSERT_EQ(tList.iExit, 0) << tList.strErr;
    std::string strArchive = MARIADB_DB_BACKUP_DIR "/" MARIADB_BINLOG_ARCHIVE_NAME;
    int nLogs = 0;
    for (const std::string& strFile : List_Folder(strArchive)) {
        if (strFile.compare(0, sizeof MARIADB_BINLOG_BASE, MARIADB_BINLOG_BASE ".") != 0) continue;
        ++nLogs;
        EXPECT_NE(tList.strOut.find("/" + strFile + "\n"), std::string::npos) << strFile << " not at the target";
    }
    EXPECT_GT(nLogs, 0);
    auto Snapshots = [&] {
        RunResult t = Restic(strFolder, MARIADB_OFFBOX_KEY, {"snapshots", "--tag", "binlogs", "--json"});
        size_t n = 0;
        for (size_t i = t.strOut.find("\"short_id\""); i != std::string::npos; i = t.strOut.find("\"short_id\"", i + 1))
            ++n;
        return n;
    };
    size_t nBefore = Snapshots();
    EXPECT_EQ(nBefore, 1u);
    EXPECT_EQ(Tool({"binlog-archive"}).strOut, "nothing to archive\n");
    EXPECT_EQ(Snapshots(), nBefore) << "an archive with nothing new is not copied again";
}

}  // namespace
