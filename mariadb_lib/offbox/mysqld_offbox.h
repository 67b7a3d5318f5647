// Copies of the verified backups off the box, so that a failed disk, a lost
// box or an encrypted volume does not take every backup with the database:
// targets (a folder the box mounts, a host over SFTP, S3-compatible
// storage), each a restic repository encrypted with one key of the box that
// the owner holds; the copy after each verified backup, retention per
// target, the proof that the newest copy at a target restores and checks
// clean on the private server, and the restore from a target on a box whose
// own backups are gone.
//
// restic runs as a child process with an argument vector: the key reaches
// it only through RESTIC_PASSWORD_FILE (MARIADB_OFFBOX_KEY, mode 0600), S3
// credentials only through its environment, read from a 0600 file; nothing
// of either stands in a command line, a reply or a log.
//
// Every operation returns a result code (mysqld_result_codes.h; the classes
// of a target's failures are MARIADB_ERR_OFFBOX_*); nothing here prints,
// logs or exits. The callers (server-cgi, kelvane-mysql-backup-util) write
// the event-log entries.
#ifndef MARIADB_MYSQLD_OFFBOX_H
#define MARIADB_MYSQLD_OFFBOX_H

#include <string>
#include <vector>

#include "mariadb_lib.h"
#include "pakyard_layout.h"

// The targets (without secrets), JSON.
#define MARIADB_OFFBOX_SETTINGS MARIADB_CONF_DIR "/offbox.json"
// The repositories' key (mode 0600) and the mark that its recovery sheet
// was saved (once it exists the key is never returned again).
#define MARIADB_OFFBOX_KEY MARIADB_CONF_DIR "/offbox_key"
#define MARIADB_OFFBOX_KEY_SAVED MARIADB_CONF_DIR "/offbox_key.saved"
// The S3 credentials of the targets (mode 0600), JSON by target id.
#define MARIADB_OFFBOX_CREDENTIALS MARIADB_CONF_DIR "/offbox_credentials.json"
// The package's SSH key pair for SFTP targets (ed25519, the private one
// 0600) and the host keys pinned when a target was set.
#define MARIADB_OFFBOX_SSH_KEY MARIADB_CONF_DIR "/offbox_ssh_ed25519"
#define MARIADB_OFFBOX_KNOWN_HOSTS MARIADB_CONF_DIR "/offbox_known_hosts"
// The private folder (0700): restic's cache, the proofs' fetched copies.
#define MARIADB_OFFBOX_DIR MARIADB_PKG_DIR "/offbox"
// Per target state: newest copy, last failure, last proof; what runs now
// and the last restore from a target. Replaced at once on every change; a
// running copy, proof or restore holds the lock on MARIADB_OFFBOX_LOCK_PATH.
#define MARIADB_OFFBOX_STATE MARIADB_PKG_DIR "/offbox_state.json"
#define MARIADB_OFFBOX_LOCK_PATH MARIADB_PKG_DIR "/offbox.lock"
#define MARIADB_OFFBOX_RESTIC "/usr/bin/restic"

enum {
    OFFBOX_TARGETS_MAX = 8,
    OFFBOX_KEEP_DAILY_DEFAULT = 7,
    OFFBOX_KEEP_WEEKLY_DEFAULT = 4,
    OFFBOX_KEEP_MONTHLY_DEFAULT = 6,
    OFFBOX_KEEP_MAX = 1000,
    OFFBOX_PROOF_DAYS_DEFAULT = 7,
    OFFBOX_PROOF_DAYS_MAX = 365,
    OFFBOX_SFTP_PORT_DEFAULT = 22,
};

// A target. strId: "t1", "t2", ... given by Set_Offbox_Target to a new one
// (empty there), stable after, safe in a URL. strKind: "folder", "sftp" or
// "s3". strAddress, by kind: an absolute folder path; "user@host:/path"
// (the folder at the remote, absolute), iPort its SSH port (0: 22); an S3
// endpoint URL with bucket and optional prefix, "https://host[:port]/bucket[/prefix]".
// No secret stands in it. Retention: copies kept, restic's forget
// --keep-daily/weekly/monthly (each 0 .. OFFBOX_KEEP_MAX, not all 0); the
// proof every nProofDays days (1 .. OFFBOX_PROOF_DAYS_MAX).
typedef struct _T_OFFBOX_TARGET_ {
    std::string strId;
    std::string strKind;
    std::string strAddress;
    int iPort;
    int nKeepDaily, nKeepWeekly, nKeepMonthly;
    int nProofDays;
} T_OFFBOX_TARGET;

// What a target needs beside its address, given by the owner and never
// returned: S3's access key id and secret (kept in MARIADB_OFFBOX_CREDENTIALS);
// strKey, the key typed by the owner on a new box whose target already holds
// copies (empty: the box's own key).
typedef struct _T_OFFBOX_SECRETS_ {
    std::string strS3KeyId;
    std::string strS3Secret;
    std::string strKey;
    // For an SFTP host that this box has not pinned yet (a new box listing
    // or restoring): the host key's fingerprint the owner expects (as
    // Scan_Offbox_Host_Key shows it); empty: the key the host shows now is
    // pinned. A host pinned already keeps its pinned key.
    std::string strExpectFingerprint;
} T_OFFBOX_SECRETS;

// A target's state. A copy, proof or restore killed half way leaves the
// earlier values standing: nothing is ever recorded as proven that was not.
typedef struct _T_OFFBOX_TARGET_STATE_ {
    // The newest copy made: restic's snapshot id, the backup it holds, when
    // it was made, the bytes of the backup copied and the seconds it took
    // (tCopy 0: none yet).
    std::string strCopySnapshot, strCopyBackup;
    long long tCopy, cbCopy, nCopySeconds;
    // The last failure of a copy or the target's check (tFail 0: none since
    // the last copy made): its code (class: Offbox_Class_Word) and reason.
    long long tFail;
    int iFailCode;
    std::string strFailReason;
    // The last proof that ran to an outcome (tProof 0: never): proven or not,
    // the copy and the backup it took, and why it is not proven (iProofCode).
    long long tProof;
    int bProven;
    std::string strProofSnapshot, strProofBackup, strProofReason;
    int iProofCode;
    // When the next scheduled proof is due (seconds since 1970).
    long long tProofDue;
    // When the retention last ran on the target's copies of backups (0 never).
    long long tRetention;
    // The archived binary logs copied last: the archive time of the newest
    // log the copy held (0 none yet).
    long long tBinlogs;
} T_OFFBOX_TARGET_STATE;

typedef struct _T_OFFBOX_TARGET_VIEW_ {
    T_OFFBOX_TARGET tTarget;
    T_OFFBOX_TARGET_STATE tState;
} T_OFFBOX_TARGET_VIEW;

// Everything the page shows, read from files only (no restic run).
typedef struct _T_OFFBOX_STATUS_ {
    std::vector<T_OFFBOX_TARGET_VIEW> rytTargets;
    int bHasKey;        // the box has its key (made with the first target)
    int bSheetSaved;    // the recovery sheet was marked saved: the key is no longer returned
    // What runs now: strRunWhat "copy", "proof", "restore" ("" none),
    // its target id ("" for a restore from a target not set here), its
    // phase ("checking", "copying", "forgetting", "fetching", "verifying",
    // "restoring") and its start.
    int bRunning;
    std::string strRunWhat, strRunTarget, strRunPhase;
    long long tRunStart;
    // The last restore from a target (tRestore 0: none): the address it was
    // fetched from, the snapshot and backup, its code (0 done) and reason,
    // and the kept name of the data folder it replaced ("" none).
    long long tRestore;
    std::string strRestoreAddress, strRestoreSnapshot, strRestoreBackup;
    int iRestoreCode;
    std::string strRestoreReason, strRestoreOld;
} T_OFFBOX_STATUS;

// The targets and their state. A state left by a killed run reads as
// nothing running (its earlier results standing). Always fills the record;
// 0 or the first read's failure.
int Get_Offbox_Status(T_OFFBOX_STATUS* ptStatus);
// The targets as set, in the order set. 0, or the read's failure.
int Get_Offbox_Targets(std::vector<T_OFFBOX_TARGET>& rytTargets);

// The package's SSH public key for SFTP targets, one line of
// authorized_keys ("ssh-ed25519 AAAA... kelvane-mysql"), the pair made
// (ssh-keygen, ed25519) when missing. 0; MARIADB_ERR_TOOL_FAILED; -errno.
int Get_Offbox_Ssh_Public_Key(std::string& strPublicKey);
// The SSH host key of host:iPort (0: 22) as ssh-keyscan reads it now,
// nothing pinned: its SHA-256 fingerprint ("SHA256:..."), as ssh prints it,
// so the owner can compare before setting the target. 0;
// MARIADB_ERR_OFFBOX_UNREACHABLE (strReason says why); -errno.
int Scan_Offbox_Host_Key(const std::string& strHost, int iPort, std::string& strFingerprint, std::string& strReason);

// Sets a target, new (strId empty) or changed. Checked first: RC_INVALID a
// value out of range, an unknown kind, an address not of its kind's form,
// a folder target that is the data folder, the backup folder, a folder of
// the package or of the system (as the backup folder's setting judges) or
// holds one of those; RC_NO_FILE a folder that is missing; RC_NO_DATA no
// such target id; RC_OVERFLOW OFFBOX_TARGETS_MAX already set. Then the key is
// made when the box has none (random, MARIADB_OFFBOX_KEY 0600; or
// ptSecrets->strKey when given, on a new box), for SFTP the host key is
// pinned (it must match strExpectFingerprint when that is given), and the
// repository at the target is opened with the key or initialised when
// there is none, and checked to work: MARIADB_ERR_OFFBOX_UNREACHABLE,
// MARIADB_ERR_OFFBOX_LOGIN (the login or the host key refused),
// MARIADB_ERR_OFFBOX_WRONG_KEY (a repository with another key),
// MARIADB_ERR_OFFBOX_FULL, MARIADB_ERR_OFFBOX_FAILED, with strReason; the
// settings are then unchanged. ptSecrets may be NULL (no S3 credentials,
// the box's key; a changed S3 target keeps its saved credentials when both
// are empty). 0: saved, *ptSaved the target as saved (its id), and for SFTP
// strFingerprint the pinned host key's. RC_BUSY another copy, proof or
// restore holds the lock.
int Set_Offbox_Target(const T_OFFBOX_TARGET* ptTarget, const T_OFFBOX_SECRETS* ptSecrets,
                      const std::string& strExpectFingerprint, T_OFFBOX_TARGET* ptSaved,
                      std::string& strFingerprint, std::string& strReason);
// Removes a target from the settings with its state and credentials. The
// copies at the target stay there untouched (readable with the key). 0;
// RC_NO_DATA no such target; RC_BUSY.
int Remove_Offbox_Target(const char* pszId);

// The recovery sheet: what the owner needs on a new box.
typedef struct _T_OFFBOX_SHEET_ {
    std::string strKey;                       // the repositories' key
    std::vector<T_OFFBOX_TARGET> rytTargets;  // each target's address
    std::string strSshPublicKey;              // to install at an SFTP target again ("" none)
    long long tMade;                          // when the key was made
    // What to do on a new box, one step a line: the commands that list and
    // restore each target's copies, the key typed on their first line.
    std::vector<std::string> ryNewBoxSteps;
} T_OFFBOX_SHEET;
// The sheet's content, only while it is not marked saved. 0; RC_NO_FILE
// the box has no key yet (no target set); MARIADB_ERR_OFFBOX_KEY_SAVED it
// was marked saved: the key is never returned again, by any function. A
// lost key loses the copies: none can be read without it.
int Get_Offbox_Recovery_Sheet(T_OFFBOX_SHEET* ptSheet);
// Marks the sheet saved (MARIADB_OFFBOX_KEY_SAVED). 0 (also when marked
// already); RC_NO_FILE no key; -errno.
int Mark_Offbox_Sheet_Saved();
// 1 when the key was marked saved, 0 when not (or there is none).
int Is_Offbox_Sheet_Saved();

// What a copy, proof or restore from a target came to. The class of a
// failure is its result code (Offbox_Class_Word).
typedef struct _T_OFFBOX_OUTCOME_ {
    std::string strTarget;    // the target's id ("" a target not set here)
    std::string strSnapshot;  // restic's snapshot id of the copy made, proved or restored
    std::string strBackup;    // the backup it holds
    long long cbSize;         // bytes copied (the backup's)
    long long nSeconds;       // how long it took
    int bProven;              // a proof: the copy restored and checked clean
    std::string strReason;    // why it failed / is not proven
    std::string strRestoreOld;  // a restore: the kept name of the replaced data folder
} T_OFFBOX_OUTCOME;

// Copies a folder to one target as one restic snapshot tagged with the
// package's tag and ryTags (each of letters, digits, ".", "-", ":" and "_";
// e.g. "backup", "name:20270104-101500", or "binlogs"), streamed: no second
// copy is staged on the box. Then retention: forget --keep-* --prune on the
// snapshots of the same first tag; for copies of backups at most once a day
// (its rules count days, weeks and months, so a copy more on one day is
// only kept until the next day's run), and not after a target's first copy
// (nothing older of this box is there). The lock must be held by the caller
// (Copy_Offbox_Backup and the run-due take it). 0 and ptOutcome; else a
// MARIADB_ERR_OFFBOX_* code with the reason, recorded as the target's last
// failure (retention's failure after a copy made: the copy is recorded,
// the failure too).
int Copy_Offbox_Folder(const T_OFFBOX_TARGET* ptTarget, const std::string& strFolder,
                       const std::vector<std::string>& ryTags, T_OFFBOX_OUTCOME* ptOutcome);

// Copies the archive of the binary logs (strArchive, closed files only) to
// each target whose last copy of it is older than tNewest (the archive
// time of its newest log), as one snapshot tagged "binlogs"; a target that
// failed in the last few minutes is left to a later run, so an unreachable
// one is not tried every minute. Their retention runs with the backups'
// (Copy_Offbox_Folder). Takes the lock (no wait: RC_BUSY, the next run
// copies them). pfnEach (may be NULL) is told each copy's outcome but a
// failure of the same class as the target's last one. 0, the first
// failure's code, or the targets' read's failure.
int Copy_Offbox_Binlogs(const std::string& strArchive, long long tNewest,
                        void (*pfnEach)(int iRet, const T_OFFBOX_TARGET& tTarget, const T_OFFBOX_OUTCOME& tOutcome,
                                        void* pv),
                        void* pv);

// Copies a verified backup (pszBackup; NULL the newest verified one) to one
// target (pszTarget; NULL each target in turn, the outcome then the last
// failure's or the last one's). Takes the lock (no wait); pfnLocked, if
// given, is called once with 0 when it is held or RC_BUSY. 0; RC_NO_DATA
// no such target or no verified backup; RC_INVALID a bad name; RC_BUSY; a
// MARIADB_ERR_OFFBOX_* code.
int Copy_Offbox_Backup(const char* pszTarget, const char* pszBackup, void (*pfnLocked)(int iRet, void* pv), void* pv,
                       T_OFFBOX_OUTCOME* ptOutcome);

// Proves a target's newest copy of a backup: fetches it (restic restore)
// into a fresh private folder of MARIADB_OFFBOX_DIR (removed after; the
// disk needs the backup's size, RC_NO_SPACE with the figures in strReason
// otherwise), checks its files against its manifest, starts the private
// server of the verification on it (CHECK TABLE on every table, row counts
// against the manifest), and reads a subset of the target's packs back
// (restic check --read-data-subset). Lock as Copy_Offbox_Backup. 0 proven;
// MARIADB_ERR_OFFBOX_NOT_PROVEN with the reason (a copy that did not
// start or check clean, or that the target no longer has), or the class
// of a target's failure (unreachable, login, wrong key, damaged), or
// RC_NO_SPACE, each recorded as the target's last proof, not proven (a
// target that holds no copy of a backup: not proven); RC_NO_DATA no such
// target; RC_BUSY. The live server is never touched. A proof that did not
// prove is due again a day later, a proven one nProofDays later.
int Prove_Offbox_Copy(const char* pszTarget, void (*pfnLocked)(int iRet, void* pv), void* pv,
                      T_OFFBOX_OUTCOME* ptOutcome);

// What ran in the scheduled work: a copy or a proof.
enum { OFFBOX_RAN_COPY = 0, OFFBOX_RAN_PROOF = 1 };
// The scheduled work of run-due at tNow: first what a copy, proof or
// fetch killed half way left in the package's working folders is removed
// (a fetched copy is as large as its backup); then each target that lacks the newest
// verified backup gets it copied (a failed copy is tried again a quarter of
// an hour later), each target whose proof is due gets its proof. Busy (the
// lock held) does nothing. pfnEach, if given, is called after each copy or
// proof with what ran (OFFBOX_RAN_*), its result, the target and the
// outcome (for the event log). 0, or the first failure's code (every
// target is still tried); *pnDone how many copies and proofs ran.
int Run_Offbox_Due(long long tNow, void (*pfnEach)(int iRan, int iRet, const T_OFFBOX_TARGET& tTarget,
                                                   const T_OFFBOX_OUTCOME& tOutcome, void* pv),
                   void* pv, int* pnDone);

// A copy at a target, as restic lists it.
typedef struct _T_OFFBOX_COPY_ {
    std::string strSnapshot;  // restic's short snapshot id (8 hex digits)
    std::string strBackup;    // the backup's name ("" a copy of another kind)
    std::string strKind;      // "backup", "binlogs", ...
    long long tTime;          // when the copy was made
    long long cbSize;         // the backup's bytes, as tagged at the copy
} T_OFFBOX_COPY;

// Lists the package's copies at a target, oldest first: a target set here
// (ptTarget with its id, ptSecrets NULL) or any target given by kind and
// address with ptSecrets (the key typed by the owner, S3 credentials; an
// SFTP host not pinned yet is pinned, as strExpectFingerprint says), no
// setting saved. 0; RC_INVALID a bad address; a MARIADB_ERR_OFFBOX_* class
// with strReason.
int List_Offbox_Copies(const T_OFFBOX_TARGET* ptTarget, const T_OFFBOX_SECRETS* ptSecrets,
                       std::vector<T_OFFBOX_COPY>& rytCopies, std::string& strReason);

// Restores a copy of a backup from a target (as List_Offbox_Copies takes
// it) on a box whose own backups may be gone: fetches the snapshot into the
// backup folder under its backup name (-EEXIST when the folder holds a
// backup of that name already: restore that one instead), checks its files
// against its manifest, then restores it as Restore_DB_Backup does (its
// guard, checks, the replaced data folder kept). Refused first with
// RC_NO_SPACE when the backup folder's disk lacks room (figures in the
// reason). Locks: the offbox lock, then Restore_DB_Backup's; pfnLocked as
// Copy_Offbox_Backup. 0 done (strRestoreOld names the kept folder); the
// class of the target's failure; MARIADB_ERR_OFFBOX_DAMAGED a fetched copy
// that does not match its manifest (removed again); else
// Restore_DB_Backup's code. The fetched backup stays in the backup folder.
int Restore_Offbox_Copy(const T_OFFBOX_TARGET* ptTarget, const T_OFFBOX_SECRETS* ptSecrets, const char* pszSnapshot,
                        void (*pfnLocked)(int iRet, void* pv), void* pv, T_OFFBOX_OUTCOME* ptOutcome);

// The class of a result code of this module for people and the page:
// "unreachable", "login_refused", "wrong_key", "target_full", "damaged",
// "not_proven", "busy", "other"; "" for 0.
const char* Offbox_Class_Word(int iRet);

#endif
