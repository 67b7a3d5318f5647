// The latest entries of an event log, newest first.
#include "event_log_read.h"

#include <cerrno>

#include "state_db.h"

// An SQL NULL comes back as a null pointer; handing out "" spares visitors a null check.
static const char* Column_Text(sqlite3_stmt* pStmt, int iCol) {
    const char* psz = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, iCol));
    return psz ? psz : "";
}

int For_Each_Latest_Event_Entry(int bApp, int nMax, int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx),
                                void* pvCtx) {
    // SQLite takes a negative LIMIT as no limit, so the lower bound also keeps a call from reading
    // the whole log.
    if (!pfnVisit || nMax < 1 || nMax > EVENT_READ_MAX) return -EINVAL;
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    // The id grows with every entry (AUTOINCREMENT), so it orders by age even
    // when the clock steps back.
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb,
                            bApp ? "SELECT id, time, level, user, pkg, text FROM app_log ORDER BY id DESC LIMIT ?1"
                                 : "SELECT id, time, level, user, '', text FROM sys_log ORDER BY id DESC LIMIT ?1",
                            &pStmt);
    if (iErr == 0) sqlite3_bind_int(pStmt, 1, nMax);
    while (iErr == 0) {
        int iRc = sqlite3_step(pStmt);
        // An empty log gives SQLITE_DONE at the first step, so the result is 0 with no visit.
        if (iRc != SQLITE_ROW) {
            iErr = iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
            break;
        }
        T_EVENT_ENTRY tEntry;
        tEntry.iId = sqlite3_column_int64(pStmt, 0);
        tEntry.iTime = sqlite3_column_int64(pStmt, 1);
        tEntry.idLevel = sqlite3_column_int(pStmt, 2);
        tEntry.pszUser = Column_Text(pStmt, 3);
        tEntry.pszPkg = Column_Text(pStmt, 4);
        tEntry.pszText = Column_Text(pStmt, 5);
        // The texts point into the statement's current row, which the next step or the finalize
        // invalidates.
        iErr = pfnVisit(&tEntry, pvCtx);
    }
    // Early stops and read errors also end here, the statement released before its connection.
    sqlite3_finalize(pStmt);
    State_Db_Close(pDb);
    return iErr;
}
