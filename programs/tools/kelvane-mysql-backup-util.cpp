// kelvane-mysql-backup-util now|run-due|account
// kelvane-mysql-backup-util offbox-copy [TARGET] | offbox-prove TARGET |
//                           offbox-list TARGET | offbox-restore TARGET SNAPSHOT
// kelvane-mysql-backup-util binlog-archive | pitr-range | pitr-events [FROM TO] |
//                           pitr-preview TIME|--position LOG:POS | pitr-restore | pitr-discard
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
// now and run-due then copy a verified backup off the box to every target
// set, and run-due proves the targets whose proof is due.
//   offbox-copy     copies the newest verified backup to the target (an id
//                   such as t1) or to every target;
//   offbox-prove    proves the target's newest copy restorable;
//   offbox-list     lists the package's copies at the target;
//   offbox-restore  fetches that copy into the backup folder and restores it.
// For offbox-list and offbox-restore on a box that has not set the target
// (a new box), TARGET is KIND:ADDRESS ("folder:/mnt/usb/db",
// "sftp:user@host:/srv/db", "s3:https://host/bucket"), optionally followed
// by --port N, and the key is read from standard input (its first line;
// S3's key id and secret on the next two), never from the command line.
// Each off-box command prints one line per target: "copied NAME to ID",
// "proven NAME at ID", "not-proven ID: WHY", "failed ID: WHY (CODE)"; a
// list prints "SNAPSHOT NAME TIME BYTES" lines.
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

#include <string>
#include <vector>

#include "db_backup_log.h"
#include "mysqld_db_backup.h"
#include "mysqld_offbox.h"
#include "mysqld_pitr.h"
#include "offbox_log.h"
#include "secret.h"

static const char szProgramName[] = "kelvane-mysql-backup-util";
static const char szLogUser[] = "-";

static int Finish(int iExit) {
    return fflush(stdout) == 0 ? iExit : EXIT_FAILURE;
}

static int Print_Usage() {
    fprintf(stderr,
            "usage: %s now|run-due|account\n"
            "       %s offbox-copy [TARGET] | offbox-prove TARGET | offbox-list TARGET [--port N] |\n"
            "       %s offbox-restore TARGET [--port N] SNAPSHOT\n"
            "       %s binlog-archive|pitr-range|pitr-events [FROM TO]|pitr-restore|pitr-discard\n"
            "       %s pitr-preview TIME|--position LOG:POS\n",
            szProgramName, szProgramName, szProgramName, szProgramName, szProgramName);
    return 2;
}

// ---- Copies off the box ----

// Logs and prints one copy's outcome. 1 when it was made.
static int Report_Offbox_Copy(int iRet, const T_OFFBOX_TARGET& tTarget, const T_OFFBOX_OUTCOME& tOutcome) {
    Log_Offbox_Copy_Outcome(iRet, tTarget, tOutcome, szLogUser);
    if (iRet == 0) printf("copied %s to %s\n", tOutcome.strBackup.c_str(), tTarget.strId.c_str());
    else if (iRet == RC_BUSY) printf("busy %s\n", tTarget.strId.c_str());
    else
        printf("failed %s: %s (%d)\n", tTarget.strId.c_str(), Offbox_Failure_Reason(iRet, tOutcome.strReason).c_str(),
               iRet);
    return iRet == 0;
}

// Logs and prints one proof's outcome. 1 when proven.
static int Report_Offbox_Proof(int iRet, const T_OFFBOX_TARGET& tTarget, const T_OFFBOX_OUTCOME& tOutcome) {
    Log_Offbox_Proof_Outcome(iRet, tTarget, tOutcome, szLogUser);
    if (iRet == 0 && tOutcome.bProven) printf("proven %s at %s\n", tOutcome.strBackup.c_str(), tTarget.strId.c_str());
    else if (iRet == RC_BUSY) printf("busy %s\n", tTarget.strId.c_str());
    else printf("not-proven %s: %s (%d)\n", tTarget.strId.c_str(),
                Offbox_Failure_Reason(iRet, tOutcome.strReason).c_str(), iRet);
    return iRet == 0 && tOutcome.bProven;
}

static void Report_Offbox_Due(int iRan, int iRet, const T_OFFBOX_TARGET& tTarget, const T_OFFBOX_OUTCOME& tOutcome,
                              void*) {
    if (iRan == OFFBOX_RAN_COPY) Report_Offbox_Copy(iRet, tTarget, tOutcome);
    else Report_Offbox_Proof(iRet, tTarget, tOutcome);
}

// Copies the backup (NULL: the newest verified one) to the target (NULL:
// each target set). 1 when every copy was made (or no target is set).
static int Copy_Offbox(const char* pszTarget, const char* pszBackup) {
    std::vector<T_OFFBOX_TARGET> rytTargets;
    Get_Offbox_Targets(rytTargets);
    int bAll = 1, bFound = 0;
    for (const T_OFFBOX_TARGET& tTarget : rytTargets) {
        if (pszTarget && tTarget.strId != pszTarget) continue;
        bFound = 1;
        T_OFFBOX_OUTCOME tOutcome;
        int iRet = Copy_Offbox_Backup(tTarget.strId.c_str(), pszBackup, nullptr, nullptr, &tOutcome);
        bAll &= Report_Offbox_Copy(iRet, tTarget, tOutcome);
    }
    if (pszTarget && !bFound) {
        printf("failed: no target %s\n", pszTarget);
        return 0;
    }
    return bAll;
}

// The target a command names: a target set here by its id, or KIND:ADDRESS
// (with --port N) with the key and S3's credentials read from standard
// input. 0, or RC_INVALID.
static int Parse_Offbox_Target(const char* pszSpec, const char* pszPort, T_OFFBOX_TARGET* ptTarget,
                               T_OFFBOX_SECRETS* ptSecrets, bool* pbGiven) {
    *ptTarget = T_OFFBOX_TARGET();
    *pbGiven = false;
    std::string strSpec = pszSpec;
    size_t iColon = strSpec.find(':');
    if (iColon == std::string::npos) {
        if (pszPort) return RC_INVALID;
        ptTarget->strId = strSpec;
        return 0;
    }
    ptTarget->strKind = strSpec.substr(0, iColon);
    ptTarget->strAddress = strSpec.substr(iColon + 1);
    ptTarget->iPort = pszPort ? atoi(pszPort) : 0;
    *pbGiven = true;
    char szLine[1024];
    std::string* rypstr[] = {&ptSecrets->strKey, &ptSecrets->strS3KeyId, &ptSecrets->strS3Secret};
    for (std::string* pstr : rypstr) {
        if (!fgets(szLine, sizeof szLine, stdin)) break;
        *pstr = szLine;
        while (!pstr->empty() && (pstr->back() == '\n' || pstr->back() == '\r')) pstr->pop_back();
    }
    Wipe_Secret(szLine, sizeof szLine);
    return ptSecrets->strKey.empty() ? RC_INVALID : 0;
}

static int Offbox_Command(int argc, char** argv) {
    const char* pszCommand = argv[1];
    // --port N may follow the target.
    const char* pszPort = nullptr;
    std::vector<char*> ryArgs(argv + 2, argv + argc);
    if (ryArgs.size() >= 3 && strcmp(ryArgs[1], "--port") == 0) {
        pszPort = ryArgs[2];
        ryArgs.erase(ryArgs.begin() + 1, ryArgs.begin() + 3);
    }
    if (strcmp(pszCommand, "offbox-copy") == 0 && ryArgs.size() <= 1 && !pszPort)
        return Finish(Copy_Offbox(ryArgs.empty() ? nullptr : ryArgs[0], nullptr) ? EXIT_SUCCESS : EXIT_FAILURE);
    if (strcmp(pszCommand, "offbox-prove") == 0 && ryArgs.size() == 1 && !pszPort) {
        T_OFFBOX_TARGET tTarget;
        tTarget.strId = ryArgs[0];
        std::vector<T_OFFBOX_TARGET> rytTargets;
        Get_Offbox_Targets(rytTargets);
        for (const T_OFFBOX_TARGET& t : rytTargets)
            if (t.strId == ryArgs[0]) tTarget = t;
        T_OFFBOX_OUTCOME tOutcome;
        int iRet = Prove_Offbox_Copy(ryArgs[0], nullptr, nullptr, &tOutcome);
        return Finish(Report_Offbox_Proof(iRet, tTarget, tOutcome) ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    bool bList = strcmp(pszCommand, "offbox-list") == 0, bRestore = strcmp(pszCommand, "offbox-restore") == 0;
    if (!(bList && ryArgs.size() == 1) && !(bRestore && ryArgs.size() == 2)) return Print_Usage();
    T_OFFBOX_TARGET tTarget;
    T_OFFBOX_SECRETS tSecrets;
    bool bGiven = false;
    if (Parse_Offbox_Target(ryArgs[0], pszPort, &tTarget, &tSecrets, &bGiven) != 0) return Print_Usage();
    const T_OFFBOX_SECRETS* ptSecrets = bGiven ? &tSecrets : nullptr;
    int iRet = 0;
    std::string strReason;
    if (bList) {
        std::vector<T_OFFBOX_COPY> rytCopies;
        iRet = List_Offbox_Copies(&tTarget, ptSecrets, rytCopies, strReason);
        for (const T_OFFBOX_COPY& tCopy : rytCopies)
            printf("%s %s %lld %lld\n", tCopy.strSnapshot.c_str(),
                   tCopy.strBackup.empty() ? "-" : tCopy.strBackup.c_str(), tCopy.tTime, tCopy.cbSize);
        if (iRet != 0) printf("failed: %s (%d)\n", Offbox_Failure_Reason(iRet, strReason).c_str(), iRet);
    } else {
        T_OFFBOX_OUTCOME tOutcome;
        iRet = Restore_Offbox_Copy(&tTarget, ptSecrets, ryArgs[1], nullptr, nullptr, &tOutcome);
        Log_Offbox_Restore_Outcome(iRet, tTarget, tOutcome, szLogUser);
        if (iRet == 0)
            printf("restored %s%s%s\n", tOutcome.strBackup.c_str(), tOutcome.strRestoreOld.empty() ? "" : ", kept ",
                   tOutcome.strRestoreOld.c_str());
        else if (iRet == RC_BUSY) printf("busy\n");
        else printf("failed: %s (%d)\n", Offbox_Failure_Reason(iRet, tOutcome.strReason).c_str(), iRet);
    }
    Wipe_Secret(&tSecrets.strKey[0], tSecrets.strKey.size());
    Wipe_Secret(&tSecrets.strS3Secret[0], tSecrets.strS3Secret.size());
    return Finish(iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}

// ---- end of the copies off the box ----

static int Run_Backup_Now() {
    T_DB_BACKUP_OUTCOME tOutcome;
    int iRet = Run_DB_Backup(nullptr, nullptr, &tOutcome);
    Log_DB_Backup_Outcome(iRet, &tOutcome, szLogUser);
    if (iRet == 0) printf("verified %s\n", tOutcome.strName.c_str());
    // The copies off the box follow the backup; their own outcomes do not
    // change the backup's.
    if (iRet == 0) Copy_Offbox(nullptr, tOutcome.strName.c_str());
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
    int iExit = EXIT_SUCCESS;
    if (iCheck == DB_BACKUP_CHECK_DUE) iExit = Run_Backup_Now();
    else printf("%s\n", DB_Backup_Check_Word(iCheck));
    // A copy that a backup of the page left to do, and the proofs due.
    int nDone = 0;
    Run_Offbox_Due(time(nullptr), Report_Offbox_Due, nullptr, &nDone);
    return Finish(iExit);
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
    Log_Binlog_Archive_Outcome(iRet, tOutcome, szLogUser);
    if (iRet == 0) Copy_Binlogs_To_Each_Target(tOutcome.strArchive, tOutcome.tNewest, szLogUser);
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
    int iRet = Confirm_PITR_Restore(0, &tOutcome);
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
    if (argc >= 2 && strncmp(argv[1], "offbox-", 7) == 0) return Offbox_Command(argc, argv);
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
