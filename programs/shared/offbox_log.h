// The event-log entries of the copies off the box, written the same way by
// the page's background work and by the backup tool's scheduled runs. A
// target is named by its kind and address, which hold no secret; no entry
// carries a key or a password.
#ifndef OFFBOX_LOG_H
#define OFFBOX_LOG_H

#include "mysqld_offbox.h"

// One entry for the result iRet of a copy (Copy_Offbox_Backup), a proof
// (Prove_Offbox_Copy) or a restore from a target (Restore_Offbox_Copy) to
// or from rtTarget: INFO for a copy made or a copy proven, WARNING for a
// restore done, ERROR for every failure, with the outcome's reason and the
// code. Nothing for RC_BUSY: no work ran.
void Log_Offbox_Copy_Outcome(int iRet, const T_OFFBOX_TARGET& rtTarget, const T_OFFBOX_OUTCOME& rtOutcome,
                             const char* pszLogUser);
void Log_Offbox_Proof_Outcome(int iRet, const T_OFFBOX_TARGET& rtTarget, const T_OFFBOX_OUTCOME& rtOutcome,
                              const char* pszLogUser);
void Log_Offbox_Restore_Outcome(int iRet, const T_OFFBOX_TARGET& rtTarget, const T_OFFBOX_OUTCOME& rtOutcome,
                                const char* pszLogUser);

// Copies the verified backup pszBackup to each target set, one after the
// other, and logs each copy's outcome; what a copy met is in its entry and
// in the targets' state. The number of targets copied to.
int Copy_Backup_To_Each_Target(const char* pszBackup, const char* pszLogUser);

// Copies the archive of the binary logs to each target that lacks its
// newest log (Copy_Offbox_Binlogs), after an archiver run that did its
// work; logs each failure (a copy made each minute is no event worth an
// entry: the targets' state shows it).
void Copy_Binlogs_To_Each_Target(const std::string& strArchive, long long tNewest, const char* pszLogUser);

// The reason of a failure for an entry: the outcome's, else the class's word.
std::string Offbox_Failure_Reason(int iRet, const std::string& strReason);

#endif
