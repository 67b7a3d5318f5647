// The server-control library's own result codes, beside the platform's.
//
// Every operation of the library returns 0, a negated errno value or a code
// of the platform (named in the platform's result_codes.h, which this header
// brings along), or one of the codes below: conditions of the server and its
// files that neither errno nor the platform names. They share the platform's
// range of the system's own codes (-150 and below) and never take a number
// that a platform code holds (ResultCodes.NoTwoShareANumber checks it). Their
// numbers are what the event log and the replies show as "(Ref. N)", so they
// never change. Positive results are statuses, not errors: they are named in
// mariadb_lib.h.
#ifndef MARIADB_MYSQLD_RESULT_CODES_H
#define MARIADB_MYSQLD_RESULT_CODES_H

#include "result_codes.h"

enum {
    // One code for four failures that every caller treats alike, each told
    // apart by the operation that returns it: the server could not be
    // signalled (a stop, reload or force stop); a start's data folder could
    // not be made ready (missing or damaged where the package had a
    // database, or its new database not installed); the password reset's
    // data folder is neither new nor a whole database; the upgrade's data
    // copy could not be made or swapped back, or the upgraded folder's
    // version could not be read.
    MARIADB_ERR_SIGNAL_OR_DATA = -161,
    MARIADB_ERR_EARLY_EXIT = -162,   // the started server ended before it took clients (its error log says why)
    MARIADB_ERR_PORT_TAKEN = -163,   // a settings change's new port is registered by another owner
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
    // A misspelt option's line commented out, and put back.
    MARIADB_ERR_NOT_OPTION_FILE = -177, // a file that is none of the package's option files (outside, a link)
    MARIADB_ERR_LINE_CHANGED = -178,    // the line no longer reads as the cause or the record says
    // The console opened to the network or closed again.
    MARIADB_ERR_CONSOLE_WEB = -179,     // lighttpd refused the configuration, or its restart failed
    // Copies off the box: the classes of a target's failures.
    MARIADB_ERR_OFFBOX_UNREACHABLE = -180,  // the target could not be reached (no such folder or host, no answer)
    MARIADB_ERR_OFFBOX_LOGIN = -181,        // the target refused the login, or its host key is not the one pinned
    MARIADB_ERR_OFFBOX_WRONG_KEY = -182,    // the target holds a repository that the key does not open
    MARIADB_ERR_OFFBOX_FULL = -183,         // the target has no room left
    MARIADB_ERR_OFFBOX_DAMAGED = -184,      // a copy at the target is truncated or altered
    MARIADB_ERR_OFFBOX_NOT_PROVEN = -185,   // a fetched copy did not start or check clean
    MARIADB_ERR_OFFBOX_FAILED = -186,       // restic failed for another reason (the reason quotes it)
    MARIADB_ERR_OFFBOX_KEY_SAVED = -187,    // the key is not shown again: its recovery sheet was marked saved
    // Recovery to a point in time.
    MARIADB_ERR_PITR_OUT_OF_RANGE = -190,  // a point outside the recoverable range, or inside a gap of it
    MARIADB_ERR_PITR_LOG_DAMAGED = -191,   // an archived binary log is not the one archived (size, SHA-256)
    MARIADB_ERR_PITR_LOG_MISSING = -192,   // a binary log that the replay needs is not in the archive
    MARIADB_ERR_PITR_REPLAY_FAILED = -193, // the replay of the binary logs on the private server failed
    MARIADB_ERR_PITR_NO_PREVIEW = -194,    // a restore to a point confirmed while no preview is ready
    MARIADB_ERR_PITR_PREVIEW_CHANGED = -195, // the ready preview is not the one confirmed (a newer replaced it)
};

#endif
