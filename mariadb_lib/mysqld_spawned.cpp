// The record of the server process the package spawned.
#include "mysqld_spawned.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_lock.h"
#include "mariadb_lib.h"
#include "mysqld_error_log_rotation.h"
#include "mysqld_process.h"
#include "posix_io.h"
#include "process.h"
#include "sys_calls.h"

// Tracks a spawned server through two small files: one identifies the process by pid and start
// ticks, the other names the spawned pid whose stop was put off. A process counts as pending only
// while the first record still matches it and the pid file does not name it. Cancelling and
// carrying out a stop take the same lock, so one finishes before the other looks. Whether the
// server has begun is read from the error log, not from either record.
enum { nBeginLogLines = 4000, cbBeginLogMax = 1024 * 1024 };

int Record_Spawned_Mysqld(pid_t pid) {
    unsigned long long nTicks = 0;
    // An unreadable start time is stored as 0, which will not match a process with nonzero ticks.
    if (Get_Process_Start_Ticks(pid, &nTicks) != 0) nTicks = 0;
    char szText[64];
    int cb = snprintf(szText, sizeof szText, "%d %llu\n", static_cast<int>(pid), nTicks);
    return Replace_File_Text(MARIADB_SPAWNED_FILE, ".new", 0644, nullptr, szText, static_cast<size_t>(cb));
}

int Get_Pending_Mysqld(pid_t* piPid) {
    *piPid = -1;
    std::string strText;
    if (Read_Fixed_File(MARIADB_SPAWNED_FILE, 1, 64, 0, strText, nullptr) != 0) return 0;
    int iPid = 0;
    unsigned long long nTicks = 0, nNow = 0;
    if (sscanf(strText.c_str(), "%d %llu", &iPid, &nTicks) != 2 || iPid <= 0) return 0;
    // The pid alone is not enough: the system can reuse it, but the new process would have other
    // start ticks.
    if (Get_Process_Start_Ticks(iPid, &nNow) != 0 || nNow != nTicks) return 0;
    pid_t iRunning = -1;
    if (Get_Mysqld_Pid(&iRunning) == 0 && iRunning == iPid) return 0;
    *piPid = iPid;
    return 1;
}

int Record_Later_Stop(pid_t pidSpawned) {
    char szText[32];
    int cb = snprintf(szText, sizeof szText, "%d\n", static_cast<int>(pidSpawned));
    return Replace_File_Text(MARIADB_LATER_STOP_FILE, ".new", 0644, nullptr, szText, static_cast<size_t>(cb));
}

void Cancel_Later_Stop() {
    O_FILE_LOCK oLock(MARIADB_LATER_STOP_FILE, MARIADB_LOCK_WAIT_MS);
    if (oLock.Result() == 0) Sys_Unlink(MARIADB_LATER_STOP_FILE);
}

int Carry_Out_Later_Stop(pid_t pidSpawned, pid_t pidServer) {
    O_FILE_LOCK oLock(MARIADB_LATER_STOP_FILE, MARIADB_LOCK_WAIT_MS);
    if (oLock.Result() != 0) return 0;
    std::string strText;
    // The whole text must match, so a record of "1234" does not stop spawned pid 123.
    int bStop = Read_Fixed_File(MARIADB_LATER_STOP_FILE, 1, 32, 0, strText, nullptr) == 0 &&
                strText == std::to_string(pidSpawned) + "\n";
    if (bStop) {
        kill(pidServer, SIGTERM);
        Sys_Unlink(MARIADB_LATER_STOP_FILE);
    }
    return bStop;
}

int Has_Mysqld_Begun(pid_t pid) {
    std::vector<std::string> ryLines;
    if (Read_Mysqld_Error_Log_Across(nBeginLogLines, cbBeginLogMax, ryLines) != 0) return 0;
    char szMark[48];
    snprintf(szMark, sizeof szMark, " as process %d", static_cast<int>(pid));
    size_t cbMark = strlen(szMark);
    for (const std::string& strLine : ryLines) {
        size_t iAt = strLine.find(szMark);
        if (iAt == std::string::npos) continue;
        // For pid 123, "as process 1234" is passed over because a digit follows; a line ending
        // there yields NUL and matches.
        char chNext = iAt + cbMark < strLine.size() ? strLine[iAt + cbMark] : '\0';
        if (chNext < '0' || chNext > '9') return 1;
    }
    return 0;
}
