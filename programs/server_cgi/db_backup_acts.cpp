// "db_backup", "db_backup_status", "db_restore", "db_restore_discard",
// "db_backup_delete", "db_backup_settings", "db_export", "db_run_due": the database
// backups of the page, administrators only.
//
// "db_backup" answers at once: the backup runs in a detached process of its
// own (detached_job.h), which tells the request through a pipe
// whether it got the backup lock before the reply is given; the page then
// follows it through "db_backup_status":
//   { "success": true, "running": 0|1, "phase": "copying"|"preparing"|"verifying"|"",
//     "bytes_done": N, "bytes_total": N, "elapsed": SECONDS,
//     "last": { "name", "outcome", "reason", "end" },
//     "restore": { "backup", "point" (a restore to a point in time: the point in words, else ""),
//                  "phase", "reason", "old_kept", "old_name", "restored_live" },
//     "settings": { "folder", "keep", "time" },
//     "backups": [ { "name", "start", "end", "bytes", "verified", "reason", "version", "tables",
//                    "earlier_folder" (only for one kept in a folder set before) } ... ]  newest first,
//     "newest_verified": NAME or "",
//     "next_try": SECONDS SINCE 1970 when the schedule tries a failed backup again, 0 none,
//     "due_check_at": SECONDS SINCE 1970 when the schedule's check last ran, 0 never }
//
// "db_run_due" makes the schedule's check as kelvane-mysql-backup-util
// run-due does (Check_DB_Backup_Due: decided and its time recorded), for a
// machine whose scheduler does not run it; a backup that is due starts as
// "db_backup" starts one:
//   { "success": true, "decision": "started"|"not-due"|"busy"|"recovery-mode" }
//
// "db_list" gives the export its choice, the running server's databases
// without its two views of itself (information_schema and
// performance_schema hold no data to export):
//   { "success": true, "databases": [ NAME ... ] }  in the server's order
#include "db_backup_acts.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "act_json.h"
#include "db_backup_log.h"
#include "detached_job.h"
#include "json_util.h"
#include "log_event.h"
#include "mysqld_db_backup.h"
#include "offbox_log.h"
#include "reply_line.h"
#include "server_action.h"
#include "sys_calls.h"

namespace {

// The background backup's body (see detached_job.h).
int Run_Backup_Job(void (*pfnLocked)(int iRet, void* pv), void* pvLocked, void* pvJob) {
    T_DB_BACKUP_OUTCOME tOutcome;
    const char* pszLogUser = static_cast<const std::string*>(pvJob)->c_str();
    int iRet = Run_DB_Backup(pfnLocked, pvLocked, &tOutcome);
    Log_DB_Backup_Outcome(iRet, &tOutcome, pszLogUser);
    // A verified backup goes off the box at once, after its own outcome is
    // recorded: a copy that fails never makes the backup fail.
    if (iRet == 0) Copy_Backup_To_Each_Target(tOutcome.strName.c_str(), pszLogUser);
    return iRet;
}

// "HH:MM" into minutes of the day; "" is no schedule (-1). 0 or RC_INVALID.
int Parse_Daily_Time(const char* pszTime, int* piMinute) {
    if (!*pszTime) {
        *piMinute = -1;
        return 0;
    }
    // Both digits of the hour are required: "7:05" is refused, "07:05" is taken.
    if (strlen(pszTime) != 5 || pszTime[2] != ':') return RC_INVALID;
    for (int i : {0, 1, 3, 4})
        if (pszTime[i] < '0' || pszTime[i] > '9') return RC_INVALID;
    int iHour = (pszTime[0] - '0') * 10 + (pszTime[1] - '0'), iMin = (pszTime[3] - '0') * 10 + (pszTime[4] - '0');
    // "02:30" gives 150 and "23:59" gives 1439, while "24:00" is refused. On a refusal piMinute
    // keeps its old value.
    if (iHour > 23 || iMin > 59) return RC_INVALID;
    *piMinute = iHour * 60 + iMin;
    return 0;
}

// The numbered reply idReply with the tool's own lines as "reason" after
// its fixed members; the plain reply line when there are none.
void Print_Numbered_Reason(ID_REPLY idReply, long nNumber, const std::string& strReason) {
    if (strReason.empty()) return Print_Numbered_Reply(idReply, nNumber);
    Print_Json(Failure_Json(idReply, nNumber, strReason));
}

}  // namespace

// A failed reply with why as "reason" after its fixed members.
static void Print_Failure_With_Reason(ID_REPLY idReply, const std::string& strReason) {
    T_SERVER_OUTCOME tOutcome = {0, idReply, strReason, 0, {}, 0, ""};
    Print_Server_Outcome(tOutcome);
}

// Starts the detached backup and waits for it to say whether it got the
// backup lock. 0 started (logged), RC_BUSY another backup or restore runs,
// or the failure to start it (logged).
static int Start_Detached_Backup(const std::string& strLogUser) {
    std::string strUser = strLogUser;
    int iRet = Start_Detached_Job(Run_Backup_Job, &strUser);
    if (iRet == RC_BUSY) return iRet;
    if (iRet != 0) {
        Log_Event<ID_EVENT_DB_BACKUP_NOT_STARTED>(strLogUser.c_str(), iRet);
        return iRet;
    }
    Log_Event<ID_EVENT_DB_BACKUP_STARTED>(strLogUser.c_str());
    return 0;
}

void Start_DB_Backup(O_APP_CGI_AGENT* pocgiAgent) {
    std::string strLogUser = Log_User(pocgiAgent->Get_User(), "-");
    // A server in forced recovery leaves InnoDB's files as mariadb-backup
    // cannot open them ("innodb_init_param(): Error occurred"): the backup
    // would only fail. The mode's ways out are the export and the restore.
    int iLevel = Get_Mysqld_Recovery_Level();
    if (iLevel > 0)
        return Print_Failure_With_Reason(ID_REPLY_RECOVERY_MODE,
                                         "the server runs in recovery mode (level " + std::to_string(iLevel) +
                                             "), whose data files mariadb-backup cannot copy; export the "
                                             "databases one by one, or leave recovery mode first");
    int iRet = Start_Detached_Backup(strLogUser);
    if (iRet == RC_BUSY) return Print_Reply(ID_REPLY_DB_BACKUP_BUSY);
    if (iRet != 0) return Print_Numbered_Reply(ID_REPLY_DB_BACKUP_NOT_STARTED, iRet);
    Print_Success_Line();
}

void Run_DB_Backup_Due_Act(O_APP_CGI_AGENT* pocgiAgent) {
    int iCheck = Check_DB_Backup_Due(time(nullptr));
    const char* pszDecision = DB_Backup_Check_Word(iCheck);
    if (iCheck == DB_BACKUP_CHECK_DUE) {
        int iRet = Start_Detached_Backup(Log_User(pocgiAgent->Get_User(), "-"));
        // Another backup took the lock since the check: it is that one's day.
        if (iRet != 0 && iRet != RC_BUSY) return Print_Numbered_Reply(ID_REPLY_DB_BACKUP_NOT_STARTED, iRet);
        pszDecision = iRet == 0 ? "started" : "busy";
    }
    json_object* ptj = json_object_new_object();
    json_object_object_add(ptj, "success", json_object_new_boolean(1));
    Json_Put_Text(ptj, "decision", pszDecision);
    Print_Json(ptj);
}

json_object* DB_Backup_Status_Json() {
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    List_Known_DB_Backups(tSettings, rytBackups);
    json_object* ptj = json_object_new_object();
    json_object_object_add(ptj, "success", json_object_new_boolean(1));
    Json_Put_Int(ptj, "running", tState.bRunning);
    Json_Put_Text(ptj, "phase", tState.strPhase);
    Json_Put_Int(ptj, "bytes_done", tState.cbDone);
    Json_Put_Int(ptj, "bytes_total", tState.cbTotal);
    Json_Put_Int(ptj, "elapsed", tState.bRunning && tState.tStart ? time(nullptr) - tState.tStart : 0);
    json_object* ptjLast = json_object_new_object();
    Json_Put_Text(ptjLast, "name", tState.strLastName);
    Json_Put_Text(ptjLast, "outcome", tState.strLastOutcome);
    Json_Put_Text(ptjLast, "reason", tState.strLastReason);
    Json_Put_Int(ptjLast, "end", tState.tLastEnd);
    json_object_object_add(ptj, "last", ptjLast);
    json_object* ptjRestore = json_object_new_object();
    Json_Put_Text(ptjRestore, "backup", tState.strRestoreBackup);
    Json_Put_Text(ptjRestore, "point", tState.strRestorePoint);
    Json_Put_Text(ptjRestore, "phase", tState.strRestorePhase);
    Json_Put_Text(ptjRestore, "reason", tState.strRestoreReason);
    Json_Put_Int(ptjRestore, "old_kept", tState.bRestoreOldKept);
    Json_Put_Text(ptjRestore, "old_name", tState.bRestoreOldKept ? tState.strRestoreOld : "");
    Json_Put_Int(ptjRestore, "restored_live", tState.bRestoreLive);
    json_object_object_add(ptj, "restore", ptjRestore);
    json_object* ptjSettings = json_object_new_object();
    Json_Put_Text(ptjSettings, "folder", tSettings.strFolder);
    Json_Put_Int(ptjSettings, "keep", tSettings.nKeep);
    char szTime[16] = "";
    if (tSettings.iDailyMinute >= 0)
        snprintf(szTime, sizeof szTime, "%02d:%02d", tSettings.iDailyMinute / 60, tSettings.iDailyMinute % 60);
    Json_Put_Text(ptjSettings, "time", szTime);
    json_object_object_add(ptj, "settings", ptjSettings);
    json_object* ptjList = json_object_new_array();
    std::string strNewestVerified;
    for (auto it = rytBackups.rbegin(); it != rytBackups.rend(); ++it) {
        json_object* ptjBackup = json_object_new_object();
        Json_Put_Text(ptjBackup, "name", it->strName);
        Json_Put_Int(ptjBackup, "start", it->tStart);
        Json_Put_Int(ptjBackup, "end", it->tEnd);
        Json_Put_Int(ptjBackup, "bytes", it->cbSize);
        Json_Put_Int(ptjBackup, "verified", it->bVerified);
        Json_Put_Text(ptjBackup, "reason", it->strReason);
        Json_Put_Text(ptjBackup, "version", it->strVersion);
        Json_Put_Int(ptjBackup, "tables", static_cast<long long>(it->rytTables.size()));
        // One kept in a folder set before: the page says where it stays.
        if (it->strFolder != tSettings.strFolder) Json_Put_Text(ptjBackup, "earlier_folder", it->strFolder);
        json_object_array_add(ptjList, ptjBackup);
        if (it->bVerified && strNewestVerified.empty()) strNewestVerified = it->strName;
    }
    json_object_object_add(ptj, "backups", ptjList);
    Json_Put_Text(ptj, "newest_verified", strNewestVerified);
    Json_Put_Int(ptj, "next_try", tState.bRunning ? 0
                                               : DB_Backup_Next_Try(tState.tMadeStart, tState.tNextTry, time(nullptr),
                                                                    tSettings.iDailyMinute));
    Json_Put_Int(ptj, "due_check_at", tState.tDueCheck);
    return ptj;
}

void Get_DB_Backup_Status(O_APP_CGI_AGENT*) {
    json_object* ptj = DB_Backup_Status_Json();
    Print_Json(ptj);
}

void Restore_DB(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    const char* pszName = pocgiAgent->Get_Param("backup");
    // "keep_old" is still taken, but the replaced data folder is always kept.
    int bKeepOld = 0, bConfirmed = 0;
    if ((pocgiAgent->Get_Param("keep_old") && pocgiAgent->Get_Boolean_Param("keep_old", bKeepOld) != 0) ||
        (pocgiAgent->Get_Param("confirm_unverified") &&
         pocgiAgent->Get_Boolean_Param("confirm_unverified", bConfirmed) != 0))
        return Print_Reply(ID_REPLY_DB_BAD_SETTINGS);
    if (!Is_DB_Backup_Name(pszName)) return Print_Reply(ID_REPLY_DB_BACKUP_UNKNOWN);
    std::string strReason;
    int iRet = Restore_DB_Backup(pszName, bConfirmed, strReason);
    if (iRet == RC_INVALID || iRet == RC_NO_FILE) return Print_Reply(ID_REPLY_DB_BACKUP_UNKNOWN);
    if (iRet == RC_BUSY) return Print_Reply(ID_REPLY_DB_BACKUP_BUSY);
    if (iRet == MARIADB_ERR_UNCONFIRMED) return Print_Failure_With_Reason(ID_REPLY_DB_RESTORE_UNVERIFIED, strReason);
    if (iRet == RC_NO_SPACE) return Print_Failure_With_Reason(ID_REPLY_DB_RESTORE_NO_SPACE, strReason);
    if (iRet != 0) {
        Log_Event<ID_EVENT_DB_RESTORE_FAILED>(pszLogUser, pszName, strReason.c_str(), iRet);
        if (iRet == MARIADB_ERR_BACKUP_CHANGED || iRet == MARIADB_ERR_BACKUP_BAD)
            return Print_Failure_With_Reason(ID_REPLY_DB_BACKUP_REJECTED, strReason);
        return Print_Numbered_Reply(ID_REPLY_DB_RESTORE_FAILED, iRet);
    }
    T_DB_BACKUP_STATE tState;
    Get_DB_Backup_State(&tState);
    tState.strRestoreOld.empty()
        ? Log_Event<ID_EVENT_DB_RESTORED>(pszLogUser, pszName)
        : Log_Event<ID_EVENT_DB_RESTORED_KEPT>(pszLogUser, pszName, tState.strRestoreOld.c_str());
    Print_Success_Line();
}

void Discard_DB_Restore_Old(O_APP_CGI_AGENT* pocgiAgent) {
    int iRet = Remove_DB_Restore_Old_Folder();
    if (iRet == RC_BUSY) return Print_Reply(ID_REPLY_DB_BACKUP_BUSY);
    if (iRet != 0) return Print_Numbered_Reply(ID_REPLY_DB_DELETE_FAILED, iRet);
    Log_Event<ID_EVENT_RESTORE_OLD_REMOVED>(Log_User(pocgiAgent->Get_User(), "-"));
    Print_Success_Line();
}

void Delete_DB_Backup_Act(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszName = pocgiAgent->Get_Param("backup");
    if (!Is_DB_Backup_Name(pszName)) return Print_Reply(ID_REPLY_DB_BACKUP_UNKNOWN);
    int iRet = Delete_DB_Backup(pszName);
    if (iRet == RC_NO_FILE || iRet == RC_INVALID) return Print_Reply(ID_REPLY_DB_BACKUP_UNKNOWN);
    if (iRet == RC_BUSY) return Print_Reply(ID_REPLY_DB_BACKUP_BUSY);
    if (iRet != 0) return Print_Numbered_Reply(ID_REPLY_DB_DELETE_FAILED, iRet);
    Log_Event<ID_EVENT_DB_BACKUP_DELETED>(Log_User(pocgiAgent->Get_User(), "-"), pszName);
    Print_Success_Line();
}

void Set_DB_Backup_Settings_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    const char* pszFolder = pocgiAgent->Get_Param("folder");
    const char* pszTime = pocgiAgent->Get_Param("time");
    if (pszFolder) tSettings.strFolder = *pszFolder ? pszFolder : MARIADB_DB_BACKUP_DIR;
    if (pocgiAgent->Get_Param("keep") &&
        pocgiAgent->Get_Integer_Param("keep", tSettings.nKeep, 1, DB_BACKUP_KEEP_MAX) != 0)
        return Print_Reply(ID_REPLY_DB_BAD_SETTINGS);
    if (pszTime && Parse_Daily_Time(pszTime, &tSettings.iDailyMinute) != 0) return Print_Reply(ID_REPLY_DB_BAD_SETTINGS);
    int iRet = Set_DB_Backup_Settings(&tSettings);
    if (iRet == RC_INVALID || iRet == RC_NO_FILE || iRet == -ENOTDIR) return Print_Reply(ID_REPLY_DB_BAD_SETTINGS);
    if (iRet != 0) return Print_Numbered_Reply(ID_REPLY_DB_SETTINGS_FAILED, iRet);
    Log_Event<ID_EVENT_DB_BACKUP_SETTINGS_CHANGED>(Log_User(pocgiAgent->Get_User(), "-"));
    Print_Success_Line();
}

void List_DBs_Act(O_APP_CGI_AGENT*) {
    std::vector<std::string> ryNames;
    std::string strError;
    int iRet = List_Databases(ryNames, strError);
    if (iRet != 0) return Print_Numbered_Reply(ID_REPLY_DB_LIST_FAILED, iRet);
    json_object* ptj = json_object_new_object();
    json_object_object_add(ptj, "success", json_object_new_boolean(1));
    json_object* ptjList = json_object_new_array();
    for (const std::string& strName : ryNames)
        if (strName != "information_schema" && strName != "performance_schema")
            json_object_array_add(ptjList, json_object_new_string(Json_Valid_Utf8(strName.c_str()).c_str()));
    json_object_object_add(ptj, "databases", ptjList);
    Print_Json(ptj);
}

void Export_DB_Act(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    const char* pszDatabase = pocgiAgent->Get_Param("database");
    // The dump goes to an unnamed private file first: only a whole dump is
    // sent, and the reply can still be an error line until it is.
    char szDump[] = "/tmp/.kelvane-export-XXXXXX";
    int fdDump = Sys_Mkostemp(szDump, O_CLOEXEC);
    int iRet = fdDump < 0 ? -errno : 0;
    if (fdDump >= 0) Sys_Unlink(szDump);
    std::string strError;
    if (iRet == 0) iRet = Export_DB(pszDatabase ? pszDatabase : "", fdDump, strError);
    if (iRet != 0) {
        if (fdDump >= 0) close(fdDump);
        pocgiAgent->Print_Content_Type_Header();
        if (iRet == RC_NO_DATA) return Print_Reply(ID_REPLY_DB_UNKNOWN_DATABASE);
        Log_Event<ID_EVENT_DB_EXPORT_FAILED>(pszLogUser, strError.c_str(), iRet);
        return Print_Numbered_Reason(ID_REPLY_DB_EXPORT_FAILED, iRet, strError);
    }
    // The file name shows only plain characters of the database's name.
    std::string strFile;
    for (const char* pch = pszDatabase; *pch && strFile.size() < 64; ++pch)
        strFile += (isalnum(static_cast<unsigned char>(*pch)) || *pch == '_' || *pch == '-') ? *pch : '_';
    printf("Content-Type: application/gzip\r\n"
           "Content-Disposition: attachment; filename=\"%s.sql.gz\"\r\n"
           "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n\r\n",
           strFile.c_str());
    fflush(stdout);
    iRet = Send_Compressed_DB_Export(fdDump, 1);
    close(fdDump);
    if (iRet != 0)
        Log_Event<ID_EVENT_DB_EXPORT_CUT>(pszLogUser, pszDatabase);
    else
        Log_Event<ID_EVENT_DB_EXPORTED>(pszLogUser, pszDatabase);
}
