// The schedule after a failed backup, as a table: run-due tries it again
// the same day, at most once an hour, and stops once a backup is made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "mysqld_db_backup.h"

namespace {

// Runs one table of cases through Is_DB_Backup_Try_Due and DB_Backup_Next_Try with the same four
// inputs, so the decision to run and the time shown to the user are checked against each other.
// Times are offsets from a fixed 03:00 slot, which makes the cases independent of the real clock.
TEST(DbBackupRetry, TriesAFailedBackupAgainAtMostHourly) {
    // The slot is a minute of the local day; in another zone 03:00 would not fall on tSlot.
    setenv("TZ", "UTC", 1);
    tzset();
    const long long tDay = 1797465600;  // 2026-12-17 00:00 UTC
    const long long tSlot = tDay + 3 * 3600;
    const int iAt = 3 * 60;             // 03:00
    // One minute after the previous slot, so that day is served and today's slot alone is open.
    const long long tYesterday = tSlot - 86400 + 60;  // yesterday's backup, made
    // A tNextTry of 0 means no failure is pending. The retry time itself counts as due: tSlot +
    // 3659 gives 0, tSlot + 3660 gives 1. Once a retry is due, the time shown is tNow, as at tSlot
    // + 5 * 3600.
    struct {
        const char* pszCase;
        long long tMade, tNextTry, tNow;
        int iMinute;
        int bDue;
        long long tNextShown;  // what the status shows as the next try
    } rytCases[] = {
        {"nothing failed: the daily rule alone", tYesterday, 0, tSlot + 60, iAt, 1, 0},
        {"nothing failed, the day's backup made", tSlot + 10, 0, tSlot + 7200, iAt, 0, 0},
        {"failed a minute ago: not yet", tYesterday, tSlot + 3660, tSlot + 120, iAt, 0, tSlot + 3660},
        {"failed, the hour not yet over", tYesterday, tSlot + 3660, tSlot + 3659, iAt, 0, tSlot + 3660},
        {"failed, the hour over", tYesterday, tSlot + 3660, tSlot + 3660, iAt, 1, tSlot + 3660},
        {"failed, hours later", tYesterday, tSlot + 3660, tSlot + 5 * 3600, iAt, 1, tSlot + 5 * 3600},
        {"failed late in the day, due past midnight", tYesterday, tDay + 86400 + 600, tDay + 86400 + 900, iAt, 1,
         tDay + 86400 + 900},
        {"a manual backup failed after the day's was made", tSlot + 10, tSlot + 7200, tSlot + 9000, iAt, 0, 0},
        {"the day's backup made, next day's slot after the retry time", tSlot + 10, tSlot + 7200,
         tSlot + 86400 + 60, iAt, 1, tSlot + 86400 + 60},
        {"failed but no schedule", tYesterday, tSlot + 3660, tSlot + 5 * 3600, -1, 0, 0},
        {"never made, failed, the hour over", 0, tSlot + 3660, tSlot + 3700, iAt, 1, tSlot + 3700},
    };
    for (const auto& tCase : rytCases) {
        EXPECT_EQ(Is_DB_Backup_Try_Due(tCase.tMade, tCase.tNextTry, tCase.tNow, tCase.iMinute), tCase.bDue)
            << tCase.pszCase;
        EXPECT_EQ(DB_Backup_Next_Try(tCase.tMade, tCase.tNextTry, tCase.tNow, tCase.iMinute), tCase.tNextShown)
            << tCase.pszCase;
    }
}

}  // namespace
