/*
 * Decides whether a server is still coming up, and picks the latest recovery line of one process
 * out of the error log's last lines.
 */
#include "start_progress.h"

#include <vector>

#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_ready.h"

int Get_Mysqld_Still_Starting(pid_t* piPid) {
    *piPid = -1;
    pid_t iPid = -1;
    // The pid file counts only when the first call does not return 1.
    if (Get_Starting_Mysqld(&iPid) == 1 || (Get_Mysqld_Pid(&iPid) == 0 && !Has_Mysqld_Started_Up(iPid))) {
        *piPid = iPid;
        return 1;
    }
    return 0;
}

std::string Read_Recovery_Progress(pid_t pid) {
    std::vector<std::string> ryLines;
    if (Read_Mysqld_Error_Log_Tail(0, 200, 64 * 1024, ryLines) != 0) return "";
    std::string strMark = " as process " + std::to_string(static_cast<int>(pid)), strProgress;
    int bOurs = 0;
    for (const std::string& strLine : ryLines) {
        size_t iMark = strLine.find(strMark);
        // The mark must end the line: pid 12 does not match "as process 123".
        if (iMark != std::string::npos && iMark + strMark.size() == strLine.size()) {
            bOurs = 1;
            strProgress.clear();
            continue;
        }
        size_t iAt = strLine.find("InnoDB: ");
        // Without the process's own first line among those read, bOurs stays 0 and the result is
        // empty.
        if (!bOurs || iAt == std::string::npos) continue;
        if (strLine.find("recover", iAt) != std::string::npos || strLine.find("Recover", iAt) != std::string::npos)
            strProgress = Escape_Control_Chars(strLine.substr(iAt));
    }
    return strProgress;
}
