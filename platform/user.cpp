// Web users and their password hashes in the platform's state database.
#include "user.h"

#include <crypt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "secret.h"
#include "state_db.h"

int Is_Valid_User_Name(const char* pszUser) {
    if (!pszUser) return 0;
    size_t cb = strnlen(pszUser, USER_NAME_MAX + 1);
    if (cb == 0 || cb > USER_NAME_MAX) return 0;
    for (size_t i = 0; i < cb; ++i) {
        unsigned char ch = static_cast<unsigned char>(pszUser[i]);
        if (ch < 0x20 || ch == 0x7f) return 0;
    }
    return 1;
}

// A fresh random setting (method and salt) for crypt: yescrypt when the
// library offers it, else SHA-512. 0 or a negative errno.
static int Make_Setting(char* pszSetting, int cbSetting) {
    errno = 0;
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, pszSetting, cbSetting)) return 0;
    if (crypt_gensalt_rn("$6$", 0, nullptr, 0, pszSetting, cbSetting)) return 0;
    return errno ? -errno : -EINVAL;
}

// Hashes the password with the setting (or a stored hash) into pszHash,
// CRYPT_OUTPUT_SIZE bytes. 0 or a negative errno.
static int Hash_Password(const char* pszPassword, const char* pszSetting, char* pszHash) {
    // struct crypt_data is some 32 KiB: too much for the stack of every caller.
    struct crypt_data* ptData = static_cast<struct crypt_data*>(calloc(1, sizeof *ptData));
    if (!ptData) return -ENOMEM;
    const char* pszResult = crypt_r(pszPassword, pszSetting, ptData);
    int iErr = 0;
    // libxcrypt fails with NULL or with a text starting with '*'.
    if (!pszResult || pszResult[0] == '*' || strlen(pszResult) >= CRYPT_OUTPUT_SIZE)
        iErr = -EINVAL;
    else
        memcpy(pszHash, pszResult, strlen(pszResult) + 1);
    Wipe_Secret(ptData, sizeof *ptData);
    free(ptData);
    return iErr;
}

static int Store_User(const char* pszUser, const char* pszHash, int bAdmin) {
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb,
                            "INSERT INTO web_user(name, hash, admin) VALUES(?1, ?2, ?3)"
                            " ON CONFLICT(name) DO UPDATE SET hash = excluded.hash, admin = excluded.admin",
                            &pStmt);
    if (iErr == 0) {
        sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
        sqlite3_bind_text(pStmt, 2, pszHash, -1, SQLITE_STATIC);
        sqlite3_bind_int(pStmt, 3, bAdmin ? 1 : 0);
        iErr = State_Db_Step_Done(pStmt);
        sqlite3_finalize(pStmt);
    }
    State_Db_Close(pDb);
    return iErr;
}

int User_Set(const char* pszUser, const char* pszPassword, int bAdmin) {
    if (!Is_Valid_User_Name(pszUser) || !pszPassword || !*pszPassword ||
        strnlen(pszPassword, USER_PASSWORD_MAX + 1) > USER_PASSWORD_MAX)
        return -EINVAL;
    char szSetting[CRYPT_GENSALT_OUTPUT_SIZE];
    char szHash[CRYPT_OUTPUT_SIZE];
    int iErr = Make_Setting(szSetting, sizeof szSetting);
    if (iErr == 0) iErr = Hash_Password(pszPassword, szSetting, szHash);
    if (iErr == 0) iErr = Store_User(pszUser, szHash, bAdmin);
    Wipe_Secret(szHash, sizeof szHash);
    return iErr;
}

int User_Set_Admin(const char* pszUser, int bAdmin) {
    if (!pszUser) return -EINVAL;
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb, "UPDATE web_user SET admin = ?2 WHERE name = ?1", &pStmt);
    if (iErr == 0) {
        sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
        sqlite3_bind_int(pStmt, 2, bAdmin ? 1 : 0);
        iErr = State_Db_Step_Done(pStmt);
        sqlite3_finalize(pStmt);
        if (iErr == 0 && sqlite3_changes(pDb) == 0) iErr = -ENOENT;
    }
    State_Db_Close(pDb);
    return iErr;
}

// 0 and the stored hash and flag; -2 no such user; -errno.
static int Read_User(const char* pszUser, char* pszHash, int* pbAdmin) {
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb, "SELECT hash, admin FROM web_user WHERE name = ?1", &pStmt);
    if (iErr == 0) {
        sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
        int iRc = sqlite3_step(pStmt);
        const char* pszStored = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
        if (iRc == SQLITE_ROW && pszStored && strlen(pszStored) < CRYPT_OUTPUT_SIZE) {
            memcpy(pszHash, pszStored, strlen(pszStored) + 1);
            *pbAdmin = sqlite3_column_int(pStmt, 1) != 0;
            iErr = 0;
        } else {
            iErr = iRc == SQLITE_ROW || iRc == SQLITE_DONE ? -ENOENT : State_Db_Errno(iRc);
        }
        sqlite3_finalize(pStmt);
    }
    State_Db_Close(pDb);
    return iErr;
}

int User_Check(const char* pszUser, const char* pszPassword, int* pbAdmin) {
    if (!pszUser || !pszPassword) return -EINVAL;
    char szStored[CRYPT_OUTPUT_SIZE];
    char szHash[CRYPT_OUTPUT_SIZE];
    int bAdmin = 0;
    int iErr = Read_User(pszUser, szStored, &bAdmin);
    if (iErr == -ENOENT) {
        // An unknown user costs a hash too, so the time taken does not tell
        // which names exist.
        char szSetting[CRYPT_GENSALT_OUTPUT_SIZE];
        if (Make_Setting(szSetting, sizeof szSetting) == 0) Hash_Password(pszPassword, szSetting, szHash);
        Wipe_Secret(szHash, sizeof szHash);
        return -EACCES;
    }
    if (iErr < 0) return iErr;
    iErr = Hash_Password(pszPassword, szStored, szHash);
    if (iErr == 0) {
        size_t cb = strlen(szStored);
        iErr = strlen(szHash) == cb && Equal_In_Constant_Time(szHash, szStored, cb) ? 0 : -EACCES;
    }
    Wipe_Secret(szHash, sizeof szHash);
    if (iErr == 0 && pbAdmin) *pbAdmin = bAdmin;
    return iErr;
}

static int Delete_In_Db(sqlite3* pDb, const char* pszUser) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb, "DELETE FROM web_user WHERE name = ?1", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    if (iErr < 0) return iErr;
    if (sqlite3_changes(pDb) == 0) return -ENOENT;
    iErr = State_Db_Prepare(pDb, "DELETE FROM session WHERE user = ?1", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    return iErr;
}

int User_Delete(const char* pszUser) {
    if (!pszUser || !*pszUser) return -EINVAL;
    return In_State_Transaction([&](sqlite3* pDb) { return Delete_In_Db(pDb, pszUser); });
}
