// Web users and their password hashes in the platform's state database.
#include "user.h"

#include <crypt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "result_codes.h"
#include "secret.h"
#include "state_db.h"

// Keeps web users as rows of web_user, each with a crypt hash and an administrator flag. Setting a
// user runs from the checks through a fresh salt and the hash to one upsert; checking a password
// reads the stored hash, hashes the offered password with it and compares the two. Each database
// operation opens its own handle and closes it before returning, so calls share nothing but the
// database. Errors travel up as negative errno values.
int Is_Valid_User_Name(const char* pszUser) {
    if (!pszUser) return 0;
    // Looking one byte past the limit is enough to tell too long from just fitting: 127 bytes give
    // 127 and pass, anything longer gives 128 and is refused.
    size_t cb = strnlen(pszUser, USER_NAME_MAX + 1);
    if (cb == 0 || cb > USER_NAME_MAX) return 0;
    for (size_t i = 0; i < cb; ++i) {
        // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and
        // be refused as a control character.
        unsigned char ch = static_cast<unsigned char>(pszUser[i]);
        if (ch < 0x20 || ch == 0x7f) return 0;
    }
    return 1;
}

// crypt(3) refuses a passphrase of CRYPT_MAX_PASSPHRASE_SIZE bytes or more.
static_assert(USER_PASSWORD_MAX < CRYPT_MAX_PASSPHRASE_SIZE, "every password allowed can be hashed");

int Is_Valid_User_Password(const char* pszPassword) {
    return pszPassword && *pszPassword && strnlen(pszPassword, USER_PASSWORD_MAX + 1) <= USER_PASSWORD_MAX;
}

// A fresh random setting (method and salt) for crypt: yescrypt when the
// library offers it, else SHA-512. 0 or a negative errno.
static int Make_Setting(char* pszSetting, int cbSetting) {
    // Cleared so that the last line cannot report an errno left by an earlier call. With no random
    // bytes passed in, the library draws the salt itself.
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
    // The zeroed memory matters: crypt_r expects a cleared structure on its first use.
    if (!ptData) return -ENOMEM;
    const char* pszResult = crypt_r(pszPassword, pszSetting, ptData);
    int iErr = 0;
    // libxcrypt fails with NULL or with a text starting with '*'.
    if (!pszResult || pszResult[0] == '*' || strlen(pszResult) >= CRYPT_OUTPUT_SIZE)
        iErr = -EINVAL;
    else
        memcpy(pszHash, pszResult, strlen(pszResult) + 1);
    // pszResult points into this structure, so the copy must come before the wipe.
    Wipe_Secret(ptData, sizeof *ptData);
    free(ptData);
    return iErr;
}

// How Store_User treats the user's row.
typedef enum {
    ID_STORE_ANY,       // add the user, or replace its password and right
    ID_STORE_NEW,       // add the user only: -17 when it exists
    ID_STORE_PASSWORD,  // replace the password only: -2 when there is no user
} ID_STORE;

static int Store_User(const char* pszUser, const char* pszHash, int bAdmin, ID_STORE idStore) {
    static const char* const rypszSql[] = {
        ("INSERT INTO web_user(name, hash, admin) VALUES(?1, ?2, ?3)"
         " ON CONFLICT(name) DO UPDATE SET hash = excluded.hash, admin = excluded.admin"),
        "INSERT INTO web_user(name, hash, admin) VALUES(?1, ?2, ?3)",
        "UPDATE web_user SET hash = ?2 WHERE name = ?1",
    };
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb, rypszSql[idStore], &pStmt);
    if (iErr == 0) {
        sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
        sqlite3_bind_text(pStmt, 2, pszHash, -1, SQLITE_STATIC);
        if (idStore != ID_STORE_PASSWORD) sqlite3_bind_int(pStmt, 3, bAdmin ? 1 : 0);
        // The name is the key: its one constraint fails only for a user
        // that exists already (State_Db_Errno gives -17).
        iErr = State_Db_Step_Done(pStmt);
        sqlite3_finalize(pStmt);
        if (iErr == 0 && sqlite3_changes(pDb) == 0) iErr = -ENOENT;
    }
    State_Db_Close(pDb);
    return iErr;
}

// Checks the name and the password by the rules of User_Set, hashes the
// password with a fresh setting and stores it as idStore says. 0, -22 or
// the failure of the hash or the store.
static int Hash_And_Store(const char* pszUser, const char* pszPassword, int bAdmin, ID_STORE idStore) {
    if (!Is_Valid_User_Name(pszUser) || !Is_Valid_User_Password(pszPassword)) return -EINVAL;
    char szSetting[CRYPT_GENSALT_OUTPUT_SIZE];
    char szHash[CRYPT_OUTPUT_SIZE];
    int iErr = Make_Setting(szSetting, sizeof szSetting);
    if (iErr == 0) iErr = Hash_Password(pszPassword, szSetting, szHash);
    if (iErr == 0) iErr = Store_User(pszUser, szHash, bAdmin, idStore);
    Wipe_Secret(szHash, sizeof szHash);
    return iErr;
}

int User_Set(const char* pszUser, const char* pszPassword, int bAdmin) {
    return Hash_And_Store(pszUser, pszPassword, bAdmin, ID_STORE_ANY);
}

int User_Add(const char* pszUser, const char* pszPassword, int bAdmin) {
    return Hash_And_Store(pszUser, pszPassword, bAdmin, ID_STORE_NEW);
}

int User_Set_Password(const char* pszUser, const char* pszPassword) {
    return Hash_And_Store(pszUser, pszPassword, 0, ID_STORE_PASSWORD);
}

// Inside the caller's write transaction: RC_LAST_ADMIN when the user is an
// administrator and no other user is one, else 0 (also for no such user);
// -errno when the count cannot be read.
static int Refuse_Last_Admin(sqlite3* pDb, const char* pszUser) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb,
                                "SELECT EXISTS(SELECT 1 FROM web_user WHERE name = ?1 AND admin <> 0)"
                                " AND NOT EXISTS(SELECT 1 FROM web_user WHERE name <> ?1 AND admin <> 0)",
                                &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
    int iRc = sqlite3_step(pStmt);
    if (iRc == SQLITE_ROW)
        iErr = sqlite3_column_int(pStmt, 0) ? RC_LAST_ADMIN : 0;
    else
        iErr = iRc == SQLITE_DONE ? -EIO : State_Db_Errno(iRc);
    sqlite3_finalize(pStmt);
    return iErr;
}

static int Set_Admin_In_Db(sqlite3* pDb, const char* pszUser, int bAdmin, int bKeepAdmin) {
    int iErr = bKeepAdmin && !bAdmin ? Refuse_Last_Admin(pDb, pszUser) : 0;
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb, "UPDATE web_user SET admin = ?2 WHERE name = ?1", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
    sqlite3_bind_int(pStmt, 2, bAdmin ? 1 : 0);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    if (iErr == 0 && sqlite3_changes(pDb) == 0) iErr = -ENOENT;
    return iErr;
}

static int Set_Admin(const char* pszUser, int bAdmin, int bKeepAdmin) {
    if (!pszUser) return -EINVAL;
    return In_State_Transaction([&](sqlite3* pDb) { return Set_Admin_In_Db(pDb, pszUser, bAdmin, bKeepAdmin); });
}

int User_Set_Admin(const char* pszUser, int bAdmin) {
    return Set_Admin(pszUser, bAdmin, 0);
}

int User_Set_Admin_Unless_Last_Admin(const char* pszUser, int bAdmin) {
    return Set_Admin(pszUser, bAdmin, 1);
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
        // The text belongs to the statement and is copied before the finalize. A row whose hash is
        // NULL or too long for the buffer is reported like a missing user.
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
    // No stored hash can be of such a password; hashing it would fail.
    if (!Is_Valid_User_Password(pszPassword)) return -EACCES;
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

static int Delete_In_Db(sqlite3* pDb, const char* pszUser, int bKeepAdmin) {
    int iErr = bKeepAdmin ? Refuse_Last_Admin(pDb, pszUser) : 0;
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb, "DELETE FROM web_user WHERE name = ?1", &pStmt);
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

static int Delete_User(const char* pszUser, int bKeepAdmin) {
    if (!pszUser || !*pszUser) return -EINVAL;
    return In_State_Transaction([&](sqlite3* pDb) { return Delete_In_Db(pDb, pszUser, bKeepAdmin); });
}

int User_Delete(const char* pszUser) {
    return Delete_User(pszUser, 0);
}

int User_Delete_Unless_Last_Admin(const char* pszUser) {
    return Delete_User(pszUser, 1);
}

int For_Each_User(int (*pfnVisit)(const T_USER_ENTRY* ptUser, void* pvCtx), void* pvCtx) {
    if (!pfnVisit) return -EINVAL;
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    // One statement reads in one transaction of its own.
    iErr = State_Db_Prepare(pDb, "SELECT name, admin FROM web_user ORDER BY name", &pStmt);
    while (iErr == 0) {
        int iRc = sqlite3_step(pStmt);
        if (iRc != SQLITE_ROW) {
            iErr = State_Db_Errno(iRc);
            break;
        }
        const char* pszName = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
        T_USER_ENTRY tUser = {pszName ? pszName : "", sqlite3_column_int(pStmt, 1) != 0};
        iErr = pfnVisit(&tUser, pvCtx);
        if (iErr != 0) break;
    }
    sqlite3_finalize(pStmt);
    State_Db_Close(pDb);
    return iErr;
}
