// The port registry in the platform's state database.
#include "port_registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "result_codes.h"
#include "state_db.h"

// Both port bounds are inclusive. OWNER_SIZE follows the caller's struct and counts the
// terminating NUL, so an owner has at most OWNER_SIZE - 1 bytes.
enum {
    PORT_MIN = 1,
    PORT_MAX = 65535,
    // Caps the lists a caller passes; the pairwise checks below take time quadratic in their
    // length.
    PORT_MAX_RECORDS = 1024,
    OWNER_SIZE = sizeof(T_PORT_REGISTER::szOwner),
};

// One registration as stored: its range and the T_NET_PORT details.
typedef struct _T_PORT_ROW_ {
    int iFirst;
    // Inclusive, and equal to iFirst for a single port, where T_NET_PORT may have -1.
    int iLast;
    int idType;
    int idAllowFwd;
    int idEnableFwd;
    int iPreseved;
    int mFlags;
} T_PORT_ROW, *PT_PORT_ROW;

// Insert_Row binds these parameters by number. A new column must be added there and in
// Take_Owner_Row too, or a move would lose its value.
static const char szSqlInsert[] =
    "INSERT INTO port_reg(port, port_last, owner, type, allow_fwd, enable_fwd, preserved, flags)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

static int Is_Valid_Port(long iPort) {
    return iPort >= PORT_MIN && iPort <= PORT_MAX;
}

// Accepts 1 to OWNER_SIZE - 1 bytes without control characters, so that the name fits szOwner
// whole when Is_Port_Registered copies it back. Bytes from 0x80 up pass.
static int Is_Valid_Owner(const char* pszOwner) {
    if (!pszOwner) return 0;
    size_t cb = strnlen(pszOwner, OWNER_SIZE);
    if (cb == 0 || cb >= OWNER_SIZE) return 0;
    for (size_t i = 0; i < cb; ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative without the cast and be
        // taken for a control character.
        unsigned char ch = static_cast<unsigned char>(pszOwner[i]);
        if (ch < 0x20 || ch == 0x7f) return 0;
    }
    return 1;
}

// 1 when the statement, with ports ?1 and ?2 bound, yields a row; 0 when not.
static int Query_Has_Row(sqlite3* pDb, const char* pszSql, int iFirst, int iLast) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb, pszSql, &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_int(pStmt, 1, iFirst);
    sqlite3_bind_int(pStmt, 2, iLast);
    int iRc = sqlite3_step(pStmt);
    iErr = iRc == SQLITE_ROW ? 1 : iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
    sqlite3_finalize(pStmt);
    return iErr;
}

// 0 when no registration and no reserved port lies in iFirst..iLast;
// RC_PORT_IN_USE or RC_PORT_RESERVED otherwise.
static int Check_Range_Free(sqlite3* pDb, int iFirst, int iLast) {
    // Two inclusive ranges overlap when each starts no later than the other ends: a stored
    // 8000..8010 meets 8005..8020, since 8000 <= 8020 and 8010 >= 8005. The owner plays no part,
    // so the same owner's rows clash as well.
    int iRet = Query_Has_Row(pDb, "SELECT 1 FROM port_reg WHERE port <= ?2 AND port_last >= ?1 LIMIT 1",
                             iFirst, iLast);
    if (iRet != 0) return iRet < 0 ? iRet : RC_PORT_IN_USE;
    // Comes second, so a range that meets both a registration and a reserved port yields
    // RC_PORT_IN_USE.
    iRet = Query_Has_Row(pDb, "SELECT 1 FROM port_reserved WHERE port BETWEEN ?1 AND ?2 LIMIT 1", iFirst, iLast);
    if (iRet != 0) return iRet < 0 ? iRet : RC_PORT_RESERVED;
    return 0;
}

static int Insert_Row(sqlite3_stmt* pStmt, const char* pszOwner, const T_PORT_ROW* ptRow) {
    // One prepared statement serves every row; once stepped, it must be reset before SQLite
    // accepts new bindings.
    sqlite3_reset(pStmt);
    sqlite3_bind_int(pStmt, 1, ptRow->iFirst);
    sqlite3_bind_int(pStmt, 2, ptRow->iLast);
    // With SQLITE_STATIC SQLite keeps the pointer and makes no copy, so pszOwner must stay valid
    // while the statement is in use.
    sqlite3_bind_text(pStmt, 3, pszOwner, -1, SQLITE_STATIC);
    sqlite3_bind_int(pStmt, 4, ptRow->idType);
    sqlite3_bind_int(pStmt, 5, ptRow->idAllowFwd);
    sqlite3_bind_int(pStmt, 6, ptRow->idEnableFwd);
    sqlite3_bind_int(pStmt, 7, ptRow->iPreseved);
    sqlite3_bind_int(pStmt, 8, ptRow->mFlags);
    return State_Db_Step_Done(pStmt);
}

// Checks that each row's range is free and stores it for the owner.
static int Insert_Rows(sqlite3* pDb, const char* pszOwner, const T_PORT_ROW* ptRows, int nRows) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb, szSqlInsert, &pStmt);
    for (int i = 0; iErr == 0 && i < nRows; ++i) {
        // Checking right before each insert also compares a row with those stored earlier in this
        // loop, so two moves to one new port end in RC_PORT_IN_USE. An error stops the loop with
        // the earlier rows already inserted, which is why callers run this inside a transaction.
        iErr = Check_Range_Free(pDb, ptRows[i].iFirst, ptRows[i].iLast);
        if (iErr == 0) iErr = Insert_Row(pStmt, pszOwner, &ptRows[i]);
    }
    sqlite3_finalize(pStmt);
    return iErr;
}

// Returns 1 when a registration covers the port, 0 when none does, or a negative errno. If pptReg
// is given, 1 also hands over a calloc'ed record that the caller must free; with any other result
// *pptReg is null.
int Is_Port_Registered(int iPort, PT_PORT_REGISTER* pptReg) {
    if (pptReg) *pptReg = nullptr;
    if (!Is_Valid_Port(iPort)) return -EINVAL;
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    // A reserved port is no registration: a move onto it is refused on its
    // own terms (-319).
    iErr = State_Db_Prepare(pDb, "SELECT owner FROM port_reg WHERE port <= ?1 AND port_last >= ?1 LIMIT 1", &pStmt);
    if (iErr == 0) {
        sqlite3_bind_int(pStmt, 1, iPort);
        int iRc = sqlite3_step(pStmt);
        if (iRc == SQLITE_DONE) {
            iErr = 0;
        } else if (iRc != SQLITE_ROW) {
            iErr = State_Db_Errno(iRc);
        } else if (!pptReg) {
            iErr = 1;
        } else {
            PT_PORT_REGISTER ptReg = static_cast<PT_PORT_REGISTER>(calloc(1, sizeof *ptReg));
            const char* pszOwner = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
            if (!ptReg) {
                iErr = -ENOMEM;
            } else {
                // The column text belongs to the statement and ends with sqlite3_finalize, so it
                // is copied. The zeros from calloc supply the terminating NUL, as at most size - 1
                // bytes are written.
                if (pszOwner) strncpy(ptReg->szOwner, pszOwner, sizeof ptReg->szOwner - 1);
                // This is the port asked for, not the start of its range: a query for 8005 within
                // 8000..8010 gives 8005.
                ptReg->iPort = iPort;
                *pptReg = ptReg;
                iErr = 1;
            }
        }
        sqlite3_finalize(pStmt);
    }
    State_Db_Close(pDb);
    return iErr;
}

// Takes out of the table the owner's registration that starts at iFirst,
// storing it in *ptRow. 0, -42 when there is none, -errno.
static int Take_Owner_Row(sqlite3* pDb, const char* pszOwner, int iFirst, PT_PORT_ROW ptRow) {
    sqlite3_stmt* pStmt;
    // RETURNING reads and removes the row in one statement. Only a range's first port matches:
    // with 8000..8010 registered, asking for 8005 gives -ENOMSG.
    int iErr = State_Db_Prepare(pDb,
                                "DELETE FROM port_reg WHERE port = ?1 AND owner = ?2"
                                " RETURNING port_last, type, allow_fwd, enable_fwd, preserved, flags",
                                &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_int(pStmt, 1, iFirst);
    sqlite3_bind_text(pStmt, 2, pszOwner, -1, SQLITE_STATIC);
    int iRc = sqlite3_step(pStmt);
    if (iRc == SQLITE_ROW) {
        ptRow->iFirst = iFirst;
        ptRow->iLast = sqlite3_column_int(pStmt, 0);
        ptRow->idType = sqlite3_column_int(pStmt, 1);
        ptRow->idAllowFwd = sqlite3_column_int(pStmt, 2);
        ptRow->idEnableFwd = sqlite3_column_int(pStmt, 3);
        ptRow->iPreseved = sqlite3_column_int(pStmt, 4);
        ptRow->mFlags = sqlite3_column_int(pStmt, 5);
        iRc = sqlite3_step(pStmt);  // runs the statement to its end
        iErr = iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
    } else {
        iErr = iRc == SQLITE_DONE ? -ENOMSG : State_Db_Errno(iRc);
    }
    sqlite3_finalize(pStmt);
    return iErr;
}

// Refuses a malformed list before the database is touched. An old port may appear once only, since
// a registration can move to just one place; equal new ports pass here and are caught by
// Insert_Rows.
static int Check_Changes(const char* pszOwner, int nCount, const T_PORT_CHANGE* ptChanges) {
    if (!Is_Valid_Owner(pszOwner) || nCount < 1 || nCount > PORT_MAX_RECORDS || !ptChanges) return -EINVAL;
    for (int i = 0; i < nCount; ++i) {
        if (!Is_Valid_Port(ptChanges[i].iPrevPort) || !Is_Valid_Port(ptChanges[i].iNewPort)) return -EINVAL;
        for (int j = 0; j < i; ++j)
            if (ptChanges[j].iPrevPort == ptChanges[i].iPrevPort) return -EINVAL;
    }
    return 0;
}

// Inside the open transaction: takes every moved registration out first, so
// that the checks of the new ports see only the registrations that stay, then
// puts each one back at its new place.
static int Move_Rows(sqlite3* pDb, const char* pszOwner, int nCount, const T_PORT_CHANGE* ptChanges,
                     PT_PORT_ROW ptRows) {
    int nRows = 0;
    for (int i = 0; i < nCount; ++i) {
        // An unchanged port stays in the table and is not looked up, so naming one that the owner
        // does not hold raises no error.
        if (ptChanges[i].iPrevPort == ptChanges[i].iNewPort) continue;
        int iErr = Take_Owner_Row(pDb, pszOwner, ptChanges[i].iPrevPort, &ptRows[nRows]);
        if (iErr < 0) return iErr;
        PT_PORT_ROW ptRow = &ptRows[nRows++];
        // The range keeps its length: 8000..8010 moved to 9000 ends at 9000 + 10 = 9010. Moved to
        // 65530 it would end at 65540 and is refused.
        long iNewLast = static_cast<long>(ptChanges[i].iNewPort) + (ptRow->iLast - ptRow->iFirst);
        if (!Is_Valid_Port(iNewLast)) return -EINVAL;
        ptRow->iFirst = ptChanges[i].iNewPort;
        ptRow->iLast = static_cast<int>(iNewLast);
    }
    // Since all moved rows are out by now, a swap such as 8080 to 8081 together with 8081 to 8080
    // does not collide with itself.
    return Insert_Rows(pDb, pszOwner, ptRows, nRows);
}

int Change_Registered_Port_Number(const char* pszOwner, int nCount, PT_PORT_CHANGE ptChanges) {
    int iErr = Check_Changes(pszOwner, nCount, ptChanges);
    if (iErr < 0) return iErr;
    int bAnyMove = 0;
    for (int i = 0; i < nCount; ++i) bAnyMove |= ptChanges[i].iPrevPort != ptChanges[i].iNewPort;
    // A valid list without a real move succeeds without opening a transaction.
    if (!bAnyMove) return 0;

    // One slot a change is enough, because Move_Rows takes out at most one row for each.
    PT_PORT_ROW ptRows = static_cast<PT_PORT_ROW>(calloc(static_cast<size_t>(nCount), sizeof *ptRows));
    if (!ptRows) return -ENOMEM;
    iErr = In_State_Transaction([&](sqlite3* pDb) { return Move_Rows(pDb, pszOwner, nCount, ptChanges, ptRows); });
    free(ptRows);
    return iErr;
}

// An iPortEnd of -1 means a single port; any other end must lie between iPort and PORT_MAX. A
// count of 0 is valid, even with a null ptPorts.
static int Check_Net_Ports(const char* pszOwner, int nCount, const T_NET_PORT* ptPorts) {
    if (!Is_Valid_Owner(pszOwner) || nCount < 0 || nCount > PORT_MAX_RECORDS || (nCount > 0 && !ptPorts))
        return -EINVAL;
    for (int i = 0; i < nCount; ++i) {
        const T_NET_PORT* ptPort = &ptPorts[i];
        if (!Is_Valid_Port(ptPort->iPort)) return -EINVAL;
        if (ptPort->iPortEnd != -1 && (ptPort->iPortEnd < ptPort->iPort || !Is_Valid_Port(ptPort->iPortEnd)))
            return -EINVAL;
    }
    return 0;
}

// The old rows go first, so that the new list may reuse the owner's own ports without meeting them
// in Check_Range_Free. With nRows 0 the owner ends up with no registrations.
static int Replace_Owner_Rows(sqlite3* pDb, const char* pszOwner, const T_PORT_ROW* ptRows, int nRows) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb, "DELETE FROM port_reg WHERE owner = ?1", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_text(pStmt, 1, pszOwner, -1, SQLITE_STATIC);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    if (iErr < 0) return iErr;
    return Insert_Rows(pDb, pszOwner, ptRows, nRows);
}

// Replaces the owner's whole list: a port left out of ptPorts loses its registration.
int Set_Port_Register(const char* pszOwner, int nCount, PT_NET_PORT ptPorts) {
    int iErr = Check_Net_Ports(pszOwner, nCount, ptPorts);
    if (iErr < 0) return iErr;
    // The extra element keeps the request above zero bytes; calloc may return null for an empty
    // one, which would be taken for -ENOMEM.
    PT_PORT_ROW ptRows = static_cast<PT_PORT_ROW>(calloc(static_cast<size_t>(nCount) + 1, sizeof *ptRows));
    if (!ptRows) return -ENOMEM;
    for (int i = 0; i < nCount; ++i) {
        ptRows[i].iFirst = ptPorts[i].iPort;
        // The overlap queries compare port_last as a real port number, so -1 must not reach the
        // table.
        ptRows[i].iLast = ptPorts[i].iPortEnd == -1 ? ptPorts[i].iPort : ptPorts[i].iPortEnd;
        ptRows[i].idType = ptPorts[i].idType;
        ptRows[i].idAllowFwd = ptPorts[i].idAllowFwd;
        ptRows[i].idEnableFwd = ptPorts[i].idEnableFwd;
        ptRows[i].iPreseved = ptPorts[i].iPreseved;
        ptRows[i].mFlags = ptPorts[i].mFlags;
        // The owner's own list must not overlap itself: that is a bad
        // argument, not a port in use by somebody else.
        for (int j = 0; j < i && iErr == 0; ++j)
            if (ptRows[j].iFirst <= ptRows[i].iLast && ptRows[i].iFirst <= ptRows[j].iLast) iErr = -EINVAL;
    }
    if (iErr == 0)
        iErr = In_State_Transaction([&](sqlite3* pDb) { return Replace_Owner_Rows(pDb, pszOwner, ptRows, nCount); });
    free(ptRows);
    return iErr;
}

// Reserving is refused while any owner's registration covers the port; releasing has no such
// condition.
static int Reserve_In_Db(sqlite3* pDb, int iPort, int bReserve) {
    sqlite3_stmt* pStmt;
    int iErr;
    if (bReserve) {
        iErr = Query_Has_Row(pDb, "SELECT 1 FROM port_reg WHERE port <= ?1 AND port_last >= ?2 LIMIT 1", iPort,
                             iPort);
        if (iErr != 0) return iErr < 0 ? iErr : RC_PORT_IN_USE;
        // OR IGNORE skips a row that would break a uniqueness constraint instead of reporting an
        // error.
        iErr = State_Db_Prepare(pDb, "INSERT OR IGNORE INTO port_reserved(port) VALUES(?1)", &pStmt);
    } else {
        iErr = State_Db_Prepare(pDb, "DELETE FROM port_reserved WHERE port = ?1", &pStmt);
    }
    if (iErr < 0) return iErr;
    sqlite3_bind_int(pStmt, 1, iPort);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    return iErr;
}

int Reserve_Port(int iPort, int bReserve) {
    if (!Is_Valid_Port(iPort)) return -EINVAL;
    return In_State_Transaction([&](sqlite3* pDb) { return Reserve_In_Db(pDb, iPort, bReserve); });
}

// A port the owner already holds, alone or within a range, succeeds and keeps its stored details.
// Any other port goes through Insert_Rows, which refuses it when it is reserved or belongs to
// another owner.
static int Add_In_Db(sqlite3* pDb, const char* pszOwner, int iPort) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(
        pDb, "SELECT 1 FROM port_reg WHERE port <= ?1 AND port_last >= ?1 AND owner = ?2 LIMIT 1", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_int(pStmt, 1, iPort);
    sqlite3_bind_text(pStmt, 2, pszOwner, -1, SQLITE_STATIC);
    int iRc = sqlite3_step(pStmt);
    iErr = iRc == SQLITE_ROW ? 1 : iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
    sqlite3_finalize(pStmt);
    if (iErr != 0) return iErr < 0 ? iErr : 0;
    // The details a TCP port of an app gets.
    T_PORT_ROW tRow = {iPort, iPort, 'T', 1, 2, 0, 0};
    return Insert_Rows(pDb, pszOwner, &tRow, 1);
}

int Add_Port_Register(const char* pszOwner, int iPort) {
    if (!Is_Valid_Owner(pszOwner) || !Is_Valid_Port(iPort)) return -EINVAL;
    return In_State_Transaction([&](sqlite3* pDb) { return Add_In_Db(pDb, pszOwner, iPort); });
}

// Visits the registrations by owner, then by first port. A non-zero result from pfnVisit stops the
// walk and is returned unchanged.
int For_Each_Port_Register(int (*pfnVisit)(const char* pszOwner, int iPort, int iPortEnd, void* pvCtx),
                           void* pvCtx) {
    if (!pfnVisit) return -EINVAL;
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb, "SELECT owner, port, port_last FROM port_reg ORDER BY owner, port", &pStmt);
    while (iErr == 0) {
        int iRc = sqlite3_step(pStmt);
        if (iRc != SQLITE_ROW) {
            iErr = iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
            break;
        }
        // This text lasts only until the next step, so a visitor that wants to keep the owner must
        // copy it.
        const char* pszOwner = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
        int iPort = sqlite3_column_int(pStmt, 1);
        int iLast = sqlite3_column_int(pStmt, 2);
        // Turns a single port back into the -1 form: 80..80 is reported as 80 and -1, 8000..8010
        // as 8000 and 8010.
        iErr = pfnVisit(pszOwner ? pszOwner : "", iPort, iLast == iPort ? -1 : iLast, pvCtx);
    }
    sqlite3_finalize(pStmt);
    State_Db_Close(pDb);
    return iErr;
}
