// Internal to the library: the plan of a restore to a point, as the range,
// the prediction and the preview share it: the verified backup it starts
// from and the archived logs replayed on it, from the backup's position to
// the stop.
#ifndef MARIADB_MYSQLD_PITR_PLAN_H
#define MARIADB_MYSQLD_PITR_PLAN_H

#include <string>
#include <vector>

#include "mysqld_binlog_archive.h"
#include "mysqld_pitr.h"

typedef struct _T_PITR_PLAN_ {
    T_DB_BACKUP_INFO tBackup;
    std::string strArchive;
    std::vector<T_ARCHIVED_LOG> rytLogs;  // the logs replayed, in order
    long long iStartPos;    // in the first log: the backup's position
    long long iStopPos;     // in the last log: where the replay stops, 0 at its end
    long long cbReplay;     // the bytes of log between the two
} T_PITR_PLAN;

// The plan for the target. bExact 1 reads the logs for the exact stop (the
// first group after the target's second); 0 takes the whole log that the
// second falls in (an estimate, for the prediction). 0;
// MARIADB_ERR_PITR_OUT_OF_RANGE with strReason saying the range or the gap;
// RC_INVALID a position that is no group's start in the archive.
int Plan_PITR_Replay(const T_PITR_TARGET* ptTarget, int bExact, T_PITR_PLAN* ptPlan, std::string& strReason);

// The statement whose group starts at iPos of the archived log strLog, as
// List_PITR_Events describes it (its kind "" when it is none of those). 0;
// RC_NO_FILE no such log; RC_INVALID no group starts there.
int Find_PITR_Event_At(const std::string& strLog, long long iPos, T_PITR_EVENT* ptEvent);

#endif
