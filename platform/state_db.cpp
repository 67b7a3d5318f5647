// Opening the platform's state database and the few helpers every table's
// code shares.
#include "state_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform_paths.h"
#include "posix_io.h"
#include "sys_calls.h"

enum {
    STATE_DB_VERSION = 2,
    STATE_DB_BUSY_MS = 10000,
};

// Ports are the primary key of the registry so two registrations can never
// share a first port; port_last is the last port of a range (= port for one).
// The logs use AUTOINCREMENT so an id is never reused after trimming.
static const char szSchema[] =
    "CREATE TABLE port_reg(port INTEGER PRIMARY KEY, port_last INTEGER NOT NULL,"
    " owner TEXT NOT NULL, type INTEGER NOT NULL, allow_fwd INTEGER NOT NULL,"
    " enable_fwd INTEGER NOT NULL, preserved INTEGER NOT NULL, flags INTEGER NOT NULL);"
    "CREATE INDEX port_reg_owner ON port_reg(owner);"
    "CREATE TABLE port_reserved(port INTEGER PRIMARY KEY);"
    "CREATE TABLE sys_log(id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,"
    " level INTEGER NOT NULL, user TEXT NOT NULL, text TEXT NOT NULL);"
    "CREATE TABLE app_log(id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,"
    " level INTEGER NOT NULL, user TEXT NOT NULL, pkg TEXT NOT NULL, text TEXT NOT NULL);"
    "CREATE TABLE app_pkg(name TEXT PRIMARY KEY, enabled INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE session(hash BLOB PRIMARY KEY, user TEXT NOT NULL, admin INTEGER NOT NULL,"
    " all_apps INTEGER NOT NULL, expires INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX session_expires ON session(expires);"
    "CREATE TABLE web_user(name TEXT PRIMARY KEY, hash TEXT NOT NULL,"
    " admin INTEGER NOT NULL) WITHOUT ROWID;"
    "PRAGMA user_version = 1;";

// Version 2. A session keeps a stamp of its user's password hash (NULL when
// the name was no web user), so a new password ends it. A system log entry
// may stand for repeats of itself (tag, repeat). Failed logins are counted
// per user name (kind 0) and per client address (kind 1).
static const char szSchemaV2[] =
    "ALTER TABLE session ADD COLUMN stamp BLOB;"
    "ALTER TABLE sys_log ADD COLUMN tag TEXT;"
    "ALTER TABLE sys_log ADD COLUMN repeat INTEGER NOT NULL DEFAULT 1;"
    "CREATE INDEX sys_log_tag ON sys_log(tag, id) WHERE tag IS NOT NULL;"
    "CREATE TABLE login_fail(kind INTEGER NOT NULL, key TEXT NOT NULL, fails INTEGER NOT NULL,"
    " last INTEGER NOT NULL, lockouts INTEGER NOT NULL, locked_until INTEGER NOT NULL,"
    " PRIMARY KEY(kind, key)) WITHOUT ROWID;"
    "PRAGMA user_version = 2;";

int State_Db_Errno(int iSqliteRc) {
    switch (iSqliteRc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return 0;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return -EBUSY;
    case SQLITE_NOMEM:
        return -ENOMEM;
    case SQLITE_READONLY:
        return -EROFS;
    case SQLITE_INTERRUPT:
        return -EINTR;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return -EBADMSG;
    case SQLITE_FULL:
        return -ENOSPC;
    case SQLITE_CANTOPEN:
        return -ENOENT;
    case SQLITE_PROTOCOL:
        return -EPROTO;
    case SQLITE_SCHEMA:
        return -EAGAIN;
    case SQLITE_TOOBIG:
        return -E2BIG;
    case SQLITE_CONSTRAINT:
        return -EEXIST;
    case SQLITE_MISMATCH:
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
        return -EINVAL;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return -EACCES;
    default:
        return -EIO;
    }
}

int State_Db_Exec(sqlite3* pDb, const char* pszSql) {
    return State_Db_Errno(sqlite3_exec(pDb, pszSql, nullptr, nullptr, nullptr));
}

int State_Db_Prepare(sqlite3* pDb, const char* pszSql, sqlite3_stmt** ppStmt) {
    *ppStmt = nullptr;
    int iRc = sqlite3_prepare_v2(pDb, pszSql, -1, ppStmt, nullptr);
    if (iRc != SQLITE_OK) {
        sqlite3_finalize(*ppStmt);
        *ppStmt = nullptr;
        return State_Db_Errno(iRc);
    }
    return 0;
}

int State_Db_Step_Done(sqlite3_stmt* pStmt) {
    int iRc = sqlite3_step(pStmt);
    return iRc == SQLITE_DONE || iRc == SQLITE_ROW ? 0 : State_Db_Errno(iRc);
}

int State_Db_End(sqlite3* pDb, int iRet) {
    if (iRet < 0) {
        State_Db_Exec(pDb, "ROLLBACK");
        return iRet;
    }
    int iErr = State_Db_Exec(pDb, "COMMIT");
    if (iErr < 0) {
        // A failed COMMIT may leave the transaction open; never let it linger.
        if (!sqlite3_get_autocommit(pDb)) State_Db_Exec(pDb, "ROLLBACK");
        return iErr;
    }
    return iRet;
}

void State_Db_Close(sqlite3* pDb) {
    sqlite3_close_v2(pDb);
}

// Creates every missing folder above the database file with mode 0755.
static int Make_Db_Folder() {
    char szPath[sizeof PLATFORM_STATE_DB];
    memcpy(szPath, PLATFORM_STATE_DB, sizeof szPath);
    for (char* pch = szPath + 1; *pch; ++pch) {
        if (*pch != '/') continue;
        *pch = '\0';
        if (Sys_Mkdir(szPath, 0755) != 0 && errno != EEXIST) return -errno;
        *pch = '/';
    }
    return 0;
}

static int Read_User_Version(sqlite3* pDb, int* piVersion) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb, "PRAGMA user_version", &pStmt);
    if (iErr < 0) return iErr;
    int iRc = sqlite3_step(pStmt);
    if (iRc == SQLITE_ROW) {
        *piVersion = sqlite3_column_int(pStmt, 0);
        iErr = 0;
    } else {
        iErr = iRc == SQLITE_DONE ? -EBADMSG : State_Db_Errno(iRc);
    }
    sqlite3_finalize(pStmt);
    return iErr;
}

// Creates the tables of a new database, or brings an older one up to date.
// The version is checked again inside the write transaction: another process
// may have won the race to do it.
static int Create_Schema(sqlite3* pDb) {
    // The journal mode is a property of the file; it cannot change inside a
    // transaction, so it is set first.
    int iErr = State_Db_Exec(pDb, "PRAGMA journal_mode = WAL");
    if (iErr < 0) return iErr;
    O_STATE_TRANSACTION oTransaction(pDb);
    if (oTransaction.Result() < 0) return oTransaction.Result();
    int iVersion = 0;
    iErr = Read_User_Version(pDb, &iVersion);
    if (iErr == 0 && iVersion == 0) iErr = State_Db_Exec(pDb, szSchema);
    if (iErr == 0 && iVersion < 2) iErr = State_Db_Exec(pDb, szSchemaV2);
    return oTransaction.End(iErr);
}

// Builds a complete new database (WAL mode, tables) in a file of this process
// and links it into place. Processes that race to create the database each
// build their own; the first link wins and the others take the winner's, so
// nobody ever sees a half-made one. The file is made 0600 by us: SQLite
// would create it 0644, and its -wal and -shm files take its mode.
static int Create_Db_File() {
    int iErr = Make_Db_Folder();
    if (iErr < 0) return iErr;
    char szTemp[sizeof PLATFORM_STATE_DB + 32];
    snprintf(szTemp, sizeof szTemp, "%s.new-%ld", PLATFORM_STATE_DB, static_cast<long>(getpid()));
    Sys_Unlink(szTemp);  // left behind by a crashed process of the same id
    int fd = Retry_Eintr(
        [&] { return Sys_Openat(AT_FDCWD, szTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) return -errno;
    close(fd);

    sqlite3* pDb = nullptr;
    int iRc = sqlite3_open_v2(szTemp, &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    iErr = iRc == SQLITE_OK ? Create_Schema(pDb) : State_Db_Errno(iRc);
    // Closing the only connection checkpoints the WAL into the file and
    // removes the -wal and -shm files.
    if (sqlite3_close(pDb) != SQLITE_OK && iErr == 0) iErr = -EBUSY;
    if (iErr == 0 && Sys_Link(szTemp, PLATFORM_STATE_DB) != 0 && errno != EEXIST) iErr = -errno;
    Sys_Unlink(szTemp);
    return iErr;
}

static int Open_Handle(sqlite3** ppDb) {
    int iFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_NOFOLLOW
    iFlags |= SQLITE_OPEN_NOFOLLOW;
#endif
    *ppDb = nullptr;
    int iRc = sqlite3_open_v2(PLATFORM_STATE_DB, ppDb, iFlags, nullptr);
    if (iRc == SQLITE_OK) return 0;
    int iErr = *ppDb ? sqlite3_system_errno(*ppDb) : 0;
    sqlite3_close_v2(*ppDb);
    *ppDb = nullptr;
    return iErr > 0 ? -iErr : State_Db_Errno(iRc);
}

int State_Db_Open(sqlite3** ppDb) {
    *ppDb = nullptr;
    sqlite3* pDb = nullptr;
    int iErr = Open_Handle(&pDb);
    if (iErr == -ENOENT) {
        iErr = Create_Db_File();
        if (iErr == 0) iErr = Open_Handle(&pDb);
    }
    if (iErr < 0) return iErr;
    sqlite3_busy_timeout(pDb, STATE_DB_BUSY_MS);
    // Every call opens and closes the database, and the last connection to
    // close checkpoints the WAL. Keeping the -wal and -shm files (the WAL cut
    // to nothing) spares every call creating and deleting both.
    int bPersist = 1;
    sqlite3_file_control(pDb, "main", SQLITE_FCNTL_PERSIST_WAL, &bPersist);
    // NORMAL is safe in WAL mode: a crash loses at most the last commits,
    // never the database's consistency.
    iErr = State_Db_Exec(pDb, "PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 0");
    int iVersion = 0;
    if (iErr == 0) iErr = Read_User_Version(pDb, &iVersion);
    if (iErr == 0 && iVersion < STATE_DB_VERSION) iErr = Create_Schema(pDb);
    if (iErr == 0 && iVersion > STATE_DB_VERSION) iErr = -EPROTO;
    if (iErr < 0) {
        sqlite3_close_v2(pDb);
        return iErr;
    }
    *ppDb = pDb;
    return 0;
}
