// Every failed reply of the web programs (settings-cgi, server-cgi,
// password-cgi, login-cgi, events-cgi, users-cgi) in one table: its "error_code", the
// shape of its line and, for a message line, its fixed "error_msg" text.
// One entry per code and text; its key tells apart the texts of one code
// and is what the pages pick their sentences by (package/www/replies.js is
// made from this table by make-replies-js).
#ifndef REPLY_TABLE_H
#define REPLY_TABLE_H

typedef enum {
    ID_REPLY_SESSION,              // no valid session, or a change not posted from this site
    ID_REPLY_NOT_ADMIN,            // the session is valid but below the level asked for
    ID_REPLY_UNKNOWN_ACT,          // "act" missing or none of the program's acts
    ID_REPLY_NO_UPGRADE_PASSWORD,  // "upgrade_db" without root's password
    ID_REPLY_MISSING_LOGIN,        // "username" or "password" missing
    ID_REPLY_WRONG_LOGIN,          // user name or password refused
    ID_REPLY_LOCKED_OUT,           // too many failed logins
    ID_REPLY_NO_SERVER,            // the database server cannot be reached
    ID_REPLY_FAILED,               // password change, event log or platform failed
    ID_REPLY_STATE_UNAVAILABLE,    // the platform's state cannot be read
    ID_REPLY_REGISTRY_INVALID,     // the port registry refuses the change as invalid
    ID_REPLY_BAD_ENABLE,           // "enable" missing or not acceptable
    ID_REPLY_BAD_PORT,             // "port" missing or not acceptable
    ID_REPLY_BAD_REMOTE_ACCESS,    // "remote_access" missing or not acceptable
    ID_REPLY_BAD_LOG_LINES,        // "lines" not acceptable
    ID_REPLY_NO_DATA,              // no registration to move, or no backup to restore
    ID_REPLY_GET_READ_FAILED,      // "get": the options cannot be read
    ID_REPLY_SET_READ_FAILED,      // "set": the current options cannot be read
    ID_REPLY_WRONG_ROOT_PASSWORD,  // root's password refused before an upgrade
    ID_REPLY_RESET_BUSY,           // "reset_pw": another run holds the lock
    ID_REPLY_REINIT_BUSY,          // "init_db": another run holds the lock
    ID_REPLY_PORT_TAKEN,           // another owner registered the new port
    ID_REPLY_PORT_IN_USE,          // the registry's or the backup's port is in use
    ID_REPLY_START_TIMEOUT,
    ID_REPLY_STOP_TIMEOUT,
    ID_REPLY_RESTART_TIMEOUT,
    ID_REPLY_PORT_RESERVED,
    ID_REPLY_PORT_MOVE_FAILED,     // the registry failed otherwise
    ID_REPLY_SAVE_FAILED,          // the new options cannot be written
    ID_REPLY_RESET_FAILED,
    ID_REPLY_REINIT_FAILED,
    ID_REPLY_PASSWORD_PREP_FAILED, // the upgrade's password file cannot be made
    ID_REPLY_UPGRADE_NOT_STARTED,  // no sign of the upgrade within the watch
    ID_REPLY_START_FAILED,
    ID_REPLY_STOP_FAILED,
    ID_REPLY_RESTART_FAILED,
    ID_REPLY_BACKUP_FAILED,
    ID_REPLY_EXAMINE_FAILED,
    ID_REPLY_RESTORE_FAILED,
    ID_REPLY_LOG_UNREADABLE,
    ID_REPLY_OUT_OF_MEMORY,
    // Upgrade and maintenance that cannot lose the database.
    ID_REPLY_UPGRADE_SERVER_STOPPED,  // "upgrade_db" while the server does not run
    ID_REPLY_BAD_NEW_PASSWORD,        // "reset_pw"/"init_db": a new password the server cannot take
    ID_REPLY_BAD_REPLACED_NAME,       // "replaced_data": no kept data folder of that name
    ID_REPLY_REPLACED_DATA_FAILED,    // "replaced_data": the folders cannot be listed or removed
    // The event panel's search (events-cgi).
    ID_REPLY_BAD_EVENT_FILTER,     // a level, time or cursor that is no number of its range
    // A failed start's causes and their remedies.
    ID_REPLY_REMEDY_NOT_CURRENT,   // the remedy asked for mends another cause than the current one
    ID_REPLY_RECOVERY_MODE,        // a change refused while the server is in recovery mode
    ID_REPLY_BAD_RECOVERY_LEVEL,   // "level" missing or out of 1..3
    ID_REPLY_NOT_IN_RECOVERY,      // leaving recovery mode when not in it
    ID_REPLY_REMEDY_FAILED,        // the remedy's own step failed (the number: its code)
    // Database backups (server-cgi).
    ID_REPLY_DB_BACKUP_BUSY,         // a backup or restore runs now
    ID_REPLY_DB_BACKUP_NOT_STARTED,  // the background backup could not be started
    ID_REPLY_DB_BACKUP_UNKNOWN,      // "backup" is no backup's name, or there is no such backup
    ID_REPLY_DB_RESTORE_FAILED,      // the restore failed (the old data is back, or the step's code)
    ID_REPLY_DB_DELETE_FAILED,
    ID_REPLY_DB_UNKNOWN_DATABASE,    // "database" is no database of the server
    ID_REPLY_DB_EXPORT_FAILED,
    ID_REPLY_DB_BAD_SETTINGS,        // folder, keep or time not acceptable
    ID_REPLY_DB_SETTINGS_FAILED,     // the backup settings could not be saved
    // A start while another is under way (its server not up yet).
    ID_REPLY_START_PENDING,          // nothing spawned: the earlier start goes on
    ID_REPLY_DB_RESTORE_UNVERIFIED,  // the backup is not verified and the user has not confirmed its restore
    ID_REPLY_DB_RESTORE_NO_SPACE,    // the restore's copy would leave the disk below its margin
    ID_REPLY_DB_BACKUP_REJECTED,     // the backup failed its check before the restore: nothing was replaced
    ID_REPLY_DB_LIST_FAILED,         // the server's list of databases could not be read (it does not answer)
    // A misspelt option's line commented out, and put back.
    ID_REPLY_NOT_OPTION_FILE,        // the cause's file is none of the package's option files, or a link
    ID_REPLY_OPTION_LINE_CHANGED,    // the cause's line no longer holds the option it names
    ID_REPLY_UNDO_LINE_CHANGED,      // the commented-out line no longer reads as the remedy left it
    ID_REPLY_NOTHING_TO_UNDO,        // no commented-out line is recorded
    // A bad value of a row of the settings table in "set" (the first three
    // rows' are above).
    ID_REPLY_BAD_MAX_CONNECTIONS,    // "max_connections" not a whole number within its bounds
    // The logins of the web administration (users-cgi).
    ID_REPLY_BAD_USER_NAME,          // "username" missing, empty, too long or with a control character
    ID_REPLY_BAD_USER_PASSWORD,      // "password" missing, empty or too long
    ID_REPLY_BAD_USER_LEVEL,         // "admin" missing or neither 0 nor 1
    ID_REPLY_PASSWORD_IN_URL,        // a password in the query string
    ID_REPLY_USER_EXISTS,            // "add": a login of that name exists
    ID_REPLY_USER_UNKNOWN,           // no login of that name
    ID_REPLY_LAST_ADMIN,             // the change would leave no administrator
    ID_REPLY_USERS_FAILED,           // the logins could not be read or changed (the number: the code)
    // The console opened to the network or closed to this machine (server-cgi).
    ID_REPLY_BAD_CONSOLE_NETWORK,    // "open" missing or neither 0 nor 1
    ID_REPLY_CONSOLE_NO_CERT,        // no certificate of its own: never opened over plain HTTP
    ID_REPLY_CONSOLE_NETWORK_BUSY,   // another change of it is under way
    ID_REPLY_CONSOLE_WEB_NOT_RUNNING,  // its web server is not the package's lighttpd: nothing changed
    ID_REPLY_CONSOLE_NETWORK_FAILED, // the choice not recorded, or refused by lighttpd (the number: the code)
    // Copies of the backups off the box (server-cgi's offbox acts); a
    // target's fault carries the reason after the fixed members.
    ID_REPLY_OFFBOX_BUSY,            // a copy, proof or restore from a target holds the lock
    ID_REPLY_OFFBOX_NOT_STARTED,     // the background work could not be started (the number: the code)
    ID_REPLY_OFFBOX_BAD_TARGET,      // kind, address, port, retention or proof days not acceptable
    ID_REPLY_OFFBOX_TARGET_UNKNOWN,  // no target of that id
    ID_REPLY_OFFBOX_TOO_MANY,        // the most targets are set already
    ID_REPLY_OFFBOX_UNREACHABLE,     // the target could not be reached
    ID_REPLY_OFFBOX_LOGIN_REFUSED,   // the target refused the login, or its host key is not the one pinned
    ID_REPLY_OFFBOX_WRONG_KEY,       // the target holds copies that the key does not open
    ID_REPLY_OFFBOX_TARGET_FULL,     // the target has no room left
    ID_REPLY_OFFBOX_DAMAGED,         // a copy at the target is truncated or altered
    ID_REPLY_OFFBOX_FAILED,          // another failure (the number: the code)
    ID_REPLY_OFFBOX_NO_KEY,          // the box has no key yet: no target was ever set
    ID_REPLY_OFFBOX_SHEET_SAVED,     // the recovery sheet was marked saved: the key is not shown again
    ID_REPLY_OFFBOX_NOTHING,         // no verified backup to copy, or no such copy at the target
    ID_REPLY_OFFBOX_SECRET_IN_URL,   // a key or S3 secret in the query string
    ID_REPLY_OFFBOX_NO_SPACE,        // the disk has no room for the copy fetched back
    ID_REPLY_OFFBOX_BACKUP_EXISTS,   // the backup folder holds a backup of the copy's name already
    // The restore to a point in time (server-cgi).
    ID_REPLY_PITR_OUT_OF_RANGE,      // the point is outside the recoverable range or in a gap (the range follows)
    ID_REPLY_PITR_BAD_POINT,         // neither a time nor a position, both, or one that is no number or place
    ID_REPLY_PITR_UNKNOWN_STATEMENT, // the position names no statement of the archived logs
    ID_REPLY_PITR_BUSY,              // a preview, a restore or a backup runs now
    ID_REPLY_PITR_NOT_STARTED,       // the preview's background run could not be started (the number: the code)
    ID_REPLY_PITR_NO_PREVIEW,        // no preview is ready to confirm, read or discard
    ID_REPLY_PITR_PREVIEW_CHANGED,   // the ready preview is not the one the page confirms (another replaced it)
    ID_REPLY_PITR_RESTORE_FAILED,    // the confirmed restore failed (the number: the code; "reason" says why)
    ID_REPLY_PITR_RANGE_FAILED,      // the range could not be read (the number: the code)
    ID_REPLY_PITR_STATEMENTS_FAILED, // the archived logs could not be read for their statements
    ID_REPLY_PITR_PREDICT_FAILED,    // the prediction could not be made (the number: the code)
    ID_REPLY_PITR_DISCARD_FAILED,    // the preview could not be removed (the number: the code)
    ID_REPLY_PITR_BAD_WINDOW,        // "from" or "to" of the statements' window is no time, or from after to
    ID_REPLY_PITR_ARCHIVE_FAILED,    // the page's run of the binary log's archiver failed ("reason" says why)
    ID_REPLY_COUNT
} ID_REPLY;

// The line a reply is printed as; NUMBER is given when it is printed.
typedef enum {
    ID_SHAPE_CODE,      // { "success": false, "error_code": N }
    ID_SHAPE_MESSAGE,   // { "success": false, "error_code": N, "error_msg": "TEXT" }
    ID_SHAPE_NUMBERED,  // { "success": false, "error_code": N, "error_msg": "TEXT (NUMBER)" }
    ID_SHAPE_RETRY,     // { "success": false, "error_code": N, "retry_after": NUMBER }
} ID_SHAPE;

// The programs that print a reply, as bits of iPrograms.
enum {
    ID_PROGRAM_SETTINGS_CGI = 1,
    ID_PROGRAM_SERVER_CGI = 2,
    ID_PROGRAM_PASSWORD_CGI = 4,
    ID_PROGRAM_LOGIN_CGI = 8,
    ID_PROGRAM_EVENTS_CGI = 16,
    ID_PROGRAM_USERS_CGI = 32,
};

struct T_REPLY {
    ID_REPLY idReply;
    const char* pszKey;   // the stable key: the name after ID_REPLY_
    int iCode;            // "error_code"
    ID_SHAPE idShape;
    const char* pszText;  // the fixed "error_msg" text; NULL for code and retry lines
    int iPrograms;        // the ID_PROGRAM_ bits of the programs that print it
};

// The table, in the order of ID_REPLY: rytReplies[id].idReply == id.
extern const T_REPLY rytReplies[ID_REPLY_COUNT];

// The reply of that key: 0 and *pidReply, or -1 when no reply has it.
int Find_Reply_By_Key(const char* pszKey, ID_REPLY* pidReply);

#endif
