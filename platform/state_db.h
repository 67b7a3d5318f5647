// The platform's one SQLite database (internal to the platform).
//
// Every call opens it, works in one short transaction and closes it before
// returning, so no descriptor outlives a call or crosses a fork. WAL mode and
// a busy timeout let many short-lived processes share it.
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

#endif
