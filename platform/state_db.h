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

#endif
