// The event-log entries of the database backups, written the same way by
// the page's background backup and by the backup tool.
#ifndef DB_BACKUP_LOG_H
#define DB_BACKUP_LOG_H

#include "mysqld_db_backup.h"
#include "mysqld_pitr.h"

// One entry for a backup run's result iRet (as Run_DB_Backup gives it):
// INFO when verified, ERROR when not verified or failed. Nothing for RC_BUSY.
void Log_DB_Backup_Outcome(int iRet, const T_DB_BACKUP_OUTCOME* ptOutcome, const char* pszLogUser);

// An entry for an archiver run of the binary logs (Archive_Binlogs' iRet),
// only when it says something new, since it runs every minute: ERROR when
// it failed or refused for another reason than the run before, INFO when it
// works again after one that did not. Nothing for RC_BUSY.
void Log_Binlog_Archive_Outcome(int iRet, const T_BINLOG_ARCHIVE_OUTCOME& rtOutcome, const char* pszLogUser);

#endif
