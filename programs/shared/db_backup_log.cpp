/*
 * Turns the result of a finished database backup or binary log archiver run into at most one
 * event-log entry.
 */
#include "db_backup_log.h"

#include "log_event.h"
#include "reply_line.h"

void Log_DB_Backup_Outcome(int iRet, const T_DB_BACKUP_OUTCOME* ptOutcome, const char* pszLogUser) {
    if (iRet == RC_BUSY) return;
    if (iRet == 0) {
        Log_Event<ID_EVENT_DB_BACKUP_VERIFIED>(pszLogUser, ptOutcome->strName.c_str());
    } else if (iRet == MARIADB_ERR_NOT_VERIFIED) {
        Log_Event<ID_EVENT_DB_BACKUP_NOT_VERIFIED>(pszLogUser, ptOutcome->strName.c_str(), ptOutcome->strReason.c_str());
    } else {
        Log_Event<ID_EVENT_DB_BACKUP_FAILED>(pszLogUser, ptOutcome->strReason.c_str(), iRet);
    }
}

void Log_Binlog_Archive_Outcome(int iRet, const T_BINLOG_ARCHIVE_OUTCOME& rtOutcome, const char* pszLogUser) {
    if (iRet == RC_BUSY) return;
    // The reason is compared with the previous run's text: the same failure repeated logs nothing,
    // a changed one logs again, and a result of 0 logs only when strReason is empty and
    // strPrevious is not.
    if (iRet != 0 && rtOutcome.strReason != rtOutcome.strPrevious)
        Log_Event<ID_EVENT_PITR_ARCHIVE_FAILED>(pszLogUser, rtOutcome.strReason.c_str(), iRet);
    else if (iRet == 0 && rtOutcome.strReason.empty() && !rtOutcome.strPrevious.empty())
        Log_Event<ID_EVENT_PITR_ARCHIVE_RESUMED>(pszLogUser);
}
