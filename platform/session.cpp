// Login sessions in the platform's state database, keyed by the SHA-256 of
// their token.
#include "session.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "posix_io.h"
#include "secret.h"
#include "sha256.h"
#include "state_db.h"
#include "user.h"

enum { SESSION_RANDOM_BYTES = SESSION_TOKEN_LEN / 2 };
static_assert(USER_NAME_MAX < sizeof(T_SESSION::szUser), "a session holds every valid user name");

// 1 when the text is a token as Session_Create writes them.
static int Is_Token(const char* pszToken) {
    if (!pszToken) return 0;
    size_t i = 0;
    for (; i < SESSION_TOKEN_LEN; ++i) {
        char ch = pszToken[i];
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return 0;
    }
    return pszToken[i] == '\0';
}

static void Hash_Token(const char* pszToken, unsigned char* pbHash) {
    Sha256(pszToken, SESSION_TOKEN_LEN, pbHash);
}

static int Fill_Random(unsigned char* pb, size_t cb) {
    size_t cbDone = 0;
    while (cbDone < cb) {
        ssize_t cbGot = Retry_Eintr([&] { return getrandom(pb + cbDone, cb - cbDone, 0); });
        if (cbGot < 0) return -errno;
        cbDone += static_cast<size_t>(cbGot);
    }
    return 0;
}

// Runs a statement with the hash (when given) bound as ?1 and the time as ?2
// (when the statement has it).
static int Run_With_Hash(sqlite3* pDb, const char* pszSql, const unsigned char* pbHash, sqlite3_int64 iNow) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb, pszSql, &pStmt);
    if (iErr < 0) return iErr;
    if (pbHash) sqlite3_bind_blob(pStmt, 1, pbHash, SHA256_SIZE, SQLITE_STATIC);
    if (sqlite3_bind_parameter_count(pStmt) >= 2) sqlite3_bind_int64(pStmt, 2, iNow);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    return iErr;
}

// The session's stamp of its user: the SHA-256 of the user's stored password
// hash, which every new password changes (a new salt each time). 1 and the
// stamp when the name is a web user, 0 when not, or -errno.
static int Read_User_Stamp(sqlite3* pDb, const char* pszUser, unsigned char* pbStamp) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb, "SELECT hash FROM web_user WHERE name = ?1", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_text(pStmt, 1, pszUser, -1, SQLITE_STATIC);
    int iRc = sqlite3_step(pStmt);
    if (iRc == SQLITE_ROW) {
        Sha256(sqlite3_column_blob(pStmt, 0), static_cast<size_t>(sqlite3_column_bytes(pStmt, 0)), pbStamp);
        iErr = 1;
    } else {
        iErr = iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
    }
    sqlite3_finalize(pStmt);
    return iErr;
}

static int Insert_Session(sqlite3* pDb, const unsigned char* pbHash, const char* pszUser, int bAdmin, int bAllApps,
                          sqlite3_int64 iNow, long nTtl) {
    // Expired sessions of everybody go here: creation is rare enough to
    // carry the sweep, and the read path stays a single lookup.
    int iErr = Run_With_Hash(pDb, "DELETE FROM session WHERE expires <= ?2", nullptr, iNow);
    if (iErr < 0) return iErr;
    unsigned char rybStamp[SHA256_SIZE];
    int bUser = Read_User_Stamp(pDb, pszUser, rybStamp);
    if (bUser < 0) return bUser;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(
        pDb, "INSERT INTO session(hash, user, admin, all_apps, expires, stamp) VALUES(?1, ?2, ?3, ?4, ?5, ?6)", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_blob(pStmt, 1, pbHash, SHA256_SIZE, SQLITE_STATIC);
    sqlite3_bind_text(pStmt, 2, pszUser, -1, SQLITE_STATIC);
    sqlite3_bind_int(pStmt, 3, bAdmin ? 1 : 0);
    sqlite3_bind_int(pStmt, 4, bAllApps ? 1 : 0);
    sqlite3_bind_int64(pStmt, 5, iNow + nTtl);
    if (bUser) sqlite3_bind_blob(pStmt, 6, rybStamp, SHA256_SIZE, SQLITE_STATIC);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    return iErr;
}

int Session_Create(const char* pszUser, int bAdmin, int bAllApps, long nTtl, char* pszToken, size_t cbToken) {
    if (!Is_Valid_User_Name(pszUser) || nTtl < 0 || nTtl > SESSION_MAX_TTL || !pszToken ||
        cbToken < SESSION_TOKEN_LEN + 1)
        return -EINVAL;
    unsigned char rybRandom[SESSION_RANDOM_BYTES];
    int iErr = Fill_Random(rybRandom, sizeof rybRandom);
    if (iErr < 0) return iErr;
    static const char szHex[] = "0123456789abcdef";
    char szToken[SESSION_TOKEN_LEN + 1];
    for (size_t i = 0; i < sizeof rybRandom; ++i) {
        szToken[2 * i] = szHex[rybRandom[i] >> 4];
        szToken[2 * i + 1] = szHex[rybRandom[i] & 0x0f];
    }
    szToken[SESSION_TOKEN_LEN] = '\0';
    unsigned char rybHash[SHA256_SIZE];
    Hash_Token(szToken, rybHash);

    iErr = In_State_Transaction(
        [&](sqlite3* pDb) { return Insert_Session(pDb, rybHash, pszUser, bAdmin, bAllApps, time(nullptr), nTtl); });
    if (iErr == 0) memcpy(pszToken, szToken, sizeof szToken);
    Wipe_Secret(rybRandom, sizeof rybRandom);
    Wipe_Secret(szToken, sizeof szToken);
    return iErr;
}

// Whether the session still stands for its user. A session of a web user
// (stamp given) lives while the user exists with the same password hash, and
// has the user's administrator right of now. A session made for a name that
// was no web user (no stamp) keeps its own right, and ends once a web user
// of that name appears. 1 when it lives, 0 when it has ended.
static int Follow_User(sqlite3_stmt* pStmt, PT_SESSION ptSession) {
    int bStamped = sqlite3_column_type(pStmt, 4) != SQLITE_NULL;
    int bUser = sqlite3_column_type(pStmt, 5) != SQLITE_NULL;
    if (!bStamped) return !bUser;
    if (!bUser || sqlite3_column_bytes(pStmt, 4) != SHA256_SIZE) return 0;
    unsigned char rybStamp[SHA256_SIZE];
    Sha256(sqlite3_column_blob(pStmt, 5), static_cast<size_t>(sqlite3_column_bytes(pStmt, 5)), rybStamp);
    if (!Equal_In_Constant_Time(rybStamp, sqlite3_column_blob(pStmt, 4), SHA256_SIZE)) return 0;
    ptSession->bAdmin = sqlite3_column_int(pStmt, 6) != 0;
    return 1;
}

// 0 and the record when the hash names a live session; 1 when it names one
// that expired or no longer stands for its user (the caller deletes it); -1
// when none; -errno.
static int Read_Session(sqlite3* pDb, const unsigned char* pbHash, sqlite3_int64 iNow, PT_SESSION ptSession) {
    sqlite3_stmt* pStmt;
    // The user's row comes in the same query: one lookup a check, as before.
    int iErr = State_Db_Prepare(pDb,
                                "SELECT s.user, s.admin, s.all_apps, s.expires, s.stamp, u.hash, u.admin"
                                " FROM session s LEFT JOIN web_user u ON u.name = s.user WHERE s.hash = ?1",
                                &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_blob(pStmt, 1, pbHash, SHA256_SIZE, SQLITE_STATIC);
    int iRc = sqlite3_step(pStmt);
    if (iRc == SQLITE_ROW) {
        const char* pszUser = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
        memset(ptSession, 0, sizeof *ptSession);
        if (pszUser) strncpy(ptSession->szUser, pszUser, sizeof ptSession->szUser - 1);
        ptSession->bAdmin = sqlite3_column_int(pStmt, 1) != 0;
        ptSession->bAllApps = sqlite3_column_int(pStmt, 2) != 0;
        iErr = sqlite3_column_int64(pStmt, 3) > iNow && Follow_User(pStmt, ptSession) ? 0 : 1;
    } else {
        iErr = iRc == SQLITE_DONE ? -1 : State_Db_Errno(iRc);
    }
    sqlite3_finalize(pStmt);
    return iErr;
}

int Session_Find(const char* pszToken, PT_SESSION ptSession) {
    if (!ptSession) return -EINVAL;
    if (!Is_Token(pszToken)) return -1;
    // The lookup is by the token's hash, so what the database compares is
    // nothing a guesser can steer byte by byte.
    unsigned char rybHash[SHA256_SIZE];
    Hash_Token(pszToken, rybHash);
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_int64 iNow = time(nullptr);
    iErr = Read_Session(pDb, rybHash, iNow, ptSession);
    if (iErr == 1) {
        // An ended session cannot come back (a stamp never matches again, a
        // user that reappears has a new hash), so it goes at once.
        Run_With_Hash(pDb, "DELETE FROM session WHERE hash = ?1", rybHash, 0);
        iErr = -1;
    }
    State_Db_Close(pDb);
    return iErr;
}

int Session_Delete(const char* pszToken) {
    if (!Is_Token(pszToken)) return 0;
    unsigned char rybHash[SHA256_SIZE];
    Hash_Token(pszToken, rybHash);
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    iErr = Run_With_Hash(pDb, "DELETE FROM session WHERE hash = ?1", rybHash, 0);
    State_Db_Close(pDb);
    return iErr;
}
