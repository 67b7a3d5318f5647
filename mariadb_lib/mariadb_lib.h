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

#ifndef PAKYARD_ROOT
#define PAKYARD_ROOT ""
#endif

// Fixed locations.
#define MARIADB_PKG_DIR PAKYARD_ROOT "/usr/local/Pakyard/mariadb"
#define MARIADB_BINARY_DIR MARIADB_PKG_DIR "/data/binary/"
#define MARIADB_DAEMON_PATH MARIADB_PKG_DIR "/data/binary/sbin/mariadbd"
#define MARIADB_INSTALL_DB_PATH MARIADB_PKG_DIR "/data/binary/bin/mysql_install_db"
#define MARIADB_ADMIN_PATH MARIADB_PKG_DIR "/data/binary/bin/mysqladmin"
#define MARIADB_UPGRADE_PATH MARIADB_PKG_DIR "/data/binary/bin/mysql_upgrade"
#define MARIADB_CONF_DIR MARIADB_PKG_DIR "/data/conf"
#define MARIADB_SERVICE_CONF MARIADB_PKG_DIR "/data/conf/kelvane.conf"
#define MARIADB_SERVER_CNF MARIADB_PKG_DIR "/data/conf/conf.d/kelvane_my.cnf"
// The package's main option file, which the server reads and which includes
// the server option file: where the server's socket and error log are named.
#define MARIADB_SERVER_DEFAULTS MARIADB_PKG_DIR "/data/conf/my.cnf"
#define MARIADB_PID_FILE PAKYARD_ROOT "/var/run/mysqld.pid"
#define MARIADB_DATA_DIR MARIADB_PKG_DIR "/mysql"
#define MARIADB_DATA_BAK_DIR MARIADB_PKG_DIR "/mysql_bak"
// Stands while a new database is being installed into the data folder: a
// folder that still has it was left half-built and is installed afresh.
#define MARIADB_INSTALL_MARK MARIADB_PKG_DIR "/mysql.installing"
#define MARIADB_ENABLE_LIST PAKYARD_ROOT "/usr/builtin/etc/pakyard/MariaEnable.log"
#define MARIADB_RESET_PW_SQL MARIADB_PKG_DIR "/data/conf/reset_pw.sql"
#define MARIADB_DB_VERSION_FILE MARIADB_PKG_DIR "/data/database_version"
#define MARIADB_MANIFEST MARIADB_PKG_DIR "/CONTROL/config.json"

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
