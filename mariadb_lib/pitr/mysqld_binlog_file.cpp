// Reading a binary log's events: a 4-byte magic, then events, each a
// 19-byte header (time, type, server id, length, next position, flags) and
// its body.
#include "mysqld_binlog_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mysqld_pitr.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"

namespace {

const size_t kcbHeader = 19;
const size_t kcbTextMax = 4096;
const size_t kcbBuffer = 1 << 20;
const unsigned char kryMagic[4] = {0xfe, 'b', 'i', 'n'};

unsigned long long Little(const unsigned char* pb, int cb) {
    unsigned long long n = 0;
    for (int i = cb - 1; i >= 0; --i) n = (n << 8) | pb[i];
    return n;
}

// A sequential reader over the file with one large buffer.
struct T_READER {
    int fd;
    std::string strBuffer;
    size_t iAt;         // the buffer's next byte
    long long iFilePos; // the file position of the buffer's first byte
    bool bEnd;
};

// Makes at least cb bytes available at the reader's position: 1, 0 at the
// file's end (fewer are there), -errno.
int Have(T_READER& tReader, size_t cb) {
    while (tReader.strBuffer.size() - tReader.iAt < cb) {
        if (tReader.bEnd) return 0;
        if (tReader.iAt > 0) {
            tReader.strBuffer.erase(0, tReader.iAt);
            tReader.iFilePos += static_cast<long long>(tReader.iAt);
            tReader.iAt = 0;
        }
        size_t cbOld = tReader.strBuffer.size();
        size_t cbWant = cb > kcbBuffer ? cb : kcbBuffer;
        tReader.strBuffer.resize(cbOld + cbWant);
        size_t cbRead = 0;
        int iRet = Read_All(tReader.fd, &tReader.strBuffer[cbOld], cbWant, &cbRead);
        tReader.strBuffer.resize(cbOld + cbRead);
        if (iRet != 0) return iRet;
        if (cbRead < cbWant) tReader.bEnd = true;
    }
    return 1;
}

// A query event's body: thread id (4), time (4), database length (1),
// error (2), status length (2), status, the database and a NUL, the text;
// a checksum of 4 bytes closes every event of a log that has them.
void Read_Query(const unsigned char* pb, size_t cbBody, T_BINLOG_EVENT* ptEvent) {
    if (cbBody < 13) return;
    size_t cbDb = pb[8], cbStatus = static_cast<size_t>(Little(pb + 11, 2));
    size_t iDb = 13 + cbStatus, iText = iDb + cbDb + 1;
    if (iText > cbBody) return;
    ptEvent->strDatabase.assign(reinterpret_cast<const char*>(pb + iDb), cbDb);
    size_t cbText = cbBody - iText;
    ptEvent->strText.assign(reinterpret_cast<const char*>(pb + iText), cbText < kcbTextMax ? cbText : kcbTextMax);
}

}  // namespace

int Read_Binlog_File(const std::string& strPath, T_BINLOG_SUMMARY* ptSummary,
                     int (*pfnEvent)(const T_BINLOG_EVENT& tEvent, void* pv), void* pv, int bBodies) {
    *ptSummary = T_BINLOG_SUMMARY();
    int fd = Retry_Eintr([&] { return open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY); });
    if (fd < 0) return -errno;
    T_READER tReader = {fd, std::string(), 0, 0, false};
    int iRet = Have(tReader, 4);
    if (iRet == 1 && memcmp(tReader.strBuffer.data(), kryMagic, 4) != 0) iRet = 0;
    if (iRet != 1) {
        close(fd);
        return iRet < 0 ? iRet : RC_BAD_DATA;
    }
    tReader.iAt = 4;
    ptSummary->cbSize = 4;
    // The checksum's length, as the format event says (its last byte names
    // the algorithm: 0 none, 1 CRC32).
    size_t cbChecksum = 0;
    int iLastType = 0;
    iRet = 0;
    for (;;) {
        int iHave = Have(tReader, kcbHeader);
        if (iHave < 0) {
            iRet = iHave;
            break;
        }
        if (iHave == 0) {
            // A header cut off at the end: a log the server was writing, or torn.
            if (tReader.strBuffer.size() > tReader.iAt) iRet = RC_BAD_DATA;
            break;
        }
        const unsigned char* pb = reinterpret_cast<const unsigned char*>(tReader.strBuffer.data()) + tReader.iAt;
        T_BINLOG_EVENT tEvent;
        tEvent.iPos = tReader.iFilePos + static_cast<long long>(tReader.iAt);
        tEvent.tTime = static_cast<long long>(Little(pb, 4));
        tEvent.iType = pb[4];
        size_t cbEvent = static_cast<size_t>(Little(pb + 9, 4));
        long long iNext = static_cast<long long>(Little(pb + 13, 4));
        tEvent.iEnd = tEvent.iPos + static_cast<long long>(cbEvent);
        if (cbEvent < kcbHeader || cbEvent > (1u << 30) || (iNext != 0 && iNext != tEvent.iEnd)) {
            iRet = RC_BAD_DATA;
            break;
        }
        if ((iHave = Have(tReader, cbEvent)) != 1) {
            iRet = iHave < 0 ? iHave : RC_BAD_DATA;
            break;
        }
        pb = reinterpret_cast<const unsigned char*>(tReader.strBuffer.data()) + tReader.iAt;
        const unsigned char* pbBody = pb + kcbHeader;
        size_t cbBody = cbEvent - kcbHeader;
        if (tEvent.iType == BINLOG_FORMAT_EVENT && cbBody >= 5) {
            // Format event: the algorithm's byte, then 4 bytes of checksum.
            cbChecksum = pbBody[cbBody - 5] == 1 ? 4 : 0;
        }
        size_t cbContent = cbBody >= cbChecksum ? cbBody - cbChecksum : 0;
        if (tEvent.iType == BINLOG_QUERY_EVENT) Read_Query(pbBody, cbContent, &tEvent);
        if (tEvent.iType == BINLOG_ANNOTATE_ROWS)
            tEvent.strText.assign(reinterpret_cast<const char*>(pbBody),
                                  cbContent < kcbTextMax ? cbContent : kcbTextMax);
        if (bBodies && (tEvent.iType == BINLOG_TABLE_MAP_EVENT || tEvent.iType == BINLOG_DELETE_ROWS_V1 ||
                        tEvent.iType == BINLOG_DELETE_ROWS))
            tEvent.strBody.assign(reinterpret_cast<const char*>(pbBody), cbContent);
        if (tEvent.iType == BINLOG_GTID_EVENT) ptSummary->rytGroups.push_back({tEvent.iPos, tEvent.tTime});
        // A format event of time 0 is the one a rotation repeats: not an event of the log's time.
        if (tEvent.tTime > 0) {
            if (ptSummary->tFirst == 0) ptSummary->tFirst = tEvent.tTime;
            ptSummary->tLast = tEvent.tTime;
        }
        iLastType = tEvent.iType;
        tReader.iAt += cbEvent;
        ptSummary->cbSize = tEvent.iEnd;
        if (pfnEvent && pfnEvent(tEvent, pv) != 0) break;
    }
    close(fd);
    ptSummary->bClosed = iLastType == BINLOG_ROTATE_EVENT || iLastType == BINLOG_STOP_EVENT;
    return iRet;
}

long long Binlog_Number(const std::string& strName) {
    const size_t cbBase = sizeof MARIADB_BINLOG_BASE - 1;
    if (strName.size() != cbBase + 7 || strName.compare(0, cbBase, MARIADB_BINLOG_BASE) != 0 ||
        strName[cbBase] != '.')
        return -1;
    long long n = 0;
    for (size_t i = cbBase + 1; i < strName.size(); ++i) {
        if (strName[i] < '0' || strName[i] > '9') return -1;
        n = n * 10 + (strName[i] - '0');
    }
    return n;
}

std::string Binlog_Name(long long n) {
    char szName[64];
    snprintf(szName, sizeof szName, "%s.%06lld", MARIADB_BINLOG_BASE, n);
    return szName;
}
