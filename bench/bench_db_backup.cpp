// Database backups against doing the same by hand, side by side in one run
// on the same data (at least 1 GiB over many tables, made the first time in
// the database "bench_backup" of the build's sandbox):
//
// - backup: kelvane-mysql-backup-util now until its verification begins,
//   against mariadb-backup --backup and --prepare run by hand with the same
//   account (goal <= 1.10); the verification's own time is printed apart;
// - restore: Restore_DB_Backup of that backup (which checks every file's
//   checksum as it copies and every table on a private server before it
//   stops anything, and keeps the replaced folder, removed after the timing),
//   against stopping the server, copying the prepared backup in with cp -a,
//   swapping the folders, starting the server and removing the old folder by
//   hand (goal <= 1.10); and the same by hand with the copy synced before the
//   swap, as ours does.
//
// BENCH_DB_MB sets the size of the data in MiB (default 1024); BENCH_ROUNDS
// the rounds (default 3; the medians are printed). The data is dropped at
// the end. Our side syncs the copy to the disk before it gets a backup's
// name or becomes the data folder; the by-hand side does not.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conf_file.h"
#include "file_util.h"
#include "folder_tree.h"
#include "json_util.h"
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_tool.h"
#include "bench_util.h"

// Runs the program to its end; its output goes to pszLog when given (as
// our backup writes mariadb-backup's into a log file).
static int Run(const std::vector<std::string>& ryArgv, const char* pszLog = nullptr) {
    return Bench_Run(ryArgv, pszLog, pszLog);
}

static std::string State_Phase() {
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_DB_BACKUP_STATE, 1 << 16, nullptr);
    const char* psz = nullptr;
    std::string str = ptj && Json_Dict_Find_Str(ptj, "phase", &psz) == 0 ? psz : "";
    Json_Free(ptj);
    return str;
}

// Fills the database up to cbWanted over 64 tables of ~1 KiB rows.
static void Make_Data(long long cbWanted) {
    Bench_Sql("CREATE DATABASE IF NOT EXISTS bench_backup");
    std::string strHave = Bench_Sql("SELECT COALESCE(SUM(data_length), 0) FROM information_schema.tables "
                              "WHERE table_schema = 'bench_backup'");
    if (std::stoll(strHave) >= cbWanted) return;
    const int nTables = 64;
    long long nRows = cbWanted / nTables / 1024 + 1;
    printf("making %lld MiB of data in %d tables...\n", cbWanted >> 20, nTables);
    fflush(stdout);
    for (int i = 0; i < nTables; ++i) {
        std::string strTable = "bench_backup.t" + std::to_string(i);
        std::string strSql = "DROP TABLE IF EXISTS " + strTable + ";\nCREATE TABLE " + strTable +
                             " (id INT AUTO_INCREMENT PRIMARY KEY, pad VARCHAR(1000)) ENGINE=InnoDB;\n"
                             "INSERT INTO " + strTable + " (pad) VALUES (REPEAT(MD5(RAND()), 31));\n";
        for (long long n = 1; n < nRows; n *= 2)
            strSql += "INSERT INTO " + strTable + " (pad) SELECT REPEAT(MD5(RAND()), 31) FROM " + strTable +
                      " LIMIT " + std::to_string(std::min(n, nRows - n)) + ";\n";
        Bench_Sql(strSql);
    }
}

int main() {
    if (!Start_Bench_Sandbox()) return 1;
    const char* pszMb = getenv("BENCH_DB_MB");
    const char* pszRounds = getenv("BENCH_ROUNDS");
    long long cbWanted = (pszMb ? atoll(pszMb) : 1024) << 20;
    int nRounds = pszRounds ? atoi(pszRounds) : 3;
    Make_Data(cbWanted);
    std::string strTool = BENCH_BIN_DIR "/kelvane-mysql-backup-util";
    std::string strByHand = MARIADB_PKG_DIR "/bench-by-hand";
    std::vector<double> ryOurs, ryVerify, ryHand, ryRestore, ryRestoreHand, ryRestoreHandSync;
    // Each measurement starts from a settled disk, and the two sides take
    // turns at going first.
    auto fnHand = [&]() -> int {
        Remove_Folder_Tree(strByHand.c_str(), 0, nullptr);
        mkdir(strByHand.c_str(), 0700);
        std::string strTarget = "--target-dir=" + strByHand + "/data", strLog = strByHand + "/backup.log";
        Settle_Disk(3);
        double t0 = Now_Ms();
        if (Run({MARIADB_DB_BACKUP_TOOL, "--defaults-file=" MARIADB_DB_BACKUP_ACCOUNT_CNF, "--backup", strTarget},
                strLog.c_str()) != 0 ||
            Run({MARIADB_DB_BACKUP_TOOL, "--defaults-file=" MARIADB_DB_BACKUP_ACCOUNT_CNF, "--prepare", strTarget},
                strLog.c_str()) != 0)
            return 1;
        ryHand.push_back(Now_Ms() - t0);
        return 0;
    };
    std::string strLastName;
    auto fnOurs = [&]() -> int {
        Settle_Disk(3);
        double t0 = Now_Ms();
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open("/dev/null", O_WRONLY);
            if (fd >= 0) dup2(fd, 1);
            execl(strTool.c_str(), strTool.c_str(), "now", static_cast<char*>(nullptr));
            _exit(127);
        }
        double tVerify = 0;
        int iStatus = 0;
        while (waitpid(pid, &iStatus, WNOHANG) == 0) {
            if (tVerify == 0 && State_Phase() == "verifying") tVerify = Now_Ms();
            usleep(2000);
        }
        double tEnd = Now_Ms();
        if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0 || tVerify == 0) return 1;
        ryOurs.push_back(tVerify - t0);
        ryVerify.push_back(tEnd - tVerify);
        T_DB_BACKUP_STATE tState;
        Get_DB_Backup_State(&tState);
        strLastName = tState.strLastName;
        return 0;
    };
    auto fnRestore = [&]() -> int {
        std::string strReason;
        Settle_Disk(3);
        double t0 = Now_Ms();
        int iRestore = Restore_DB_Backup(strLastName.c_str(), 0, strReason);
        ryRestore.push_back(Now_Ms() - t0);
        if (iRestore != 0) fprintf(stderr, "our restore failed: %s\n", strReason.c_str());
        // Ours keeps the replaced data folder; the rounds would fill the disk.
        Remove_DB_Restore_Old_Folder();
        return iRestore;
    };
    // bSync: the copy is synced before the swap, as ours does.
    auto fnRestoreHand = [&](bool bSync) -> int {
        T_DB_BACKUP_SETTINGS tSettings;
        Get_DB_Backup_Settings(&tSettings);
        std::string strCopy = tSettings.strFolder + "/" + strLastName + "/data";
        std::string strNew = MARIADB_PKG_DIR "/mysql.by-hand", strOld = MARIADB_PKG_DIR "/mysql.old-by-hand";
        Settle_Disk(3);
        double t0 = Now_Ms();
        Stop_Mysqld(MARIADB_WAIT_MS);
        Run({"/bin/cp", "-a", strCopy, strNew});
        if (bSync) Run({"/bin/sync", "-f", strNew});
        Run({"/bin/mv", MARIADB_DATA_DIR, strOld});
        Run({"/bin/mv", strNew, MARIADB_DATA_DIR});
        int iStart = Start_Mysqld(MARIADB_WAIT_MS);
        Run({"/bin/rm", "-rf", strOld});
        (bSync ? ryRestoreHandSync : ryRestoreHand).push_back(Now_Ms() - t0);
        return iStart;
    };
    // The account is made by a backup of ours: one before the rounds.
    if (Check_File(MARIADB_DB_BACKUP_ACCOUNT_CNF) != 1) Run({strTool, "account"});
    for (int iRound = 0; iRound < nRounds; ++iRound) {
        bool bOursFirst = iRound % 2 == 1;
        if ((bOursFirst ? fnOurs() || fnHand() : fnHand() || fnOurs()) != 0) {
            fprintf(stderr, "a backup failed\n");
            return 1;
        }
        if ((bOursFirst ? fnRestore() || fnRestoreHand(false) || fnRestoreHand(true)
                        : fnRestoreHand(false) || fnRestoreHand(true) || fnRestore()) != 0) {
            fprintf(stderr, "a restore failed\n");
            return 1;
        }
        Delete_DB_Backup(strLastName.c_str());
        printf("round %d: backup ours %.0f ms, by hand %.0f ms; restore ours %.0f ms, by hand %.0f ms, "
               "by hand synced %.0f ms\n", iRound + 1, ryOurs.back(), ryHand.back(), ryRestore.back(),
               ryRestoreHand.back(), ryRestoreHandSync.back());
        fflush(stdout);
    }
    Remove_Folder_Tree(strByHand.c_str(), 0, nullptr);
    double msOurs = Median(ryOurs), msHand = Median(ryHand);
    double msRestore = Median(ryRestore), msRestoreHand = Median(ryRestoreHand);
    printf("data: %lld MiB over 64 tables; %d rounds, medians\n", cbWanted >> 20, nRounds);
    printf("backup without its verification: ours %.0f ms, mariadb-backup --backup + --prepare by hand %.0f ms, "
           "ratio %.3f (goal <= 1.10)\n", msOurs, msHand, msOurs / msHand);
    printf("verification (a server on the copy, CHECK TABLE and a count of every table): %.0f ms\n", Median(ryVerify));
    printf("restore: ours %.0f ms, copy in by hand and start %.0f ms, ratio %.3f (goal <= 1.10)\n", msRestore,
           msRestoreHand, msRestore / msRestoreHand);
    double msRestoreHandSync = Median(ryRestoreHandSync);
    printf("restore: ours %.0f ms, copy in by hand, sync -f the copy and start %.0f ms, ratio %.3f\n", msRestore,
           msRestoreHandSync, msRestore / msRestoreHandSync);
    // The build's other users of the sandbox (the tests) get it back as it
    // was: without the gigabyte.
    Bench_Sql("DROP DATABASE bench_backup");
    Stop_Mysqld(MARIADB_WAIT_MS);
    return 0;
}
