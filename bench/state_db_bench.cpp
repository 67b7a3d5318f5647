// The state database's two hot calls against the bare SQLite work they stand
// on, measured side by side: Session_Find (every web request reads a session,
// twice) against opening the file, one primary-key lookup and closing it;
// Log_System_Event against opening, one INSERT transaction and closing.
// Prints the time per call of each and the ratio. Uses the build's root and
// removes what it wrote.
#include <sqlite3.h>

#include <cstdio>
#include <ctime>

#include "event_log.h"
#include "platform_paths.h"
#include "session.h"
#include "state_db.h"

enum { N_READS = 3000, N_WRITES = 300 };

static double Now_Us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static int Bare_Lookup(const unsigned char* pbKey) {
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(PLATFORM_STATE_DB, &pDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(pDb);
        return -1;
    }
    sqlite3_stmt* pStmt = nullptr;
    int iRc = sqlite3_prepare_v2(pDb, "SELECT user, admin, all_apps, expires FROM session WHERE hash = ?1", -1,
                                 &pStmt, nullptr);
    if (iRc == SQLITE_OK) {
        sqlite3_bind_blob(pStmt, 1, pbKey, 32, SQLITE_STATIC);
        iRc = sqlite3_step(pStmt);
    }
    sqlite3_finalize(pStmt);
    sqlite3_close_v2(pDb);
    return iRc == SQLITE_ROW || iRc == SQLITE_DONE ? 0 : -1;
}

static int Bare_Insert() {
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(PLATFORM_STATE_DB, &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(pDb);
        return -1;
    }
    sqlite3_busy_timeout(pDb, 10000);
    int iRc = sqlite3_exec(pDb,
                           "PRAGMA synchronous = NORMAL; BEGIN IMMEDIATE;"
                           " INSERT INTO sys_log(time, level, user, text) VALUES(0, 1, 'bench', 'bare insert');"
                           " COMMIT",
                           nullptr, nullptr, nullptr);
    sqlite3_close_v2(pDb);
    return iRc == SQLITE_OK ? 0 : -1;
}

int main() {
    char szToken[SESSION_TOKEN_LEN + 1];
    if (Session_Create("bench-user", 0, 1, 600, szToken, sizeof szToken) != 0) {
        fprintf(stderr, "state_db_bench: cannot create a session in %s\n", PLATFORM_STATE_DB);
        return 1;
    }
    unsigned char rybKey[32] = {0};
    T_SESSION tSession;
    int nFailed = 0;

    // Interleaved rounds, so a change of machine load hits both sides alike.
    double usOurs = 0, usBare = 0;
    for (int iRound = 0; iRound < 10; ++iRound) {
        double usStart = Now_Us();
        for (int i = 0; i < N_READS / 10; ++i) nFailed += Session_Find(szToken, &tSession) != 0;
        double usMid = Now_Us();
        for (int i = 0; i < N_READS / 10; ++i) nFailed += Bare_Lookup(rybKey) != 0;
        usOurs += usMid - usStart;
        usBare += Now_Us() - usMid;
    }
    printf("Session_Find     %8.1f us/call   bare lookup %8.1f us/call   ratio %.2f\n", usOurs / N_READS,
           usBare / N_READS, usOurs / usBare);

    usOurs = usBare = 0;
    for (int iRound = 0; iRound < 10; ++iRound) {
        double usStart = Now_Us();
        for (int i = 0; i < N_WRITES / 10; ++i) nFailed += Log_System_Event(ID_LEVEL_LOG_INFO, "bench", "bench %d", i) != 0;
        double usMid = Now_Us();
        for (int i = 0; i < N_WRITES / 10; ++i) nFailed += Bare_Insert() != 0;
        usOurs += usMid - usStart;
        usBare += Now_Us() - usMid;
    }
    printf("Log_System_Event %8.1f us/call   bare insert %8.1f us/call   ratio %.2f\n", usOurs / N_WRITES,
           usBare / N_WRITES, usOurs / usBare);

    Session_Delete(szToken);
    // Leave the log as it was: both sides wrote their entries as user "bench".
    sqlite3* pDb;
    if (State_Db_Open(&pDb) == 0) {
        State_Db_Exec(pDb, "DELETE FROM sys_log WHERE user = 'bench'");
        State_Db_Close(pDb);
    }
    if (nFailed) fprintf(stderr, "state_db_bench: %d calls failed\n", nFailed);
    return nFailed ? 1 : 0;
}
