// Enabling again the apps that wait for the server.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app_pkg.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "posix_io.h"

// Names are read into this buffer: up to 62 characters and the line feed
// whole; a longer line is taken in pieces of at most 63 characters.
enum { nNameBuf = 64 };

static void Revive_App(const char* pszName) {
    PT_PKG ptPkg = nullptr;
    int bEnabled = 0;
    if (App_Get_Installed_Info(pszName, &ptPkg) != 0) return;
    if (App_Status_Get(pszName, &bEnabled) != 0 || bEnabled) return;
    int iRet = App_Status_Set(pszName, 1);
    if (iRet == 0)
        App_Log_Event(ID_LEVEL_LOG_INFO, nullptr, ptPkg, "%s App success.", "Enable");
    else
        App_Log_Event(ID_LEVEL_LOG_INFO, nullptr, ptPkg, "%s App failed (%s). (Ref. %d)", "Enable", "unknown", iRet);
}

void Revive_Mysql_Reference_Apps() {
    int fdList = Open_Fixed_File(MARIADB_ENABLE_LIST, 1, nullptr);
    if (fdList < 0) return;
    FILE* pfList = fdopen(fdList, "r");
    if (!pfList) {
        close(fdList);
        return;
    }
    char szName[nNameBuf];
    while (fgets(szName, sizeof szName, pfList)) {
        size_t cbName = strlen(szName);
        if (cbName > 0 && szName[cbName - 1] == '\n') szName[cbName - 1] = '\0';
        Revive_App(szName);
    }
    fclose(pfList);
    Remove_File(MARIADB_ENABLE_LIST);
}
