// Internal to the library: restic run on one target, its failures sorted
// into the classes the page names, and the state files of the copies off
// the box.
#ifndef MARIADB_MYSQLD_OFFBOX_RESTIC_H
#define MARIADB_MYSQLD_OFFBOX_RESTIC_H

#include <json-c/json.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "mysqld_offbox.h"

// The package's tag on every snapshot it makes, beside the kind's.
#define OFFBOX_PACKAGE_TAG "kelvane-mysql"

// The working folders of the copies off the box, each the package's own and
// held only under MARIADB_OFFBOX_LOCK_PATH: a proof's fetched copy, and in
// the backup folder a copy's hard links and a restore's fetched copy.
#define OFFBOX_PROOF_DIR MARIADB_OFFBOX_DIR "/proof"
#define OFFBOX_LINK_FOLDER ".offbox-copy"
#define OFFBOX_FETCH_FOLDER ".offbox-fetch"

// How restic reaches one target: the target, the key file it reads
// (MARIADB_OFFBOX_KEY, or a private file of a key typed by the owner) and
// S3's credentials ("" none). pfnTick, when given, is called about every
// second while restic runs; non-zero ends it.
typedef struct _T_RESTIC_REPO_ {
    T_OFFBOX_TARGET tTarget;
    std::string strKeyFile;
    std::string strS3KeyId, strS3Secret;
    int (*pfnTick)(void* pv);
    void* pvTick;
} T_RESTIC_REPO;

// Runs restic on the repository with ryArgs (its command and options; the
// repository, the cache, the SFTP command and --json come from here),
// in pszDir (NULL: the caller's), bounded by msLimit (killed after it).
// The key reaches restic only as RESTIC_PASSWORD_FILE, S3's credentials
// only through its environment. A repository lock left by a killed run of
// this box is taken away (restic unlock) and the command run once more.
// 0 and its standard output in *pstrOut (may be NULL); else the class of
// the failure (MARIADB_ERR_OFFBOX_*) with strReason quoting restic.
int Run_Restic(const T_RESTIC_REPO& tRepo, const std::vector<std::string>& ryArgs, const char* pszDir,
               long long msLimit, std::string* pstrOut, std::string& strReason);

// Runs a tool (ryArgs[0] its path) with exactly the environment ryEnv, in
// pszDir (NULL: here), killed after msLimit ms or when pfnTick (may be
// NULL) answers non-zero: its standard output into *pstrOut (may be NULL),
// its standard error (through a private file, so that much of it never
// blocks the tool) into strError. 0 and *piStatus (128 + n when killed by
// signal n, 127 when not executed), *pbTimedOut when the bound ended it;
// -errno when it could not be run.
int Run_Offbox_Tool(const std::vector<std::string>& ryArgs, const std::vector<std::string>& ryEnv, const char* pszDir,
                    long long msLimit, int (*pfnTick)(void* pv), void* pvTick, std::string* pstrOut,
                    std::string& strError, int* piStatus, bool* pbTimedOut);

// The class of a failed restic run from what it wrote on standard error.
int Restic_Failure_Class(const std::string& strError);

// The repository's spelling for restic: a folder, "sftp:user@host:/path",
// "s3:https://host/bucket/prefix".
std::string Restic_Repository(const T_OFFBOX_TARGET& tTarget);

// The target's repository as restic reaches it with the box's key and its
// saved credentials; with ptSecrets (a key typed by the owner, S3's
// credentials) those instead. The typed key is written into a private file
// of MARIADB_OFFBOX_DIR, removed by Release_Restic_Repo. 0 or -errno.
int Open_Restic_Repo(const T_OFFBOX_TARGET& tTarget, const T_OFFBOX_SECRETS* ptSecrets, T_RESTIC_REPO* ptRepo);
void Release_Restic_Repo(T_RESTIC_REPO* ptRepo);

// The package's copies at the target, oldest first (restic snapshots
// --json, the package's tag). 0 or the class of the failure.
int List_Restic_Copies(const T_RESTIC_REPO& tRepo, std::vector<T_OFFBOX_COPY>& rytCopies, std::string& strReason);

// The state file, read (a missing or damaged one reads as empty) and
// replaced at once (synced). Only a holder of MARIADB_OFFBOX_LOCK_PATH writes it.
typedef struct _T_OFFBOX_STATE_FILE_ {
    std::vector<std::pair<std::string, T_OFFBOX_TARGET_STATE>> rytTargets;  // by target id
    // What runs now and the last restore from a target, as the status shows
    // them (its targets, key marks and bRunning are not kept here).
    T_OFFBOX_STATUS tStatus;
} T_OFFBOX_STATE_FILE;
void Read_Offbox_State(T_OFFBOX_STATE_FILE* ptState);
int Write_Offbox_State(const T_OFFBOX_STATE_FILE* ptState);
// The target's record in the state (added when missing).
T_OFFBOX_TARGET_STATE* Offbox_Target_State(T_OFFBOX_STATE_FILE* ptState, const std::string& strId);
// Records what runs now (pszWhat NULL: nothing) and writes the state.
void Note_Offbox_Run(T_OFFBOX_STATE_FILE* ptState, const char* pszWhat, const std::string& strTarget,
                     const char* pszPhase);

// The targets' settings and credentials, read (missing: none) and written.
int Read_Offbox_Targets(std::vector<T_OFFBOX_TARGET>& rytTargets, int* piNextId);
int Find_Offbox_Target(const char* pszId, T_OFFBOX_TARGET* ptTarget);
int Read_Offbox_Credentials(const std::string& strId, std::string& strKeyId, std::string& strSecret);

// restic's time ("2027-01-04T10:21:24.69Z", or with an offset) in seconds
// since 1970; 0 when it does not read so.
long long Parse_Restic_Time(const char* pszTime);
// A key as the owner typed it, in the form the box keeps it: letters and
// digits only, lower case, in groups of four joined by "-" (spaces and
// dashes typed anywhere do not count).
std::string Normalize_Offbox_Key(const std::string& strTyped);

// The parts of an SFTP address "user@host:/path", each checked to be safe
// on ssh's command line. 0 or RC_INVALID.
int Split_Sftp_Address(const std::string& strAddress, std::string& strUser, std::string& strHost, std::string& strPath);
// Reads the host's SSH keys now and pins them in MARIADB_OFFBOX_KNOWN_HOSTS
// (replacing the host's earlier ones); strExpect, when not empty, must be
// one of their fingerprints. 0 and the ED25519 key's fingerprint (else the
// first); MARIADB_ERR_OFFBOX_UNREACHABLE; MARIADB_ERR_OFFBOX_LOGIN another
// key than expected; -errno.
int Pin_Offbox_Host_Key(const std::string& strHost, int iPort, const std::string& strExpect,
                        std::string& strFingerprint, std::string& strReason);
// 1 when MARIADB_OFFBOX_KNOWN_HOSTS pins a key of host:iPort, else 0.
int Is_Offbox_Host_Pinned(const std::string& strHost, int iPort);
// Writes the box's key: the one typed (normalized), or a new random one
// when strTyped is empty; the sheet is then not saved. 0 or -errno.
int Make_Offbox_Key(const std::string& strTyped);

// A member of a JSON object: its text or number ("" or 0 when missing or
// of another type); adding one (text made valid UTF-8).
// A failure's words where no tool said more: the errno's text, or the
// class of a code of this module.
std::string Offbox_Error_Words(int iRet);
// The text's lines, without their ends; empty lines left out.
std::vector<std::string> Offbox_Lines(const std::string& strText);
// Replaces the file at once (synced) with the object's text, and frees the
// object; the text is wiped from memory after (it may hold a secret).
// 0 or -errno.
int Offbox_Json_Write(const char* pszPath, json_object* ptj, mode_t mode);

// With the lock held: removes what a copy, proof or fetch killed half way
// left in those working folders, so that a fetched copy of a backup's size
// does not stay on the disk until the next proof or restore from a target.
void Remove_Killed_Offbox_Work_Locked();

// The proof of the target's newest copy (Prove_Offbox_Copy's body) with
// the lock held; its outcome recorded in the state.
int Prove_Offbox_Locked(const T_OFFBOX_TARGET& tTarget, T_OFFBOX_OUTCOME* ptOutcome);

// Makes MARIADB_OFFBOX_DIR (0700) and restic's cache below it. 0 or -errno.
int Settle_Offbox_Dir();

#endif
