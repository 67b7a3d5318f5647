#include "db_backup_log.h"

#include "event_log.h"
#include "reply_line.h"

void Log_DB_Backup_Outcome(int iRet, const T_DB_BACKUP_OUTCOME* ptOutcome, const char* pszLogUser) {
    if (iRet == RC_BUSY) return;
    if (iRet == 0) {
        Log_System_Event(ID_LEVEL_LOG_INFO, pszLogUser, "%s Database backup %s made and verified.", EVENT_PREFIX,
                         ptOutcome->strName.c_str());
    } else if (iRet == MARIADB_ERR_NOT_VERIFIED) {
        Log_System_Event(ID_LEVEL_LOG_ERROR, pszLogUser, "%s Database backup %s made but not verified: %s", EVENT_PREFIX,
                         ptOutcome->strName.c_str(), ptOutcome->strReason.c_str());
    } else {
        Log_System_Event(ID_LEVEL_LOG_ERROR, pszLogUser, "%s Database backup failed: %s (Ref. %d)", EVENT_PREFIX,
                         ptOutcome->strReason.c_str(), iRet);
    }
}
