// How the server's last run ended, from the end of its error log.
#include <cctype>
#include <cstring>
#include <ctime>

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

// The pid of a start line ("... Starting MariaDB ... as process 1234");
// 0 when it names none.
static pid_t Start_Line_Pid(const std::string& strLine) {
    static const char szMark[] = " as process ";
    size_t iAt = strLine.rfind(szMark);
    if (iAt == std::string::npos) return 0;
    const char* psz = strLine.c_str() + iAt + sizeof szMark - 1;
    long iPid = 0;
    for (; isdigit(static_cast<unsigned char>(*psz)) && iPid < 1L << 30; ++psz) iPid = iPid * 10 + (*psz - '0');
    return *psz == '\0' || *psz == ' ' ? static_cast<pid_t>(iPid) : 0;
}

T_SERVER_END Judge_Server_End(const std::vector<std::string>& ryLines, size_t nMaxErrors) {
    T_SERVER_END tEnd = {ID_END_UNKNOWN, "", {}, 0, ""};
    size_t iRun = 0;
    for (size_t i = ryLines.size(); i > 0; --i)
        if (ryLines[i - 1].find("] Starting MariaDB") != std::string::npos) {
            iRun = i - 1;
            tEnd.iPid = Start_Line_Pid(ryLines[iRun]);
            tEnd.strStartAt = Line_Time(ryLines[iRun]);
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

// Seconds since 1970 of a "YYYY-MM-DD HH:MM:SS" local time; -1 for "".
static long long Local_Seconds(const std::string& strAt) {
    struct tm tmAt = {};
    if (strAt.empty() || !strptime(strAt.c_str(), "%Y-%m-%d %H:%M:%S", &tmAt)) return -1;
    tmAt.tm_isdst = -1;
    return static_cast<long long>(mktime(&tmAt));
}

std::string Judge_Own_Stop(const T_SERVER_END& tEnd, const T_MYSQLD_OWN_STOP& tStop) {
    // The log's times have whole seconds, and a clock set back by a second
    // or a change of summer time must not turn the package's stop into one
    // from outside.
    enum { sSlack = 2, sUnknownRunMax = 15 * 60 };
    if (tEnd.idEnd != ID_END_CLEAN) return "";
    long long tAt = static_cast<long long>(tStop.tAt);
    long long tEnded = Local_Seconds(tEnd.strAt), tStarted = Local_Seconds(tEnd.strStartAt);
    if (tEnded >= 0 && tAt > tEnded + sSlack) return "";
    if (tEnd.iPid > 0) {
        if (tEnd.iPid != tStop.iPid) return "";
        if (tStarted >= 0 && tAt < tStarted - sSlack) return "";
        return tStop.szBy;
    }
    // No pid to match: only a stop just before the end counts.
    if (tEnded < 0 || tAt < tEnded - sUnknownRunMax) return "";
    return tStop.szBy;
}

T_SERVER_END Read_Server_End(size_t nMaxErrors) {
    std::vector<std::string> ryLines;
    if (Read_Mysqld_Error_Log_Tail(0, -1, cbLogScan, ryLines) != 0) return {ID_END_UNKNOWN, "", {}, 0, ""};
    return Judge_Server_End(ryLines, nMaxErrors);
}
