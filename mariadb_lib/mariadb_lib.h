// The server control library: the MariaDB app package's fixed locations, its
// options record, result codes and constants, and the operations that start,
// stop, reconfigure and maintain the server.
//
// Every operation is a plain synchronous function that returns a result code:
// 0 success, a negated errno or one of the library's own negative codes on
// failure (both named in mysqld_result_codes.h), or one of the positive statuses
// below. Nothing here prints,
// logs or exits.
#ifndef MARIADB_LIB_H
#define MARIADB_LIB_H

#include <sys/types.h>
#include <time.h>

#include "mysqld_result_codes.h"

// Fixed locations: the package folder MARIADB_PKG_DIR and everything under
// it, the pid file MARIADB_PID_FILE and the dependent-app list
// MARIADB_ENABLE_LIST, all under the compiled-in root PAKYARD_ROOT; the
// initial root password MARIADB_INITIAL_ROOT_PASSWORD, which the private
// setting MARIADB_INITIAL_PASSWORD_FILE replaces where it is; and the app's
// identifier MARIADB_APP_ID, for which the web programs check a session.
// They are set in package/layout.cmake; the build writes them into
// pakyard_layout.h, where the platform's own web programs read the
// identifier too.
#include "pakyard_layout.h"

// Locks, each named by a fixed path (*_LOCK_PATH) and taken with O_FILE_LOCK
// (file_lock.h). The lock is a sidecar file in the platform's lock folder,
// never the path itself: the path names what the lock guards (a tool, a
// state file, the service configuration file), whose writers lock it for a
// purpose of their own that this lock does not exclude.
#define MARIADB_REINIT_LOCK_PATH MARIADB_INSTALL_DB_PATH
#define MARIADB_UPGRADE_LOCK_PATH MARIADB_UPGRADE_PATH
// The settings lock, named by the service configuration file's path. Held
// by everything that changes the settings or acts on the server for
// the page (the settings request, the port tool, the restore, server-cgi's
// start/stop/restart) from reading the options until the change is
// complete, so that the files, the registry and the server are never left
// on different ports by two changes at once.
#define MARIADB_SETTINGS_LOCK_PATH MARIADB_SERVICE_CONF

// Sections and keys of the two configuration files.
#define MARIADB_SECT_SERVICE "MySQL Server"
#define MARIADB_KEY_ENABLED "IsEnabled"
#define MARIADB_KEY_PORT "Port"
#define MARIADB_SECT_MYSQLD "mysqld"
#define MARIADB_KEY_PID_FILE "pid-file"
#define MARIADB_KEY_BIND_ADDRESS "bind-address"
#define MARIADB_KEY_MYSQLD_PORT "port"

// Constants.
enum {
    MARIADB_WAIT_MS = 10000,      // the standard wait every caller passes
    MARIADB_POLL_MS = 10,         // the longest sleep between two checks of the server
    MARIADB_START_POLL_MS = 2,    // the same while a server starts: it is up within some 100 ms,
                                  // and every step of lateness is the caller's
    MARIADB_LOCK_WAIT_MS = 15000, // how long each lock is waited for
    // A run's lock that is not waited for while another run holds it (a
    // backup, a copy off the box, a preview) is still waited for this long:
    // a status read takes it for a moment to see whether a run holds it,
    // and must not make a request that meets it busy.
    MARIADB_LOCK_TRY_MS = 500,
    MARIADB_DEFAULT_PORT = 3306,
    MARIADB_DATA_DIR_MODE = 0700,
};
#define MARIADB_LOCAL_BIND_ADDRESS "127.0.0.1"
#define MARIADB_PORT_OWNER "app#mariadb"

// Statuses: results that are no errors (the error codes are in
// mysqld_result_codes.h).
enum {
    MARIADB_ALREADY_RUNNING = 300,
    MARIADB_NOT_RUNNING = 301,
    MARIADB_STATE_MISMATCH = 302,  // enable flag and process state disagree
    MARIADB_START_PENDING = 303,   // a start is under way: the server spawned has not come up yet
};

// The server options record. bEnable 1: enabled; iPort 0 in a record that is
// written stands for 3306; bRemote 1: no bind-address; iProc: the running
// server's pid, -1 when it does not run (filled by Get_Mysqld_Options only).
typedef struct _T_MYSQLD_OPTIONS_ {
    int bEnable;
    int iPort;
    int bRemote;
    pid_t iProc;
} T_MYSQLD_OPTIONS, *PT_MYSQLD_OPTIONS;

// Every wait below ends at one deadline msWait milliseconds after the call
// (MARIADB_WAIT_MS is what callers pass); a server that is still starting up
// is never signalled, since a signal that reaches it early can hang it for
// good. A server past its start-up (its error log said "ready for
// connections" since its process started) is signalled even when it does
// not answer, so that a frozen or swamped one can be stopped.

// Starts the server and waits until a client gets in. 0 started and taking
// clients; MARIADB_ALREADY_RUNNING; RC_TIMEOUT not taking clients at msWait
// (also when msWait is 0 or less, or no process could be created);
// MARIADB_ERR_EARLY_EXIT the server ended while it started (its error log
// says why: a taken port, a bad option, a broken data folder), seen as soon
// as it happens; MARIADB_ERR_SIGNAL_OR_DATA the data folder could not be
// made ready. A data folder with no database, or a half-built one, gets a
// new database first. After a successful start with no upgrade pending, the apps that wait
// for the server are enabled again. A start whose server ended records the
// error log's mark from before it, so that a later call can name its cause
// (mysqld_start_cause.h); every start clears an earlier start's record first
// (also one that fails before it spawns a server), and so does a server that
// comes up. An error log past its size is rotated before the server starts.
//
// A stop asked while the server was still starting and left to a waiter
// until the server is up (Stop_Mysqld) is called off by every start: the
// last word is the start's.
// The server spawned is recorded at once (its pid, before its own pid file):
// a start while it is still coming up spawns nothing and returns
// MARIADB_START_PENDING; Get_Starting_Mysqld tells it.
int Start_Mysqld(int msWait);
// 1 and its pid when a server the package spawned is still starting: the
// process recorded at the spawn still lives (the same pid and start time,
// whether it has executed the server program yet or not) and the pid file
// does not name it yet; else 0 and -1.
int Get_Starting_Mysqld(pid_t* piPid);
// 0 and the server's pid when the pid file names a live process that is the
// server (named "mariadbd"); non-zero and -1 otherwise. A stale pid file that
// names a dead process, a zombie, a reused pid or another program never
// counts, so no foreign process is ever signalled.
int Get_Mysqld_Pid(pid_t* piPid);
// Stops the running server and waits until its process has ended (its pid
// file goes a moment before that). 0; MARIADB_NOT_RUNNING (nothing sent);
// MARIADB_ERR_SIGNAL_OR_DATA the signal could not be delivered; RC_TIMEOUT when
// msWait is 0 or less (the signal has been sent), the server still runs at
// the deadline (a frozen server past its start-up has been signalled and
// ends once it runs again), or it was still starting up and did not get
// ready to be signalled by then.
// A server still starting (Get_Starting_Mysqld) is stopped too: at once
// while the server program proper has not begun in its process, else as
// soon as it is up; 0 when it has ended by the deadline. When the deadline
// comes first the result is RC_TIMEOUT, and a detached waiter stops it as
// soon as it is up, so that a stop during a start never leaves a server;
// a start asked in the meantime calls that stop off (Start_Mysqld).
int Stop_Mysqld(int msWait);
// Stop_Mysqld naming the package's operation that stops the server, one of
// the keys below: before the signal is sent (also by the waiter of a stop
// during a start, and by a force stop), the record of the package's own
// stop names that server's pid, the time and the key, so that the status
// tells the server's clean end as the package's and not as a stop from
// outside. Stop_Mysqld is Stop_Mysqld_By(msWait, MARIADB_STOP_BY_PACKAGE).
int Stop_Mysqld_By(int msWait, const char* pszBy);
#define MARIADB_STOP_BY_PAGE "page"                      // the console's stop, restart, force stop
#define MARIADB_STOP_BY_TOOL "tool"                      // kelvane-mysql-server-util stop
#define MARIADB_STOP_BY_SETTINGS "settings"              // a settings change that restarts or stops
#define MARIADB_STOP_BY_RESTORE "restore"                // a database backup's restore and its roll-back
#define MARIADB_STOP_BY_UPGRADE "upgrade"                // the upgrade and its roll-back
#define MARIADB_STOP_BY_REINIT "reinit"                  // the reinitialization
#define MARIADB_STOP_BY_RESET_PASSWORD "reset_password"  // root's password reset
#define MARIADB_STOP_BY_RECOVERY "recovery"              // entering or leaving recovery mode
#define MARIADB_STOP_BY_REMEDY "remedy"                  // the restart after a remedy of a failed start
#define MARIADB_STOP_BY_PACKAGE "package"                // any other of the package's stops
// The record of the package's own last stop, as the stop wrote it just
// before its signal: a key is one short word of lower-case letters and
// underscores. Only the last stop is kept: the record of a server that has
// ended and been started again names a pid that no longer matches the log's
// last run.
enum { MARIADB_STOP_BY_MAX = 24 };
typedef struct _T_MYSQLD_OWN_STOP_ {
    pid_t iPid;                       // the server that was signalled
    time_t tAt;                       // when (seconds since 1970)
    char szBy[MARIADB_STOP_BY_MAX];   // the operation's key (MARIADB_STOP_BY_*)
} T_MYSQLD_OWN_STOP;
// 1 and the record; 0 when there is none or it is torn or foreign.
int Get_Mysqld_Own_Stop(T_MYSQLD_OWN_STOP* ptStop);
// Kills the server (SIGKILL), the running one or the one still starting,
// and waits until its process has ended: what is left when a stop timed out
// on a server that does not end. Its next start runs crash recovery. 0;
// MARIADB_NOT_RUNNING; MARIADB_ERR_SIGNAL_OR_DATA; RC_TIMEOUT at the deadline.
int Force_Stop_Mysqld(int msWait);
// Force_Stop_Mysqld naming the operation, as Stop_Mysqld_By.
int Force_Stop_Mysqld_By(int msWait, const char* pszBy);
// A stop (a server that was not running is fine) followed by a start, each
// with msWait; a failed stop is returned unchanged.
int Restart_Mysqld(int msWait);
// Restart_Mysqld whose stop names the operation, as Stop_Mysqld_By.
int Restart_Mysqld_By(int msWait, const char* pszBy);
// Sends the server SIGHUP (it flushes privileges, logs and tables and goes on
// running): 0 as soon as it is delivered and the server still runs; else as
// Stop_Mysqld.
int Reload_Mysqld(int msWait);

// Fills the record from both files and the pid file, after undoing a
// settings change that was cut off when nobody holds the settings lock
// (Undo_Orphaned_Mysqld_Settings_Change). 0 when the enable flag
// and the process agree, MARIADB_STATE_MISMATCH when they do not; RC_INVALID
// for a NULL record; the first failing read's code otherwise (the server
// option file unreadable: the record is untouched).
int Get_Mysqld_Options(PT_MYSQLD_OPTIONS ptmdOpts);
// Writes enable flag and port to the service configuration file, and pid
// file, bind address and port to the server option file, in one settings
// change that leaves the registration alone; iPort 0 stands for 3306. 0;
// the change's failure (nothing written); RC_INVALID for a NULL record.
// The caller holds the settings lock. A change that must move the
// registration with the files is Change_Mysqld_Options.
int Set_Mysqld_Options(PT_MYSQLD_OPTIONS ptmdOpts);
// The options that recovery falls back to: disabled, port 3306, local access
// only, no process.
void Get_Mysqld_Default(PT_MYSQLD_OPTIONS ptmdOpts);
// Not a mere check, whatever its name says: reads the options, and any
// result but 0 (MARIADB_STATE_MISMATCH included) resets every setting to
// the defaults and stops the server (Recover_Mysqld_Settings). Returns the
// read's result.
int Check_Mysqld_Status();
// Resets both files to the defaults (disabled, 3306, local only) and stops
// the server if it runs: 0, the failing write's code, or the stop's result.
int Recover_Mysqld_Settings();

// Restarts the server once with an init file that gives root the initial
// password (the private setting's where it is: a bad
// setting's code, and nothing done). 0 when the server started with the init file runs and takes
// clients (also when the data folder was missing: it is created 0700 and
// nothing else is done); RC_BUSY the reinitialization lock or the data
// folder's was not had; RC_TIMEOUT a wait ran out (the server with the init
// file is waited for six times msWait: it may be slow on a busy box, and
// one that reads its init file after the file is gone resets nothing);
// MARIADB_ERR_SIGNAL_OR_DATA the data folder is neither new nor present, or
// holds no whole database (nothing is started on it); MARIADB_ERR_EARLY_EXIT
// the server with the init file ended before it was up (a plain server is started
// again); -EAGAIN no server process could be created (likewise); otherwise
// the failing write of the enable flag or the failing stop.
int Reset_Mysqld_Password(int msWait);
// The longest root password that a reset or reinitialization sets.
enum { MARIADB_NEW_PASSWORD_MAX = 512 };
// Reset_Mysqld_Password giving root pszNewPwd instead of the initial
// password (NULL or empty: the initial one). The password reaches the
// server in a private init file (mode 0600 in a 0700 folder of an
// unpredictable name), never on a command line, and the file is removed as
// soon as the server has come up or failed to; RC_INVALID for a password
// over MARIADB_NEW_PASSWORD_MAX bytes (nothing done); otherwise as above.
int Reset_Mysqld_Password_To(int msWait, const char* pszNewPwd);
// Replaces the database with a new one whose root has the initial password
// (the setting's; a bad setting's code, and nothing done), and starts the server on it, with the database backups' account made in
// it (best effort: a backup repairs it when missing). 0 when the server
// runs on the new database; RC_BUSY when the reinitialization lock was not
// had within the lock wait; otherwise the first failing step's code or
// mysqladmin's status. The new database's first start is waited for six
// times msWait (it may be slow on a busy box, and the steps after it need
// the server); RC_TIMEOUT past that, and the server is stopped as soon as
// it is up. A failure after the removal leaves no database and no server
// on it: the folder is empty, or marked unfinished, and the next start
// installs a new one.
int Reinitialize_Mysqld_DB(int msWait);
// Reinitialize_Mysqld_DB giving root pszNewPwd instead of the initial
// password (NULL or empty: the initial one), through a private file that
// the client reads; RC_INVALID for a password over MARIADB_NEW_PASSWORD_MAX
// bytes (nothing done).
int Reinitialize_Mysqld_DB_With(int msWait, const char* pszNewPwd);
// Runs mysql_upgrade with root's password pszPwd (passed on unchanged and
// never shown) over a backup of the data folder, rolled back when the tool
// fails. 0 when the tool succeeded (at once or after the roll-back): the
// data backup folder is gone and the database version file written; RC_BUSY
// the upgrade lock was not had; MARIADB_ERR_SIGNAL_OR_DATA the roll-back
// could not replace the data folder, or the version file could not be written;
// otherwise the failed tool's status or the roll-back's failing stop or
// start. Every stop and start uses the standard wait, whatever msWait says.
int Upgrade_Mysqld_DB(int msWait, const char* pszPwd);
// What a roll-back of the upgrade did: the data folder went back to a copy
// of the data backup folder, and the folder it replaced is kept in the
// package folder under szReplaced ("mysql.replaced-YYYYMMDD-HHMMSS", local
// time of the roll-back, "-N" added when taken) until the user removes it.
enum { MARIADB_REPLACED_NAME_MAX = 48, MARIADB_VERSION_MAX = 64, MARIADB_ROLLBACKS_MAX = 2 };
typedef struct _T_MYSQLD_ROLLBACK_ {
    time_t sCopyTime;  // when the data backup folder was made (its status change time)
    char szReplaced[MARIADB_REPLACED_NAME_MAX];
} T_MYSQLD_ROLLBACK;
// What an upgrade did besides its result: its roll-backs (one before the
// tool when the server was down, one after a failed run), and the version
// that the database reached ("" unless the upgrade succeeded).
typedef struct _T_MYSQLD_UPGRADE_REPORT_ {
    int nRollbacks;
    T_MYSQLD_ROLLBACK rytRollbacks[MARIADB_ROLLBACKS_MAX];
    char szVersion[MARIADB_VERSION_MAX];
} T_MYSQLD_UPGRADE_REPORT;
// Upgrade_Mysqld_DB, and what it did in *ptReport (filled on every path).
// A roll-back copies the backup beside the data folder and swaps the two by
// one rename: a kill at any moment leaves the old data folder or the
// restored one whole, and the next start, reset, reinitialization or
// upgrade completes or clears what was left. The database version file
// names the version that the upgrade-info file of the data folder names
// after the tool's success (MARIADB_ERR_SIGNAL_OR_DATA when there is none).
int Upgrade_Mysqld_DB_Reporting(int msWait, const char* pszPwd, T_MYSQLD_UPGRADE_REPORT* ptReport);
// The kept replaced data folders, at most nMax names into ryszNames, oldest
// first: how many there are (may exceed nMax), or a negative errno.
int List_Mysqld_Replaced_Data(char ryszNames[][MARIADB_REPLACED_NAME_MAX], int nMax);
// Removes the kept replaced data folder of that name: 0; RC_INVALID for a
// name that is not one of them (no path, nothing else of the package's
// folder); RC_NO_FILE when it is not there; another negative errno.
int Remove_Mysqld_Replaced_Data(const char* pszName);
// The bytes of the files of the kept replaced data folder of that name; -1
// for a name that is not one of them.
long long Get_Mysqld_Replaced_Data_Bytes(const char* pszName);

// Enables every installed, disabled package named in the dependent-app list,
// one name a line, and deletes the list whatever happened to the single
// packages. A missing list, or one that is no regular file: nothing happens.
void Revive_Mysql_Reference_Apps();

// Creates "<pszpBakDir>/MySQL Server" (mode 0755, never over an existing one)
// and copies the server option file and the service configuration file into
// it. 0 or more on success; RC_INVALID for a null, empty or too long folder
// name; -EEXIST when the settings backup folder exists, RC_NO_FILE when
// pszpBakDir does not, another -errno of the creation; a copy's negative
// result. Both copies are written into the working folder
// "<pszpBakDir>/MySQL Server.new-<pid>" and put in place by one rename, so
// "MySQL Server" always holds both or does not exist: a failing backup
// removes its working folder, and the working folders of killed backups
// (their pid no longer runs) are removed by the next backup into pszpBakDir.
// No lock is taken.
int Backup_Mysqld_Settings(const char* pszpBakDir);
// Checks "<pszpBakDir>/MySQL Server" without changing anything: both files
// must be there, and a saved port that differs from the live one must not be
// registered, and the saved port must be one from 1 to 65535 (else
// RC_INVALID). 0: the copy can be restored; RC_INVALID for a null, empty or
// too long folder name; -errno when the folder cannot be opened (RC_NO_FILE:
// missing); RC_NO_FILE a file is missing; RC_NO_MEMORY; MARIADB_ERR_PORT_IN_USE
// the saved port differs and is registered; any other failure of a platform
// call (reading either port, the registry) unchanged.
int Examine_Mysqld_Backup_Data(const char* pszpBakDir);
// Examines "<pszpBakDir>/MySQL Server" and refuses a copy that the
// examination does not pass (its result is returned: a missing file, a port
// that is missing, unusable, out of range or registered by another owner);
// then puts both files over the live ones and registers the restored port
// for the package in one settings change, under the settings lock: all
// or nothing. The server is left alone. 0 when restored; RC_INVALID for a
// null, empty or too long folder name; RC_BUSY the settings lock was not
// had within the lock wait; MARIADB_ERR_RECOVERY_MODE in recovery mode
// (nothing written); otherwise the change's failure, with the files and the
// registration as they were.
int Restore_Mysqld_Settings(const char* pszpBakDir);

// Registers the port for the package ("app#mariadb"), in place of whatever
// it had registered: 0, or the registry's refusal (RC_PORT_IN_USE another
// owner's, RC_PORT_RESERVED reserved, RC_INVALID not a port, another
// negative errno).
int Register_Mysqld_Port(int iPort);
// Puts the package's registration on the port when it has one elsewhere
// (a change cut off half way leaves it so): 0 when it is there now (also
// when it was already); RC_NO_DATA when the package has no registration at
// all; otherwise as Register_Mysqld_Port.
int Align_Mysqld_Port_Registration(int iPort);
// Moves the package's registration from iPrevPort to iNewPort, the first
// step of a settings change (the caller holds the settings lock). With
// the port unchanged the registration is only put back in line and 0 is
// returned whatever that gives. Otherwise 0; MARIADB_ERR_PORT_TAKEN when
// another owner holds the new port (nothing changed); else the registry's
// refusal as Register_Mysqld_Port gives it, RC_NO_DATA when the package has
// no registration at all.
int Move_Mysqld_Port_Registration(int iPrevPort, int iNewPort);

// The server settings: one table, one row per setting, as the option
// files hold it. Every reader and writer of these settings goes through it:
// "get" and "set", the port tool, the settings backup's examination and
// restore, server-cgi and the page (which gets the public rows from "get").
// The rows that code names have ids; a row added for the page alone needs
// none (its request name finds it).
enum {
    ID_SETTING_ENABLE = 0,
    ID_SETTING_PID_FILE = 1,
    ID_SETTING_PORT = 2,
    ID_SETTING_REMOTE_ACCESS = 3,
    MARIADB_SETTINGS_MAX = 16,      // rows at most
    MARIADB_SETTING_TEXT_MAX = 256, // a value's text as read, cut to fit
};
// How a setting is held: a flag written TRUE/FALSE; a whole number within
// its bounds; a flag told by its key's absence (1 when absent; 0 writes the
// row's text); a fixed text, written whenever the row is.
enum { ID_SETTING_FLAG, ID_SETTING_INTEGER, ID_SETTING_ABSENT_FLAG, ID_SETTING_FIXED };
// The option file of a place: the service configuration file, or the
// server option file that mariadbd reads.
enum { ID_SETTING_FILE_SERVICE, ID_SETTING_FILE_SERVER };
// How "set" takes the setting from a request: never (not a request's);
// always (missing or bad: refused); only when the server is to run (else
// it keeps its value); when given (absent: it keeps its value).
enum { ID_SETTING_ASK_NEVER, ID_SETTING_ASK_ALWAYS, ID_SETTING_ASK_WHEN_ENABLED, ID_SETTING_ASK_WHEN_GIVEN };

typedef struct _T_MYSQLD_SETTING_PLACE_ {
    int idFile;          // ID_SETTING_FILE_*
    const char* pszSection;
    const char* pszKey;  // NULL: no such place
} T_MYSQLD_SETTING_PLACE;

typedef struct _T_MYSQLD_SETTING_ {
    const char* pszName;                  // as "get" and "set" name it; NULL: not public
    int idKind;                           // ID_SETTING_FLAG ...
    T_MYSQLD_SETTING_PLACE rytPlaces[2];  // written to each; read from the first
    long long iMin, iMax;                 // the bounds of a value that is written
    long long iDefault;                   // the default: what recovery falls back to, and what a
                                          // missing or unusable value reads as (an absent
                                          // flag reads 1 when absent: so its absence says)
    const char* pszText;                  // the text written for 0 (absent flag), or always (fixed)
    int bRestart;                         // 1: the running server takes a change only when it restarts
    int bInRecovery;                      // 1: may change in recovery mode
    int idAsk;                            // ID_SETTING_ASK_*
    const char* pszBadReply;              // the reply key of a bad value in "set"
} T_MYSQLD_SETTING;

// The number of rows; row idSetting (NULL out of range); the id of the
// public row of that request name, or -1.
int Count_Mysqld_Settings();
const T_MYSQLD_SETTING* Get_Mysqld_Setting(int idSetting);
int Find_Mysqld_Setting(const char* pszName);

// A setting as read. iRead 0: read from the file; else the platform's code
// for a missing or unusable value (RC_NO_DATA, RC_BAD_DATA), and iValue is
// the row's default. szText: the value's text as the file holds it ("" when
// absent).
typedef struct _T_MYSQLD_SETTING_VALUE_ {
    int iRead;
    long long iValue;
    char szText[MARIADB_SETTING_TEXT_MAX];
} T_MYSQLD_SETTING_VALUE;

// Reads row idSetting from its place in file idFile (-1: its first place),
// in the file at pszPath (NULL: the live one; a copy of that file
// otherwise). 0 with *ptValue filled (a missing or unusable value is no
// failure); RC_INVALID no such row or place; the read's negative code when
// the file cannot be read (*ptValue untouched).
int Read_Mysqld_Setting(int idSetting, int idFile, const char* pszPath, T_MYSQLD_SETTING_VALUE* ptValue);
// 0 when iValue may be written to row idSetting (within its bounds), else
// RC_INVALID.
int Check_Mysqld_Setting_Value(int idSetting, long long iValue);

// The new values of a change: rybGiven[i] 1 writes row i as ryiValue[i]
// (a flag: 0 or 1); rypszText[i], when not NULL, is an integer's own text,
// written as it stands (its value, in ryiValue[i], is what is checked).
// Rows not given keep what the files hold.
typedef struct _T_MYSQLD_SETTING_VALUES_ {
    int rybGiven[MARIADB_SETTINGS_MAX];
    long long ryiValue[MARIADB_SETTINGS_MAX];
    const char* rypszText[MARIADB_SETTINGS_MAX];
} T_MYSQLD_SETTING_VALUES;

// The door of every settings change: 0 when a change of the given rows may
// be made now; MARIADB_ERR_RECOVERY_MODE when one of them may not change in
// recovery mode and the server is in it (ptValues NULL: whole files, every
// row). Change_Mysqld_Settings asks it first; a caller that must answer
// before it has read its request asks it the same way.
int Check_Mysqld_Settings_Door(const T_MYSQLD_SETTING_VALUES* ptValues);

// Settings changes, all or nothing. A change writes both configuration
// files and moves the package's port registration so that a failed write, or
// a kill at any moment, leaves all three on the old settings or all three on
// the new: the new files are staged whole beside the live ones, an intent
// record is made durable, the registration moves and the staged files are
// renamed into place; the record's removal completes the change. A record
// found later belongs to a change that was cut off, and is undone (files and
// registration back to the old settings) by the next change, start or read
// of the options. The server is left alone: bringing it in line is the
// caller's.

// What the registration does in a change: moved from the old port with the
// registry's refusals returned (a new port of another owner:
// MARIADB_ERR_PORT_TAKEN); put on the new port whatever the package had
// (restore); put in line when the package has one (port tool); or left
// alone (a change that moves no port).
enum { ID_SETTINGS_REG_MOVE = 0, ID_SETTINGS_REG_REGISTER = 1, ID_SETTINGS_REG_ALIGN = 2, ID_SETTINGS_REG_NONE = 3 };
// Where a change failed: writing the files (also the checks and the intent
// record before them), or moving the registration.
enum { ID_SETTINGS_STEP_FILES = 0, ID_SETTINGS_STEP_REGISTRY = 1 };

// Writes the new server option file at pszCnf and the new service
// configuration file at pszConf, whole (beside the live ones, which they
// replace): a change of whole files, as the restore makes. 0 or a negative
// code.
typedef int (*PF_STAGE_MYSQLD_SETTINGS)(const char* pszCnf, const char* pszConf, const void* pvContext);

typedef struct _T_MYSQLD_SETTINGS_CHANGE_ {
    const T_MYSQLD_SETTING_VALUES* ptValues;  // the rows written over the live files; NULL: pfnStage
    PF_STAGE_MYSQLD_SETTINGS pfnStage;        // whole files, when ptValues is NULL
    const void* pvContext;
    int iPrevPort;       // the port the live files hold
    int iNewPort;        // 0: the staged service configuration's "Port" (1 to 65535, else RC_BAD_DATA)
    int idRegistration;  // ID_SETTINGS_REG_*
} T_MYSQLD_SETTINGS_CHANGE, *PT_MYSQLD_SETTINGS_CHANGE;

// The one writer of the settings: makes the change, first settling one
// that was cut off. 0 when all three are on the new settings; otherwise
// all three are on the old ones and the failure is returned (pidStep, may
// be NULL, says where: ID_SETTINGS_STEP_*): MARIADB_ERR_RECOVERY_MODE the
// door refused (Check_Mysqld_Settings_Door; nothing done), RC_INVALID (no
// values nor stage, or a value out of its row's bounds that the files do
// not hold already), RC_BUSY a file's
// writer lock not had within the lock wait, a staging write's code (a full
// disk, a read-only folder), the registry's refusal. A change that moves
// no port (ID_SETTINGS_REG_NONE) and finds every row it gives as it would
// write it writes nothing. The caller holds the settings lock, unless
// the change moves no port.
int Change_Mysqld_Settings(const T_MYSQLD_SETTINGS_CHANGE* ptChange, int* pidStep);
// Change_Mysqld_Settings for the options of ptmdNew (enable flag, port,
// remote access; iPort 0 stands for 3306) over the live files, whose port is
// ptmdPrev's; the registration is moved.
int Change_Mysqld_Options(const T_MYSQLD_OPTIONS* ptmdPrev, const T_MYSQLD_OPTIONS* ptmdNew, int* pidStep);
// The enable flag alone, as a start, a stop, a remedy, a reset and a
// reinitialization write it (allowed in recovery mode; no port moves, so no
// settings lock is needed): 0 or the change's failure.
int Set_Mysqld_Enable_Flag(int bEnable);
// Undoes a change that was cut off and clears what killed changes and copies
// left beside the files. 0 or the first failure. The caller holds
// the settings lock.
int Undo_Cut_Off_Mysqld_Settings_Change();
// Undo_Cut_Off_Mysqld_Settings_Change for a reader or a start that does not
// hold the settings lock: only when an intent record or a leftover is there
// and nobody holds the lock (a change in progress is left to its maker). 0
// or the undo's failure.
int Undo_Orphaned_Mysqld_Settings_Change();
// 0 when a server could listen on iPort where it will (127.0.0.1 for local
// access, every address for remote access): a socket is bound there with
// SO_REUSEADDR, as the server binds, and closed again. RC_ADDR_IN_USE when
// another program holds it, another -errno when the check cannot be made.
int Check_Mysqld_Port_Free(int iPort, int bRemote);

// 1 when the data folder holds an installed database (its system database
// is there and no install was left unfinished), else 0.
int Is_Mysqld_Database_Installed();
// How many mysql_upgrade processes of this package run now: the package's
// own program, or one run with the package's option file. Processes of that
// name that belong to anything else on the machine do not count.
int Count_Mysqld_Upgrade_Processes();

// Waits up to msWait until the server that the pid file names, or else the
// one still starting (Get_Starting_Mysqld), takes clients: 0;
// MARIADB_NOT_RUNNING when none runs (or it ends meanwhile); RC_TIMEOUT.
// What a caller that was told MARIADB_ALREADY_RUNNING or
// MARIADB_START_PENDING asks before it counts on the server.
int Wait_For_Mysqld_Clients(int msWait);
// Recovery mode (a start that failed on damaged data or on files of another
// server version): the server runs read-only with InnoDB's forced recovery
// at a level from 1 to MARIADB_RECOVERY_LEVEL_MAX, so that the databases can
// be exported or a backup restored. The mode is the option file
// MARIADB_RECOVERY_CNF, which the server reads when it starts; leaving
// (server-cgi's "leave_recovery") removes it, and so does a database
// backup's restore whose restored data starts: a start or restart keeps it.
// Every settings change is refused meanwhile (MARIADB_ERR_RECOVERY_MODE).
#define MARIADB_RECOVERY_CNF MARIADB_CONF_DIR "/conf.d/kelvane_recovery.cnf"
enum { MARIADB_RECOVERY_LEVEL_MAX = 3 };
// The level asked for now; 0 when not in recovery mode.
int Get_Mysqld_Recovery_Level();
// Writes the mode's option file with iLevel (replaced at once) / removes it.
// The caller stops the server first and starts it afterwards: a running
// server must never be counted in a mode it was not started in. 0 or
// -errno; RC_INVALID for a level out of 1..MARIADB_RECOVERY_LEVEL_MAX.
int Write_Mysqld_Recovery_Option(int iLevel);
int Remove_Mysqld_Recovery_Option();

// Remedies of a failed start; neither touches what a data file holds.
// Sets the server's buffer pool (whole MiB) in the server option file: 0;
// RC_INVALID below 8 MiB; RC_BAD_DATA when a file the server reads later
// sets it again (the write stays); a failed write's code.
int Set_Mysqld_Buffer_Pool_Size(long long cbSize);
// Gives the data folder and everything in it (never through a link) the
// owner that the option files name for the server ("user", else mysql),
// mode 0700 for folders and read-write for the owner and group of files,
// and clears the flags that lock a file against every writer. 0;
// RC_NO_DATA no such user; RC_BUSY another operation holds the data
// folder; the first failing change's -errno.
int Repair_Mysqld_Data_Dir_Permissions();

// A stop that was asked and has not yet been seen through: the enable flag
// keeps what the user asked, and this record says when the stop was asked of
// the server that still runs. It is kept in MARIADB_CONSOLE_STATE_DIR.
// Note_Mysqld_Stop_Asked records the time and the running server's pid
// before the stop is sent: 1 recorded; 0 no server runs (any record is
// removed); -errno. Forget_Mysqld_Stop_Asked removes it (every start asked
// does so): 0 or -errno. Get_Mysqld_Stop_Asked: 1 and the time the stop was
// asked while the server it was asked of still runs; 0 otherwise, and a
// record of a server that has ended is removed.
int Note_Mysqld_Stop_Asked();
int Forget_Mysqld_Stop_Asked();
int Get_Mysqld_Stop_Asked(time_t* ptAt);

#endif
