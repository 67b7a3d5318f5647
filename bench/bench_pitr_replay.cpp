// The restore to a point in time against doing the same by hand, side by
// side in one run on the same archived logs (BENCH_PITR_MB of binary log,
// default 64, written into the database "bench_pitr" of the build's sandbox
// after a backup, archived each few MiB):
//
// - replay: the package's replay (Run_PITR_Preview: mariadb-binlog of each
//   archived log into the private server's client, its rate as the preview
//   measures it) against `mariadb-binlog --start-position=P LOGS | mariadb`
//   by hand into a like private server on a copy of the same backup (goal
//   <= 1.10);
// - prediction: Predict_PITR_Restore of a point, made before the preview
//   starts, against the preview's real duration (goal: within 20 %).
//
// BENCH_ROUNDS sets the rounds (default 3; the medians are printed). The
// data, the backup and the preview are removed at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "folder_tree.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_tool.h"
#include "mysqld_pitr.h"
#include "bench_util.h"

// Runs the program to its end, its output dropped (its errors too unless bErrors).
static int Run(const std::vector<std::string>& ryArgv, bool bErrors = false) {
    return Bench_Run(ryArgv, "/dev/null", bErrors ? nullptr : "/dev/null");
}

// Writes about cbWanted of binary log: inserts of 1 KiB rows in batches,
// updates and deletes among them, archived every few MiB.
static void Make_Logs(long long cbWanted) {
    Bench_Sql("CREATE TABLE bench_pitr.t (id INT AUTO_INCREMENT PRIMARY KEY, n INT, pad VARCHAR(1000)) ENGINE=InnoDB");
    long long cbWritten = 0;
    for (int iBatch = 0; cbWritten < cbWanted; ++iBatch) {
        std::string strSql = "INSERT INTO bench_pitr.t (n, pad) VALUES ";
        for (int i = 0; i < 100; ++i) strSql += std::string(i ? "," : "") + "(" + std::to_string(i) + ", REPEAT('p', 1000))";
        strSql += ";\nUPDATE bench_pitr.t SET n = n + 1 WHERE id % 50 = " + std::to_string(iBatch % 50) + " LIMIT 20;\n";
        if (iBatch % 10 == 9) strSql += "DELETE FROM bench_pitr.t WHERE id % 97 = 0 LIMIT 50;\n";
        Bench_Sql(strSql);
        cbWritten += 100 * 1100 + 20 * 2200;
        if (iBatch % 40 == 39) Run({BENCH_BIN_DIR "/kelvane-mysql-backup-util", "binlog-archive"});
    }
    Run({BENCH_BIN_DIR "/kelvane-mysql-backup-util", "binlog-archive"});
}

// A private server on a copy of the backup, as the package starts one.
struct Server {
    pid_t pid = -1;
    std::string strDir, strSocket;
};

static bool Start_Server(const std::string& strBackupData, Server* ptServer) {
    ptServer->strDir = MARIADB_PKG_DIR "/bench-pitr-by-hand";
    Remove_Folder_Tree(ptServer->strDir.c_str(), 0, nullptr);
    mkdir(ptServer->strDir.c_str(), 0700);
    std::string strData = ptServer->strDir + "/data";
    if (Run({"/bin/cp", "-a", strBackupData, strData}) != 0) return false;
    mkdir((ptServer->strDir + "/tmp").c_str(), 0700);
    ptServer->strSocket = "/tmp/bench-pitr-" + std::to_string(getpid()) + ".sock";
    std::vector<std::string> ryArgs = {"/usr/sbin/mariadbd", "--no-defaults", "--user=root", "--datadir=" + strData,
                                       "--socket=" + ptServer->strSocket, "--pid-file=" + ptServer->strDir + "/pid",
                                       "--tmpdir=" + ptServer->strDir + "/tmp", "--log-error=" + ptServer->strDir + "/err",
                                       "--skip-networking", "--skip-log-bin", "--skip-slave-start",
                                       "--event-scheduler=OFF", "--innodb-buffer-pool-size=32M",
                                       "--table-open-cache=400", "--open-files-limit=4096",
                                       "--max-allowed-packet=1073741824"};
    std::vector<char*> ryArgv;
    for (std::string& s : ryArgs) ryArgv.push_back(&s[0]);
    ryArgv.push_back(nullptr);
    fflush(nullptr);
    ptServer->pid = fork();
    if (ptServer->pid == 0) {
        int fd = open("/dev/null", O_RDWR);
        if (fd >= 0) dup2(fd, 0), dup2(fd, 1), dup2(fd, 2);
        execv(ryArgv[0], ryArgv.data());
        _exit(127);
    }
    for (int i = 0; i < 600; ++i) {
        if (Run({"/usr/bin/mariadb-admin", "--no-defaults", "--socket=" + ptServer->strSocket, "--user=root", "ping"}) == 0)
            return true;
        usleep(100000);
    }
    return false;
}

static void Stop_Server(Server* ptServer) {
    kill(ptServer->pid, SIGTERM);
    waitpid(ptServer->pid, nullptr, 0);
    Remove_Folder_Tree(ptServer->strDir.c_str(), 0, nullptr);
}

int main() {
    if (!Start_Bench_Sandbox()) return 1;
    const char* pszMb = getenv("BENCH_PITR_MB");
    const char* pszRounds = getenv("BENCH_ROUNDS");
    long long cbWanted = (pszMb ? atoll(pszMb) : 64) << 20;
    int nRounds = pszRounds ? atoi(pszRounds) : 3;
    std::string strTool = BENCH_BIN_DIR "/kelvane-mysql-backup-util";
    // The rates measured by an earlier run are not this run's.
    unlink(MARIADB_PITR_STATE);
    Bench_Sql("DROP DATABASE IF EXISTS bench_pitr");
    Bench_Sql("CREATE DATABASE bench_pitr");
    Run({strTool, "binlog-archive"});
    if (Run({strTool, "now"}) != 0) {
        fprintf(stderr, "the backup failed\n");
        return 1;
    }
    T_DB_BACKUP_STATE tBackupState;
    Get_DB_Backup_State(&tBackupState);
    T_DB_BACKUP_INFO tBackup;
    Find_DB_Backup(tBackupState.strLastName.c_str(), &tBackup);
    printf("writing about %lld MiB of binary log...\n", cbWanted >> 20);
    fflush(stdout);
    Make_Logs(cbWanted);
    T_PITR_RANGE tRange;
    Get_PITR_Range(&tRange);
    if (!tRange.bRecoverable) {
        fprintf(stderr, "no recoverable range\n");
        return 1;
    }
    T_PITR_TARGET tTarget = {tRange.tTo, "", 0};
    // The logs by hand: from the backup's position to the last archived one.
    char szLog[128] = "";
    long long iStart = 0;
    sscanf(tBackup.strBinlog.c_str(), "filename '%127[^']', position '%lld'", szLog, &iStart);
    std::string strArchive = tBackup.strFolder + "/" MARIADB_BINLOG_ARCHIVE_NAME;
    std::string strLogs;
    std::vector<std::string> ryNames;
    {
        // The archive's logs in order, from the backup's.
        std::vector<std::string> ryAll;
        std::string strOut;
        const char* ryArgv[] = {"/bin/ls", strArchive.c_str(), nullptr};
        T_DB_TOOL_RUN tRun = {ryArgv, nullptr, &strOut, -1, -1, nullptr, nullptr, 0, -1, nullptr, nullptr};
        int iStatus = 0;
        Run_DB_Tool(&tRun, &iStatus);
        size_t iPos = 0;
        while (iPos < strOut.size()) {
            size_t iEnd = strOut.find('\n', iPos);
            std::string strName = strOut.substr(iPos, iEnd - iPos);
            iPos = iEnd + 1;
            if (strName.rfind(MARIADB_BINLOG_BASE ".", 0) == 0 && strName >= szLog) ryNames.push_back(strName);
        }
        std::sort(ryNames.begin(), ryNames.end());
        for (const std::string& strName : ryNames) strLogs += " '" + strArchive + "/" + strName + "'";
    }
    std::vector<double> ryOurs, ryHand, ryPredicted, ryReal;
    long long cbReplay = 0;
    auto fnOurs = [&]() -> int {
        T_PITR_PREDICTION tPrediction;
        std::string strReason;
        Predict_PITR_Restore(&tTarget, &tPrediction, strReason);
        Settle_Disk(2);
        double t0 = Now_Ms();
        T_PITR_OUTCOME tOutcome;
        int iPreview = Run_PITR_Preview(&tTarget, nullptr, nullptr, &tOutcome);
        double msReal = Now_Ms() - t0;
        if (iPreview != 0) {
            fprintf(stderr, "the preview failed: %s\n", tOutcome.strReason.c_str());
            return 1;
        }
        T_PITR_STATE tState;
        Get_PITR_State(&tState);
        cbReplay = tState.cbTotal;
        ryOurs.push_back(static_cast<double>(tState.cbTotal) * 1000.0 / static_cast<double>(tState.cbReplayRate));
        // The first preview has no measurement to predict from.
        if (tPrediction.msPredicted > 0) ryPredicted.push_back(static_cast<double>(tPrediction.msPredicted)), ryReal.push_back(msReal);
        Discard_PITR_Preview();
        return 0;
    };
    auto fnHand = [&]() -> int {
        Server tServer;
        if (!Start_Server(tBackup.strFolder + "/" + tBackup.strName + "/data", &tServer)) {
            fprintf(stderr, "the private server by hand did not start\n");
            return 1;
        }
        Settle_Disk(2);
        std::string strLine = "/usr/bin/mariadb-binlog --no-defaults --start-position=" + std::to_string(iStart) + strLogs +
                              " | /usr/bin/mariadb --no-defaults --socket=" + tServer.strSocket +
                              " --user=root --binary-mode --max-allowed-packet=1073741824";
        double t0 = Now_Ms();
        int iStatus = Run({"/bin/bash", "-o", "pipefail", "-c", strLine}, true);
        ryHand.push_back(Now_Ms() - t0);
        Stop_Server(&tServer);
        if (iStatus != 0) fprintf(stderr, "the replay by hand failed (%d): %s\n", iStatus, strLine.c_str());
        return iStatus;
    };
    for (int iRound = 0; iRound < nRounds + 1; ++iRound) {
        bool bOursFirst = iRound % 2 == 0;
        if ((bOursFirst ? fnOurs() || fnHand() : fnHand() || fnOurs()) != 0) return 1;
        printf("round %d: replay ours %.0f ms, by hand %.0f ms%s\n", iRound + 1, ryOurs.back(), ryHand.back(),
               ryReal.empty() ? "" : (", preview predicted " + std::to_string(static_cast<long long>(ryPredicted.back())) +
                                      " ms, took " + std::to_string(static_cast<long long>(ryReal.back())) + " ms")
                                         .c_str());
        fflush(stdout);
    }
    double msOurs = Median(ryOurs), msHand = Median(ryHand);
    printf("binary log replayed: %lld bytes in %zu logs; %d rounds, medians\n", cbReplay, ryNames.size(), nRounds + 1);
    printf("replay: ours %.0f ms, mariadb-binlog | mariadb by hand %.0f ms, ratio %.3f (goal <= 1.10)\n", msOurs, msHand,
           msOurs / msHand);
    double msPredicted = Median(ryPredicted), msReal = Median(ryReal);
    printf("prediction of the preview: predicted %.0f ms, real %.0f ms, ratio %.3f (goal within 0.80 .. 1.20)\n",
           msPredicted, msReal, msPredicted / msReal);
    Bench_Sql("DROP DATABASE bench_pitr");
    Delete_DB_Backup(tBackup.strName.c_str());
    Stop_Mysqld(MARIADB_WAIT_MS);
    return 0;
}
