// Recovery to a point in time: the server's binary log kept (row format,
// bounded in size and age), each closed log archived beside the backups
// within a minute of its closing, the range of seconds that a verified
// backup and the archived logs can bring back (with every gap named), and
// the restore to a second or to just before a statement: previewed first on
// a private server (a copy of the backup with the logs replayed on it, its
// tables and rows against the live ones), swapped in only when confirmed,
// with the replaced data folder kept as the way back.
//
// Every operation returns a result code (mysqld_result_codes.h); nothing here
// prints, logs or exits. The callers (server-cgi, kelvane-mysql-backup-util)
// write the event-log entries.
#ifndef MARIADB_MYSQLD_PITR_H
#define MARIADB_MYSQLD_PITR_H

#include <string>
#include <vector>

#include "mysqld_db_backup.h"

// The base name of the server's binary logs, in the data folder:
// kelvane-bin.000001, kelvane-bin.000002, ... and kelvane-bin.index.
#define MARIADB_BINLOG_BASE "kelvane-bin"
// The archive's folder below the backup folder that is set; it holds only
// closed, whole logs (each synced, then renamed into place) and their index
// (binlogs.json: each log's size, SHA-256, first and last event's times).
#define MARIADB_BINLOG_ARCHIVE_NAME "binlogs"
// The preview of a restore to a point: the backup's copy with the logs
// replayed on it, beside the data folder, kept until it is confirmed (it
// then becomes the data folder), discarded or replaced by a newer preview.
#define MARIADB_PITR_PREVIEW_DIR MARIADB_PKG_DIR "/mysql.pitr-preview"
// The preview's progress and result, the archiver's last run and the
// measured rates, replaced at once on every change. A preview or a
// confirmed restore holds the lock on it while it runs.
#define MARIADB_PITR_STATE MARIADB_PKG_DIR "/pitr_state.json"

enum {
    PITR_EVENTS_MAX = 500,          // the most statements List_PITR_Events returns
    PITR_DELETE_ROWS_MIN = 100,     // a transaction deleting at least this many rows of a table is listed
};

// A time or a statement's place to restore to. With strLog empty: every
// change committed up to and including the second tTime (seconds since
// 1970). Otherwise: every change before the event that starts at iPos in
// the archived log strLog (the statement itself is not replayed); tTime is
// then that event's time, as List_PITR_Events gave it (0 when not known).
typedef struct _T_PITR_TARGET_ {
    long long tTime;
    std::string strLog;
    long long iPos;
} T_PITR_TARGET;

// The opaque text that names a statement's place, "kelvane-bin.000003:1234",
// and its reading back: 0 and the target (tTime 0); RC_INVALID for any text
// that is not a log of the archive's name and a position.
std::string PITR_Position_Text(const std::string& strLog, long long iPos);
int Parse_PITR_Position(const char* pszText, T_PITR_TARGET* ptTarget);

// A time for people, local: "2027-01-04 16:05:00", as the reasons say it.
std::string PITR_Time_Words(long long t);

// A stretch the archive cannot bring back. strKind: "missing" (a log number
// absent between two archived ones, or an archived file gone), "purged"
// (the server removed a log, or it went from the data folder otherwise,
// before it was archived), "damaged" (an archived log whose size or SHA-256
// is not the recorded one), "restored" (the data was replaced by a restore:
// the logs before it do not lead to the data after it). tFrom, tTo: the
// seconds it spans as far as they are known (0: not known); strLog: the log
// file it is about.
typedef struct _T_PITR_GAP_ {
    std::string strKind;
    long long tFrom, tTo;
    std::string strLog;
    std::string strWords;   // a sentence for people, with the times
} T_PITR_GAP;

// The recoverable range and what the logs take on the disks.
typedef struct _T_PITR_RANGE_ {
    int bRecoverable;       // 0: no verified backup has the logs after it
    long long tFrom, tTo;   // any second from tFrom to tTo can be brought back
    std::string strFromBackup;  // the oldest backup the range can start from
    std::vector<T_PITR_GAP> rytGaps;  // every gap found, oldest first
    int bLogOn;             // the server's option files have the binary log on
    long long cbServerLogs; // bytes of the server's own logs in the data folder
    long long cbArchive;    // bytes of the archive
    int nArchived;          // logs in the archive
    long long cbMaxLogSize; // the size at which the server closes a log
    long long nExpireSeconds;  // the server removes its logs older than this
    long long tLastArchive; // the archiver's last run that archived or found nothing to do, 0 never
    std::string strArchiveReason;  // why the archiver's last run failed or refused, "" when it did not
} T_PITR_RANGE;

// The range as the backups, the archive and the server's logs give it. The
// range is the continuous part after the newest gap that a verified backup
// (one whose binary log position lies in the archive) can start from.
// Always fills the record; 0, or the first read's failure.
int Get_PITR_Range(T_PITR_RANGE* ptRange);

// Is the target within the range? 0; MARIADB_ERR_PITR_OUT_OF_RANGE with
// strReason saying the range ("recoverable from ... to ..."), or the gap it
// falls in; RC_INVALID a position that names no event of the archive.
int Check_PITR_Target(const T_PITR_TARGET* ptTarget, std::string& strReason);

// A statement of the archived logs that a restore may want to undo.
typedef struct _T_PITR_EVENT_ {
    long long tTime;        // when it was written
    std::string strKind;    // "DROP TABLE", "DROP DATABASE", "TRUNCATE", "DELETE", "ALTER TABLE"
    std::string strDatabase, strTable;  // strTable "" for a database
    long long nRows;        // DELETE: the rows it deleted; else 0
    std::string strLog;     // the archived log it is in
    long long iPos;         // where its event group starts there
    std::string strPosition;  // PITR_Position_Text(strLog, iPos), what the page sends back
    std::string strText;    // the statement as written (at most 200 bytes)
} T_PITR_EVENT;

// The statements that drop or truncate tables, drop databases, alter
// tables or delete at least PITR_DELETE_ROWS_MIN rows, written from tFrom to
// tTo (seconds; 0, 0: the whole archive), oldest first, at most nMax (and
// PITR_EVENTS_MAX): the newest of them when there are more. Read from the archived logs' events (whatever the
// range: a statement before a gap is listed too). 0; RC_NO_FILE nothing
// archived; the index's read failure (strError says so).
int List_PITR_Events(long long tFrom, long long tTo, int nMax, std::vector<T_PITR_EVENT>& rytEvents,
                     std::string& strError);

// What a restore to the target would take, before it starts.
typedef struct _T_PITR_PREDICTION_ {
    std::string strBackup;  // the backup it starts from (the newest verified one before the point)
    long long tBackupEnd;
    long long cbBackup;     // bytes of the backup copied
    long long cbReplay;     // bytes of binary log replayed
    long long cbReplayRate; // measured bytes of log per second, 0 not measured yet
    long long cbCopyRate;   // measured bytes of copy per second, 0 not measured yet
    long long nSeconds;     // the whole preview: copy + start + replay + check; -1 without measurements
    long long msPredicted;  // the same in milliseconds, -1 without measurements
} T_PITR_PREDICTION;

// The prediction for the target: the backup, the bytes and the seconds. 0;
// MARIADB_ERR_PITR_OUT_OF_RANGE (strReason says the range); -errno.
int Predict_PITR_Restore(const T_PITR_TARGET* ptTarget, T_PITR_PREDICTION* ptPrediction, std::string& strReason);

// A table's rows that could not be counted (the live server did not
// answer, or the table could not be read).
const long long PITR_ROWS_NOT_COUNTED = -2;

// One table of the preview against the live server.
typedef struct _T_PITR_TABLE_ {
    std::string strName;    // db.table
    long long nRowsNow;     // rows in the live server, -1 when it has no such table, else PITR_ROWS_NOT_COUNTED
    long long nRowsAt;      // rows at the point, -1 when the preview has no such table
} T_PITR_TABLE;

// What a preview or a confirmed restore came to, for the caller's event log.
typedef struct _T_PITR_OUTCOME_ {
    std::string strPhase;   // "ready", "failed", "confirmed", "busy"
    std::string strBackup;  // the backup it started from
    std::string strReason;  // why it failed
    std::string strKept;    // confirmed: the kept name of the data folder it replaced
    long long cbReplayed;
    long long nSeconds;     // how long it took
} T_PITR_OUTCOME;

// Makes a preview of the restore to the target. Takes the preview's lock
// first (no wait; pfnLocked, if given, is called once: with 0 when it is
// held and the state names this run, so a caller can answer at once and a
// reader of the state finds this run; RC_BUSY when the lock is not held;
// the write's failure when the state could not be written, and nothing
// runs); then refuses,
// with the reason in the state, a target outside the range
// (MARIADB_ERR_PITR_OUT_OF_RANGE, RC_INVALID as Check_PITR_Target) or one
// whose archived logs are damaged (MARIADB_ERR_PITR_LOG_DAMAGED, checked by
// SHA-256 before anything is replayed) or missing
// (MARIADB_ERR_PITR_LOG_MISSING); removes an earlier preview; copies the
// newest verified backup before the point into MARIADB_PITR_PREVIEW_DIR
// (checked against its manifest), starts a private server on it, replays
// the logs from the backup's position to the target with mariadb-binlog
// into the private server's client (the tools' exit status and the
// client's errors checked: MARIADB_ERR_PITR_REPLAY_FAILED), checks and
// counts the tables against the live server's, and stops it. The live
// server and its data folder are never touched. RC_NO_SPACE when the disk
// would fall or fell below its margin (before the copy, or while it copied
// or replayed); RC_BUSY when a backup or another operation on the data
// folder held on. On any failure the preview's folder is removed (it is the
// package's own copy). 0 ready; the progress, the measured rates and the
// result are in MARIADB_PITR_STATE.
int Run_PITR_Preview(const T_PITR_TARGET* ptTarget, void (*pfnLocked)(int iRet, void* pv), void* pv,
                     T_PITR_OUTCOME* ptOutcome);

// The state of the preview and of the last confirmed restore.
typedef struct _T_PITR_STATE_ {
    int bRunning;           // a preview or a confirmed restore runs now
    // "preparing" (the backup copied), "replaying", "checking", "ready",
    // "failed", "interrupted" (a run was killed), "confirming", "confirmed",
    // "discarded"; "" none ever.
    std::string strPhase;
    long long cbDone, cbTotal;  // bytes of log replayed, of log to replay
    long long tStart, tEnd;     // the run's start and end (0 while it runs)
    T_PITR_TARGET tTarget;
    std::string strTargetKind, strTargetTable;  // the statement's kind and db.table, "" for a time
    std::string strBackup;  // the backup it started from
    std::string strReason;  // why it failed
    std::vector<T_PITR_TABLE> rytTables;  // ready: every table of either side, by name
    int bPreviewKept;       // MARIADB_PITR_PREVIEW_DIR holds the ready preview
    long long cbPreview;    // its bytes on the disk
    std::string strKept;    // confirmed: the kept name of the replaced data folder
    long long cbReplayRate, cbCopyRate;  // the last measured rates, bytes a second, 0 none
    long long msFixed;      // the last preview's time besides its copy and replay (start, check), ms
    long long iPreviewInode;  // the preview folder's, to tell it from any other folder of that name
} T_PITR_STATE;

// Reads the state; a phase left by a killed run counts as "interrupted".
// Always fills the record; 0 or the read's failure.
int Get_PITR_State(T_PITR_STATE* ptState);

// Swaps the ready preview in as the data folder, as a restore of a backup
// does (and recorded as the last restore in MARIADB_DB_BACKUP_STATE, so the
// replaced folder is the same way back): under the settings lock, the
// backup lock and the data folder's lock, stops the server, swaps (the
// replaced data folder kept, its name in strKept of the state and the
// outcome), starts the server on the restored data (and puts the old data
// back and starts it when it does not come up: MARIADB_ERR_RESTORE_FAILED).
// tPreviewStart: the start of the preview that the caller saw and confirms
// (0: whichever is ready), checked under the lock, so that a preview made
// meanwhile by another is never swapped in unseen.
// 0; MARIADB_ERR_PITR_NO_PREVIEW no ready preview;
// MARIADB_ERR_PITR_PREVIEW_CHANGED the ready one is another; RC_BUSY;
// another code with ptOutcome->strReason. A kill at any step leaves the old data folder
// or the new one whole; the next holder of the data folder's lock settles
// the state (a preview cut off before its swap is ready again).
int Confirm_PITR_Restore(long long tPreviewStart, T_PITR_OUTCOME* ptOutcome);

// Removes the preview's folder (only the package's own copy, never the
// data folder nor a kept one). 0; RC_NO_FILE no preview; RC_BUSY a preview
// or a confirmed restore runs.
int Discard_PITR_Preview();

// What one archiver run did.
typedef struct _T_BINLOG_ARCHIVE_OUTCOME_ {
    int bFlushed;           // the server closed its log (it had been written since the last flush)
    std::vector<std::string> ryArchived;  // the logs archived now, oldest first
    std::string strReason;  // why it failed or refused
    std::string strPrevious;  // why the run before failed or refused ("" it did its work)
    std::string strArchive; // the archive folder
    long long tNewest;      // the archive time of the newest log in it (0: none)
} T_BINLOG_ARCHIVE_OUTCOME;

// The archiver's run, every minute: takes the archive's lock (no wait:
// RC_BUSY), closes the server's log when it was written since the last
// flush (FLUSH BINARY LOGS through the backup account), and copies every
// closed log not yet archived into the archive (synced, then renamed into
// place, its size and SHA-256 in the index), then removes the archived
// logs older than every backup's own log (no backup of the folder can start
// from them: the archive lasts as long as the backups kept). Refused, and said in the
// record, rather than taking the backup disk below the backups' margin:
// RC_NO_SPACE (a gap to come, named by the range). 0 (also when there was
// nothing to do); MARIADB_ERR_TOOL_FAILED the server could not be asked;
// -errno.
int Archive_Binlogs(T_BINLOG_ARCHIVE_OUTCOME* ptOutcome);

#endif
