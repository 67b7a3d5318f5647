// The server control library: the MariaDB app package's fixed locations, its
// options record, result codes and constants, and the operations that start,
// stop, reconfigure and maintain the server.
//
// Every operation is a plain synchronous function that returns a result code:
// 0 success, a negated errno or one of the library's own negative codes on
// failure, or one of the positive status codes below. Nothing here prints,
// logs or exits.
#ifndef MARIADB_LIB_H
#define MARIADB_LIB_H

#include <sys/types.h>

// Fixed locations: the package folder MARIADB_PKG_DIR and everything under
// it, the pid file MARIADB_PID_FILE and the dependent-app list
// MARIADB_ENABLE_LIST, all under the compiled-in root PAKYARD_ROOT; and the
// initial root password MARIADB_INITIAL_ROOT_PASSWORD. They are set in
// package/layout.cmake; the build writes them into pakyard_layout.h.
#include "pakyard_layout.h"

// Locks, each named by a fixed path.
#define MARIADB_REINIT_LOCK MARIADB_INSTALL_DB_PATH
#define MARIADB_UPGRADE_LOCK MARIADB_UPGRADE_PATH
// Held by everything that changes the settings (the settings request, the
// port tool, the restore) from reading the options until the change is
// complete, so that the files, the registry and the server are never left
// on different ports by two changes at once.
#define MARIADB_SETTINGS_LOCK MARIADB_SERVICE_CONF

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
    MARIADB_DEFAULT_PORT = 3306,
    MARIADB_DATA_DIR_MODE = 0700,
};
#define MARIADB_LOCAL_BIND_ADDRESS "127.0.0.1"
#define MARIADB_PORT_OWNER "app#mariadb"

// Result codes of the library's own (the others are negated errno values).
enum {
    MARIADB_ERR_SIGNAL = -161,     // server not signalled or executed, data folder not prepared or restored
    MARIADB_ERR_EARLY_EXIT = -162, // the started server ended before it took clients (its error log says why)
    MARIADB_ERR_PORT_IN_USE = -318,// the backup's port is registered by another owner
    MARIADB_ALREADY_RUNNING = 300,
    MARIADB_NOT_RUNNING = 301,
    MARIADB_STATE_MISMATCH = 302,  // enable flag and process state disagree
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

int Start_Mysqld(int msWait);
int Stop_Mysqld(int msWait);
int Restart_Mysqld(int msWait);
int Reload_Mysqld(int msWait);
int Get_Mysqld_Options(PT_MYSQLD_OPTIONS ptmdOpts);
int Set_Mysqld_Options(PT_MYSQLD_OPTIONS ptmdOpts);
void Get_Mysqld_Default(PT_MYSQLD_OPTIONS ptmdOpts);
int Reset_Mysqld_Password(int msWait);
int Reinitialize_Mysqld_DB(int msWait);
int Upgrade_Mysqld_DB(int msWait, const char* pszPwd);
void Revive_Mysql_Reference_Apps();
int Check_Mysqld_Status();
int Recover_Mysqld_Settings();
int Backup_Mysqld_Settings(const char* pszpBakDir);
int Examine_Mysqld_Backup_Data(const char* pszpBakDir);
int Restore_Mysqld_Settings(const char* pszpBakDir);

// Registers the port for the package ("app#mariadb"), in place of whatever
// it had registered: 0, or the registry's refusal (-318 another owner's,
// -319 reserved, -22 not a port, another negative errno).
int Register_Mysqld_Port(int iPort);
// Puts the package's registration on the port when it has one elsewhere
// (a change cut off half way leaves it so): 0 when it is there now (also
// when it was already); -42 when the package has no registration at all;
// otherwise as Register_Mysqld_Port.
int Align_Mysqld_Port_Registration(int iPort);

// 1 when the data folder holds an installed database (its system database
// is there and no install was left unfinished), else 0.
int Is_Mysqld_Database_Installed();
// How many mysql_upgrade processes of this package run now: the package's
// own program, or one run with the package's option file. Processes of that
// name that belong to anything else on the machine do not count.
int Count_Mysqld_Upgrade_Processes();

#endif
