// Keeping the server's error log from filling the disk: past a size it is
// put aside as "<log>.1" and the server writes a new one; older ones are kept
// compressed ("<log>.2.gz", "<log>.3.gz") and the oldest goes.
#ifndef MARIADB_MYSQLD_ERROR_LOG_ROTATION_H
#define MARIADB_MYSQLD_ERROR_LOG_ROTATION_H

enum {
    MARIADB_ERROR_LOG_ROTATE_BYTES = 16 * 1024 * 1024,  // the size past which the log is rotated
    MARIADB_ERROR_LOG_KEEP = 3,                         // rotated logs kept: .1, .2.gz, .3.gz
};

// Rotates the error log when it holds cbLimit bytes or more: 1 rotated, 0
// nothing to do (the server is not signalled then), RC_BUSY when another
// rotation held the log's lock past the lock wait, or a negative errno.
// The log is renamed, never copied, and
// a running server is told to reopen it through its own flush (SIGHUP), so
// every line lands in one file or the other: what the server writes before
// it reopens goes to the renamed file.
int Rotate_Mysqld_Error_Log(long long cbLimit);

#endif
