// "pitr_range", "pitr_statements", "pitr_predict", "pitr_preview",
// "pitr_result", "pitr_confirm", "pitr_discard": the restore to a point in
// time of the page, administrators only; the changes by POST, and the
// preview and its confirmation refused in recovery mode.
//
// A point is "time" (seconds since 1970: every change committed up to that
// second) or "position" (a statement's place as "pitr_statements" gave it:
// every change before that statement), exactly one of them.
//
// "pitr_range" (also the console's member "pitr"):
//   { "success": true, "logging": 0|1, "recoverable": 0|1, "from": T, "to": T, "from_backup": NAME,
//     "gaps": [ { "kind": "missing"|"purged"|"damaged"|"restored", "from": T, "to": T, "log", "words" } ],
//     "binlog_bytes", "archive_bytes", "archived", "max_log_bytes", "expire_seconds",
//     "last_archive": T, "archive_reason",
//     "preview": { "running": 0|1, "phase", "bytes_done", "bytes_total", "start", "end", "elapsed",
//                  "time", "position", "kind", "table", "backup", "backup_end", "reason",
//                  "kept": 0|1, "preview_bytes", "old_name", "replay_rate" } }
// "pitr_statements" ("from", "to": a window of seconds, the range when not
// given): { "success": true, "statements": [ { "time", "kind", "database",
//   "table", "rows", "position", "text" } ... ] newest first, "more": 0|1 }
// ("more": the window holds more than PITR_EVENTS_MAX; these are its newest)
// "pitr_predict" (a point): { "success": true, "backup", "backup_end",
//   "backup_bytes", "replay_bytes", "replay_rate", "copy_rate", "seconds" (-1 not measured) }
// "pitr_preview" (a point) answers at once, once the background run holds
// its lock and its state names this run; the page follows it through
// "pitr_range":
//   { "success": true }
// "pitr_result": the ready preview's tables against the live server:
//   { "success": true, "start", "time", "kind", "table", "backup", "tables":
//     [ { "name", "rows_now", "rows_then" } ... ] (-1: no such table there;
//     rows_now -2: not counted, the live server did not answer or the table
//     could not be read) }
// "pitr_confirm" ("start": the preview's start the page showed, so that a
// preview another administrator made since is never swapped in unseen):
//   { "success": true, "old_name": the kept replaced data folder }
// "pitr_discard": { "success": true }
// "pitr_archive" runs the archiver as kelvane-mysql-backup-util
// binlog-archive does every minute from the package's cron entry, for a
// machine whose scheduler does not run it (the demo); the page asks it at
// most once a minute while it is open:
//   { "success": true, "decision": "archived"|"nothing"|"busy", "archived": [ NAME ... ] }
// A point outside the range is refused with PITR_OUT_OF_RANGE and the
// range: "from", "to", "reason" and, for a point in a gap, "gap".
#include "pitr_acts.h"

#include <json-c/json.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "act_json.h"
#include "console_state.h"
#include "db_backup_log.h"
#include "detached_job.h"
#include "json_util.h"
#include "log_event.h"
#include "mysqld_pitr.h"
#include "reply_line.h"

namespace {

// A whole number of seconds since 1970 in the text: digits only, at most
// 12 of them. 1 and *pt, or 0.
int Parse_Seconds(const char* psz, long long* pt) {
    size_t n = psz ? strlen(psz) : 0;
    if (n == 0 || n > 12 || strspn(psz, "0123456789") != n) return 0;
    *pt = strtoll(psz, nullptr, 10);
    return 1;
}

// The request's point: 0 and the target, or -1 when there is not exactly
// one well-formed "time" or "position".
int Read_Point(O_APP_CGI_AGENT* pocgiAgent, T_PITR_TARGET* ptTarget) {
    const char* pszTime = pocgiAgent->Get_Param("time");
    const char* pszPosition = pocgiAgent->Get_Param("position");
    *ptTarget = T_PITR_TARGET();
    if ((pszTime != nullptr) == (pszPosition != nullptr)) return -1;
    if (pszTime) return Parse_Seconds(pszTime, &ptTarget->tTime) ? 0 : -1;
    return Parse_PITR_Position(pszPosition, ptTarget) == 0 ? 0 : -1;
}

// A time for the event log: local time with its zone.
std::string Time_Words(long long t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tLocal;
    char sz[64] = "";
    if (localtime_r(&tt, &tLocal)) strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S %Z", &tLocal);
    return sz;
}

// The point for the event log: "2027-01-04 10:15:02 UTC", or "just before
// DROP TABLE shop.orders at ... (kelvane-bin.000003:1234)".
std::string Point_Words(const T_PITR_TARGET& tTarget, const std::string& strKind, const std::string& strTable) {
    if (tTarget.strLog.empty()) return Time_Words(tTarget.tTime);
    std::string str = "just before " + (strKind.empty() ? std::string("the statement") : strKind);
    if (!strTable.empty()) str += " " + strTable;
    if (tTarget.tTime > 0) str += " at " + Time_Words(tTarget.tTime);
    return str + " (" + PITR_Position_Text(tTarget.strLog, tTarget.iPos) + ")";
}

json_object* Gap_Json(const T_PITR_GAP& tGap) {
    json_object* ptj = json_object_new_object();
    Json_Put_Text(ptj, "kind", tGap.strKind);
    Json_Put_Int(ptj, "from", tGap.tFrom);
    Json_Put_Int(ptj, "to", tGap.tTo);
    Json_Put_Text(ptj, "log", tGap.strLog);
    Json_Put_Text(ptj, "words", tGap.strWords);
    return ptj;
}

// The end of the backup of that name, 0 when it is not known.
long long Backup_End(const std::string& strName) {
    T_DB_BACKUP_INFO tInfo;
    return !strName.empty() && Find_DB_Backup(strName.c_str(), &tInfo) == 0 ? tInfo.tEnd : 0;
}

json_object* Preview_Json(const T_PITR_STATE& tState) {
    json_object* ptj = json_object_new_object();
    Json_Put_Int(ptj, "running", tState.bRunning);
    Json_Put_Text(ptj, "phase", tState.strPhase);
    Json_Put_Int(ptj, "bytes_done", tState.cbDone);
    Json_Put_Int(ptj, "bytes_total", tState.cbTotal);
    Json_Put_Int(ptj, "start", tState.tStart);
    Json_Put_Int(ptj, "end", tState.tEnd);
    long long tNow = time(nullptr);
    Json_Put_Int(ptj, "elapsed", tState.tStart ? std::max(0LL, (tState.tEnd ? tState.tEnd : tNow) - tState.tStart) : 0);
    Json_Put_Int(ptj, "time", tState.tTarget.tTime);
    Json_Put_Text(ptj, "position",
             tState.tTarget.strLog.empty() ? "" : PITR_Position_Text(tState.tTarget.strLog, tState.tTarget.iPos));
    Json_Put_Text(ptj, "kind", tState.strTargetKind);
    Json_Put_Text(ptj, "table", tState.strTargetTable);
    Json_Put_Text(ptj, "backup", tState.strBackup);
    Json_Put_Int(ptj, "backup_end", Backup_End(tState.strBackup));
    Json_Put_Text(ptj, "reason", tState.strReason);
    Json_Put_Int(ptj, "kept", tState.bPreviewKept);
    Json_Put_Int(ptj, "preview_bytes", tState.cbPreview);
    Json_Put_Text(ptj, "old_name", tState.strKept);
    Json_Put_Int(ptj, "replay_rate", tState.cbReplayRate);
    return ptj;
}

// Prints the refusal of a point that Check_PITR_Target or the prediction
// refused (iRet): outside the range with the range (and the gap it falls
// in, one whose end is not known reaching on), a statement that is not
// there, or idOther numbered with the code.
void Print_Point_Refusal(int iRet, const std::string& strReason, const T_PITR_TARGET& tTarget, ID_REPLY idOther) {
    if (iRet == RC_INVALID) return Print_Json(Failure_Json(ID_REPLY_PITR_UNKNOWN_STATEMENT, 0, strReason));
    if (iRet != MARIADB_ERR_PITR_OUT_OF_RANGE) return Print_Json(Failure_Json(idOther, iRet, strReason));
    T_PITR_RANGE tRange;
    Get_PITR_Range(&tRange);
    json_object* ptj = Failure_Json(ID_REPLY_PITR_OUT_OF_RANGE, 0, strReason);
    Json_Put_Int(ptj, "from", tRange.bRecoverable ? tRange.tFrom : 0);
    Json_Put_Int(ptj, "to", tRange.bRecoverable ? tRange.tTo : 0);
    for (const T_PITR_GAP& tGap : tRange.rytGaps)
        if (tTarget.tTime > 0 && tGap.tFrom > 0 && tGap.tFrom <= tTarget.tTime &&
            (tGap.tTo == 0 || tTarget.tTime <= tGap.tTo)) {
            json_object_object_add(ptj, "gap", Gap_Json(tGap));
            break;
        }
    Print_Json(ptj);
}

// The background preview's request: the point and who asked.
struct T_PREVIEW_JOB {
    T_PITR_TARGET tTarget;
    std::string strLogUser;
};

// The lock's report of the preview, passed on, and whether it came.
struct T_LOCK_RELAY {
    void (*pfnLocked)(int iRet, void* pv);
    void* pvLocked;
    int bLocked;
};

void Relay_Lock(int iRet, void* pv) {
    T_LOCK_RELAY* ptRelay = static_cast<T_LOCK_RELAY*>(pv);
    ptRelay->bLocked = iRet == 0;
    ptRelay->pfnLocked(iRet, ptRelay->pvLocked);
}

// The preview's body in the detached process: logs how it ended once it
// held the lock (a refusal before it is the request's to tell and log).
int Run_Preview_Job(void (*pfnLocked)(int iRet, void* pv), void* pvLocked, void* pvJob) {
    const T_PREVIEW_JOB* ptJob = static_cast<const T_PREVIEW_JOB*>(pvJob);
    T_LOCK_RELAY tRelay = {pfnLocked, pvLocked, 0};
    T_PITR_OUTCOME tOutcome;
    int iRet = Run_PITR_Preview(&ptJob->tTarget, Relay_Lock, &tRelay, &tOutcome);
    if (!tRelay.bLocked) return iRet;
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    T_PITR_TARGET tTarget = ptJob->tTarget;
    if (tTarget.tTime == 0) tTarget.tTime = tState.tTarget.tTime;
    std::string strPoint = Point_Words(tTarget, tState.strTargetKind, tState.strTargetTable);
    const char* pszUser = ptJob->strLogUser.c_str();
    if (iRet == 0)
        Log_Event<ID_EVENT_PITR_PREVIEW_MADE>(pszUser, strPoint.c_str(), tOutcome.strBackup.c_str());
    else
        Log_Event<ID_EVENT_PITR_PREVIEW_FAILED>(pszUser, strPoint.c_str(), tOutcome.strReason.c_str(), iRet);
    return iRet;
}

// A run that was killed logs nothing itself: the first reply that finds it
// cut off logs it, once (its start kept as the console's fact
// "pitr_cut_off_logged"; two replies at the same moment may both log it).
void Log_Cut_Off_Once(const T_PITR_STATE& tState) {
    const char szFact[] = "pitr_cut_off_logged";
    long long tLogged = 0, tStart = 0;
    if (tState.strPhase != "interrupted" ||
        (Read_Console_Fact(szFact, &tLogged, &tStart) == 0 && tStart == tState.tStart))
        return;
    if (Write_Console_Fact(szFact, time(nullptr), tState.tStart) != 0) return;
    Log_Event<ID_EVENT_PITR_CUT_OFF>("", Point_Words(tState.tTarget, tState.strTargetKind, tState.strTargetTable).c_str(),
                                     tState.strReason.c_str());
}

}  // namespace

T_ACT_REPLY PITR_Range_Reply() {
    T_PITR_RANGE tRange;
    int iRet = Get_PITR_Range(&tRange);
    if (iRet != 0) return Act_Failure(ID_REPLY_PITR_RANGE_FAILED, iRet);
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    Log_Cut_Off_Once(tState);
    json_object* ptj = Success_Json();
    Json_Put_Int(ptj, "logging", tRange.bLogOn);
    Json_Put_Int(ptj, "recoverable", tRange.bRecoverable);
    Json_Put_Int(ptj, "from", tRange.bRecoverable ? tRange.tFrom : 0);
    Json_Put_Int(ptj, "to", tRange.bRecoverable ? tRange.tTo : 0);
    Json_Put_Text(ptj, "from_backup", tRange.strFromBackup);
    json_object* ptjGaps = json_object_new_array();
    for (const T_PITR_GAP& tGap : tRange.rytGaps) json_object_array_add(ptjGaps, Gap_Json(tGap));
    json_object_object_add(ptj, "gaps", ptjGaps);
    Json_Put_Int(ptj, "binlog_bytes", tRange.cbServerLogs);
    Json_Put_Int(ptj, "archive_bytes", tRange.cbArchive);
    Json_Put_Int(ptj, "archived", tRange.nArchived);
    Json_Put_Int(ptj, "max_log_bytes", tRange.cbMaxLogSize);
    Json_Put_Int(ptj, "expire_seconds", tRange.nExpireSeconds);
    Json_Put_Int(ptj, "last_archive", tRange.tLastArchive);
    Json_Put_Text(ptj, "archive_reason", tRange.strArchiveReason);
    json_object_object_add(ptj, "preview", Preview_Json(tState));
    return Act_Success(ptj, ID_REPLY_PITR_RANGE_FAILED);
}

void Get_PITR_Range_Act(O_APP_CGI_AGENT*) {
    T_ACT_REPLY tReply = PITR_Range_Reply();
    Print_Act_Reply(tReply);
}

void List_PITR_Statements_Act(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszFrom = pocgiAgent->Get_Param("from");
    const char* pszTo = pocgiAgent->Get_Param("to");
    long long tFrom = 0, tTo = 0;
    if ((pszFrom && !Parse_Seconds(pszFrom, &tFrom)) || (pszTo && !Parse_Seconds(pszTo, &tTo)) ||
        (pszFrom && pszTo && tFrom > tTo))
        return Print_Reply(ID_REPLY_PITR_BAD_WINDOW);
    // Without a window: the range, where the statements can be undone (none
    // while nothing is recoverable).
    int bNone = 0;
    if (!pszFrom || !pszTo) {
        T_PITR_RANGE tRange;
        Get_PITR_Range(&tRange);
        bNone = !tRange.bRecoverable;
        if (!pszFrom) tFrom = tRange.tFrom;
        if (!pszTo) tTo = tRange.tTo;
    }
    std::vector<T_PITR_EVENT> rytEvents;
    std::string strError;
    int iRet = bNone ? 0 : List_PITR_Events(tFrom, tTo, PITR_EVENTS_MAX, rytEvents, strError);
    if (iRet != 0 && iRet != RC_NO_FILE)
        return Print_Json(Failure_Json(ID_REPLY_PITR_STATEMENTS_FAILED, iRet, strError));
    json_object* ptj = Success_Json();
    json_object* ptjList = json_object_new_array();
    for (auto it = rytEvents.rbegin(); it != rytEvents.rend(); ++it) {
        json_object* ptjEvent = json_object_new_object();
        Json_Put_Int(ptjEvent, "time", it->tTime);
        Json_Put_Text(ptjEvent, "kind", it->strKind);
        Json_Put_Text(ptjEvent, "database", it->strDatabase);
        Json_Put_Text(ptjEvent, "table", it->strTable);
        Json_Put_Int(ptjEvent, "rows", it->nRows);
        Json_Put_Text(ptjEvent, "position", it->strPosition);
        Json_Put_Text(ptjEvent, "text", it->strText);
        json_object_array_add(ptjList, ptjEvent);
    }
    json_object_object_add(ptj, "statements", ptjList);
    Json_Put_Int(ptj, "more", rytEvents.size() >= static_cast<size_t>(PITR_EVENTS_MAX));
    Print_Json(ptj);
}

void Predict_PITR_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_PITR_TARGET tTarget;
    if (Read_Point(pocgiAgent, &tTarget) != 0) return Print_Reply(ID_REPLY_PITR_BAD_POINT);
    T_PITR_PREDICTION tPrediction;
    std::string strReason;
    int iRet = Predict_PITR_Restore(&tTarget, &tPrediction, strReason);
    if (iRet != 0) return Print_Point_Refusal(iRet, strReason, tTarget, ID_REPLY_PITR_PREDICT_FAILED);
    json_object* ptj = Success_Json();
    Json_Put_Text(ptj, "backup", tPrediction.strBackup);
    Json_Put_Int(ptj, "backup_end", tPrediction.tBackupEnd);
    Json_Put_Int(ptj, "backup_bytes", tPrediction.cbBackup);
    Json_Put_Int(ptj, "replay_bytes", tPrediction.cbReplay);
    Json_Put_Int(ptj, "replay_rate", tPrediction.cbReplayRate);
    Json_Put_Int(ptj, "copy_rate", tPrediction.cbCopyRate);
    Json_Put_Int(ptj, "seconds", tPrediction.nSeconds);
    Print_Json(ptj);
}

void Start_PITR_Preview_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_PREVIEW_JOB tJob;
    tJob.strLogUser = Log_User(pocgiAgent->Get_User(), "-");
    if (Read_Point(pocgiAgent, &tJob.tTarget) != 0) return Print_Reply(ID_REPLY_PITR_BAD_POINT);
    // Refused here, with the range, before any process starts; logged, as
    // it may be the first sign of a log missing or damaged.
    std::string strReason;
    int iRet = Check_PITR_Target(&tJob.tTarget, strReason);
    if (iRet != 0) {
        Log_Event<ID_EVENT_PITR_PREVIEW_REFUSED>(tJob.strLogUser.c_str(), Point_Words(tJob.tTarget, "", "").c_str(),
                                                 strReason.c_str(), iRet);
        return Print_Point_Refusal(iRet, strReason, tJob.tTarget, ID_REPLY_PITR_NOT_STARTED);
    }
    iRet = Start_Detached_Job(Run_Preview_Job, &tJob);
    if (iRet == RC_BUSY) return Print_Reply(ID_REPLY_PITR_BUSY);
    if (iRet != 0) {
        Log_Event<ID_EVENT_PITR_PREVIEW_NOT_STARTED>(tJob.strLogUser.c_str(),
                                                     Point_Words(tJob.tTarget, "", "").c_str(), iRet);
        if (iRet == MARIADB_ERR_PITR_OUT_OF_RANGE || iRet == RC_INVALID)
            return Print_Point_Refusal(iRet, "", tJob.tTarget, ID_REPLY_PITR_NOT_STARTED);
        return Print_Numbered_Reply(ID_REPLY_PITR_NOT_STARTED, iRet);
    }
    Print_Success_Line();
}

void Get_PITR_Result_Act(O_APP_CGI_AGENT*) {
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    if (tState.strPhase != "ready" || !tState.bPreviewKept) return Print_Reply(ID_REPLY_PITR_NO_PREVIEW);
    json_object* ptj = Success_Json();
    Json_Put_Int(ptj, "start", tState.tStart);
    Json_Put_Int(ptj, "time", tState.tTarget.tTime);
    Json_Put_Text(ptj, "kind", tState.strTargetKind);
    Json_Put_Text(ptj, "table", tState.strTargetTable);
    Json_Put_Text(ptj, "backup", tState.strBackup);
    json_object* ptjList = json_object_new_array();
    for (const T_PITR_TABLE& tTable : tState.rytTables) {
        json_object* ptjTable = json_object_new_object();
        Json_Put_Text(ptjTable, "name", tTable.strName);
        Json_Put_Int(ptjTable, "rows_now", tTable.nRowsNow);
        Json_Put_Int(ptjTable, "rows_then", tTable.nRowsAt);
        json_object_array_add(ptjList, ptjTable);
    }
    json_object_object_add(ptj, "tables", ptjList);
    Print_Json(ptj);
}

void Confirm_PITR_Act(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    long long tStart = 0;
    if (!Parse_Seconds(pocgiAgent->Get_Param("start"), &tStart)) return Print_Reply(ID_REPLY_PITR_BAD_POINT);
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    if (tState.strPhase != "ready" || !tState.bPreviewKept) return Print_Reply(ID_REPLY_PITR_NO_PREVIEW);
    if (tState.tStart != tStart) return Print_Reply(ID_REPLY_PITR_PREVIEW_CHANGED);
    std::string strPoint = Point_Words(tState.tTarget, tState.strTargetKind, tState.strTargetTable);
    T_PITR_OUTCOME tOutcome;
    int iRet = Confirm_PITR_Restore(tStart, &tOutcome);
    if (iRet == MARIADB_ERR_PITR_NO_PREVIEW) return Print_Reply(ID_REPLY_PITR_NO_PREVIEW);
    if (iRet == MARIADB_ERR_PITR_PREVIEW_CHANGED) return Print_Reply(ID_REPLY_PITR_PREVIEW_CHANGED);
    if (iRet == RC_BUSY) return Print_Reply(ID_REPLY_PITR_BUSY);
    if (iRet != 0) {
        Log_Event<ID_EVENT_PITR_RESTORE_FAILED>(pszLogUser, strPoint.c_str(), tOutcome.strReason.c_str(), iRet);
        return Print_Json(Failure_Json(ID_REPLY_PITR_RESTORE_FAILED, iRet, tOutcome.strReason));
    }
    Log_Event<ID_EVENT_PITR_RESTORED>(pszLogUser, strPoint.c_str(), tOutcome.strKept.c_str());
    json_object* ptj = Success_Json();
    Json_Put_Text(ptj, "old_name", tOutcome.strKept);
    Print_Json(ptj);
}

void Archive_Binlogs_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_BINLOG_ARCHIVE_OUTCOME tOutcome;
    int iRet = Archive_Binlogs(&tOutcome);
    Log_Binlog_Archive_Outcome(iRet, tOutcome, Log_User(pocgiAgent->Get_User(), "-"));
    if (iRet != 0 && iRet != RC_BUSY)
        return Print_Json(Failure_Json(ID_REPLY_PITR_ARCHIVE_FAILED, iRet, tOutcome.strReason));
    json_object* ptj = Success_Json();
    Json_Put_Text(ptj, "decision", iRet == RC_BUSY ? "busy" : tOutcome.ryArchived.empty() ? "nothing" : "archived");
    json_object* ptjList = json_object_new_array();
    for (const std::string& strName : tOutcome.ryArchived)
        json_object_array_add(ptjList, json_object_new_string(Json_Valid_Utf8(strName.c_str()).c_str()));
    json_object_object_add(ptj, "archived", ptjList);
    Print_Json(ptj);
}

void Discard_PITR_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_PITR_STATE tState;
    Get_PITR_State(&tState);
    int iRet = Discard_PITR_Preview();
    if (iRet == RC_NO_FILE) return Print_Reply(ID_REPLY_PITR_NO_PREVIEW);
    if (iRet == RC_BUSY) return Print_Reply(ID_REPLY_PITR_BUSY);
    if (iRet != 0) return Print_Numbered_Reply(ID_REPLY_PITR_DISCARD_FAILED, iRet);
    Log_Event<ID_EVENT_PITR_PREVIEW_DISCARDED>(
        Log_User(pocgiAgent->Get_User(), "-"),
        Point_Words(tState.tTarget, tState.strTargetKind, tState.strTargetTable).c_str());
    Print_Success_Line();
}
