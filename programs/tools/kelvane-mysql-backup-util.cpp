// kelvane-mysql-backup-util now|run-due|account
//
// The database backups from the command line:
//   now      makes a backup now and waits for it (copy, prepare, verification);
//   run-due  makes one when the daily time has come since the last one and
//            does nothing otherwise: what the appliance's scheduler runs every
//            few minutes (see the README for the cron line); a backup that
//            failed is tried again, at most once an hour; each run records
//            its time, whatever it decided, which the page shows;
//   account  creates or repairs the backups' own database account (the
//            server must run): what the package's install step runs.
// Prints one line: "verified NAME", "not-verified NAME: WHY", "failed: WHY",
// "busy", "not-due", "recovery-mode" (run-due: a hot backup cannot run on
// the read-only server of recovery mode, so none is tried or failed) or
// "account ready". Exit status 0 for a verified backup,
// nothing due or a ready account; 1 for anything else; 2 with the usage text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "db_backup_log.h"
#include "mysqld_db_backup.h"

static const char szProgramName[] = "kelvane-mysql-backup-util";
static const char szLogUser[] = "-";

static int Print_Usage() {
    fprintf(stderr, "usage: %s now|run-due|account\n", szProgramName);
    return 2;
}

static int Finish(int iExit) {
    return fflush(stdout) == 0 ? iExit : EXIT_FAILURE;
}

static int Run_Backup_Now() {
    T_DB_BACKUP_OUTCOME tOutcome;
    int iRet = Run_DB_Backup(nullptr, nullptr, &tOutcome);
    Log_DB_Backup_Outcome(iRet, &tOutcome, szLogUser);
    if (iRet == 0) printf("verified %s\n", tOutcome.strName.c_str());
    else if (iRet == RC_BUSY) printf("busy\n");
    else if (iRet == MARIADB_ERR_NOT_VERIFIED)
        printf("not-verified %s: %s\n", tOutcome.strName.c_str(), tOutcome.strReason.c_str());
    else printf("failed: %s (%d)\n", tOutcome.strReason.c_str(), iRet);
    return Finish(iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

// The schedule's check (Check_DB_Backup_Due, which also records its time
// for the page), then the backup when one is due.
static int Run_Due() {
    int iCheck = Check_DB_Backup_Due(time(nullptr));
    if (iCheck == DB_BACKUP_CHECK_DUE) return Run_Backup_Now();
    printf("%s\n", DB_Backup_Check_Word(iCheck));
    return Finish(EXIT_SUCCESS);
}

static int Repair_Account() {
    std::string strError;
    int iRet = Repair_DB_Backup_Account(strError);
    if (iRet == 0) printf("account ready\n");
    else printf("failed: %s (%d)\n", strError.c_str(), iRet);
    return Finish(iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

int main(int argc, char** argv) {
    if (argc != 2) return Print_Usage();
    if (strcmp(argv[1], "now") == 0) return Run_Backup_Now();
    if (strcmp(argv[1], "run-due") == 0) return Run_Due();
    if (strcmp(argv[1], "account") == 0) return Repair_Account();
    return Print_Usage();
}
