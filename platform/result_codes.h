// The result codes that the platform and the server-control library return.
//
// A result is 0 on success, or a negative code of one of two kinds, kept
// apart by their range:
//   - a negated errno value (-1 .. -133): what a system call said, or the
//     platform's own check that means the same. The ones that callers test
//     for are named here, so a caller never compares against a bare number.
//   - one of the system's own codes (-150 and below): conditions that no
//     errno names, of the platform and of the server-control library alike
//     (MARIADB_ERR_*), kept in this one list so that no two share a number.
//     Their numbers are what the event log and the replies show as
//     "(Ref. N)", so they never change.
// Positive results are statuses, not errors: the library names its own in
// mariadb_lib.h. The exit statuses of the programs are named in the
// programs themselves; reply codes of the web programs are in web_replies/.
#ifndef PLATFORM_RESULT_CODES_H
#define PLATFORM_RESULT_CODES_H

#include <errno.h>

// Negated errno values that callers test for.
enum {
    RC_NO_FILE = -ENOENT,         // -2: the file or key's file is missing
    RC_NO_PROCESS = -ESRCH,       // -3: no such live process
    RC_NO_MEMORY = -ENOMEM,       // -12
    RC_DENIED = -EACCES,          // -13: a wrong password
    RC_INVALID = -EINVAL,         // -22: an argument out of its range
    RC_TOO_LONG = -ENAMETOOLONG,  // -36: a text does not fit its buffer
    RC_BUSY = -ENOLCK,            // -37: a lock was not had in time
    RC_NO_DATA = -ENOMSG,         // -42: a section, key or record is not there
    RC_BAD_DATA = -EBADMSG,       // -74: a file's content does not parse
    RC_OVERFLOW = -EOVERFLOW,     // -75
    RC_TIMEOUT = -ETIMEDOUT,      // -110: a wait reached its deadline
    RC_ADDR_IN_USE = -EADDRINUSE, // -98: another program listens on the port
};

// The system's own codes.
enum {
    RC_MISSING_NEW_PASSWORD = -153,  // password-cgi: only the new password is missing
    MARIADB_ERR_SIGNAL = -161,       // server not signalled or executed, data folder not prepared or restored
    MARIADB_ERR_EARLY_EXIT = -162,   // the started server ended before it took clients (its error log says why)
    MARIADB_ERR_PORT_TAKEN = -163,   // a settings change's new port is registered by another owner
    SESSION_REFUSED = -256,          // a live session that does not meet the level
    RC_PORT_IN_USE = -318,           // the port is registered by another owner
    RC_PORT_RESERVED = -319,         // the port is reserved
    MARIADB_ERR_PORT_IN_USE = RC_PORT_IN_USE,  // the backup's port is registered by another owner
    // Database backups.
    MARIADB_ERR_TOOL_FAILED = -170,     // a MariaDB tool (client, backup, dump) ended with a failure
    MARIADB_ERR_NOT_VERIFIED = -171,    // a backup was made but its copy did not start or check clean
    MARIADB_ERR_RESTORE_FAILED = -172,  // the restored server did not start: the old data is back
    // Recovery mode.
    MARIADB_ERR_RECOVERY_MODE = -173,   // a change refused: the server is in recovery mode (read-only)
    // Database restores.
    MARIADB_ERR_BACKUP_CHANGED = -174,  // a backup's file differs from what it was made with, or is missing
    MARIADB_ERR_UNCONFIRMED = -175,     // a backup that is not verified is restored only once the user confirms
    MARIADB_ERR_BACKUP_BAD = -176,      // a backup's copy did not start or check clean: nothing was replaced
    RC_NO_SPACE = -ENOSPC,              // -28: the disk would go below its margin
    // A misspelt option's line commented out, and put back.
    MARIADB_ERR_NOT_OPTION_FILE = -177, // a file that is none of the package's option files (outside, a link)
    MARIADB_ERR_LINE_CHANGED = -178,    // the line no longer reads as the cause or the record says
    // Web users.
    RC_LAST_ADMIN = -179,               // the change would leave the web administration without an administrator
};

#endif
