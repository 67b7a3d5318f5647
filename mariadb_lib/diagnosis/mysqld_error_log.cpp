// Reading the server's own error log.
#include "mysqld_error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "conf_file.h"
#include "mariadb_lib.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"

enum { nPathMax = 4096, nFailureLines = 3, nFailureScanBytes = 64 * 1024 };

int Get_Mysqld_Server_Default(const char* pszKey, std::string& strValue) {
    PT_STR_SECT_NODE ptList = nullptr;
    Set_Pair_Format(0);
    int iRet = Read_Conf_File(MARIADB_SERVER_DEFAULTS, &ptList);
    if (iRet < 0) return iRet;
    char szValue[nPathMax];
    int cbValue = sizeof szValue;
    iRet = Get_Sect_String_Value(ptList, MARIADB_SECT_MYSQLD, pszKey, szValue, &cbValue);
    Release_Sect_List(ptList);
    if (iRet != 0) return iRet;
    strValue = szValue;
    return 0;
}

int Get_Mysqld_Error_Log_Path(std::string& strPath) {
    std::string strName;
    if (Get_Mysqld_Server_Default("log-error", strName) != 0 || strName.empty()) return RC_NO_DATA;
    strPath = strName[0] == '/' ? strName : std::string(MARIADB_DATA_DIR "/") + strName;
    return 0;
}

// Opens the error log for reading: never blocks, and only a regular file is
// read (a FIFO or device put at its path is refused). The descriptor, or a
// negative errno.
static int Open_Error_Log(struct stat& tStat) {
    std::string strPath;
    int iRet = Get_Mysqld_Error_Log_Path(strPath);
    if (iRet != 0) return iRet;
    int fd = Open_Fixed_File(strPath.c_str(), 0, &tStat);
    return fd == -EISDIR ? RC_INVALID : fd;
}

long long Get_Mysqld_Error_Log_Size() {
    struct stat tStat;
    int fd = Open_Error_Log(tStat);
    if (fd < 0) return 0;
    close(fd);
    return static_cast<long long>(tStat.st_size);
}

// The lines of the open file fd as Read_Mysqld_Error_Log_Tail gives them;
// fd is closed.
static int Read_Tail_Lines(int fd, const struct stat& tStat, long long iFrom, int nLines, size_t cbMax,
                           std::vector<std::string>& ryLines) {
    long long cbFile = static_cast<long long>(tStat.st_size);
    if (iFrom < 0 || iFrom > cbFile) iFrom = 0;
    long long iStart = cbFile - iFrom > static_cast<long long>(cbMax) ? cbFile - static_cast<long long>(cbMax) : iFrom;
    std::string strData(static_cast<size_t>(cbFile - iStart), '\0');
    size_t cbRead = 0;
    // A read that fails keeps what came before it: the log as far as it
    // could be read.
    if (lseek(fd, static_cast<off_t>(iStart), SEEK_SET) >= 0) Read_All(fd, &strData[0], strData.size(), &cbRead);
    close(fd);
    strData.resize(cbRead);
    size_t iPos = 0;
    // A read that starts inside a line (the byte bound, not the mark) leaves
    // that line out: half a line would mislead.
    if (iStart > iFrom) {
        size_t iEol = strData.find('\n');
        iPos = iEol == std::string::npos ? strData.size() : iEol + 1;
    }
    while (iPos < strData.size()) {
        size_t iEol = strData.find('\n', iPos);
        if (iEol == std::string::npos) iEol = strData.size();
        ryLines.push_back(strData.substr(iPos, iEol - iPos));
        iPos = iEol + 1;
    }
    if (nLines >= 0 && ryLines.size() > static_cast<size_t>(nLines))
        ryLines.erase(ryLines.begin(), ryLines.end() - nLines);
    return 0;
}

int Read_Mysqld_Error_Log_Tail(long long iFrom, int nLines, size_t cbMax, std::vector<std::string>& ryLines) {
    ryLines.clear();
    struct stat tStat;
    int fd = Open_Error_Log(tStat);
    if (fd < 0) return fd;
    return Read_Tail_Lines(fd, tStat, iFrom, nLines, cbMax, ryLines);
}

int Read_Log_File_Tail(const char* pszPath, int nLines, size_t cbMax, std::vector<std::string>& ryLines) {
    ryLines.clear();
    struct stat tStat;
    int fd = Open_Fixed_File(pszPath, 1, &tStat);
    if (fd < 0) return fd;
    return Read_Tail_Lines(fd, tStat, 0, nLines, cbMax, ryLines);
}

// The escape of one byte: itself, or its escaped form.
static std::string Escape_Byte(unsigned char c) {
    if (c == '\\') return "\\\\";
    if (c >= 0x20 && c != 0x7f) return std::string(1, static_cast<char>(c));
    char szHex[8];
    snprintf(szHex, sizeof szHex, "\\x%02x", c);
    return szHex;
}

// Appends the text escaped, as far as it fits in cbMax bytes in all: an
// escape is never cut, and a UTF-8 character cut by the bound is dropped
// whole. 1 when all of it fitted.
static int Append_Escaped(std::string& strOut, const std::string& strText, size_t cbMax) {
    for (unsigned char c : strText) {
        std::string strByte = Escape_Byte(c);
        if (strOut.size() + strByte.size() > cbMax) {
            size_t cb = strOut.size();
            size_t iLead = cb;
            while (iLead > 0 && (static_cast<unsigned char>(strOut[iLead - 1]) & 0xC0) == 0x80) --iLead;
            if (iLead > 0 && static_cast<unsigned char>(strOut[iLead - 1]) >= 0xC0) {
                unsigned char cLead = static_cast<unsigned char>(strOut[iLead - 1]);
                size_t cbChar = cLead >= 0xF0 ? 4 : cLead >= 0xE0 ? 3 : 2;
                if (cb - (iLead - 1) < cbChar) strOut.resize(iLead - 1);
            }
            return 0;
        }
        strOut += strByte;
    }
    return 1;
}

std::string Escape_Control_Chars(const std::string& strText) {
    std::string strOut;
    Append_Escaped(strOut, strText, static_cast<size_t>(-1));
    return strOut;
}

// The line from its level mark on ("[ERROR] ..."): the date, time and thread
// that the server writes first say nothing the entry does not.
static std::string From_Level(const std::string& strLine) {
    size_t iMark = strLine.find(" [");
    return iMark == std::string::npos ? strLine : strLine.substr(iMark + 1);
}

std::string Describe_Mysqld_Failure(long long iFrom, size_t cbMax) {
    std::vector<std::string> ryLines;
    if (Read_Mysqld_Error_Log_Tail(iFrom, -1, nFailureScanBytes, ryLines) != 0) return "";
    std::vector<std::string> ryChosen;
    for (const std::string& strLine : ryLines)
        if (strLine.find("[ERROR]") != std::string::npos) ryChosen.push_back(strLine);
    if (ryChosen.size() > nFailureLines) ryChosen.erase(ryChosen.begin(), ryChosen.end() - nFailureLines);
    std::string strText;
    for (const std::string& strLine : ryChosen) {
        if (!strText.empty() && !Append_Escaped(strText, " | ", cbMax)) break;
        if (!Append_Escaped(strText, From_Level(strLine), cbMax)) break;
    }
    return strText;
}

std::string Get_Rotated_Log_Path(const std::string& strLog, int i) {
    return strLog + "." + std::to_string(i) + (i > 1 ? ".gz" : "");
}

int Read_Mysqld_Error_Log_Across(int nLines, size_t cbMax, std::vector<std::string>& ryLines) {
    int iRet = Read_Mysqld_Error_Log_Tail(0, nLines, cbMax, ryLines);
    if (iRet != 0 && iRet != RC_NO_FILE) return iRet;
    if (nLines >= 0 && ryLines.size() >= static_cast<size_t>(nLines)) return iRet;
    std::string strLog;
    if (Get_Mysqld_Error_Log_Path(strLog) != 0) return iRet;
    std::vector<std::string> ryOlder;
    if (Read_Log_File_Tail(Get_Rotated_Log_Path(strLog, 1).c_str(), -1, cbMax, ryOlder) != 0) return iRet;
    size_t nWanted = nLines < 0 ? ryOlder.size() : static_cast<size_t>(nLines) - ryLines.size();
    if (ryOlder.size() > nWanted) ryOlder.erase(ryOlder.begin(), ryOlder.end() - static_cast<long>(nWanted));
    ryLines.insert(ryLines.begin(), ryOlder.begin(), ryOlder.end());
    return 0;
}
