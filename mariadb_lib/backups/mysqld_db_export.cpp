// One database's export with mariadb-dump, checked whole before it counts,
// and its compressed copy for the browser; the server's list of databases it
// picks from.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mysqld_db_backup.h"
#include "mysqld_db_tool.h"
#include "sys_calls.h"

namespace {

// mariadb-dump ends a whole dump with this comment; a dump cut short (a lost
// connection, a killed server) lacks it, whatever its exit status said.
const char kszDumpEnd[] = "-- Dump completed";

// 1 when the server lists the database by exactly that name.
int Is_Listed_Database(const char* pszDatabase, std::string& strError) {
    std::vector<std::string> ryNames;
    if (List_Databases(ryNames, strError) != 0) return -1;
    return std::find(ryNames.begin(), ryNames.end(), pszDatabase) != ryNames.end() ? 1 : 0;
}

}  // namespace

int List_Databases(std::vector<std::string>& ryNames, std::string& strError) {
    ryNames.clear();
    std::string strOut;
    int iRet = Run_Root_SQL("SHOW DATABASES;\n", &strOut, strError);
    if (iRet != 0) return iRet;
    size_t iPos = 0;
    while (iPos < strOut.size()) {
        size_t iEnd = strOut.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strOut.size();
        std::string strName = strOut.substr(iPos, iEnd - iPos);
        // The batch output escapes a backslash, a tab or a newline in a
        // name with a backslash: such a line is not the name itself.
        if (!strName.empty() && strName.find('\\') == std::string::npos) ryNames.push_back(strName);
        iPos = iEnd + 1;
    }
    return 0;
}

int Export_DB(const char* pszDatabase, int fdOut, std::string& strError) {
    strError.clear();
    // The list escapes a backslash, so a name with one could never match it.
    if (!pszDatabase || !*pszDatabase || strchr(pszDatabase, '\\')) return RC_NO_DATA;
    int iListed = Is_Listed_Database(pszDatabase, strError);
    if (iListed < 0) return MARIADB_ERR_TOOL_FAILED;
    if (iListed == 0) return RC_NO_DATA;
    char szErr[] = "/tmp/.kelvane-dump-XXXXXX";
    int fdErr = Sys_Mkostemp(szErr, O_CLOEXEC);
    if (fdErr < 0) return -errno;
    Sys_Unlink(szErr);
    // The name stands after "--", the end of the tool's options: a
    // database named "-A" or "--all-databases" is that database, never an
    // option.
    const char* ryArgv[] = {MARIADB_DB_DUMP_TOOL, "--user=root", "--single-transaction", "--routines", "--events",
                            "--triggers", "--databases", "--", pszDatabase, nullptr};
    T_DB_TOOL_RUN tRun = {ryArgv, nullptr, nullptr, fdOut, fdErr, nullptr, nullptr, 0, -1, nullptr, nullptr};
    int iStatus = 0;
    int iRet = Run_DB_Tool(&tRun, &iStatus);
    if (iRet == 0) {
        char rych[256] = {};
        off_t cbEnd = lseek(fdOut, 0, SEEK_END);
        ssize_t cb = cbEnd > 0 ? pread(fdOut, rych, sizeof rych - 1, cbEnd > 200 ? cbEnd - 200 : 0) : 0;
        bool bWhole = cb > 0 && strstr(rych, kszDumpEnd) != nullptr;
        if (iStatus != 0 || !bWhole) {
            char rychErr[512] = {};
            ssize_t cbErr = pread(fdErr, rychErr, sizeof rychErr - 1, 0);
            strError = cbErr > 0 ? std::string(rychErr, static_cast<size_t>(cbErr)) : "the dump ended early";
            while (!strError.empty() && strError.back() == '\n') strError.pop_back();
            iRet = MARIADB_ERR_TOOL_FAILED;
        }
    }
    close(fdErr);
    return iRet;
}

int Send_Compressed_DB_Export(int fdDump, int fdOut) {
    if (lseek(fdDump, 0, SEEK_SET) < 0) return -errno;
    const char* ryArgv[] = {"/bin/gzip", "-c", nullptr};
    T_DB_TOOL_RUN tRun = {ryArgv, nullptr, nullptr, fdOut, -1, nullptr, nullptr, 0, fdDump, nullptr, nullptr};
    int iStatus = 0;
    int iRet = Run_DB_Tool(&tRun, &iStatus);
    if (iRet != 0) return iRet;
    return iStatus == 0 ? 0 : MARIADB_ERR_TOOL_FAILED;
}
