// The record of a stop that was asked: the time it was asked and the pid of
// the server it was asked of, one line "<time> <pid>" in the console's state
// folder. The enable flag keeps what the user asked (disabled); this record
// lets the status tell a server that has not yet ended after that ask apart
// from one that runs as asked. It stands only while that very server runs:
// a reader that finds its pid gone (or another server in its place) removes
// it, and every start removes it first.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "mariadb_lib.h"
#include "mysqld_process.h"
#include "posix_io.h"
#include "sys_calls.h"

enum { cbRecordMax = 64 };

static const char szStopAskedFile[] = MARIADB_CONSOLE_STATE_DIR "/stop-asked";

int Forget_Mysqld_Stop_Asked() {
    if (Sys_Unlink(szStopAskedFile) != 0 && errno != ENOENT) return -errno;
    return 0;
}

int Note_Mysqld_Stop_Asked() {
    pid_t iPid = -1;
    if (Get_Mysqld_Pid(&iPid) != 0) return Forget_Mysqld_Stop_Asked();
    if (Sys_Mkdir(MARIADB_CONSOLE_STATE_DIR, 0700) != 0 && errno != EEXIST) return -errno;
    char szText[cbRecordMax];
    int cb = snprintf(szText, sizeof szText, "%lld %d\n", static_cast<long long>(time(nullptr)),
                      static_cast<int>(iPid));
    int iRet = Replace_File_Text(szStopAskedFile, ".new", 0600, nullptr, szText, static_cast<size_t>(cb));
    return iRet == 0 ? 1 : iRet;
}

int Get_Mysqld_Stop_Asked(time_t* ptAt) {
    std::string strText;
    if (Read_Fixed_File(szStopAskedFile, 1, cbRecordMax, 0, strText, nullptr) != 0) return 0;
    long long iAt = 0;
    int iRecorded = -1;
    char chEnd = '\0';
    pid_t iPid = -1;
    // A torn or foreign record, or one of a server that has ended, tells
    // nothing any more.
    if (sscanf(strText.c_str(), "%lld %d%c", &iAt, &iRecorded, &chEnd) != 3 || chEnd != '\n' ||
        Get_Mysqld_Pid(&iPid) != 0 || iPid != iRecorded) {
        Forget_Mysqld_Stop_Asked();
        return 0;
    }
    if (ptAt) *ptAt = static_cast<time_t>(iAt);
    return 1;
}
