// Failed logins in the platform's state database: one row a name (kind 0)
// and one a client address (kind 1), each call one short transaction.
#include "login_throttle.h"

#include <cerrno>
#include <ctime>

#include "state_db.h"

namespace {

enum { KIND_USER = 0, KIND_ADDR = 1 };

const int ryLimit[2] = {LOGIN_FAIL_LIMIT, LOGIN_ADDR_FAIL_LIMIT};

// The keys of a login: the name always, the address when one is known.
int Keys(const char* pszUser, const char* pszAddr, const char* ryKeys[2]) {
    ryKeys[KIND_USER] = pszUser;
    ryKeys[KIND_ADDR] = pszAddr && *pszAddr ? pszAddr : nullptr;
    return ryKeys[KIND_ADDR] ? 2 : 1;
}

// Prepares a statement of one key: ?1 kind, ?2 key, ?3 the time, and as far
// as the statement has them ?4 LOGIN_FAIL_WINDOW, ?5 the kind's limit, ?6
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
    const int ryConst[] = {LOGIN_FAIL_WINDOW, ryLimit[iKind], LOGIN_LOCK_FIRST, LOGIN_LOCK_MAX};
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

// Seconds that the key is still locked out (0: it is not). A key that has
// reached its limit starts its lock-out now, twice as long as the one before
// (the shift stops at 2^5 * 30 s, past the longest), with its count starting
// afresh. (Its row is gone after a quiet window: Login_Begin forgets it.)
int Key_Wait(sqlite3* pDb, int iKind, const char* pszKey, sqlite3_int64 iNow, long* pnWait) {
    *pnWait = 0;
    int iErr = Run_Bound(pDb,
                         "UPDATE login_fail SET fails = 0, last = ?3, lockouts = lockouts + 1,"
                         " locked_until = ?3 + min(?6 << min(lockouts, 5), ?7)"
                         " WHERE kind = ?1 AND key = ?2 AND fails >= ?5 AND locked_until <= ?3",
                         iKind, pszKey, iNow);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt = Bound(pDb, "SELECT locked_until - ?3 FROM login_fail WHERE kind = ?1 AND key = ?2", iKind,
                                pszKey, iNow, &iErr);
    if (!pStmt) return iErr;
    int iRc = sqlite3_step(pStmt);
    if (iRc == SQLITE_ROW && sqlite3_column_int64(pStmt, 0) > 0)
        *pnWait = static_cast<long>(sqlite3_column_int64(pStmt, 0));
    iErr = iRc == SQLITE_ROW || iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
    sqlite3_finalize(pStmt);
    return iErr;
}

// One more failure of the key, counted before its password is checked.
int Count_Failure(sqlite3* pDb, int iKind, const char* pszKey, sqlite3_int64 iNow) {
    return Run_Bound(pDb,
                     "INSERT INTO login_fail(kind, key, fails, last, lockouts, locked_until)"
                     " VALUES(?1, ?2, 1, ?3, 0, 0) ON CONFLICT(kind, key) DO UPDATE SET"
                     " fails = fails + 1, last = ?3",
                     iKind, pszKey, iNow);
}

// Takes back a failure counted by Login_Begin (none below zero: a lock-out
// that started meanwhile has set the count afresh).
int Uncount_Failure(sqlite3* pDb, int iKind, const char* pszKey) {
    return Run_Bound(pDb, "UPDATE login_fail SET fails = max(fails - 1, 0) WHERE kind = ?1 AND key = ?2", iKind,
                     pszKey, 0);
}

}  // namespace

int Login_Begin(const char* pszUser, const char* pszAddr, long* pnWait) {
    if (!pszUser || !pnWait) return -EINVAL;
    const char* ryKeys[2];
    int nKeys = Keys(pszUser, pszAddr, ryKeys);
    sqlite3_int64 iNow = time(nullptr);
    *pnWait = 0;
    return In_State_Transaction([&](sqlite3* pDb) {
        // Rows past a quiet window say no more than no row does: they go, so
        // that guessed names do not pile up in the table.
        int iErr = Run_Bound(pDb, "DELETE FROM login_fail WHERE ?3 - last > ?4 AND locked_until <= ?3", KIND_USER, "",
                             iNow);
        if (iErr < 0) return iErr;
        for (int iKind = 0; iKind < nKeys; ++iKind) {
            long nWait = 0;
            iErr = Key_Wait(pDb, iKind, ryKeys[iKind], iNow, &nWait);
            if (iErr < 0) return iErr;
            if (nWait > *pnWait) *pnWait = nWait;
        }
        // A refusal is committed too: it may have started a lock-out.
        if (*pnWait > 0) return 1;
        for (int iKind = 0; iKind < nKeys; ++iKind) {
            iErr = Count_Failure(pDb, iKind, ryKeys[iKind], iNow);
            if (iErr < 0) return iErr;
        }
        return 0;
    });
}

int Login_Succeeded(const char* pszUser, const char* pszAddr) {
    if (!pszUser) return -EINVAL;
    const char* ryKeys[2];
    int nKeys = Keys(pszUser, pszAddr, ryKeys);
    return In_State_Transaction([&](sqlite3* pDb) {
        int iErr = Run_Bound(pDb, "DELETE FROM login_fail WHERE kind = ?1 AND key = ?2", KIND_USER, pszUser, 0);
        if (iErr == 0 && nKeys > 1) iErr = Uncount_Failure(pDb, KIND_ADDR, ryKeys[KIND_ADDR]);
        return iErr;
    });
}

int Login_Unchecked(const char* pszUser, const char* pszAddr) {
    if (!pszUser) return -EINVAL;
    const char* ryKeys[2];
    int nKeys = Keys(pszUser, pszAddr, ryKeys);
    return In_State_Transaction([&](sqlite3* pDb) {
        int iErr = 0;
        for (int iKind = 0; iErr == 0 && iKind < nKeys; ++iKind) iErr = Uncount_Failure(pDb, iKind, ryKeys[iKind]);
        return iErr;
    });
}
