// Configuration files of "[section]" and "key = value" lines: reading, and
// writing by atomic replacement under the file's "conf" sidecar lock.
//
// The format is that of MariaDB option files: "#" and ";" start comment
// lines, "!" starts a directive, a line without "=" is a key without a value,
// and a value may stand in one pair of matching quotes, which a read strips.
// A line means what stands before its first NUL byte, as for the server.
// Every line is kept as the bytes it was; a write rebuilds only the lines of
// the key it changes.
#include "conf_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "file_lock.h"
#include "posix_io.h"
#include "result_codes.h"
#include "sys_calls.h"

namespace {

// A bigger file is no configuration file; refusing it keeps memory bounded.
const size_t kcbFileMax = 16 * 1024 * 1024;
const char kszTempTag[] = ".tmp";
const size_t kcchTempRandom = 6;  // the XXXXXX of mkostemp

enum { LINE_OTHER, LINE_SECTION, LINE_PAIR };

// One parsed line; the views point into the file text.
struct T_CONF_LINE {
    int iKind;
    std::string_view svName;   // section name or key
    std::string_view svValue;  // quotes stripped; empty for a key without "="
};

int Is_Blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

std::string_view Trim(std::string_view sv) {
    while (!sv.empty() && Is_Blank(sv.front())) sv.remove_prefix(1);
    while (!sv.empty() && Is_Blank(sv.back())) sv.remove_suffix(1);
    return sv;
}

// A NUL byte ends the line's meaning: the server reads option files as C
// strings, so it sees only what stands before the NUL. Every reader and the
// writer take the same cut, so what they report and what they replace or
// remove is the line the server acts on; a matched line is rewritten whole,
// every other line stays byte for byte.
T_CONF_LINE Parse_Line(std::string_view svLine) {
    T_CONF_LINE tLine = {LINE_OTHER, {}, {}};
    std::string_view sv = Trim(svLine.substr(0, svLine.find('\0')));
    if (sv.empty() || sv[0] == '#' || sv[0] == ';' || sv[0] == '!') return tLine;
    if (sv[0] == '[') {
        size_t iClose = sv.find(']');
        if (iClose == std::string_view::npos) return tLine;  // kept, never matched
        tLine.iKind = LINE_SECTION;
        tLine.svName = Trim(sv.substr(1, iClose - 1));
        return tLine;
    }
    size_t iEq = sv.find('=');
    tLine.svName = Trim(sv.substr(0, iEq));
    if (tLine.svName.empty()) return tLine;
    tLine.iKind = LINE_PAIR;
    if (iEq == std::string_view::npos) return tLine;
    std::string_view svValue = Trim(sv.substr(iEq + 1));
    if (svValue.size() >= 2 && (svValue.front() == '"' || svValue.front() == '\'') && svValue.back() == svValue.front())
        svValue = svValue.substr(1, svValue.size() - 2);
    tLine.svValue = svValue;
    return tLine;
}

// The line starting at *piPos, with its newline if it has one; advances *piPos.
std::string_view Next_Line(std::string_view svText, size_t* piPos) {
    size_t iEnd = svText.find('\n', *piPos);
    iEnd = iEnd == std::string_view::npos ? svText.size() : iEnd + 1;
    std::string_view sv = svText.substr(*piPos, iEnd - *piPos);
    *piPos = iEnd;
    return sv;
}

std::string_view Without_Newline(std::string_view sv) {
    if (!sv.empty() && sv.back() == '\n') sv.remove_suffix(1);
    return sv;
}

// Reads the whole regular file, never blocking. 0, or -errno (-2 missing,
// -27 too big). *ptStat receives the file's status when given. A link is
// followed: an option file is often one.
int Read_Text(const char* pszPath, std::string& rstrText, struct stat* ptStat) {
    return Read_Fixed_File(pszPath, 0, kcbFileMax, 0, rstrText, ptStat);
}

// The value of the key's last occurrence in the section. 1 found, 0 not.
int Find_Value(std::string_view svText, std::string_view svSect, std::string_view svKey, std::string_view& rsvValue) {
    int bFound = 0;
    int bInSect = svSect.empty();  // pairs before the first header form section ""
    for (size_t iPos = 0; iPos < svText.size();) {
        T_CONF_LINE tLine = Parse_Line(Without_Newline(Next_Line(svText, &iPos)));
        if (tLine.iKind == LINE_SECTION) {
            bInSect = tLine.svName == svSect;
        } else if (tLine.iKind == LINE_PAIR && bInSect && tLine.svName == svKey) {
            rsvValue = tLine.svValue;
            bFound = 1;
        }
    }
    return bFound;
}

// The value as text. 0, -42 no file, section or key, -22 NULL argument, -errno.
int Get_Value(const char* pszPath, const char* pszSect, const char* pszKey, std::string& rstrValue) {
    if (!pszPath || !pszSect || !pszKey) return RC_INVALID;
    std::string strText;
    int iResult = Read_Text(pszPath, strText, nullptr);
    if (iResult == -ENOENT) return RC_NO_DATA;
    if (iResult < 0) return iResult;
    std::string_view svValue;
    if (!Find_Value(strText, pszSect, pszKey, svValue)) return RC_NO_DATA;
    rstrValue.assign(svValue);
    return 0;
}

// Optional sign and digits, blanks around trimmed, within int. 0 or -74.
int Parse_Int(std::string_view sv, int* piValue) {
    sv = Trim(sv);
    int bNegative = 0;
    if (!sv.empty() && (sv[0] == '+' || sv[0] == '-')) {
        bNegative = sv[0] == '-';
        sv.remove_prefix(1);
    }
    if (sv.empty()) return RC_BAD_DATA;
    long long llValue = 0;
    for (char ch : sv) {
        if (ch < '0' || ch > '9') return RC_BAD_DATA;
        llValue = llValue * 10 + (ch - '0');
        if (llValue > static_cast<long long>(INT_MAX) + 1) return RC_BAD_DATA;  // stop before any overflow
    }
    if (bNegative) llValue = -llValue;
    if (llValue < INT_MIN || llValue > INT_MAX) return RC_BAD_DATA;
    *piValue = static_cast<int>(llValue);
    return 0;
}

int Equals_No_Case(std::string_view sv, const char* psz) {
    size_t cch = strlen(psz);
    return sv.size() == cch && strncasecmp(sv.data(), psz, cch) == 0;
}

int Parse_Boolean(std::string_view sv, int* pbValue) {
    sv = Trim(sv);
    static const char* const kryTrue[] = {"true", "yes", "on", "1"};
    static const char* const kryFalse[] = {"false", "no", "off", "0"};
    for (size_t i = 0; i < sizeof(kryTrue) / sizeof(kryTrue[0]); ++i) {
        if (Equals_No_Case(sv, kryTrue[i])) return *pbValue = 1, 0;
        if (Equals_No_Case(sv, kryFalse[i])) return *pbValue = 0, 0;
    }
    return RC_BAD_DATA;
}

// ---- Writing ----

// Names and values that could not be read back as written, or that would
// break the line structure, are refused.
int Is_Writable_Name(const char* pszName, int bKey) {
    std::string_view sv = pszName;
    if (sv != Trim(sv) || sv.find_first_of("\r\n") != std::string_view::npos) return 0;
    if (!bKey) return sv.find(']') == std::string_view::npos;
    return !sv.empty() && sv.find('=') == std::string_view::npos && sv[0] != '[' && sv[0] != '#' && sv[0] != ';' &&
           sv[0] != '!';
}

// "key = value\n". A value that a read would change (blanks at its ends, or
// standing in matching quotes) is quoted once more, so it reads back whole.
std::string Format_Pair(const char* pszKey, const char* pszValue) {
    std::string_view svValue = pszValue;
    int bQuote = svValue != Trim(svValue) ||
                 (svValue.size() >= 2 && (svValue.front() == '"' || svValue.front() == '\'') &&
                  svValue.back() == svValue.front());
    std::string strLine = pszKey;
    strLine += " = ";
    if (bQuote) strLine += '"';
    strLine += svValue;
    if (bQuote) strLine += '"';
    strLine += '\n';
    return strLine;
}

int Ends_In_Blank_Line(const std::string& str) {
    if (str.empty() || str.back() != '\n') return 0;
    size_t iStart = str.find_last_of('\n', str.size() - 2);
    iStart = iStart == std::string::npos ? 0 : iStart + 1;
    return Trim(std::string_view(str).substr(iStart, str.size() - 1 - iStart)).empty();
}

void Append_Line(std::string& rstrOut, const std::string& strLine) {
    if (!rstrOut.empty() && rstrOut.back() != '\n') rstrOut += '\n';
    rstrOut += strLine;
}

// Rebuilds the text with every occurrence of the key in the section set to
// strPair, or removed when pstrPair is NULL. A missing key goes after the
// last pair of the section's last occurrence, a missing section at the end.
// 0, or -42 when a removal found nothing.
int Edit_Text(std::string_view svText, std::string_view svSect, std::string_view svKey, const std::string* pstrPair,
              std::string& rstrOut) {
    std::vector<std::string_view> ryLines;
    std::vector<char> ryMatch;
    const long iNone = -2, iTop = -1;
    long iSectStart = svSect.empty() ? iTop : iNone;
    long iLastPair = iNone, iFirstHeader = iNone;
    int bInSect = svSect.empty(), nMatch = 0;
    for (size_t iPos = 0; iPos < svText.size();) {
        ryLines.push_back(Next_Line(svText, &iPos));
        long i = static_cast<long>(ryLines.size()) - 1;
        T_CONF_LINE tLine = Parse_Line(Without_Newline(ryLines.back()));
        int bMatch = 0;
        if (tLine.iKind == LINE_SECTION) {
            if (iFirstHeader == iNone) iFirstHeader = i;
            bInSect = tLine.svName == svSect;
            if (bInSect) {
                iSectStart = i;
                iLastPair = iNone;
            }
        } else if (tLine.iKind == LINE_PAIR && bInSect) {
            iLastPair = i;
            bMatch = tLine.svName == svKey;
        }
        ryMatch.push_back(static_cast<char>(bMatch));
        nMatch += bMatch;
    }
    if (!pstrPair && nMatch == 0) return RC_NO_DATA;

    long nLines = static_cast<long>(ryLines.size());
    long iInsert = nLines + 1;  // past the end: nothing to insert
    if (pstrPair && nMatch == 0) {
        if (iLastPair >= 0) iInsert = iLastPair + 1;
        else if (iSectStart >= 0) iInsert = iSectStart + 1;
        else if (iSectStart == iTop) iInsert = iFirstHeader >= 0 ? iFirstHeader : nLines;
        else iInsert = nLines + 2;  // the section itself is missing
    }
    rstrOut.clear();
    rstrOut.reserve(svText.size() + (pstrPair ? pstrPair->size() : 0) + svSect.size() + 4);
    for (long i = 0; i < nLines; ++i) {
        if (i == iInsert) Append_Line(rstrOut, *pstrPair);
        if (!ryMatch[i]) rstrOut += ryLines[i];
        else if (pstrPair) Append_Line(rstrOut, *pstrPair);
    }
    if (iInsert == nLines) Append_Line(rstrOut, *pstrPair);
    if (iInsert == nLines + 2) {
        if (!rstrOut.empty() && !Ends_In_Blank_Line(rstrOut)) Append_Line(rstrOut, "\n");
        Append_Line(rstrOut, "[" + std::string(svSect) + "]\n");
        rstrOut += *pstrPair;
    }
    return 0;
}

// Removes the temporary files that killed writers of this file left. Called
// under the file's "conf" lock, so no live writer of it has one open.
void Remove_Stale_Temps(const std::string& strDir, const std::string& strPrefix) {
    int fdDir = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) return;
    DIR* ptDir = fdopendir(fdDir);
    if (!ptDir) {
        close(fdDir);
        return;
    }
    while (struct dirent* ptEntry = readdir(ptDir)) {
        if (strlen(ptEntry->d_name) == strPrefix.size() + kcchTempRandom &&
            strncmp(ptEntry->d_name, strPrefix.c_str(), strPrefix.size()) == 0)
            Sys_Unlinkat(dirfd(ptDir), ptEntry->d_name, 0);
    }
    closedir(ptDir);
}

int Set_Value(const char* pszPath, const char* pszSect, const char* pszKey, const char* pszValue) {
    if (!pszPath || !*pszPath || !pszSect || !pszKey) return RC_INVALID;
    if (!Is_Writable_Name(pszSect, 0) || !Is_Writable_Name(pszKey, 1)) return RC_INVALID;
    if (pszValue && strpbrk(pszValue, "\r\n")) return RC_INVALID;

    // A link is written through, so the link stays and its target changes.
    std::string strPath = pszPath;
    struct stat tLink;
    if (lstat(pszPath, &tLink) == 0 && S_ISLNK(tLink.st_mode)) {
        char* pszReal = realpath(pszPath, nullptr);
        if (!pszReal) return -errno;
        strPath = pszReal;
        free(pszReal);
    }
    size_t iSlash = strPath.find_last_of('/');
    std::string strDir = iSlash == std::string::npos ? "." : iSlash == 0 ? "/" : strPath.substr(0, iSlash);
    std::string strName = iSlash == std::string::npos ? strPath : strPath.substr(iSlash + 1);
    if (strName.empty()) return -EISDIR;
    std::string strPrefix = "." + strName + kszTempTag;

    O_FILE_LOCK oLock(strPath.c_str(), "conf", FILE_LOCK_CONF_WAIT_MS);
    int iResult = oLock.Result();
    if (iResult < 0) return iResult;
    std::string strOld, strNew;
    struct stat tOld;
    iResult = Read_Text(strPath.c_str(), strOld, &tOld);
    int bNew = iResult == -ENOENT;
    if (bNew) {
        struct stat tDir;
        iResult = stat(strDir.c_str(), &tDir) == 0 ? 0 : -errno;
    }
    std::string strPair = pszValue ? Format_Pair(pszKey, pszValue) : std::string();
    if (iResult == 0) iResult = Edit_Text(strOld, pszSect, pszKey, pszValue ? &strPair : nullptr, strNew);
    // The temporary files of killed writers go, also when nothing changes:
    // an unchanged file is not rewritten (no wear, and its time stays). A
    // new file is 0644; a changed one keeps its mode and, where allowed, its
    // owner.
    if (iResult == 0) Remove_Stale_Temps(strDir, strPrefix);
    if (iResult == 0 && (bNew || strNew != strOld))
        iResult = Replace_File_Text(strPath.c_str(), kszTempTag, bNew ? 0644 : tOld.st_mode, bNew ? nullptr : &tOld,
                                    strNew.data(), strNew.size());
    return iResult;
}

// ---- Section lists ----

void Free_Pairs(PT_STR_PAIR_NODE ptPair) {
    while (ptPair) {
        PT_STR_PAIR_NODE ptNext = ptPair->ptNext;
        free(ptPair->pszKey);
        free(ptPair->pszValue);
        free(ptPair);
        ptPair = ptNext;
    }
}

char* Copy_View(std::string_view sv) {
    char* psz = static_cast<char*>(malloc(sv.size() + 1));
    if (!psz) return nullptr;
    if (!sv.empty()) memcpy(psz, sv.data(), sv.size());  // an empty view may have no data at all
    psz[sv.size()] = '\0';
    return psz;
}

}  // namespace

int Set_Pair_Format(int iFormat) {
    (void)iFormat;  // one format only: "key = value"
    return 0;
}

int Read_Conf_File(const char* pszPath, PT_STR_SECT_NODE* pptList) {
    if (!pptList) return RC_INVALID;
    *pptList = nullptr;
    if (!pszPath) return RC_INVALID;
    std::string strText;
    int iResult = Read_Text(pszPath, strText, nullptr);
    if (iResult < 0) return iResult;

    PT_STR_SECT_NODE ptHead = nullptr, ptSect = nullptr;
    PT_STR_PAIR_NODE ptLastPair = nullptr;
    int nSect = 0;
    for (size_t iPos = 0; iPos < strText.size();) {
        T_CONF_LINE tLine = Parse_Line(Without_Newline(Next_Line(strText, &iPos)));
        if (tLine.iKind == LINE_OTHER) continue;
        if (tLine.iKind == LINE_SECTION || !ptSect) {
            PT_STR_SECT_NODE ptNew = static_cast<PT_STR_SECT_NODE>(calloc(1, sizeof(T_STR_SECT_NODE)));
            if (ptNew) ptNew->pszSect = Copy_View(tLine.iKind == LINE_SECTION ? tLine.svName : std::string_view());
            if (!ptNew || !ptNew->pszSect) {
                free(ptNew);
                Release_Sect_List(ptHead);
                return RC_NO_MEMORY;
            }
            (ptSect ? ptSect->ptNext : ptHead) = ptNew;
            ptSect = ptNew;
            ptLastPair = nullptr;
            ++nSect;
            if (tLine.iKind == LINE_SECTION) continue;
        }
        PT_STR_PAIR_NODE ptPair = static_cast<PT_STR_PAIR_NODE>(calloc(1, sizeof(T_STR_PAIR_NODE)));
        if (ptPair) {
            ptPair->pszKey = Copy_View(tLine.svName);
            ptPair->pszValue = Copy_View(tLine.svValue);
        }
        if (!ptPair || !ptPair->pszKey || !ptPair->pszValue) {
            Free_Pairs(ptPair);
            Release_Sect_List(ptHead);
            return RC_NO_MEMORY;
        }
        (ptLastPair ? ptLastPair->ptNext : ptSect->ptPairs) = ptPair;
        ptLastPair = ptPair;
    }
    *pptList = ptHead;
    return nSect;
}

int Get_Sect_String_Value(PT_STR_SECT_NODE ptList, const char* pszSect, const char* pszKey, char* pszBuf,
                          int* piSize) {
    if (!pszSect || !pszKey || !pszBuf || !piSize || *piSize < 1) return RC_INVALID;
    const char* pszFound = nullptr;
    for (PT_STR_SECT_NODE ptSect = ptList; ptSect; ptSect = ptSect->ptNext) {
        if (strcmp(ptSect->pszSect, pszSect) != 0) continue;
        for (PT_STR_PAIR_NODE ptPair = ptSect->ptPairs; ptPair; ptPair = ptPair->ptNext)
            if (strcmp(ptPair->pszKey, pszKey) == 0) pszFound = ptPair->pszValue;
    }
    if (!pszFound) {
        pszBuf[0] = '\0';
        return RC_NO_DATA;
    }
    size_t cchFound = strlen(pszFound);
    size_t cchCopy = cchFound < static_cast<size_t>(*piSize) - 1 ? cchFound : static_cast<size_t>(*piSize) - 1;
    memcpy(pszBuf, pszFound, cchCopy);
    pszBuf[cchCopy] = '\0';
    *piSize = cchFound < static_cast<size_t>(INT_MAX) ? static_cast<int>(cchFound) + 1 : INT_MAX;
    return 0;
}

void Release_Sect_List(PT_STR_SECT_NODE ptList) {
    while (ptList) {
        PT_STR_SECT_NODE ptNext = ptList->ptNext;
        Free_Pairs(ptList->ptPairs);
        free(ptList->pszSect);
        free(ptList);
        ptList = ptNext;
    }
}

int Get_Conf_File_Boolean_Value(const char* pszPath, const char* pszSect, const char* pszKey, int* pbValue) {
    if (!pbValue) return RC_INVALID;
    std::string strValue;
    int iResult = Get_Value(pszPath, pszSect, pszKey, strValue);
    return iResult < 0 ? iResult : Parse_Boolean(strValue, pbValue);
}

int Get_Conf_File_Int32_Value(const char* pszPath, const char* pszSect, const char* pszKey, int* piValue) {
    if (!piValue) return RC_INVALID;
    std::string strValue;
    int iResult = Get_Value(pszPath, pszSect, pszKey, strValue);
    return iResult < 0 ? iResult : Parse_Int(strValue, piValue);
}

int Get_Conf_File_Integer_Value(const char* pszPath, const char* pszSect, const char* pszKey, int* piValue) {
    return Get_Conf_File_Int32_Value(pszPath, pszSect, pszKey, piValue);
}

int Set_Conf_File_Boolean_Value(const char* pszPath, const char* pszSect, const char* pszKey, int bValue) {
    return Set_Value(pszPath, pszSect, pszKey, bValue ? "TRUE" : "FALSE");
}

int Set_Conf_File_Integer_Value(const char* pszPath, const char* pszSect, const char* pszKey, long lValue) {
    std::string strValue = std::to_string(lValue);
    return Set_Value(pszPath, pszSect, pszKey, strValue.c_str());
}

int Set_Conf_File_String_Value(const char* pszPath, const char* pszSect, const char* pszKey, const char* pszValue) {
    return Set_Value(pszPath, pszSect, pszKey, pszValue);
}
