// Failed logins in the platform's state database: one row a name (kind 0)
// and one a client address (kind 1), each call one short transaction.
#include "login_throttle.h"

#include <cerrno>
#include <ctime>

#include "state_db.h"

namespace {

enum { KIND_USER = 0, KIND_ADDR = 1 };

// The keys of a login: the name always, the address when one is known.
int Keys(const char* pszUser, const char* pszAddr, const char* ryKeys[2]) {
    ryKeys[KIND_USER] = pszUser;
    ryKeys[KIND_ADDR] = pszAddr && *pszAddr ? pszAddr : nullptr;
    return ryKeys[KIND_ADDR] ? 2 : 1;
}

// Prepares a statement of one key: ?1 kind, ?2 key, ?3 the time, and as far
// as the statement has them ?4 LOGIN_FAIL_WINDOW, ?5 LOGIN_FAIL_LIMIT, ?6
// LOGIN_LOCK_FIRST, ?7 LOGIN_LOCK_MAX. The statement (finalized by the
// caller), or NULL and *piErr.
sqlite3_stmt* Bound(sqlite3* pDb, const char* pszSql, int iKind, const char* pszKey, sqlite3_int64 iNow, int* piErr) {
    sqlite3_stmt* pStmt = nullptr;
    *piErr = State_Db_Prepare(pDb, pszSql, &pStmt);
    if (*piErr < 0) return nullptr;
    // Numbered parameters count up to the highest one used; binding one that
    // a statement does not use is harmless, one beyond its count ignored.
    sqlite3_bind_int(pStmt, 1, iKind);
    sqlite3_bind_text(pStmt, 2, pszKey, -1, SQLITE_STATIC);
    sqlite3_bind_int64(pStmt, 3, iNow);
    const int ryConst[] = {LOGIN_FAIL_WINDOW, LOGIN_FAIL_LIMIT, LOGIN_LOCK_FIRST, LOGIN_LOCK_MAX};
    for (int i = 4; i <= sqlite3_bind_parameter_count(pStmt); ++i) sqlite3_bind_int(pStmt, i, ryConst[i - 4]);
    return pStmt;
}

// Runs a statement of one key that returns no rows. 0 or -errno.
int Run_Bound(sqlite3* pDb, const char* pszSql, int iKind, const char* pszKey, sqlite3_int64 iNow) {
    int iErr;
    sqlite3_stmt* pStmt = Bound(pDb, pszSql, iKind, pszKey, iNow, &iErr);
    if (!pStmt) return iErr;
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    return iErr;
}

int Read_Wait(sqlite3* pDb, const char* const ryKeys[2], int nKeys, sqlite3_int64 iNow, long* pnWait) {
    *pnWait = 0;
    for (int iKind = 0; iKind < nKeys; ++iKind) {
        int iErr;
        sqlite3_stmt* pStmt = Bound(pDb, "SELECT locked_until - ?3 FROM login_fail WHERE kind = ?1 AND key = ?2",
                                    iKind, ryKeys[iKind], iNow, &iErr);
        if (!pStmt) return iErr;
        int iRc = sqlite3_step(pStmt);
        if (iRc == SQLITE_ROW && sqlite3_column_int64(pStmt, 0) > *pnWait)
            *pnWait = static_cast<long>(sqlite3_column_int64(pStmt, 0));
        iErr = iRc == SQLITE_ROW || iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
        sqlite3_finalize(pStmt);
        if (iErr < 0) return iErr;
    }
    return *pnWait > 0 ? 1 : 0;
}

// One more failure of the key. A quiet window first forgets the failures and
// the lock-outs; the LOGIN_FAIL_LIMIT-th failure starts a lock-out twice as
// long as the one before (the shift stops at 2^5 * 30 s, past the longest).
int Count_Failure(sqlite3* pDb, int iKind, const char* pszKey, sqlite3_int64 iNow) {
    int iErr = Run_Bound(pDb,
                         "INSERT INTO login_fail(kind, key, fails, last, lockouts, locked_until)"
                         " VALUES(?1, ?2, 0, ?3, 0, 0) ON CONFLICT(kind, key) DO UPDATE SET"
                         " fails = CASE WHEN ?3 - last > ?4 THEN 0 ELSE fails END,"
                         " lockouts = CASE WHEN ?3 - last > ?4 THEN 0 ELSE lockouts END, last = ?3",
                         iKind, pszKey, iNow);
    if (iErr < 0) return iErr;
    // Every right-hand side reads the row as it was before this update.
    return Run_Bound(pDb,
                     "UPDATE login_fail SET fails = (fails + 1) % ?5,"
                     " locked_until = CASE WHEN fails + 1 >= ?5 THEN ?3 + min(?6 << min(lockouts, 5), ?7)"
                     " ELSE locked_until END,"
                     " lockouts = CASE WHEN fails + 1 >= ?5 THEN lockouts + 1 ELSE lockouts END"
                     " WHERE kind = ?1 AND key = ?2",
                     iKind, pszKey, iNow);
}

// Runs pfnWork in one write transaction of its own. 0 or -errno, or what
// pfnWork returns.
template <typename F>
int In_Transaction(F pfnWork) {
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    iErr = State_Db_Exec(pDb, "BEGIN IMMEDIATE");
    if (iErr == 0) iErr = State_Db_End(pDb, pfnWork(pDb));
    State_Db_Close(pDb);
    return iErr;
}

}  // namespace

int Login_Wait(const char* pszUser, const char* pszAddr, long* pnWait) {
    if (!pszUser || !pnWait) return -EINVAL;
    const char* ryKeys[2];
    int nKeys = Keys(pszUser, pszAddr, ryKeys);
    sqlite3_int64 iNow = time(nullptr);
    *pnWait = 0;
    // A read: no write lock is taken, so a flood of refusals waits on nobody.
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    iErr = State_Db_Exec(pDb, "BEGIN");
    if (iErr == 0) iErr = State_Db_End(pDb, Read_Wait(pDb, ryKeys, nKeys, iNow, pnWait));
    State_Db_Close(pDb);
    return iErr;
}

int Login_Failed(const char* pszUser, const char* pszAddr) {
    if (!pszUser) return -EINVAL;
    const char* ryKeys[2];
    int nKeys = Keys(pszUser, pszAddr, ryKeys);
    sqlite3_int64 iNow = time(nullptr);
    return In_Transaction([&](sqlite3* pDb) {
        int iErr = 0;
        for (int iKind = 0; iErr == 0 && iKind < nKeys; ++iKind) iErr = Count_Failure(pDb, iKind, ryKeys[iKind], iNow);
        return iErr;
    });
}

int Login_Succeeded(const char* pszUser) {
    if (!pszUser) return -EINVAL;
    return In_Transaction([&](sqlite3* pDb) {
        return Run_Bound(pDb, "DELETE FROM login_fail WHERE kind = ?1 AND key = ?2", KIND_USER, pszUser, 0);
    });
}
