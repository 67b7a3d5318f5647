// The platform's one SQLite database (internal to the platform).
//
// Every call opens it, works in one short transaction and closes it before
// returning, so no descriptor outlives a call or crosses a fork. WAL mode and
// a busy timeout let many short-lived processes share it. The file is mode
// 0600: it holds session hashes and password hashes.
#ifndef PLATFORM_STATE_DB_H
#define PLATFORM_STATE_DB_H

#include <sqlite3.h>

// Opens (creating folder, file and schema when missing) the state database.
// 0 and the handle, or a negative errno; the caller closes it with
// State_Db_Close.
int State_Db_Open(sqlite3** ppDb);
void State_Db_Close(sqlite3* pDb);
// BEGIN IMMEDIATE / COMMIT / ROLLBACK. 0 or a negative errno.
int State_Db_Exec(sqlite3* pDb, const char* pszSql);
// Maps an SQLite result code to a negative errno.
int State_Db_Errno(int iSqliteRc);

// Prepares one statement. 0 and *ppStmt (finalized by the caller with
// sqlite3_finalize), or a negative errno and *ppStmt NULL.
int State_Db_Prepare(sqlite3* pDb, const char* pszSql, sqlite3_stmt** ppStmt);
// Runs a statement that returns no rows. 0 or a negative errno.
int State_Db_Step_Done(sqlite3_stmt* pStmt);
// Ends the open transaction: COMMIT when iRet is not negative, else ROLLBACK.
// Returns iRet, or the failure of the COMMIT.
int State_Db_End(sqlite3* pDb, int iRet);

// One write transaction for as long as the object lives: the constructor's
// BEGIN IMMEDIATE takes the write lock before the first read, so that no
// other process changes what this one read before it writes. End commits
// (or rolls back a failure); a transaction not ended is rolled back by the
// destructor, so no early return leaves one open. Result(): 0 when begun,
// else the BEGIN's -errno (nothing is then open).
class O_STATE_TRANSACTION {
public:
    explicit O_STATE_TRANSACTION(sqlite3* pDb) : m_pDb(pDb), m_iResult(State_Db_Exec(pDb, "BEGIN IMMEDIATE")) {}
    ~O_STATE_TRANSACTION() {
        if (m_iResult == 0 && !m_bEnded) State_Db_Exec(m_pDb, "ROLLBACK");
    }
    O_STATE_TRANSACTION(const O_STATE_TRANSACTION&) = delete;
    O_STATE_TRANSACTION& operator=(const O_STATE_TRANSACTION&) = delete;

    int Result() const { return m_iResult; }
    // As State_Db_End, once: COMMIT when iRet is not negative, else
    // ROLLBACK. iRet, or the COMMIT's failure; the BEGIN's failure when
    // none was begun.
    int End(int iRet) {
        if (m_iResult != 0 || m_bEnded) return m_iResult != 0 ? m_iResult : iRet;
        m_bEnded = 1;
        return State_Db_End(m_pDb, iRet);
    }

private:
    sqlite3* m_pDb;
    int m_iResult;
    int m_bEnded = 0;
};

// Opens the database, runs fnWork(pDb) in one O_STATE_TRANSACTION (ended by
// what fnWork returns) and closes the database. 0 or -errno of the open, the
// BEGIN or the COMMIT, or what fnWork returns.
template <typename F>
int In_State_Transaction(F fnWork) {
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    {
        O_STATE_TRANSACTION oTransaction(pDb);
        iErr = oTransaction.Result();
        if (iErr == 0) iErr = oTransaction.End(fnWork(pDb));
    }
    State_Db_Close(pDb);
    return iErr;
}

#endif
