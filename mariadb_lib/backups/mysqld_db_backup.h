// Database backups that are proven restorable: hot physical copies made by
// mariadb-backup, each prepared and then checked by a private server started
// on it; their list, schedule and settings; and the restore of one, with the
// data folder it replaced kept as the way back.
//
// Every operation returns a result code (mysqld_result_codes.h); nothing here
// prints, logs or exits. The callers (server-cgi, kelvane-mysql-backup-util)
// write the event-log entries.
#ifndef MARIADB_MYSQLD_DB_BACKUP_H
#define MARIADB_MYSQLD_DB_BACKUP_H

#include <time.h>

#include <string>
#include <vector>

#include "mariadb_lib.h"
#include "mysqld_db_backup_paths.h"

enum {
    DB_BACKUP_KEEP_DEFAULT = 7,
    DB_BACKUP_KEEP_MAX = 100,
    DB_BACKUP_NAME_LEN = 15,  // YYYYMMDD-HHMMSS
    DB_BACKUP_RETRY_SECONDS = 3600,  // a failed scheduled backup is tried again at most this often
};

// The settings. szFolder: an absolute path to an existing folder outside the
// data folder; nKeep: how many backups are kept (1 .. DB_BACKUP_KEEP_MAX);
// iDailyMinute: the minute of the day (local time) of the scheduled backup,
// -1 for none; ryEarlierFolders: the folders set before that still held
// backups when the folder changed (kept by Set_DB_Backup_Settings itself:
// what a caller puts there is not saved), so that no backup goes out of
// sight because the folder was changed.
typedef struct _T_DB_BACKUP_SETTINGS_ {
    std::string strFolder;
    int nKeep;
    int iDailyMinute;
    std::vector<std::string> ryEarlierFolders;
} T_DB_BACKUP_SETTINGS;

// The settings as saved, the defaults for what is not (MARIADB_DB_BACKUP_DIR,
// 7, no schedule). Always fills the record; 0, or the read's failure.
int Get_DB_Backup_Settings(T_DB_BACKUP_SETTINGS* ptSettings);
// Checks and saves the settings. 0; RC_INVALID a value out of range, a
// folder that is not absolute, is no folder (RC_NO_FILE when missing), or
// is no place for backups: the data folder, a folder of the package other
// than MARIADB_DB_BACKUP_DIR, a folder of the system (/, /etc, /usr, /tmp,
// /dev/shm, anything inside /proc, /sys or /dev, ...) or a folder holding
// one of those; another negative errno of the write.
int Set_DB_Backup_Settings(const T_DB_BACKUP_SETTINGS* ptSettings);

// 1 when the name has the form of a backup's name (YYYYMMDD-HHMMSS, digits
// only), else 0: so no name from a request reaches outside the folder.
int Is_DB_Backup_Name(const char* pszName);

// One table of a backup, as its verification found it.
typedef struct _T_DB_TABLE_COUNT_ {
    std::string strName;  // db.table
    long long nRows;
} T_DB_TABLE_COUNT;

// One file of a backup's copy of the data folder, as it was at the
// backup's end: its path below the copy, size and SHA-256 (hex).
typedef struct _T_DB_BACKUP_FILE_ {
    std::string strPath;
    long long cbSize;
    std::string strSha256;
} T_DB_BACKUP_FILE;

// A backup as its manifest describes it.
typedef struct _T_DB_BACKUP_INFO_ {
    std::string strName;
    std::string strVersion;   // the server's version
    long long tStart, tEnd;   // seconds since 1970
    long long cbSize;         // bytes of the prepared copy
    std::string strBinlog;    // the binary log position, "" when none
    int bVerified;
    std::string strReason;    // why it is not verified
    std::vector<T_DB_TABLE_COUNT> rytTables;
    std::vector<T_DB_BACKUP_FILE> rytFiles;  // none in a backup of an earlier version
    std::string strFolder;    // the folder that holds it
} T_DB_BACKUP_INFO;

// The backups of the folder, oldest first: folders with a backup's name and
// a manifest (a working folder or a cut-off one is none). 0 or -errno of
// reading the folder (a missing folder: 0 and none).
int List_DB_Backups(const std::string& strFolder, std::vector<T_DB_BACKUP_INFO>& rytBackups);
// The backups of the folder set and of the earlier folders, oldest first
// (a name in two folders: the one of the folder set). 0, or the first
// failure to read the folder set.
int List_Known_DB_Backups(const T_DB_BACKUP_SETTINGS& tSettings, std::vector<T_DB_BACKUP_INFO>& rytBackups);
// The backup of that name, in the folder set or else in an earlier one: 0
// and its manifest; RC_NO_FILE when there is none.
int Find_DB_Backup(const char* pszName, T_DB_BACKUP_INFO* ptInfo);

// What a backup run came to.
typedef struct _T_DB_BACKUP_OUTCOME_ {
    std::string strName;    // the backup's name when one was made
    int bVerified;
    std::string strReason;  // why it failed or is not verified
} T_DB_BACKUP_OUTCOME;

// Makes a backup: takes the backup lock (no wait), repairs the backup
// account, copies with mariadb-backup into a working folder, prepares and
// verifies it, writes its manifest and renames it to its final name in one
// step; then removes the oldest backups beyond the number kept (never the
// newest verified one, nor the one just made). pfnLocked, if given, is called once with 0 when the
// lock is held or RC_BUSY when another backup runs. The live data folder is
// only read and the server keeps running. 0 verified;
// MARIADB_ERR_NOT_VERIFIED made and kept but not verified; RC_BUSY; another
// code when no backup was made (the working folder is then removed and the
// older backups are untouched): -ENOSPC when the backup folder's disk would
// keep less than its margin free (the smaller of 1 GiB and a tenth of it),
// checked before the copy and while it runs. The progress is in
// MARIADB_DB_BACKUP_STATE.
int Run_DB_Backup(void (*pfnLocked)(int iRet, void* pv), void* pv, T_DB_BACKUP_OUTCOME* ptOutcome);

// Deletes one backup, of the folder set or an earlier one (renamed away
// first, so it never looks complete while it goes); an earlier folder left
// without backups is no longer listed. 0; RC_INVALID a bad name; RC_NO_FILE
// no such backup; RC_BUSY a backup or restore runs.
int Delete_DB_Backup(const char* pszName);

// Creates the backup account, or gives it back its rights and password,
// with a new random password saved in MARIADB_DB_BACKUP_ACCOUNT_CNF first.
// The server must run. 0; MARIADB_ERR_TOOL_FAILED (strError says why);
// another negative errno.
int Repair_DB_Backup_Account(std::string& strError);

// 1 when a scheduled backup is due at tNow: the latest daily time at or
// before tNow (local time) came after tLast, the start of the latest backup
// (0: none ever). So there is never more than one a day, and days missed
// are caught up by one backup. 0 when not due or there is no schedule.
int Is_DB_Backup_Due(long long tLast, long long tNow, int iDailyMinute);

// The state file: the running or last backup and the last restore.
typedef struct _T_DB_BACKUP_STATE_ {
    int bRunning;              // a backup holds the lock now
    std::string strPhase;      // "copying", "preparing", "verifying", "" when none runs
    long long cbDone, cbTotal;
    long long tStart;          // start of the running or last backup
    std::string strLastName, strLastOutcome, strLastReason;  // outcome "verified", "not_verified", "failed", "interrupted"
    long long tLastEnd;
    std::string strRestoreBackup, strRestorePhase, strRestoreReason;  // phase "done", "failed", or the step it was cut at
    std::string strRestorePoint;  // a restore to a point in time: the point in words ("" a restore of the backup)
    std::string strRestoreOld; // the kept name of the data folder the restore replaced, "" when none
    int bRestoreOldKept;       // that folder is still kept
    int bRestoreLive;          // the restored data is the live data folder
    long long iRestoreInode;   // the restored copy's folder, to tell it from the old one (0 until it is whole)
    long long tMadeStart;      // start of the last backup made (verified or not), 0 none
    long long tNextTry;        // the schedule's next try after a failed or cut-off backup, 0 none
                               // (written when a backup starts, cleared when it is made)
    long long tDueCheck;       // when the schedule's check (run-due) last ran, whatever it decided; 0 never
} T_DB_BACKUP_STATE;

// The schedule after a failure: 1 when run-due backs up at tNow: a backup
// is due since tMade, the start of the last backup made (Is_DB_Backup_Due),
// and tNow has reached tNextTry, the earliest new try after a failed or
// cut-off one (0: the last one was made). So a failed backup is tried again
// the same day, at most once every DB_BACKUP_RETRY_SECONDS. 0 otherwise.
int Is_DB_Backup_Try_Due(long long tMade, long long tNextTry, long long tNow, int iDailyMinute);
// When run-due tries again after a failed or cut-off backup: tNextTry, or
// tNow once that has passed; 0 when no try is pending (the last backup was
// made, there is no schedule, or the day's backup was made before).
long long DB_Backup_Next_Try(long long tMade, long long tNextTry, long long tNow, int iDailyMinute);

// What the schedule's check decided.
enum {
    DB_BACKUP_CHECK_DUE = 0,        // a backup is due: the caller makes one
    DB_BACKUP_CHECK_NOT_DUE = 1,    // nothing due (or no daily time set)
    DB_BACKUP_CHECK_BUSY = 2,       // a backup or restore holds the backup lock
    DB_BACKUP_CHECK_RECOVERY = 3,   // recovery mode: a hot backup cannot run, none is tried or failed
};
// The schedule's check, as run-due and the page's own check make it:
// decides at tNow whether a backup is due (Is_DB_Backup_Try_Due on the
// settings and the state) and records tNow as the check's time in the state
// (tDueCheck), whatever it decided. One of DB_BACKUP_CHECK_*; the record's
// failure only leaves the time unwritten. Its word for people and scripts
// ("due", "not-due", "busy", "recovery-mode"): DB_Backup_Check_Word.
int Check_DB_Backup_Due(long long tNow);
const char* DB_Backup_Check_Word(int iCheck);

// Reads the state; a phase left by a killed run counts as "interrupted".
// Always fills the record; 0 or the read's failure.
int Get_DB_Backup_State(T_DB_BACKUP_STATE* ptState);

// Restores a backup. Refused before anything is touched: RC_INVALID a bad
// name; RC_NO_FILE no such backup; MARIADB_ERR_UNCONFIRMED a backup that is
// not verified, unless bUnverifiedConfirmed (strReason says why it is not);
// RC_NO_SPACE when its copy would leave the disk below its margin
// (strReason gives the figures); RC_BUSY a lock not had. Then, under the
// settings lock, the backup lock (so that no backup reads the server
// meanwhile) and the data folder's lock (so that nothing else starts a
// server on it or replaces it): copies the backup beside the data folder,
// each file checked against the manifest's size and checksum while it is
// copied (MARIADB_ERR_BACKUP_CHANGED names a file that differs or is
// missing); starts a private server on the copy, which must check every
// table clean with the manifest's row counts (MARIADB_ERR_BACKUP_BAD); then
// stops the server, swaps the copy in (the replaced data folder is kept
// under a kept name, MARIADB_DB_BACKUP_STATE's restore_old, never removed
// here) and starts the server. When it does not start, the old folder is
// swapped back and started, and the result is MARIADB_ERR_RESTORE_FAILED.
// The server is left running when it ran before or the enable flag is on.
// In recovery mode the restored data starts normally: the mode's option file
// is removed before its start, and written again (before the swap back) when
// the old data folder comes back.
int Restore_DB_Backup(const char* pszName, int bUnverifiedConfirmed, std::string& strReason);
// Removes the data folder that the last restore replaced and kept. 0,
// RC_NO_FILE when there is none, RC_BUSY, or -errno.
int Remove_DB_Restore_Old_Folder();

// The backup's manifest: 0 and the record, or RC_NO_FILE when the folder
// holds no backup of that name.
int Read_DB_Backup_Info(const std::string& strFolder, const std::string& strName, T_DB_BACKUP_INFO* ptInfo);

// The names of the server's databases as it lists them (SHOW DATABASES as
// root over its socket), in its order; a name the client can only print
// escaped (one with a backslash, a tab or a newline) is left out, as
// Export_DB could not take it. 0; MARIADB_ERR_TOOL_FAILED the server did
// not answer (strError says why); another negative errno.
int List_Databases(std::vector<std::string>& ryNames, std::string& strError);

// Exports one database with mariadb-dump (single transaction, routines,
// events, triggers) into the file at fdOut, complete or failed. The name is
// checked against the server's list of databases first. 0; RC_NO_DATA no
// such database; MARIADB_ERR_TOOL_FAILED the dump failed or was cut
// (strError says why); another negative errno.
int Export_DB(const char* pszDatabase, int fdOut, std::string& strError);

// Sends an export that Export_DB wrote into fdDump, from its start,
// compressed with gzip into fdOut, as the page hands it to the browser. 0
// when gzip ended with status 0; MARIADB_ERR_TOOL_FAILED when it did not (the
// export reached fdOut only in part); a negative errno when it could not run.
int Send_Compressed_DB_Export(int fdDump, int fdOut);

#endif
