// App-package records in the platform's state database.
#include "app_pkg.h"

#include <cerrno>
#include <cstring>

#include "state_db.h"

// Keeps one row per package name in the app_pkg table; lookups, flag changes, installs and
// removals each go through Run_On_Package, which opens the database for one statement and closes
// it again. Only App_Install applies the full name check, since the other calls merely match an
// existing row. A PT_PKG is the name pointer under another type, which App_Log_Event casts back.
static int Is_Given(const char* pszPkg) {
    return pszPkg && *pszPkg;
}

static int Is_Valid_Name(const char* pszPkg) {
    if (!Is_Given(pszPkg)) return 0;
    // Looking one byte past the limit is enough to tell a 255-byte name from a longer one.
    size_t cb = strnlen(pszPkg, EVENT_PKG_MAX + 1);
    if (cb > EVENT_PKG_MAX) return 0;
    for (size_t i = 0; i < cb; ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up pass; as a signed char, 0xC3 would be -61 and
        // count as a control character.
        unsigned char ch = static_cast<unsigned char>(pszPkg[i]);
        if (ch < 0x20 || ch == 0x7f) return 0;
    }
    return 1;
}

// Runs one statement on the package with the flag bound as ?2 (when not
// negative). With pbEnabled it reads the flag of the first row. Returns 0,
// -2 when no package row was read or changed, or a negative errno.
static int Run_On_Package(const char* pszSql, const char* pszPkg, int iFlag, int* pbEnabled) {
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb, pszSql, &pStmt);
    if (iErr == 0) {
        sqlite3_bind_text(pStmt, 1, pszPkg, -1, SQLITE_STATIC);
        if (iFlag >= 0) sqlite3_bind_int(pStmt, 2, iFlag);
        int iRc = sqlite3_step(pStmt);
        if (iRc == SQLITE_ROW) {
            if (pbEnabled) *pbEnabled = sqlite3_column_int(pStmt, 0) != 0;
            iErr = 0;
        } else if (iRc == SQLITE_DONE) {
            // A read that ends without a row means not installed. For a write the change count
            // decides; SQLite counts a matched row even when its value stays the same, so enabling
            // an enabled package gives 0.
            iErr = pbEnabled || sqlite3_changes(pDb) == 0 ? -ENOENT : 0;
        } else {
            iErr = State_Db_Errno(iRc);
        }
        sqlite3_finalize(pStmt);
    }
    State_Db_Close(pDb);
    return iErr;
}

int App_Get_Installed_Info(const char* pszPkg, PT_PKG* pptPkg) {
    if (!Is_Given(pszPkg) || !pptPkg) return -EINVAL;
    int bEnabled;
    // The flag is discarded, but asking for it is what turns a missing row into -ENOENT.
    int iErr = Run_On_Package("SELECT enabled FROM app_pkg WHERE name = ?1", pszPkg, -1, &bEnabled);
    if (iErr < 0) return iErr;
    // The record is the caller's own name text: nothing to allocate or free.
    *pptPkg = reinterpret_cast<PT_PKG>(const_cast<char*>(pszPkg));
    return 0;
}

int App_Status_Get(const char* pszPkg, int* pbEnabled) {
    if (!Is_Given(pszPkg) || !pbEnabled) return -EINVAL;
    return Run_On_Package("SELECT enabled FROM app_pkg WHERE name = ?1", pszPkg, -1, pbEnabled);
}

int App_Status_Set(const char* pszPkg, int bEnable) {
    if (!Is_Given(pszPkg)) return -EINVAL;
    return Run_On_Package("UPDATE app_pkg SET enabled = ?2 WHERE name = ?1", pszPkg, bEnable ? 1 : 0, nullptr);
}

int App_Install(const char* pszPkg, int bEnabled) {
    if (!Is_Valid_Name(pszPkg)) return -EINVAL;
    // Inserting and updating both change one row, so a repeated install returns 0 and overwrites
    // the flag.
    return Run_On_Package("INSERT INTO app_pkg(name, enabled) VALUES(?1, ?2)"
                          " ON CONFLICT(name) DO UPDATE SET enabled = excluded.enabled",
                          pszPkg, bEnabled ? 1 : 0, nullptr);
}

int App_Remove(const char* pszPkg) {
    if (!Is_Given(pszPkg)) return -EINVAL;
    return Run_On_Package("DELETE FROM app_pkg WHERE name = ?1", pszPkg, -1, nullptr);
}

int App_Log_Event(ID_LEVEL_LOG idLevel, const char* pszUser, PT_PKG ptPkg, const char* pszFormat, ...) {
    if (!ptPkg) return -EINVAL;
    va_list ap;
    va_start(ap, pszFormat);
    int iRet = Add_Event_Entry(idLevel, pszUser, reinterpret_cast<const char*>(ptPkg), pszFormat, ap);
    va_end(ap);
    return iRet;
}
