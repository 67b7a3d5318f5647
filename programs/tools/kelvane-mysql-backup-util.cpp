// kelvane-mysql-backup-util now|run-due|account|binlog-archive|pitr-...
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
//
// The recovery to a point in time (each a library call, its lines below):
//   binlog-archive   closes the server's binary log when it was written to
//                    and archives the closed logs beside the backups: what
//                    the scheduler runs every minute ("archived N: NAMES",
//                    "nothing to archive", "busy", "failed: WHY");
//   pitr-range       the recoverable range, its gaps and the logs' disk use;
//   pitr-events [FROM TO]   the statements that drop, truncate, alter or
//                    delete many rows, each with its time and position;
//   pitr-preview TIME|--position LOG:POS   the preview of a restore to the
//                    second (seconds since 1970, or "YYYY-MM-DD HH:MM:SS"
//                    local time) or to just before the statement at the
//                    position, on a private server ("ready", then a line
//                    for each table: its rows now and at the point);
//   pitr-restore     swaps the ready preview in, the replaced data kept;
//   pitr-discard     removes the ready preview.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "db_backup_log.h"
#include "mysqld_db_backup.h"
#include "mysqld_pitr.h"

static const char szProgramName[] = "kelvane-mysql-backup-util";
static const char szLogUser[] = "-";

static int Print_Usage() {
    fprintf(stderr,
            "usage: %s now|run-due|account|binlog-archive|pitr-range|pitr-events [FROM TO]|"
            "pitr-preview TIME|--position LOG:POS|pitr-restore|pitr-discard\n",
            szProgramName);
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

// The recovery to a point in time.

// Seconds since 1970, or "YYYY-MM-DD HH:MM:SS" local time: 0 and *pt, or -1.
static int Parse_Time(const char* psz, long long* pt) {
    if (*psz && strspn(psz, "0123456789") == strlen(psz)) {
        *pt = atoll(psz);
        return 0;
    }
    struct tm tLocal = {};
    const char* pszEnd = strptime(psz, "%Y-%m-%d %H:%M:%S", &tLocal);
    if (!pszEnd || *pszEnd) return -1;
    tLocal.tm_isdst = -1;
    *pt = static_cast<long long>(mktime(&tLocal));
    return 0;
}

static int Archive_Binlogs_Now() {
    T_BINLOG_ARCHIVE_OUTCOME tOutcome;
    int iRet = Archive_Binlogs(&tOutcome);
    if (iRet == RC_BUSY) printf("busy\n");
    else if (iRet != 0) printf("failed: %s (%d)\n", tOutcome.strReason.c_str(), iRet);
    else if (tOutcome.ryArchived.empty()) printf("nothing to archive\n");
    else {
        printf("archived %zu:", tOutcome.ryArchived.size());
        for (const std::string& strName : tOutcome.ryArchived) printf(" %s", strName.c_str());
        printf("\n");
    }
    return Finish(iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

static int Print_Range() {
    T_PITR_RANGE tRange;
    Get_PITR_Range(&tRange);
    if (tRange.bRecoverable)
        printf("recoverable %lld %lld %s .. %s from backup %s\n", tRange.tFrom, tRange.tTo, PITR_Time_Words(tRange.tFrom).c_str(),
               PITR_Time_Words(tRange.tTo).c_str(), tRange.strFromBackup.c_str());
    else printf("not recoverable\n");
    for (const T_PITR_GAP& tGap : tRange.rytGaps)
        printf("gap %s %s %lld %lld: %s\n", tGap.strKind.c_str(), tGap.strLog.c_str(), tGap.tFrom, tGap.tTo,
               tGap.strWords.c_str());
    printf("logs %s server %lld archive %lld in %d, max size %lld, expiry %lld s\n", tRange.bLogOn ? "on" : "off",
           tRange.cbServerLogs, tRange.cbArchive, tRange.nArchived, tRange.cbMaxLogSize, tRange.nExpireSeconds);
    if (!tRange.strArchiveReason.empty()) printf("archiver: %s\n", tRange.strArchiveReason.c_str());
    return Finish(EXIT_SUCCESS);
}

static int Print_Events(int argc, char** argv) {
    long long tFrom = 0, tTo = 0;
    if (argc == 4 && (Parse_Time(argv[2], &tFrom) != 0 || Parse_Time(argv[3], &tTo) != 0)) return Print_Usage();
    std::vector<T_PITR_EVENT> rytEvents;
    std::string strError;
    int iRet = List_PITR_Events(tFrom, tTo, PITR_EVENTS_MAX, rytEvents, strError);
    if (iRet != 0 && iRet != RC_NO_FILE) {
        printf("failed: %s (%d)\n", strError.c_str(), iRet);
        return Finish(EXIT_FAILURE);
    }
    for (const T_PITR_EVENT& tEvent : rytEvents)
        printf("%lld\t%s\t%s\t%s\t%s.%s\t%lld\n", tEvent.tTime, PITR_Time_Words(tEvent.tTime).c_str(),
               tEvent.strPosition.c_str(), tEvent.strKind.c_str(), tEvent.strDatabase.c_str(), tEvent.strTable.c_str(),
               tEvent.nRows);
    return Finish(EXIT_SUCCESS);
}

static int Run_Preview(int argc, char** argv) {
    T_PITR_TARGET tTarget = {0, "", 0};
    if (argc == 4 && strcmp(argv[2], "--position") == 0) {
        if (Parse_PITR_Position(argv[3], &tTarget) != 0) return Print_Usage();
    } else if (argc != 3 || Parse_Time(argv[2], &tTarget.tTime) != 0) {
        return Print_Usage();
    }
    std::string strReason;
    int iRet = Check_PITR_Target(&tTarget, strReason);
    if (iRet != 0) {
        printf("refused: %s (%d)\n", strReason.c_str(), iRet);
        return Finish(EXIT_FAILURE);
    }
    T_PITR_PREDICTION tPrediction;
    if (Predict_PITR_Restore(&tTarget, &tPrediction, strReason) == 0)
        printf("predicted %lld ms from backup %s, %lld bytes to replay\n", tPrediction.msPredicted,
               tPrediction.strBackup.c_str(), tPrediction.cbReplay);
    T_PITR_OUTCOME tOutcome;
    iRet = Run_PITR_Preview(&tTarget, nullptr, nullptr, &tOutcome);
    if (iRet == RC_BUSY) {
        printf("busy\n");
        return Finish(EXIT_FAILURE);
    }
    if (iRet != 0) {
        printf("failed: %s (%d)\n", tOutcome.strReason.c_str(), iRet);
        return Finish(EXIT_FAILURE);
    }
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    printf("ready from backup %s, %lld bytes replayed in %lld s\n", tOutcome.strBackup.c_str(), tOutcome.cbReplayed,
           tOutcome.nSeconds);
    for (const T_PITR_TABLE& tTable : tState.rytTables)
        printf("%s\t%lld\t%lld\n", tTable.strName.c_str(), tTable.nRowsNow, tTable.nRowsAt);
    return Finish(EXIT_SUCCESS);
}

static int Restore_Preview() {
    T_PITR_OUTCOME tOutcome;
    int iRet = Confirm_PITR_Restore(&tOutcome);
    if (iRet == 0) printf("restored, the replaced data kept as %s\n", tOutcome.strKept.c_str());
    else if (iRet == RC_BUSY) printf("busy\n");
    else printf("failed: %s (%d)\n", tOutcome.strReason.c_str(), iRet);
    return Finish(iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

static int Discard_Preview() {
    int iRet = Discard_PITR_Preview();
    printf("%s\n", iRet == 0 ? "discarded" : iRet == RC_NO_FILE ? "no preview" : iRet == RC_BUSY ? "busy" : "failed");
    return Finish(iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "pitr-events") == 0 && (argc == 2 || argc == 4)) return Print_Events(argc, argv);
    if (argc >= 3 && strcmp(argv[1], "pitr-preview") == 0) return Run_Preview(argc, argv);
    if (argc != 2) return Print_Usage();
    if (strcmp(argv[1], "binlog-archive") == 0) return Archive_Binlogs_Now();
    if (strcmp(argv[1], "pitr-range") == 0) return Print_Range();
    if (strcmp(argv[1], "pitr-restore") == 0) return Restore_Preview();
    if (strcmp(argv[1], "pitr-discard") == 0) return Discard_Preview();
    if (strcmp(argv[1], "now") == 0) return Run_Backup_Now();
    if (strcmp(argv[1], "run-due") == 0) return Run_Due();
    if (strcmp(argv[1], "account") == 0) return Repair_Account();
    return Print_Usage();
}
