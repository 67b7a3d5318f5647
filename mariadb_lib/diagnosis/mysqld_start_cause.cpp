// Naming the cause of a failed start from the server's own lines.
//
// Each cause is a row of patterns that match only what the server writes for
// that cause; a row whose patterns match none of the lines does not apply,
// and lines that no row knows give "unknown" with the lines themselves: a
// wrong cause would send the user to a wrong remedy, an unknown one only to
// the lines. The rows are tried in order, so a cause that the server
// reports with a follow-up error of another kind (a full disk makes a write
// fail) is named by its first row.
#include "mysqld_start_cause.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_option_scan.h"
#include "mysqld_result_codes.h"
#include "mysqld_space_users.h"
#include "posix_io.h"
#include "sys_calls.h"

enum { nCauseLines = 3, cbLineMax = 400, nScanBytes = 64 * 1024 };

struct T_CAUSE_ROW {
    const char* pszKey;
    const char* pszPattern;  // ECMAScript, matched anywhere in a line
};

static const T_CAUSE_ROW rytCauseRows[] = {
    {MARIADB_CAUSE_PORT_IN_USE,
     R"(Bind on TCP/IP port.*(Address already in use|error: 98)|Do you already have another server running on port)"},
    {MARIADB_CAUSE_BAD_OPTION,
     R"(unknown variable '|unknown option '|ambiguous option '|option without preceding group in config file|Wrong group definition in config file|requires an argument)"},
    {MARIADB_CAUSE_DISK_FULL,
     R"(Errcode: 28\b|errno[ :=]+28\b|OS error: 28\b|failed with error 28\b|No space left on device|Disk (is )?full|out of disk space)"},
    {MARIADB_CAUSE_MEMORY,
     R"(Cannot map innodb_buffer_pool_size|Cannot allocate memory for the buffer pool|mmap\(\d+ bytes\) failed; errno 12|InnoDB: Cannot allocate|Out of memory)"},
    {MARIADB_CAUSE_VERSION_MISMATCH,
     R"(Upgrade after a crash is not supported|redo log was created with|Unsupported redo log format|was created before MariaDB|Unknown redo log format|is from a newer version)"},
    {MARIADB_CAUSE_DAMAGED_DATA,
     R"(Page read from tablespace is corrupted|Database page corruption|is corrupted|has the wrong space ID|Data structure corruption|Invalid log header checksum|Missing FILE_CHECKPOINT|is marked as crashed)"},
    {MARIADB_CAUSE_SYSTEM_TABLES,
     R"(Can't open and lock privilege tables|Table 'mysql\.[A-Za-z_]+' doesn't exist|Can't open the mysql\.plugin table)"},
    {MARIADB_CAUSE_PERMISSIONS,
     R"(Errcode: 13\b|errno[ :=]+13\b|Permission denied|must be writable|Operating system error number 13\b|Can't change dir to|Read-only file system|Errcode: 30\b)"},
};

// The line from its level mark on ("[ERROR] ..."): the date and thread the
// server writes first say nothing the entry does not.
static std::string From_Level(const std::string& strLine) {
    size_t iMark = strLine.find(" [");
    return iMark == std::string::npos ? strLine : strLine.substr(iMark + 1);
}

// A line that can name a cause: notes and warnings report what went on,
// never why a start failed.
static bool Is_Error_Line(const std::string& strLine) {
    return strLine.find("[Note]") == std::string::npos && strLine.find("[Warning]") == std::string::npos &&
           !strLine.empty();
}

static std::string Escaped_Line(const std::string& strLine) {
    std::string str = Escape_Control_Chars(From_Level(strLine));
    if (str.size() > cbLineMax) {
        str.resize(cbLineMax);
        while (!str.empty() && (static_cast<unsigned char>(str.back()) & 0xC0) == 0x80) str.pop_back();
        if (!str.empty() && static_cast<unsigned char>(str.back()) >= 0xC0) str.pop_back();
    }
    return str;
}

static void Add_Line(std::vector<std::string>& ryLines, const std::string& strLine) {
    std::string str = Escaped_Line(strLine);
    if (std::find(ryLines.begin(), ryLines.end(), str) == ryLines.end() && ryLines.size() < nCauseLines)
        ryLines.push_back(str);
}

static std::string First_Group(const std::string& strLine, const char* pszPattern) {
    std::smatch tMatch;
    std::regex tRegex(pszPattern);
    if (!std::regex_search(strLine, tMatch, tRegex)) return "";
    for (size_t i = 1; i < tMatch.size(); ++i)
        if (tMatch[i].matched) return tMatch[i].str();
    return "";
}

// "4096m" as bytes; -1 when it is no size.
static long long Parse_Size(const std::string& str) {
    if (str.empty() || str[0] < '0' || str[0] > '9') return -1;
    char* pszEnd = nullptr;
    long long n = strtoll(str.c_str(), &pszEnd, 10);
    switch (*pszEnd | 0x20) {
    case 'k': return n << 10;
    case 'm': return n << 20;
    case 'g': return n << 30;
    case 't': return n << 40;
    default: return n;
    }
}

// "./db/t1.ibd" as "db.t1"; the system tablespace and other files as named.
static std::string Table_Of_File(const std::string& strFile) {
    std::string str = strFile;
    if (str.compare(0, 2, "./") == 0) str.erase(0, 2);
    size_t iDot = str.rfind('.');
    size_t iSlash = str.find('/');
    if (iDot == std::string::npos || iSlash == std::string::npos || str.find('/', iSlash + 1) != std::string::npos)
        return str;
    return str.substr(0, iSlash) + "." + str.substr(iSlash + 1, iDot - iSlash - 1);
}

// The facts that the lines themselves give for the cause.
static void Take_Line_Facts(T_START_CAUSE& tCause, const std::string& strLine) {
    if (tCause.strKey == MARIADB_CAUSE_PORT_IN_USE && tCause.iPort < 0) {
        std::string str = First_Group(strLine, R"(running on port: (\d+))");
        if (!str.empty()) tCause.iPort = atoi(str.c_str());
    } else if (tCause.strKey == MARIADB_CAUSE_BAD_OPTION) {
        if (tCause.strOption.empty())
            tCause.strOption = First_Group(strLine, R"((?:unknown variable|unknown option|ambiguous option) '-*([^'=]*))");
        if (tCause.strFile.empty()) {
            std::string strFile = First_Group(strLine, R"(in config file: (.*) at line)");
            std::string strNum = First_Group(strLine, R"(at line:? (\d+))");
            if (!strFile.empty()) tCause.strFile = strFile, tCause.iLine = atoi(strNum.c_str());
        }
    } else if (tCause.strKey == MARIADB_CAUSE_MEMORY && tCause.cbBufferPool < 0) {
        tCause.cbBufferPool = Parse_Size(First_Group(strLine, R"(innodb_buffer_pool_size(?:_max)?=(\d+[kKmMgGtT]?))"));
    } else if (tCause.strKey == MARIADB_CAUSE_DAMAGED_DATA && tCause.strTable.empty()) {
        std::string strFile = First_Group(strLine, R"((?:file|[Tt]able) '([^']+)')");
        if (!strFile.empty()) tCause.strTable = Table_Of_File(strFile);
    } else if (tCause.strKey == MARIADB_CAUSE_SYSTEM_TABLES && tCause.strTable.empty()) {
        tCause.strTable = First_Group(strLine, R"('(mysql\.[A-Za-z_]+)')");
    } else if (tCause.strKey == MARIADB_CAUSE_DISK_FULL && tCause.strFile.empty()) {
        tCause.strFile = First_Group(strLine, R"((?:[Ff]ile|for file) '?([^' ]+))");
    } else if (tCause.strKey == MARIADB_CAUSE_PERMISSIONS && tCause.strFile.empty()) {
        tCause.strFile = First_Group(strLine, R"((?:dir to|[Ff]ile|folder) '([^']+)')");
    }
    for (std::string* pstr : {&tCause.strTable, &tCause.strOption, &tCause.strFile})
        *pstr = Escaped_Line(*pstr);
}

T_START_CAUSE Classify_Mysqld_Start_Lines(const std::vector<std::string>& ryLines) {
    T_START_CAUSE tCause;
    tCause.iPort = -1;
    tCause.iLine = -1;
    tCause.cbMemory = -1;
    tCause.cbBufferPool = -1;
    tCause.cbFree = -1;
    for (const T_CAUSE_ROW& tRow : rytCauseRows) {
        std::regex tRegex(tRow.pszPattern);
        for (const std::string& strLine : ryLines) {
            if (!Is_Error_Line(strLine) || !std::regex_search(strLine, tRegex)) continue;
            if (tCause.strKey.empty()) tCause.strKey = tRow.pszKey;
            Add_Line(tCause.ryLines, strLine);
            Take_Line_Facts(tCause, strLine);
        }
        if (!tCause.strKey.empty()) return tCause;
    }
    tCause.strKey = MARIADB_CAUSE_UNKNOWN;
    std::vector<std::string> ryErrors;
    for (const std::string& strLine : ryLines)
        if (Is_Error_Line(strLine) && strLine.find("[ERROR]") != std::string::npos) ryErrors.push_back(strLine);
    if (ryErrors.size() > nCauseLines) ryErrors.erase(ryErrors.begin(), ryErrors.end() - nCauseLines);
    for (const std::string& strLine : ryErrors) Add_Line(tCause.ryLines, strLine);
    return tCause;
}

int Get_Mysqld_Start_Cause(long long iFrom, T_START_CAUSE& tCause) {
    std::vector<std::string> ryLines;
    int iRet = Read_Mysqld_Error_Log_Tail(iFrom, -1, nScanBytes, ryLines);
    if (iRet != 0 && iRet != RC_NO_FILE) return iRet;
    tCause = Classify_Mysqld_Start_Lines(ryLines);
    if (tCause.strKey == MARIADB_CAUSE_DISK_FULL) {
        // The free space where the server failed to write: the folder of
        // the file it names (relative to the data folder, as it names them),
        // else the data folder's.
        tCause.cbFree = -1;
        if (!tCause.strFile.empty() && tCause.strFile.find('\\') == std::string::npos) {
            std::string strPath = tCause.strFile[0] == '/' ? tCause.strFile : MARIADB_DATA_DIR "/" + tCause.strFile;
            struct statvfs tFs;
            if (statvfs(strPath.substr(0, strPath.rfind('/')).c_str(), &tFs) == 0)
                tCause.cbFree = static_cast<long long>(tFs.f_bavail) * static_cast<long long>(tFs.f_frsize);
        }
        if (tCause.cbFree < 0) tCause.cbFree = Get_Mysqld_Free_Bytes();
        Find_Mysqld_Space_Users(tCause.rySpaceUsers);
    } else if (tCause.strKey == MARIADB_CAUSE_MEMORY) {
        tCause.cbMemory = Get_Mysqld_Memory_Limit();
        T_MYSQLD_OPTION_PLACE tPlace;
        if (Find_Mysqld_Option("innodb_buffer_pool_size", tPlace) == 0) {
            long long cb = Parse_Size(tPlace.strValue);
            if (cb > 0) tCause.cbBufferPool = cb;
        }
    } else if (tCause.strKey == MARIADB_CAUSE_BAD_OPTION && tCause.strFile.empty() && !tCause.strOption.empty()) {
        // The server names the option but not where it stands: the
        // package's option files are where the page can lead the user.
        T_MYSQLD_OPTION_PLACE tPlace;
        if (Find_Mysqld_Option(tCause.strOption.c_str(), tPlace) == 0) {
            tCause.strFile = Escape_Control_Chars(tPlace.strFile);
            tCause.iLine = tPlace.iLine;
        }
    } else if (tCause.strKey == MARIADB_CAUSE_PORT_IN_USE && tCause.iPort < 0) {
        T_MYSQLD_OPTION_PLACE tPlace;
        if (Find_Mysqld_Option("port", tPlace) == 0) tCause.iPort = atoi(tPlace.strValue.c_str());
    }
    return 0;
}

// The state file: "<mark> <inode of the log>\n", the log as it was when the
// failed start began.
static const char szFailureFile[] = MARIADB_CONF_DIR "/last_start_failure";

int Record_Mysqld_Start_Failure(long long iFrom) {
    std::string strLog;
    struct stat tStat = {};
    if (Get_Mysqld_Error_Log_Path(strLog) == 0 && stat(strLog.c_str(), &tStat) != 0) tStat.st_ino = 0;
    // The memory the server may use is the starter's to give (its limits
    // pass to the server): a later reader, under limits of its own, reads it
    // from here.
    std::string strText = std::to_string(iFrom) + " " + std::to_string(static_cast<unsigned long long>(tStat.st_ino)) +
                          " " + std::to_string(Get_Mysqld_Memory_Limit()) + "\n";
    return Replace_File_Text(szFailureFile, ".new", 0600, nullptr, strText.data(), strText.size());
}

int Record_Mysqld_Data_Damage(const char* pszWhat) {
    std::string strText = "0 0 -1 " + std::string(pszWhat) + "\n";
    return Replace_File_Text(szFailureFile, ".new", 0600, nullptr, strText.data(), strText.size());
}

// The part of the data folder that each finding names (the page says what
// was found in its own words).
static const struct {
    const char* pszWhat;
    const char* pszPart;
} rytDataDamage[] = {
    {"missing", ""},
    {"empty", ""},
    {"no_system_tables", "mysql"},
    {"no_ibdata1", "ibdata1"},
};

static T_START_CAUSE Data_Damage_Cause(const std::string& strWhat) {
    T_START_CAUSE tCause = Classify_Mysqld_Start_Lines({});
    tCause.strKey = MARIADB_CAUSE_DAMAGED_DATA;
    tCause.strDataFolder = strWhat;
    tCause.strFile = MARIADB_DATA_DIR;
    for (const auto& tRow : rytDataDamage)
        if (strWhat == tRow.pszWhat) tCause.strTable = tRow.pszPart;
    return tCause;
}

int Clear_Mysqld_Start_Failure() {
    if (Sys_Unlink(szFailureFile) != 0 && errno != ENOENT) return -errno;
    return 0;
}

int Get_Last_Mysqld_Start_Failure(T_START_CAUSE& tCause) {
    std::string strText;
    if (Read_Fixed_File(szFailureFile, 1, 128, 1, strText, nullptr) != 0) return 0;
    long long iFrom = -1, cbMemory = -1;
    unsigned long long iInode = 0;
    char szDataFolder[32] = "";
    int nFields = sscanf(strText.c_str(), "%lld %llu %lld %31s", &iFrom, &iInode, &cbMemory, szDataFolder);
    if (nFields < 2 || iFrom < 0) return 0;
    if (nFields == 4) {
        tCause = Data_Damage_Cause(szDataFolder);
        return 1;
    }
    std::string strLog;
    struct stat tStat;
    if (Get_Mysqld_Error_Log_Path(strLog) != 0 || stat(strLog.c_str(), &tStat) != 0) return 0;
    // A log replaced since (rotated) no longer holds the lines after the
    // mark: no cause is better than one read from other lines.
    if (static_cast<unsigned long long>(tStat.st_ino) != iInode || tStat.st_size < iFrom) return 0;
    if (Get_Mysqld_Start_Cause(iFrom, tCause) != 0) return 0;
    if (tCause.strKey == MARIADB_CAUSE_MEMORY && cbMemory > 0) tCause.cbMemory = cbMemory;
    // A server that ended without a word (it could not even be run) gives
    // nothing to show beyond the failure itself.
    return tCause.strKey != MARIADB_CAUSE_UNKNOWN || !tCause.ryLines.empty() ? 1 : 0;
}

std::string Get_Current_Mysqld_Cause_Key() {
    T_START_CAUSE tCause;
    return Get_Last_Mysqld_Start_Failure(tCause) == 1 ? tCause.strKey : "";
}
