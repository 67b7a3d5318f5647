// The record of the package's own last stop of the server.
#include "mysqld_own_stop.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "mariadb_lib.h"
#include "posix_io.h"

enum { cbRecordMax = 96 };

// 1 when the key is one word of a-z and '_' that fits the record.
static int Is_Stop_Key(const char* pszBy) {
    size_t cb = pszBy ? strlen(pszBy) : 0;
    if (cb == 0 || cb >= MARIADB_STOP_BY_MAX) return 0;
    return strspn(pszBy, "abcdefghijklmnopqrstuvwxyz_") == cb;
}

int Record_Mysqld_Own_Stop(pid_t pid, const char* pszBy) {
    char szText[cbRecordMax];
    int cb = snprintf(szText, sizeof szText, "%d %lld %s\n", static_cast<int>(pid),
                      static_cast<long long>(time(nullptr)), Is_Stop_Key(pszBy) ? pszBy : MARIADB_STOP_BY_PACKAGE);
    int iRet = Replace_File_Text(MARIADB_OWN_STOP_FILE, ".new", 0600, nullptr, szText, static_cast<size_t>(cb));
    // The rename too is on the disk before the signal: a power cut after
    // the server's clean end must not leave the end without its record.
    return iRet == 0 ? Sync_Folder(MARIADB_PKG_DIR) : iRet;
}

int Get_Mysqld_Own_Stop(T_MYSQLD_OWN_STOP* ptStop) {
    std::string strText;
    if (Read_Fixed_File(MARIADB_OWN_STOP_FILE, 1, cbRecordMax, 0, strText, nullptr) != 0) return 0;
    int iPid = 0;
    long long iAt = 0;
    char szBy[MARIADB_STOP_BY_MAX] = "";
    char chEnd = '\0';
    if (sscanf(strText.c_str(), "%d %lld %23s%c", &iPid, &iAt, szBy, &chEnd) != 4 || chEnd != '\n' || iPid <= 0 ||
        iAt <= 0 || !Is_Stop_Key(szBy))
        return 0;
    ptStop->iPid = static_cast<pid_t>(iPid);
    ptStop->tAt = static_cast<time_t>(iAt);
    snprintf(ptStop->szBy, sizeof ptStop->szBy, "%s", szBy);
    return 1;
}
