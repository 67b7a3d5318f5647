// The statements a restore may want to undo, read from the archived logs:
// drops, truncations and alterations of tables and databases (query events,
// whatever the log's format), and deletions of many rows (row events,
// whose rows are counted by their columns' sizes as the table map event
// gives them).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "file_util.h"
#include "mysqld_binlog_archive.h"
#include "mysqld_pitr_plan.h"

namespace {

const size_t kcbStatementShown = 200;

// Codes of the column types as a table map event lists them. kEnum and kSet can also stand as the
// real type inside a kString column's metadata, which Value_Bytes takes apart.
enum {
    // Column types.
    kDecimal = 0, kTiny = 1, kShort = 2, kLong = 3, kFloat = 4, kDouble = 5, kNull = 6, kTimestamp = 7,
    kLongLong = 8, kInt24 = 9, kDate = 10, kTime = 11, kDatetime = 12, kYear = 13, kNewDate = 14, kVarchar = 15,
    kBit = 16, kTimestamp2 = 17, kDatetime2 = 18, kTime2 = 19, kJson = 245, kNewDecimal = 246, kEnum = 247,
    kSet = 248, kTinyBlob = 249, kMediumBlob = 250, kLongBlob = 251, kBlob = 252, kVarString = 253, kString = 254,
    kGeometry = 255,
};

// Reads from the highest byte down, so 0x34 0x12 gives 0x1234. It checks no bounds: the caller
// makes sure that cb bytes are there.
unsigned long long Little(const unsigned char* pb, int cb) {
    unsigned long long n = 0;
    for (int i = cb - 1; i >= 0; --i) n = (n << 8) | pb[i];
    return n;
}

// A length-encoded integer at pb (within pbEnd): its value, pb moved past
// it; false when it does not fit.
bool Packed(const unsigned char*& pb, const unsigned char* pbEnd, unsigned long long* pn) {
    if (pb >= pbEnd) return false;
    // A first byte below 251 is the value itself; 252, 253 and 254 announce 2, 3 and 8 bytes after
    // it; 251 and 255 are refused. The bytes 252, 0x2c, 0x01 give 300.
    int cb = *pb < 251 ? 0 : *pb == 252 ? 2 : *pb == 253 ? 3 : *pb == 254 ? 8 : -1;
    if (cb < 0 || pb + 1 + cb > pbEnd) return false;
    *pn = cb == 0 ? *pb : Little(pb + 1, cb);
    pb += 1 + cb;
    return true;
}

// One table as its map event gives it: names, column types and metadata.
struct T_TABLE_MAP {
    std::string strDatabase, strTable;
    std::vector<unsigned char> rybTypes;
    // Runs parallel to rybTypes, one entry a column, 0 for a type without metadata:
    // Count_Deleted_Rows indexes both by the same column number.
    std::vector<unsigned> ryMeta;
};

// Walks the body in its order: table id (6 bytes), 2 bytes skipped, database and table (each a
// length byte, the name, a NUL), the column count, one type byte a column, then the metadata
// block. What follows is not read. On false the map may be half filled and must not be used.
bool Read_Table_Map(const std::string& strBody, unsigned long long* pidTable, T_TABLE_MAP* ptMap) {
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(strBody.data());
    const unsigned char* pbEnd = pb + strBody.size();
    if (strBody.size() < 10) return false;
    *pidTable = Little(pb, 6);
    pb += 8;
    size_t cbDb = *pb++;
    // The 2 covers the NUL after the database's name and the table's length byte, which is read
    // next.
    if (pb + cbDb + 2 > pbEnd) return false;
    ptMap->strDatabase.assign(reinterpret_cast<const char*>(pb), cbDb);
    pb += cbDb + 1;
    size_t cbTable = *pb++;
    if (pb + cbTable + 1 > pbEnd) return false;
    ptMap->strTable.assign(reinterpret_cast<const char*>(pb), cbTable);
    pb += cbTable + 1;
    unsigned long long nColumns = 0, cbMeta = 0;
    if (!Packed(pb, pbEnd, &nColumns) || pb + nColumns > pbEnd) return false;
    ptMap->rybTypes.assign(pb, pb + nColumns);
    pb += nColumns;
    if (!Packed(pb, pbEnd, &cbMeta) || pb + cbMeta > pbEnd) return false;
    const unsigned char* pbMeta = pb;
    const unsigned char* pbMetaEnd = pb + cbMeta;
    // The metadata entries are packed with nothing between them, and only the type tells an
    // entry's width. A wrong width here would shift the metadata of the columns after it.
    for (unsigned char bType : ptMap->rybTypes) {
        int cb = 0;
        switch (bType) {
        case kFloat: case kDouble: case kTimestamp2: case kDatetime2: case kTime2: case kJson: case kBlob:
        case kGeometry: case kTinyBlob: case kMediumBlob: case kLongBlob: cb = 1; break;
        case kVarchar: case kVarString: case kBit: case kNewDecimal: case kString: case kEnum: case kSet: cb = 2; break;
        default: cb = 0;
        }
        if (pbMeta + cb > pbMetaEnd) return false;
        // The string types' metadata is big-endian (real type, length); the
        // others little-endian.
        unsigned uMeta = cb == 0 ? 0 : cb == 1 ? pbMeta[0]
                                 : (bType == kString || bType == kEnum || bType == kSet || bType == kNewDecimal ||
                                    bType == kBit)
                                     ? (static_cast<unsigned>(pbMeta[0]) << 8) | pbMeta[1]
                                     : static_cast<unsigned>(Little(pbMeta, 2));
        ptMap->ryMeta.push_back(uMeta);
        pbMeta += cb;
    }
    return true;
}

// Nine decimal digits are packed into 4 bytes and the remainder takes what the table says: 14
// digits take 4 + 3 = 7 bytes.
int Decimal_Bytes(int nDigits) {
    static const int kryBytes[10] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4};
    return nDigits / 9 * 4 + kryBytes[nDigits % 9];
}

// The bytes one value of the column takes in a row image, or -1 when it
// cannot be told.
long long Value_Bytes(unsigned char bType, unsigned uMeta, const unsigned char* pb, const unsigned char* pbEnd) {
    // For a value that begins with its own length: the result counts the prefix too. Only the
    // prefix is checked against pbEnd here; the caller checks that the whole value fits.
    auto Prefixed = [&](int cbPrefix) -> long long {
        if (pb + cbPrefix > pbEnd) return -1;
        return cbPrefix + static_cast<long long>(Little(pb, cbPrefix));
    };
    switch (bType) {
    case kTiny: case kYear: return 1;
    case kShort: return 2;
    case kInt24: case kDate: case kNewDate: case kTime: return 3;
    case kLong: case kFloat: case kTimestamp: return 4;
    case kLongLong: case kDouble: case kDatetime: return 8;
    case kNull: return 0;
    // uMeta is the number of fractional digits, stored two to a byte: with 3 digits the value
    // takes 4 + 2 = 6 bytes.
    case kTimestamp2: return 4 + (uMeta + 1) / 2;
    case kDatetime2: return 5 + (uMeta + 1) / 2;
    case kTime2: return 3 + (uMeta + 1) / 2;
    case kNewDecimal: {
        // The high byte is the precision, the low byte the scale, and the digits before and after
        // the point are packed apart. DECIMAL(10,2) is 0x0a02: 8 digits in 4 bytes and 2 digits in
        // 1, so 5 bytes.
        int nPrecision = static_cast<int>(uMeta >> 8), nScale = static_cast<int>(uMeta & 0xff);
        return Decimal_Bytes(nPrecision - nScale) + Decimal_Bytes(nScale);
    }
    // The low byte counts the whole bytes, the high byte the bits left over. BIT(10) is 0x0201: 1
    // byte and 2 bits, so 2 bytes.
    case kBit: return (uMeta & 0xff) + ((uMeta >> 8) + 7) / 8;
    // uMeta is the column's greatest length in bytes, not this value's: a column of up to 300
    // bytes has a 2-byte prefix even before a short value.
    case kVarchar: case kVarString: return Prefixed(uMeta > 255 ? 2 : 1);
    // Here uMeta is the width of the length prefix itself.
    case kBlob: case kGeometry: case kJson: case kTinyBlob: case kMediumBlob: case kLongBlob:
        return Prefixed(static_cast<int>(uMeta));
    case kString: case kEnum: case kSet: {
        unsigned uReal = uMeta >> 8, uLength = uMeta & 0xff;
        // A length above 255 does not fit the low byte, so its two upper bits are kept inverted in
        // bits 0x30 of the type byte. A length of 1020 (0x3fc) comes as 0xce, 0xfc: the bits 00
        // are inverted to 0x30, shifted to 0x300 and joined to 0xfc, and the type becomes 0xfe,
        // kString, again.
        if ((uReal & 0x30) != 0x30) {
            uLength |= ((uReal & 0x30) ^ 0x30) << 4;
            uReal |= 0x30;
        }
        // An enum or a set is stored as a number of uLength bytes, without a prefix.
        if (uReal == kEnum || uReal == kSet) return uLength;
        return Prefixed(uLength > 255 ? 2 : 1);
    }
    // Without this value's size the start of the next one is unknown, so the caller gives up on
    // the whole event.
    default: return -1;
    }
}

// The rows of a deletion's row event, counted by their images; -1 when
// they cannot be counted.
long long Count_Deleted_Rows(const std::string& strBody, int iType, const std::map<unsigned long long, T_TABLE_MAP>& mapTables,
                             const T_TABLE_MAP** pptMap) {
    // The body holds the table id, 2 bytes skipped, an extra block in the newer event type only,
    // the column count, a bitmap of the columns present, and then the rows to the end. It must
    // come without its checksum, as Read_Binlog_File hands it over, or those 4 bytes would be
    // taken for a row.
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(strBody.data());
    const unsigned char* pbEnd = pb + strBody.size();
    if (strBody.size() < 8) return -1;
    // The table map must have come earlier in the same group, since Close_Group empties mapTables.
    auto it = mapTables.find(Little(pb, 6));
    if (it == mapTables.end()) return -1;
    *pptMap = &it->second;
    pb += 8;
    if (iType == BINLOG_DELETE_ROWS) {
        if (pb + 2 > pbEnd) return -1;
        // The block's length includes its own 2 bytes, so 2 means an empty block.
        size_t cbExtra = static_cast<size_t>(Little(pb, 2));
        if (cbExtra < 2 || pb + cbExtra > pbEnd) return -1;
        pb += cbExtra;
    }
    unsigned long long nColumns = 0;
    // A count that differs from the map's would pair the values with the wrong types.
    if (!Packed(pb, pbEnd, &nColumns) || nColumns != it->second.rybTypes.size()) return -1;
    size_t cbBitmap = (nColumns + 7) / 8;
    if (pb + cbBitmap > pbEnd) return -1;
    std::vector<bool> ryPresent(nColumns);
    size_t nPresent = 0;
    for (size_t i = 0; i < nColumns; ++i) nPresent += (ryPresent[i] = (pb[i / 8] >> (i % 8)) & 1);
    pb += cbBitmap;
    long long nRows = 0;
    while (pb < pbEnd) {
        // Each row starts with a bitmap of its NULLs that has one bit for each present column, not
        // for each column of the table: 10 columns with 3 present take 1 byte. Hence iPresent runs
        // apart from i.
        size_t cbNulls = (nPresent + 7) / 8;
        if (pb + cbNulls > pbEnd) return -1;
        const unsigned char* pbNulls = pb;
        pb += cbNulls;
        size_t iPresent = 0;
        for (size_t i = 0; i < nColumns; ++i) {
            if (!ryPresent[i]) continue;
            bool bNull = (pbNulls[iPresent / 8] >> (iPresent % 8)) & 1;
            ++iPresent;
            // A NULL takes no bytes in the row image; its bit is all there is.
            if (bNull) continue;
            long long cb = Value_Bytes(it->second.rybTypes[i], it->second.ryMeta[i], pb, pbEnd);
            if (cb < 0 || pb + cb > pbEnd) return -1;
            pb += cb;
        }
        ++nRows;
    }
    return nRows;
}

// Folds a statement for comparing with fixed prefixes: upper case, leading spaces dropped, each
// run of white space made one space. Positions in the result do not match those in strText.
std::string Upper_Words(const std::string& strText, size_t cbMax) {
    std::string strOut;
    for (size_t i = 0; i < strText.size() && strOut.size() < cbMax; ++i) {
        char ch = strText[i];
        if (isspace(static_cast<unsigned char>(ch))) {
            if (!strOut.empty() && strOut.back() != ' ') strOut += ' ';
        } else {
            strOut += static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        }
    }
    return strOut;
}

// The first name after the statement's keywords: `db`.`t`, db.t or t.
void Read_Name(const std::string& strText, size_t iAt, std::string& strDatabase, std::string& strTable) {
    // strDatabase is changed only when the name has two parts, so the default database that the
    // caller put there stands for a plain t.
    std::vector<std::string> ryParts;
    size_t i = iAt;
    while (i < strText.size() && isspace(static_cast<unsigned char>(strText[i]))) ++i;
    for (;;) {
        std::string strPart;
        if (i < strText.size() && strText[i] == '`') {
            for (++i; i < strText.size(); ++i) {
                // A doubled backquote inside a quoted name stands for one: `a``b` reads as a`b.
                if (strText[i] == '`' && i + 1 < strText.size() && strText[i + 1] == '`') strPart += '`', ++i;
                else if (strText[i] == '`') break;
                else strPart += strText[i];
            }
            ++i;
        } else {
            while (i < strText.size() && (isalnum(static_cast<unsigned char>(strText[i])) || strText[i] == '_' ||
                                          strText[i] == '$'))
                strPart += strText[i++];
        }
        ryParts.push_back(strPart);
        // Only a dot directly after the first part leads to a second one; anything else ends the
        // name.
        if (i < strText.size() && strText[i] == '.' && ryParts.size() < 2) ++i;
        else break;
    }
    if (ryParts.size() == 2) strDatabase = ryParts[0], strTable = ryParts[1];
    else strTable = ryParts[0];
}

// The statement's kind and its table, "" for a statement of no interest.
std::string Classify(const std::string& strText, const std::string& strDefaultDb, std::string& strDatabase,
                     std::string& strTable) {
    // Leading comments and spaces (a client's /* ... */ before the statement).
    size_t i = 0;
    for (;;) {
        while (i < strText.size() && isspace(static_cast<unsigned char>(strText[i]))) ++i;
        if (strText.compare(i, 2, "/*") != 0) break;
        size_t iEnd = strText.find("*/", i + 2);
        // A comment that does not end within the text kept leaves no statement to classify.
        if (iEnd == std::string::npos) return "";
        i = iEnd + 2;
    }
    std::string strHead = Upper_Words(strText.substr(i, 64), 64);
    struct T_KIND {
        const char* pszPrefix;
        const char* pszKind;
    } rytKinds[] = {
        {"DROP TABLE IF EXISTS ", "DROP TABLE"}, {"DROP TABLE ", "DROP TABLE"},
        {"DROP DATABASE IF EXISTS ", "DROP DATABASE"}, {"DROP DATABASE ", "DROP DATABASE"},
        {"DROP SCHEMA IF EXISTS ", "DROP DATABASE"}, {"DROP SCHEMA ", "DROP DATABASE"},
        {"TRUNCATE TABLE ", "TRUNCATE"}, {"TRUNCATE ", "TRUNCATE"}, {"ALTER TABLE ", "ALTER TABLE"},
        {"DELETE FROM ", "DELETE"},
    };
    // The first match wins, so the longer forms stand before the shorter ones: with "DROP TABLE "
    // tried first, "drop table if exists t" would name a table "if".
    for (const T_KIND& tKind : rytKinds) {
        size_t cbPrefix = strlen(tKind.pszPrefix);
        if (strHead.compare(0, cbPrefix, tKind.pszPrefix) != 0) continue;
        // The prefix in the original text: its words, each space a run of them.
        size_t iAt = i, nWords = std::count(tKind.pszPrefix, tKind.pszPrefix + cbPrefix, ' ');
        // Each word of the prefix ends in one space, so the spaces count the words. They are
        // skipped in the original text because the name must keep its case and its own spacing.
        for (size_t n = 0; n < nWords; ++n) {
            while (iAt < strText.size() && !isspace(static_cast<unsigned char>(strText[iAt]))) ++iAt;
            while (iAt < strText.size() && isspace(static_cast<unsigned char>(strText[iAt]))) ++iAt;
        }
        strDatabase = strDefaultDb;
        strTable.clear();
        Read_Name(strText, iAt, strDatabase, strTable);
        // Read_Name puts a single name in strTable, but here that name is the database.
        if (strcmp(tKind.pszKind, "DROP DATABASE") == 0) strDatabase = strTable, strTable.clear();
        return tKind.pszKind;
    }
    return "";
}

// One pass over a log: its statements of interest, each by its group.
struct T_SCAN {
    // State that Scan_Event carries from event to event. It is filled by position in
    // List_PITR_Events and Find_PITR_Event_At, so a change to the members' order must be made
    // there too.
    std::string strLog;
    long long tFrom, tTo;
    std::vector<T_PITR_EVENT>* prytEvents;
    // Tested only where a group starts, so the last group read may take the list above it.
    size_t nMax;
    long long iGroupPos, tGroupTime;
    std::string strAnnotation;
    std::map<unsigned long long, T_TABLE_MAP> mapTables;
    std::map<std::string, long long> mapDeleted;  // db.table -> rows, within the group
    // The annotation of the group's first counted deletion, shown as the text for all the tables
    // of that group.
    std::string strRowsText;
};

// Turns the rows summed over a group into DELETE entries, one a table, then clears the group's
// state. A deletion spread over several row events is judged by its sum: 60 and 50 rows make 110
// and are listed. It runs at each GTID event and once more after the pass, because no GTID event
// follows the last group.
void Close_Group(T_SCAN* ptScan) {
    for (const auto& tDeleted : ptScan->mapDeleted) {
        if (tDeleted.second < PITR_DELETE_ROWS_MIN) continue;
        size_t iDot = tDeleted.first.find('.');
        T_PITR_EVENT tEvent;
        tEvent.tTime = ptScan->tGroupTime;
        tEvent.strKind = "DELETE";
        tEvent.strDatabase = tDeleted.first.substr(0, iDot);
        tEvent.strTable = tDeleted.first.substr(iDot + 1);
        tEvent.nRows = tDeleted.second;
        tEvent.strLog = ptScan->strLog;
        tEvent.iPos = ptScan->iGroupPos;
        tEvent.strPosition = PITR_Position_Text(tEvent.strLog, tEvent.iPos);
        tEvent.strText = ptScan->strRowsText.substr(0, kcbStatementShown);
        ptScan->prytEvents->push_back(tEvent);
    }
    ptScan->mapDeleted.clear();
    ptScan->mapTables.clear();
    ptScan->strRowsText.clear();
}

// Both ends are included, and a 0 leaves its end open.
bool In_Window(const T_SCAN& tScan, long long t) {
    return (tScan.tFrom == 0 || t >= tScan.tFrom) && (tScan.tTo == 0 || t <= tScan.tTo);
}

int Scan_Event(const T_BINLOG_EVENT& tEvent, void* pv) {
    T_SCAN* ptScan = static_cast<T_SCAN*>(pv);
    if (tEvent.iType == BINLOG_GTID_EVENT) {
        // The group before must be closed while iGroupPos and tGroupTime are still its own.
        Close_Group(ptScan);
        ptScan->iGroupPos = tEvent.iPos;
        ptScan->tGroupTime = tEvent.tTime;
        // Non-zero ends the pass: the list is full, or the group starts after the window. A group
        // before tFrom is passed over instead, as later ones may lie within.
        return ptScan->prytEvents->size() >= ptScan->nMax || (ptScan->tTo != 0 && tEvent.tTime > ptScan->tTo);
    }
    // The group's time decides, not the event's own, so a group is taken or left as a whole.
    if (!In_Window(*ptScan, ptScan->tGroupTime)) return 0;
    if (tEvent.iType == BINLOG_QUERY_EVENT) {
        T_PITR_EVENT tFound;
        tFound.strKind = Classify(tEvent.strText, tEvent.strDatabase, tFound.strDatabase, tFound.strTable);
        if (tFound.strKind.empty()) return 0;
        tFound.tTime = ptScan->tGroupTime;
        tFound.nRows = 0;
        tFound.strLog = ptScan->strLog;
        // The group's start, not the query event's: a restore to just before the statement has to
        // stop before its whole group.
        tFound.iPos = ptScan->iGroupPos;
        tFound.strPosition = PITR_Position_Text(tFound.strLog, tFound.iPos);
        tFound.strText = tEvent.strText.substr(0, kcbStatementShown);
        ptScan->prytEvents->push_back(tFound);
    } else if (tEvent.iType == BINLOG_ANNOTATE_ROWS) {
        ptScan->strAnnotation = tEvent.strText;
    } else if (tEvent.iType == BINLOG_TABLE_MAP_EVENT) {
        unsigned long long idTable = 0;
        T_TABLE_MAP tMap;
        // A map that cannot be read is not stored, so deletions that refer to it find no table and
        // are not counted.
        if (Read_Table_Map(tEvent.strBody, &idTable, &tMap)) ptScan->mapTables[idTable] = tMap;
    } else if (tEvent.iType == BINLOG_DELETE_ROWS_V1 || tEvent.iType == BINLOG_DELETE_ROWS) {
        const T_TABLE_MAP* ptMap = nullptr;
        long long nRows = Count_Deleted_Rows(tEvent.strBody, tEvent.iType, ptScan->mapTables, &ptMap);
        // ptMap can be set although the count failed with -1, so both are tested.
        if (ptMap && nRows > 0) {
            ptScan->mapDeleted[ptMap->strDatabase + "." + ptMap->strTable] += nRows;
            if (ptScan->strRowsText.empty()) ptScan->strRowsText = ptScan->strAnnotation;
        }
    }
    return 0;
}

}  // namespace

int List_PITR_Events(long long tFrom, long long tTo, int nMax, std::vector<T_PITR_EVENT>& rytEvents,
                     std::string& strError) {
    rytEvents.clear();
    strError.clear();
    std::string strArchive = Binlog_Archive_Folder();
    T_ARCHIVE_INDEX tIndex;
    int iRet = Read_Archive_Index(strArchive, &tIndex);
    if (iRet != 0) {
        strError = "the archive's index could not be read";
        return iRet;
    }
    if (tIndex.rytLogs.empty()) return RC_NO_FILE;
    // An nMax of 0, below 0 or above the maximum means PITR_EVENTS_MAX.
    size_t nLimit = nMax > 0 && nMax < PITR_EVENTS_MAX ? static_cast<size_t>(nMax) : static_cast<size_t>(PITR_EVENTS_MAX);
    // The newest are kept when there are more: the statement to undo is
    // most often a recent one. So the logs are read newest first, each
    // whole (to a bound), and what is older than the newest nLimit goes.
    for (auto it = tIndex.rytLogs.rbegin(); it != tIndex.rytLogs.rend() && rytEvents.size() < nLimit; ++it) {
        // The times in the index rule out a log without opening it.
        if ((tFrom != 0 && it->tLast < tFrom) || (tTo != 0 && it->tFirst > tTo)) continue;
        std::vector<T_PITR_EVENT> rytOfLog;
        // The bound for one log is 50000 entries, not nLimit: a log is read from its oldest event
        // on, so stopping at nLimit would keep its oldest statements and miss the newest.
        T_SCAN tScan = {it->strName, tFrom, tTo, &rytOfLog, PITR_EVENTS_MAX * 100, 0, 0, "", {}, {}, ""};
        T_BINLOG_SUMMARY tSummary;
        // The result is not looked at: a log cut or damaged partway still gives the statements
        // before that place. The last argument asks for the bodies, without which no deletion
        // could be counted.
        Read_Binlog_File(strArchive + "/" + it->strName, &tSummary, Scan_Event, &tScan, 1);
        Close_Group(&tScan);
        // Each log read is older than those before it, so its statements go in front and the list
        // stays oldest first.
        rytEvents.insert(rytEvents.begin(), rytOfLog.begin(), rytOfLog.end());
    }
    // The surplus is at the front: with a limit of 20, 15 entries and then 12 from an older log
    // make 27, and the oldest 7 go.
    if (rytEvents.size() > nLimit) rytEvents.erase(rytEvents.begin(), rytEvents.end() - static_cast<long>(nLimit));
    return 0;
}

// Finds the group that starts exactly at iPos in an archived log. A group without a statement of
// interest is found too, with its time and place but an empty strKind.
int Find_PITR_Event_At(const std::string& strLog, long long iPos, T_PITR_EVENT* ptEvent) {
    *ptEvent = T_PITR_EVENT();
    std::string strArchive = Binlog_Archive_Folder();
    std::string strPath = strArchive + "/" + strLog;
    // Only a plain log name passes Binlog_Number, so strLog cannot lead to a path outside the
    // archive folder.
    if (Binlog_Number(strLog) < 0 || Check_File(strPath.c_str()) != 1) return RC_NO_FILE;
    std::vector<T_PITR_EVENT> rytEvents;
    T_SCAN tScan = {strLog, 0, 0, &rytEvents, PITR_EVENTS_MAX * 100, 0, 0, "", {}, {}, ""};
    T_BINLOG_SUMMARY tSummary;
    Read_Binlog_File(strPath, &tSummary, Scan_Event, &tScan, 1);
    Close_Group(&tScan);
    // The summary lists the groups whatever they hold, while rytEvents has only the statements of
    // interest, so the groups decide whether the position exists.
    for (const T_BINLOG_GROUP& tGroup : tSummary.rytGroups)
        if (tGroup.iPos == iPos) {
            ptEvent->tTime = tGroup.tTime;
            ptEvent->strLog = strLog;
            ptEvent->iPos = iPos;
            ptEvent->strPosition = PITR_Position_Text(strLog, iPos);
            // When a group has several entries, the last one in the list is what the caller gets.
            for (const T_PITR_EVENT& tEvent : rytEvents)
                if (tEvent.iPos == iPos) *ptEvent = tEvent;
            return 0;
        }
    // The log is there, but no group that was read starts at this position.
    return RC_INVALID;
}
