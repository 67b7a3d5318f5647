// The copy of a verified backup off the box against restic run by hand on
// the same backup, side by side in one run (goal <= 1.20):
//
// - ours: kelvane-mysql-backup-util offbox-copy to a folder target whose
//   repository is new (set, and so made, before the timing): the backup's
//   files linked aside, restic backup with the package's tags, then the
//   retention (forget --prune, which runs at most once a day per target
//   and not after a target's first copy: its cost is printed apart) and
//   the state written;
// - by hand: restic backup of the same backup folder into a second new
//   repository of its own, with a cache folder of its own, nothing more.
//
// The data is made the first time in the database "bench_offbox" of the
// build's sandbox: BENCH_DB_MB MiB (default 512) of rows that do not
// compress. BENCH_ROUNDS rounds (default 3), alternating which side goes
// first; the medians are printed. The targets, the key and the state are
// removed at the end; the data and the backup stay for the next run.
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
#include "mariadb_lib.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_tool.h"
#include "mysqld_offbox.h"
#include "bench_util.h"

// Runs the program in pszDir (NULL: here) with the extra environment, its
// output dropped unless bShow. Its exit status.
static int Run(const std::vector<std::string>& ryArgv, const char* pszDir = nullptr,
               const std::vector<std::string>& ryEnv = {}, bool bShow = false) {
    return Bench_Run(ryArgv, bShow ? nullptr : "/dev/null", nullptr, pszDir, ryEnv);
}

// Rows of random bytes until the database holds cbWanted.
static void Make_Data(long long cbWanted) {
    Bench_Sql("CREATE DATABASE IF NOT EXISTS bench_offbox");
    Bench_Sql("CREATE TABLE IF NOT EXISTS bench_offbox.blobs (id INT AUTO_INCREMENT PRIMARY KEY, b LONGBLOB) ENGINE=InnoDB");
    long long cbHave = std::stoll(Bench_Sql("SELECT COALESCE(SUM(data_length), 0) FROM information_schema.tables "
                                      "WHERE table_schema = 'bench_offbox'"));
    if (cbHave >= cbWanted) return;
    printf("making %lld MiB of data...\n", cbWanted >> 20);
    fflush(stdout);
    for (long long cb = cbHave; cb < cbWanted; cb += 16LL << 20)
        Bench_Sql("INSERT INTO bench_offbox.blobs (b) SELECT RANDOM_BYTES(1024) FROM bench_offbox.seq_1_to_16384");
}

// A new folder target (its repository made by setting it); its id.
static std::string New_Target(const std::string& strFolder) {
    Remove_Folder_Tree(strFolder.c_str(), 0, nullptr);
    mkdir(strFolder.c_str(), 0700);
    std::vector<T_OFFBOX_TARGET> rytTargets;
    Get_Offbox_Targets(rytTargets);
    for (const T_OFFBOX_TARGET& t : rytTargets) Remove_Offbox_Target(t.strId.c_str());
    T_OFFBOX_TARGET tTarget = {"", "folder", strFolder, 0, OFFBOX_KEEP_DAILY_DEFAULT, OFFBOX_KEEP_WEEKLY_DEFAULT,
                               OFFBOX_KEEP_MONTHLY_DEFAULT, OFFBOX_PROOF_DAYS_DEFAULT};
    T_OFFBOX_TARGET tSaved;
    std::string strFingerprint, strReason;
    if (Set_Offbox_Target(&tTarget, nullptr, "", &tSaved, strFingerprint, strReason) != 0) {
        fprintf(stderr, "the target could not be set: %s\n", strReason.c_str());
        exit(1);
    }
    return tSaved.strId;
}

int main() {
    if (!Start_Bench_Sandbox()) return 1;
    const char* pszMb = getenv("BENCH_DB_MB");
    const char* pszRounds = getenv("BENCH_ROUNDS");
    long long cbWanted = (pszMb ? atoll(pszMb) : 512) << 20;
    int nRounds = pszRounds ? atoi(pszRounds) : 3;
    Make_Data(cbWanted);
    std::string strTool = BENCH_BIN_DIR "/kelvane-mysql-backup-util";
    // The backup, made with no target set so that nothing is copied yet.
    std::vector<T_OFFBOX_TARGET> rytTargets;
    Get_Offbox_Targets(rytTargets);
    for (const T_OFFBOX_TARGET& t : rytTargets) Remove_Offbox_Target(t.strId.c_str());
    if (Run({strTool, "now"}) != 0) {
        fprintf(stderr, "the backup failed\n");
        return 1;
    }
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    T_DB_BACKUP_INFO tInfo;
    if (Find_DB_Backup(tState.strLastName.c_str(), &tInfo) != 0) return 1;
    printf("backup %s: %.1f MiB\n", tInfo.strName.c_str(), tInfo.cbSize / 1048576.0);

    std::string strOurs = PAKYARD_ROOT "/bench-offbox-ours", strHand = PAKYARD_ROOT "/bench-offbox-by-hand";
    std::string strHandKey = PAKYARD_ROOT "/bench-offbox-by-hand.key",
                strHandCache = PAKYARD_ROOT "/bench-offbox-cache";
    std::vector<std::string> ryHandEnv = {"RESTIC_PASSWORD_FILE=" + strHandKey};
    {
        FILE* pFile = fopen(strHandKey.c_str(), "w");
        if (!pFile) return 1;
        fputs("bench-offbox-by-hand-key", pFile);
        fclose(pFile);
        chmod(strHandKey.c_str(), 0600);
    }
    std::vector<double> ryOurs, ryHand;
    auto fnOurs = [&]() -> int {
        std::string strId = New_Target(strOurs);
        sync();
        double t0 = Now_Ms();
        int iExit = Run({strTool, "offbox-copy", strId});
        ryOurs.push_back(Now_Ms() - t0);
        return iExit;
    };
    auto fnHand = [&]() -> int {
        Remove_Folder_Tree(strHand.c_str(), 0, nullptr);
        Remove_Folder_Tree(strHandCache.c_str(), 0, nullptr);
        if (Run({MARIADB_OFFBOX_RESTIC, "--repo", strHand, "--cache-dir", strHandCache, "init"}, nullptr, ryHandEnv) !=
            0)
            return 1;
        sync();
        double t0 = Now_Ms();
        int iExit = Run({MARIADB_OFFBOX_RESTIC, "--repo", strHand, "--cache-dir", strHandCache, "backup", "--json",
                         tInfo.strName},
                        tInfo.strFolder.c_str(), ryHandEnv);
        ryHand.push_back(Now_Ms() - t0);
        return iExit;
    };
    for (int i = 0; i < nRounds; ++i) {
        int iFirst = (i % 2 == 0) ? fnOurs() : fnHand();
        int iSecond = (i % 2 == 0) ? fnHand() : fnOurs();
        if (iFirst != 0 || iSecond != 0) {
            fprintf(stderr, "a copy failed in round %d\n", i + 1);
            return 1;
        }
        printf("round %d: ours %.0f ms, by hand %.0f ms\n", i + 1, ryOurs.back(), ryHand.back());
        fflush(stdout);
    }
    double msOurs = Median(ryOurs), msHand = Median(ryHand);
    printf("copy to a folder target: ours %.0f ms, restic backup by hand %.0f ms, ratio %.2f (goal <= 1.20)\n", msOurs,
           msHand, msOurs / msHand);
    // What the retention costs where it runs (once a day per target), by hand.
    double t0 = Now_Ms();
    Run({MARIADB_OFFBOX_RESTIC, "--repo", strHand, "--cache-dir", strHandCache, "forget", "--group-by", "",
         "--keep-daily", "7", "--keep-weekly", "4", "--keep-monthly", "6", "--prune"},
        nullptr, ryHandEnv);
    printf("the retention, run once a day per target: restic forget --prune by hand %.0f ms\n", Now_Ms() - t0);
    Get_Offbox_Targets(rytTargets);
    for (const T_OFFBOX_TARGET& t : rytTargets) Remove_Offbox_Target(t.strId.c_str());
    for (const std::string& str : {strOurs, strHand, strHandCache}) Remove_Folder_Tree(str.c_str(), 0, nullptr);
    for (const char* psz : {MARIADB_OFFBOX_KEY, MARIADB_OFFBOX_KEY_SAVED, MARIADB_OFFBOX_STATE, strHandKey.c_str()})
        Remove_File(psz);
    Remove_Folder_Tree(MARIADB_OFFBOX_DIR, 0, nullptr);
    Stop_Mysqld(MARIADB_WAIT_MS);
    return 0;
}
