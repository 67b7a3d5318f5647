// How the server's last run ended, from the end of its error log.
#include <cctype>
#include <cstring>

#include "mysqld_error_log.h"
#include "server_end.h"

enum { cbLogScan = 64 * 1024 };

// The "YYYY-MM-DD HH:MM:SS" a line of the log starts with; "" when none.
// The server pads the hour with a blank ("2026-12-18  0:05:01"): the time
// comes back with a zero there.
static std::string Line_Time(const std::string& strLine) {
    static const char szShape[] = "dddd-dd-dd hd:dd:dd";  // h: a digit or a blank
    const size_t cbShape = sizeof szShape - 1;
    if (strLine.size() < cbShape) return "";
    std::string strTime = strLine.substr(0, cbShape);
    for (size_t i = 0; i < cbShape; ++i) {
        unsigned char ch = static_cast<unsigned char>(strTime[i]);
        if (szShape[i] == 'h' && ch == ' ') strTime[i] = '0';
        else if (szShape[i] == 'd' || szShape[i] == 'h' ? !isdigit(ch) : ch != static_cast<unsigned char>(szShape[i]))
            return "";
    }
    return strTime;
}

static int Ends_With(const std::string& strLine, const char* pszEnd) {
    size_t cbEnd = strlen(pszEnd);
    return strLine.size() >= cbEnd && strLine.compare(strLine.size() - cbEnd, cbEnd, pszEnd) == 0;
}

T_SERVER_END Judge_Server_End(const std::vector<std::string>& ryLines, size_t nMaxErrors) {
    T_SERVER_END tEnd = {ID_END_UNKNOWN, "", {}};
    size_t iRun = 0;
    for (size_t i = ryLines.size(); i > 0; --i)
        if (ryLines[i - 1].find("] Starting MariaDB") != std::string::npos) {
            iRun = i - 1;
            break;
        }
    // A stop asked for writes "Normal shutdown" and, once done, "Shutdown
    // complete"; a start that gives up writes "Aborting" and may end with
    // "Shutdown complete" too, so only the pair counts as a normal end.
    int bShutdownAsked = 0;
    for (size_t i = iRun; i < ryLines.size(); ++i) {
        const std::string& strLine = ryLines[i];
        if (strLine.find("[ERROR]") != std::string::npos) {
            tEnd.ryErrors.push_back(Escape_Control_Chars(strLine));
        } else if (strLine.find("Normal shutdown") != std::string::npos) {
            bShutdownAsked = 1;
        } else if (bShutdownAsked && Ends_With(strLine, ": Shutdown complete")) {
            tEnd.idEnd = ID_END_CLEAN;
            tEnd.strAt = Line_Time(strLine);
            tEnd.ryErrors.clear();
            return tEnd;
        }
    }
    if (tEnd.ryErrors.empty()) return tEnd;
    if (tEnd.ryErrors.size() > nMaxErrors)
        tEnd.ryErrors.erase(tEnd.ryErrors.begin(), tEnd.ryErrors.end() - static_cast<long>(nMaxErrors));
    tEnd.idEnd = ID_END_ERRORS;
    return tEnd;
}

T_SERVER_END Read_Server_End(size_t nMaxErrors) {
    std::vector<std::string> ryLines;
    if (Read_Mysqld_Error_Log_Tail(0, -1, cbLogScan, ryLines) != 0) return {ID_END_UNKNOWN, "", {}};
    return Judge_Server_End(ryLines, nMaxErrors);
}
