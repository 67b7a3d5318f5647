// The server process the package spawned: spawning it, its record, and the
// waits for it.
#include "mysqld_spawned.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_lock.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_own_stop.h"
#include "mysqld_probe_account.h"
#include "mysqld_process.h"
#include "mysqld_ready.h"
#include "mysqld_result_codes.h"
#include "mysqld_start_cause.h"
#include "posix_io.h"
#include "process.h"
#include "sys_calls.h"

enum { nBeginLogLines = 4000, cbBeginLogMax = 1024 * 1024 };

int Record_Spawned_Mysqld(pid_t pid) {
    unsigned long long nTicks = 0;
    if (Get_Process_Start_Ticks(pid, &nTicks) != 0) nTicks = 0;
    char szText[64];
    int cb = snprintf(szText, sizeof szText, "%d %llu\n", static_cast<int>(pid), nTicks);
    return Replace_File_Text(MARIADB_SPAWNED_FILE, ".new", 0644, nullptr, szText, static_cast<size_t>(cb));
}

int Get_Starting_Mysqld(pid_t* piPid) {
    *piPid = -1;
    std::string strText;
    if (Read_Fixed_File(MARIADB_SPAWNED_FILE, 1, 64, 0, strText, nullptr) != 0) return 0;
    int iPid = 0;
    unsigned long long nTicks = 0, nNow = 0;
    if (sscanf(strText.c_str(), "%d %llu", &iPid, &nTicks) != 2 || iPid <= 0) return 0;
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

int Carry_Out_Later_Stop(pid_t pidSpawned, pid_t pidServer, const char* pszBy) {
    O_FILE_LOCK oLock(MARIADB_LATER_STOP_FILE, MARIADB_LOCK_WAIT_MS);
    if (oLock.Result() != 0) return 0;
    std::string strText;
    int bStop = Read_Fixed_File(MARIADB_LATER_STOP_FILE, 1, 32, 0, strText, nullptr) == 0 &&
                strText == std::to_string(pidSpawned) + "\n";
    if (bStop) {
        Record_Mysqld_Own_Stop(pidServer, pszBy);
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
        char chNext = iAt + cbMark < strLine.size() ? strLine[iAt + cbMark] : '\0';
        if (chNext < '0' || chNext > '9') return 1;
    }
    return 0;
}

// In the child before its exec: /dev/null becomes its standard input, and
// fdOut (the server's error log; /dev/null when it could not be opened) its
// standard output and error, so that what the server prints before its own
// log is open (an unreadable data folder, a bad line in an option file) is
// kept there. A server that kept the caller's would hold the web server's
// reply pipe open until it reopened its own. Both descriptors are first
// moved above 2 (close-on-exec), so that one that landed on 0, 1 or 2 is not
// overwritten before it is copied; dup2's copies are not close-on-exec.
static void Detach_Standard_Files(int fdOut) {
    int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fdNull >= 0 && fdNull <= 2) fdNull = fcntl(fdNull, F_DUPFD_CLOEXEC, 3);
    if (fdOut >= 0 && fdOut <= 2) fdOut = fcntl(fdOut, F_DUPFD_CLOEXEC, 3);
    if (fdOut < 0) fdOut = fdNull;
    if (fdNull >= 0) dup2(fdNull, STDIN_FILENO);
    if (fdOut >= 0) {
        dup2(fdOut, STDOUT_FILENO);
        dup2(fdOut, STDERR_FILENO);
    }
}

pid_t Spawn_Mysqld(const char* pszArg) {
    std::string strLog;
    int fdLog = -1;
    if (Get_Mysqld_Error_Log_Path(strLog) == 0)
        fdLog = Retry_Eintr([&] {
            return Sys_Openat(AT_FDCWD, strLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
        });
    // The child waits for a word through this pipe before it becomes the
    // server: a caller killed before it has recorded the child closes the
    // pipe by dying, and the child ends instead of running unrecorded.
    int ryGo[2];
    if (pipe2(ryGo, O_CLOEXEC) != 0) {
        if (fdLog >= 0) close(fdLog);
        return -1;
    }
    fflush(nullptr);  // or the child's copy of unwritten output would be printed twice
    pid_t pid = Sys_Fork();
    if (pid != 0) {
        close(ryGo[0]);
        if (fdLog >= 0) close(fdLog);
        if (pid > 0) {
            Record_Spawned_Mysqld(pid);
            char chGo = 'g';
            Retry_Eintr([&] { return write(ryGo[1], &chGo, 1); });
        }
        close(ryGo[1]);
        return pid < 0 ? -1 : pid;
    }
    close(ryGo[1]);
    char chGo = 0;
    if (Retry_Eintr([&] { return read(ryGo[0], &chGo, 1); }) != 1) _exit(0);
    close(ryGo[0]);
    setsid();
    Detach_Standard_Files(fdLog);
    execl(MARIADB_DAEMON_PATH, MARIADB_DAEMON_NAME, pszArg, static_cast<char*>(nullptr));
    // The exec failed: leave at once without running the caller's exit
    // handlers or flushing its buffers, which belong to the parent.
    _exit(127);
}

// 1 when the child has ended (it is reaped then), else 0. Where children
// are reaped by the system (SIGCHLD ignored), its absence tells.
static int Child_Has_Ended(pid_t pidChild) {
    int iStatus = 0;
    pid_t iRet = waitpid(pidChild, &iStatus, WNOHANG);
    if (iRet == pidChild) return 1;
    return iRet < 0 && !Is_Process_Existed(pidChild);
}

int Wait_For_Spawned_Mysqld(pid_t pidChild, int bOnlyChild, const T_DEADLINE& tDeadline, pid_t* piProc) {
    int fdChild = Open_Process_Handle(pidChild);
    pid_t iProc = -1;
    int iRet = RC_TIMEOUT;
    for (;;) {
        if (Get_Mysqld_Pid(&iProc) == 0 && (!bOnlyChild || iProc == pidChild)) {
            iRet = 0;
            break;
        }
        if (Child_Has_Ended(pidChild)) {
            iRet = MARIADB_ERR_EARLY_EXIT;
            break;
        }
        if (Ms_Left(tDeadline) == 0) break;
        Wait_Step(&fdChild, Ms_Step(tDeadline, MARIADB_START_POLL_MS));
    }
    Close_Handle(fdChild);
    if (iRet != 0) return iRet;
    iRet = Wait_For_Mysqld_Ready(iProc, tDeadline);
    if (iRet == RC_NO_PROCESS) {
        if (iProc == pidChild) Child_Has_Ended(pidChild);
        return MARIADB_ERR_EARLY_EXIT;
    }
    if (iRet != 0) return iRet;
    *piProc = iProc;
    // A server that came up, however it was started, ends the record of a
    // failed start: its cause is no longer the current one.
    Clear_Mysqld_Start_Failure();
    // Every start (the first one's new database, a reinitialized one
    // included) makes sure the readiness probe can log in cleanly from now
    // on. A server that does not take it still runs: the probe then falls
    // back to a bare greeting.
    std::string strSocket;
    if (Get_Mysqld_Server_Default("socket", strSocket) == 0) Ensure_Mysqld_Probe_Account(strSocket.c_str());
    return 0;
}

int Wait_For_Mysqld_Clients(int msWait) {
    pid_t iPending = -1, iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0 && Get_Starting_Mysqld(&iPending) == 1) {
        int iRet = Wait_For_Spawned_Mysqld(iPending, 1, Deadline_After(msWait), &iProc);
        return iRet == MARIADB_ERR_EARLY_EXIT ? MARIADB_NOT_RUNNING : iRet;
    }
    int iRet = Wait_For_Running_Mysqld_Ready(msWait);
    return iRet == RC_NO_PROCESS ? MARIADB_NOT_RUNNING : iRet;
}
