#include "mysqld_process.h"

#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "mariadb_lib.h"
#include "process.h"

static const char szDaemonName[] = "mariadbd";

int Get_Mysqld_Pid(pid_t* piPid) {
    int iPid = -1;
    *piPid = -1;
    if (Check_Process(MARIADB_PID_FILE, &iPid) != 0) return -3;
    char szName[32];
    if (Get_Process_Name(iPid, szName, sizeof szName) != 0 || strcmp(szName, szDaemonName) != 0) return -3;
    *piPid = iPid;
    return 0;
}

int Wait_For_Mysqld(int bRunning, int msWait) {
    for (int msCnt = 0;;) {
        pid_t iProc = -1;
        msCnt += MARIADB_POLL_MS;
        if ((Get_Mysqld_Pid(&iProc) == 0) == (bRunning != 0)) return 0;
        Sleep_MSec(MARIADB_POLL_MS);
        if (msCnt >= msWait) return -110;
    }
}

pid_t Spawn_Mysqld(const char* pszArg) {
    fflush(nullptr);  // or the child's copy of unwritten output would be printed twice
    pid_t pid = fork();
    if (pid != 0) return pid < 0 ? -1 : pid;
    setsid();
    execl(MARIADB_DAEMON_PATH, szDaemonName, pszArg, static_cast<char*>(nullptr));
    // The exec failed: leave at once without running the caller's exit
    // handlers or flushing its buffers, which belong to the parent.
    _exit(127);
}
