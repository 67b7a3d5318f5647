// Finding an option in the package's option files, as the server reads them.
#include "mysqld_option_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <vector>

#include "mariadb_lib.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"

// Finds where a server option is set by reading the main defaults file and then the "*.cnf" files
// of the folders it includes. Find_Mysqld_Option runs Scan_File over them in that order with one
// shared result, so a later match overwrites an earlier one. Is_Mysqld_Option_Line judges a single
// line through the same Line_Option and Option_Name, so the scan and the single-line test agree on
// what an option is called.
enum { cbOptionFileMax = 1024 * 1024 };

static std::string Trim(const std::string& str) {
    size_t iFirst = str.find_first_not_of(" \t\r");
    if (iFirst == std::string::npos) return "";
    size_t iLast = str.find_last_not_of(" \t\r");
    return str.substr(iFirst, iLast - iFirst + 1);
}

// Both sides of a comparison pass through here, so "log-error" and "log_error" come out equal;
// letter case is kept.
static std::string Option_Name(std::string str) {
    std::replace(str.begin(), str.end(), '-', '_');
    return str;
}

static bool Is_Server_Group(const std::string& strGroup) {
    for (const char* psz : {"mysqld", "server", "mariadb", "mariadbd"}) {
        size_t cb = strlen(psz);
        // After the name the group must end or go on with "-": "mysqld-10.6" matches,
        // "mysqld_safe" does not.
        if (strGroup.compare(0, cb, psz) == 0 && (strGroup.size() == cb || strGroup[cb] == '-')) return true;
    }
    return false;
}

// The option that a trimmed line of a group sets, as the server names it.
static std::string Line_Option(const std::string& strLine) {
    // Without a "=" the whole line is the key, so a bare "skip-networking" is found as well.
    std::string strKey = Trim(strLine.substr(0, strLine.find('=')));
    if (strKey.compare(0, 6, "loose-") == 0 || strKey.compare(0, 6, "loose_") == 0) strKey.erase(0, 6);
    return Option_Name(strKey);
}

int Is_Mysqld_Option_Line(const std::string& strLine, const char* pszName) {
    std::string str = Trim(strLine);
    if (str.empty() || str[0] == '#' || str[0] == ';' || str[0] == '[' || str[0] == '!') return 0;
    return Line_Option(str) == Option_Name(pszName) ? 1 : 0;
}

// Scans one file; an "!includedir" adds its folder to ryFolders.
static void Scan_File(const std::string& strPath, const std::string& strName, T_MYSQLD_OPTION_PLACE& tPlace,
                      int& bFound, std::vector<std::string>& ryFolders) {
    std::string strText;
    if (Read_Fixed_File(strPath.c_str(), 0, cbOptionFileMax, 1, strText, nullptr) != 0) return;
    bool bInGroup = false;
    int iLine = 0;
    size_t iPos = 0;
    while (iPos < strText.size()) {
        size_t iEol = strText.find('\n', iPos);
        if (iEol == std::string::npos) iEol = strText.size();
        std::string strLine = Trim(strText.substr(iPos, iEol - iPos));
        iPos = iEol + 1;
        // Counted before any line is skipped, so blank lines and comments keep their numbers.
        ++iLine;
        if (strLine.empty() || strLine[0] == '#' || strLine[0] == ';') continue;
        if (strLine.compare(0, 12, "!includedir ") == 0) {
            // Only noted here; the caller scans the folder once this file is done.
            ryFolders.push_back(Trim(strLine.substr(12)));
            continue;
        }
        if (strLine[0] == '[') {
            size_t iEnd = strLine.find(']');
            // A header without its "]" turns matching off until the next good header.
            bInGroup = iEnd != std::string::npos && Is_Server_Group(Trim(strLine.substr(1, iEnd - 1)));
            continue;
        }
        if (!bInGroup || Line_Option(strLine) != strName) continue;
        size_t iEq = strLine.find('=');
        tPlace.strFile = strPath;
        tPlace.iLine = iLine;
        tPlace.strValue = iEq == std::string::npos ? "" : Trim(strLine.substr(iEq + 1));
        // The length check keeps a lone quote from counting as both ends; '"/tmp"' becomes "/tmp",
        // while unequal quotes stay.
        if (tPlace.strValue.size() >= 2 && (tPlace.strValue[0] == '"' || tPlace.strValue[0] == '\'') &&
            tPlace.strValue.back() == tPlace.strValue[0])
            tPlace.strValue = tPlace.strValue.substr(1, tPlace.strValue.size() - 2);
        // The loop goes on, since a later line may set the option again.
        bFound = 1;
    }
}

int Find_Mysqld_Option(const char* pszName, T_MYSQLD_OPTION_PLACE& tPlace) {
    std::string strName = Option_Name(pszName);
    int bFound = 0;
    std::vector<std::string> ryFolders;
    Scan_File(MARIADB_SERVER_DEFAULTS, strName, tPlace, bFound, ryFolders);
    // The server reads an included folder's files in name order; folders
    // named inside those are not followed (the package has none).
    for (const std::string& strFolder : std::vector<std::string>(ryFolders)) {
        int fdDir = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0) continue;
        // From here closedir also closes fdDir; only when fdopendir fails must it be closed by
        // hand.
        DIR* ptDir = fdopendir(fdDir);
        if (!ptDir) {
            close(fdDir);
            continue;
        }
        std::vector<std::string> ryNames;
        while (struct dirent* ptEnt = readdir(ptDir)) {
            std::string str = ptEnt->d_name;
            if (str.size() > 4 && str.compare(str.size() - 4, 4, ".cnf") == 0) ryNames.push_back(str);
        }
        closedir(ptDir);
        // readdir gives no fixed order, and the last match wins, so the result depends on this
        // sort.
        std::sort(ryNames.begin(), ryNames.end());
        std::vector<std::string> ryIgnored;
        for (const std::string& str : ryNames) Scan_File(strFolder + "/" + str, strName, tPlace, bFound, ryIgnored);
    }
    return bFound ? 0 : RC_NO_DATA;
}
