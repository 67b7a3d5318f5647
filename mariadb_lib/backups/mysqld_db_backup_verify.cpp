// The verification of a backup: a second, private mariadbd on the prepared
// copy, CHECK TABLE and a row count of every table.
#include "mysqld_db_backup_verify.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "convert.h"
#include "deadline.h"
#include "folder_tree.h"
#include "mysqld_db_tool.h"
#include "mysqld_ready.h"
#include "owned_folder.h"
#include "posix_io.h"
#include "process.h"
#include "sys_calls.h"

namespace {

const int kmsStartWait = 300000;  // a large copy recovers for a while
const int kmsStopWait = 120000;
const int kmsStartPoll = 50;  // a copy's start takes seconds: no need to look more often

struct T_VERIFY_SERVER {
    std::string strSocket, strPidFile, strErrorLog;
    pid_t pid;
};

// Runs the SQL through the client at the private server's socket (no
// account: the copy's server has no grant tables). 0 when the client ended
// well, else -1; its output in *pstrOut.
int Client_Sql(const T_VERIFY_SERVER& tServer, const std::string& strSql, std::string* pstrOut) {
    std::string strSocketArg = "--socket=" + tServer.strSocket;
    const char* ryArgv[] = {MARIADB_CLIENT_PATH, "--no-defaults", strSocketArg.c_str(), "--user=root", "--batch",
                            "--skip-column-names", "--force", nullptr};
    T_DB_TOOL_RUN tRun = {ryArgv, &strSql, pstrOut, -1, -1, nullptr, nullptr, 0, -1, nullptr, nullptr};
    int iStatus = 0;
    int iRet = Run_DB_Tool(&tRun, &iStatus);
    return iRet == 0 && iStatus == 0 ? 0 : -1;
}

// The server's last error lines, what it says of why it failed.
std::string Server_Errors(const std::string& strLog) {
    std::string strText;
    Read_Fixed_File(strLog.c_str(), 1, 1 << 20, 1, strText, nullptr);
    std::string strErrors;
    size_t iPos = 0;
    while (iPos < strText.size()) {
        size_t iEnd = strText.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strText.size();
        std::string strLine = strText.substr(iPos, iEnd - iPos);
        size_t iLevel = strLine.find("[ERROR]");
        if (iLevel != std::string::npos) strErrors = strLine.substr(iLevel);
        iPos = iEnd + 1;
    }
    return strErrors.empty() ? "no error written" : strErrors.substr(0, 400);
}

pid_t Start_Verify_Server(const std::string& strData, const std::string& strWork, const T_VERIFY_SERVER& tServer,
                          int bGrants) {
    std::string ryArgs[] = {"--datadir=" + strData, "--socket=" + tServer.strSocket,
                            "--pid-file=" + tServer.strPidFile, "--tmpdir=" + strWork + "/tmp",
                            "--log-error=" + tServer.strErrorLog};
    const char* ryArgv[] = {MARIADB_DAEMON_PATH, "--no-defaults", "--user=root", ryArgs[0].c_str(), ryArgs[1].c_str(),
                            ryArgs[2].c_str(), ryArgs[3].c_str(), ryArgs[4].c_str(), "--skip-networking",
                            "--skip-log-bin", "--skip-slave-start", "--event-scheduler=OFF",
                            "--innodb-buffer-pool-size=32M", "--table-open-cache=400", "--open-files-limit=4096",
                            "--skip-grant-tables", nullptr};
    // With its grant tables, the last option is not given.
    if (bGrants) ryArgv[sizeof ryArgv / sizeof ryArgv[0] - 2] = nullptr;
    fflush(nullptr);
    pid_t pidSelf = getpid();
    pid_t pid = Sys_Fork();
    if (pid == 0) {
        // A copy's server whose backup was killed has nobody to stop it.
        Die_With_Parent(pidSelf);
        int fdNull = open("/dev/null", O_RDWR);
        if (fdNull >= 0) dup2(fdNull, 0), dup2(fdNull, 1), dup2(fdNull, 2);
        close_range(3, ~0U, 0);
        execv(ryArgv[0], const_cast<char* const*>(ryArgv));
        _exit(127);
    }
    return pid;
}

// 1 while the child has not ended (it is reaped when it has).
bool Is_Running(pid_t pid) {
    int iStatus = 0;
    return waitpid(pid, &iStatus, WNOHANG) == 0;
}

// Stops the private server: SIGTERM and a wait, SIGKILL at the deadline.
// 0 when it stopped by itself.
int Stop_Verify_Server(pid_t pid) {
    kill(pid, SIGTERM);
    T_DEADLINE tDeadline = Deadline_After(kmsStopWait);
    while (Is_Running(pid)) {
        if (Ms_Left(tDeadline) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return RC_TIMEOUT;
        }
        Sleep_MSec(20);
    }
    return 0;
}

// Checks every table and counts its rows. 0, or MARIADB_ERR_NOT_VERIFIED
// with the reason.
int Check_Tables(const T_VERIFY_SERVER& tServer, T_DB_BACKUP_INFO* ptInfo) {
    std::string strList;
    if (Client_Sql(tServer,
                    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_type = 'BASE TABLE' "
                    "AND table_schema NOT IN ('information_schema', 'performance_schema', 'sys') "
                    "ORDER BY table_schema, table_name;\n",
                    &strList) != 0) {
        ptInfo->strReason = "the tables could not be listed";
        return MARIADB_ERR_NOT_VERIFIED;
    }
    std::vector<std::string> ryNames;
    std::string strSql;
    for (const std::string& strLine : Text_Lines(strList)) {
        std::vector<std::string> ryFields = Batch_Fields(strLine);
        if (ryFields.size() != 2) continue;
        const std::string &strDb = ryFields[0], &strTable = ryFields[1];
        std::string strQuoted = Quote_SQL_Name(strDb) + "." + Quote_SQL_Name(strTable);
        strSql += "SELECT 'BEGIN', " + std::to_string(ryNames.size()) + ";\nCHECK TABLE " + strQuoted +
                  ";\nSELECT 'COUNT', COUNT(*) FROM " + strQuoted + ";\n";
        ryNames.push_back(strDb + "." + strTable);
    }
    std::string strOut;
    Client_Sql(tServer, strSql, &strOut);
    std::vector<long long> ryCounts(ryNames.size(), -1);
    std::vector<std::string> ryProblems(ryNames.size());
    long iCurrent = -1;
    for (const std::string& strLine : Text_Lines(strOut)) {
        std::vector<std::string> ryFields = Batch_Fields(strLine);
        if (ryFields.size() == 2 && ryFields[0] == "BEGIN") {
            iCurrent = strtol(ryFields[1].c_str(), nullptr, 10);
            if (iCurrent < 0 || iCurrent >= static_cast<long>(ryNames.size())) iCurrent = -1;
        } else if (iCurrent >= 0 && ryFields.size() == 2 && ryFields[0] == "COUNT") {
            ryCounts[iCurrent] = strtoll(ryFields[1].c_str(), nullptr, 10);
        } else if (iCurrent >= 0 && ryFields.size() == 4) {
            // Table, Op, Msg_type, Msg_text: an error, or a status other than OK.
            bool bBad = ryFields[2] == "error" || (ryFields[2] == "status" && ryFields[3] != "OK");
            if (bBad && ryProblems[iCurrent].empty()) ryProblems[iCurrent] = ryFields[3];
        }
    }
    int iRet = 0;
    for (size_t i = 0; i < ryNames.size(); ++i) {
        ptInfo->rytTables.push_back({ryNames[i], ryCounts[i]});
        if (iRet == 0 && (!ryProblems[i].empty() || ryCounts[i] < 0)) {
            ptInfo->strReason = "table " + ryNames[i] + ": " +
                                (ryProblems[i].empty() ? std::string("its rows could not be read") : ryProblems[i]);
            iRet = MARIADB_ERR_NOT_VERIFIED;
        }
    }
    return iRet;
}

}  // namespace

int Verify_DB_Backup_Copy(const std::string& strData, const std::string& strWork, T_DB_BACKUP_INFO* ptInfo) {
    return Verify_DB_Copy_After_Work(strData, strWork, nullptr, ptInfo);
}

int Verify_DB_Copy_After_Work(const std::string& strData, const std::string& strWork, const T_PRIVATE_SERVER_WORK* ptWork,
                              T_DB_BACKUP_INFO* ptInfo) {
    // The socket's path must stay within 107 bytes, so it lives in a
    // private folder under /tmp rather than in the working folder; one that
    // a killed verification left is removed by the next.
    std::string strSocketDir;
    int iMade = Make_Owned_Folder("/tmp", "kelvane-verify-", strSocketDir);
    if (iMade != 0) return iMade;
    std::string strTmp = strWork + "/tmp";
    Sys_Mkdir(strTmp.c_str(), 0700);
    T_VERIFY_SERVER tServer = {strSocketDir + "/mysqld.sock", strSocketDir + "/mysqld.pid",
                               strWork + "/verify.err", -1};
    tServer.pid = Start_Verify_Server(strData, strWork, tServer, ptWork && ptWork->bGrants);
    int iRet = 0;
    if (tServer.pid < 0) {
        iRet = -errno;
    } else {
        // Up when it takes clients at its socket, as every server of the
        // package is judged; a server that ends has failed.
        bool bUp = Wait_For_Mysqld_Ready(tServer.pid, Deadline_After(kmsStartWait), kmsStartPoll) == 0;
        if (!bUp) {
            bool bEnded = !Is_Running(tServer.pid);
            if (!bEnded) Stop_Verify_Server(tServer.pid);
            ptInfo->strReason = std::string(bEnded ? "the copy did not start: " : "the copy did not start in time: ") +
                                Server_Errors(tServer.strErrorLog);
            iRet = MARIADB_ERR_NOT_VERIFIED;
        } else if (ptWork && ptWork->pfnWork &&
                   (iRet = ptWork->pfnWork(tServer.strSocket, ptWork->pv, ptInfo->strReason)) != 0) {
            Stop_Verify_Server(tServer.pid);
        } else {
            iRet = Check_Tables(tServer, ptInfo);
            // A table that could not be read may be the server's end, not
            // the table's fault: one that no longer answers is going down
            // (its crash report is still being written), and what it wrote
            // is the reason.
            std::string strOut;
            bool bCrashed = !Is_Running(tServer.pid) ||
                            (iRet != 0 && Client_Sql(tServer, "SELECT 1;\n", &strOut) != 0);
            int iStop = Is_Running(tServer.pid) ? Stop_Verify_Server(tServer.pid) : -1;
            if (bCrashed) {
                ptInfo->strReason =
                    "the copy's server ended while it was checked: " + Server_Errors(tServer.strErrorLog);
                iRet = MARIADB_ERR_NOT_VERIFIED;
            } else if (iRet == 0 && iStop != 0) {
                ptInfo->strReason = "the copy's server did not stop";
                iRet = MARIADB_ERR_NOT_VERIFIED;
            }
        }
    }
    Remove_Folder_Tree(strSocketDir.c_str(), 0, nullptr);
    Remove_Folder_Tree(strTmp.c_str(), 0, nullptr);
    return iRet;
}

int Compare_DB_Backup_Tables(const T_DB_BACKUP_INFO& tBackup, const T_DB_BACKUP_INFO& tCopy, std::string& strReason) {
    for (const T_DB_TABLE_COUNT& tTable : tBackup.rytTables) {
        if (tTable.nRows < 0) continue;
        const T_DB_TABLE_COUNT* ptFound = nullptr;
        for (const T_DB_TABLE_COUNT& tCopied : tCopy.rytTables)
            if (tCopied.strName == tTable.strName) ptFound = &tCopied;
        if (!ptFound) {
            strReason = "the copy has no table " + tTable.strName;
            return MARIADB_ERR_BACKUP_BAD;
        }
        if (ptFound->nRows != tTable.nRows) {
            strReason = "table " + tTable.strName + " has " + std::to_string(ptFound->nRows) +
                        " rows in the copy; the backup counted " + std::to_string(tTable.nRows);
            return MARIADB_ERR_BACKUP_BAD;
        }
    }
    return 0;
}

int Compare_DB_Backup_Files(const std::vector<T_DB_BACKUP_FILE>& rytListed,
                            const std::vector<T_DB_BACKUP_FILE>& rytFound, std::string& strReason) {
    std::map<std::string, const T_DB_BACKUP_FILE*> ryListed;
    for (const T_DB_BACKUP_FILE& tFile : rytListed) ryListed[tFile.strPath] = &tFile;
    for (const T_DB_BACKUP_FILE& tFile : rytFound) {
        auto it = ryListed.find(tFile.strPath);
        if (it == ryListed.end()) {
            strReason = "the file " + tFile.strPath + " is not in the backup's list";
            return MARIADB_ERR_BACKUP_CHANGED;
        }
        if (it->second->cbSize != tFile.cbSize || it->second->strSha256 != tFile.strSha256) {
            strReason = "the file " + tFile.strPath + " differs from the backup's (size or checksum)";
            return MARIADB_ERR_BACKUP_CHANGED;
        }
        ryListed.erase(it);
    }
    if (!ryListed.empty()) {
        strReason = "the file " + ryListed.begin()->first + " is missing";
        return MARIADB_ERR_BACKUP_CHANGED;
    }
    return 0;
}
