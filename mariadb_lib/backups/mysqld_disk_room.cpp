// The room on a disk and its margin (mysqld_disk_room.h).
#include "mysqld_disk_room.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

#include "mysqld_result_codes.h"

namespace {

// Asks statvfs for the figures of a file system, holds back a margin of it, and words a shortfall
// as a sentence with its byte counts in binary units.
const long long kcbMarginMax = 1LL << 30;

}  // namespace

int Get_Disk_Room(const char* pszFolder, T_DISK_ROOM* ptRoom) {
    struct statvfs tFs;
    if (statvfs(pszFolder, &tFs) != 0) return -errno;
    long long cbSize = static_cast<long long>(tFs.f_blocks) * static_cast<long long>(tFs.f_frsize);
    // f_bavail leaves out the blocks reserved for root, so cbFree can be less than the disk's
    // unused space.
    ptRoom->cbFree = static_cast<long long>(tFs.f_bavail) * static_cast<long long>(tFs.f_frsize);
    // A 5 GiB disk keeps 512 MiB free; from 10 GiB up the cap of 1 GiB holds.
    ptRoom->cbMargin = cbSize / 10 < kcbMarginMax ? cbSize / 10 : kcbMarginMax;
    return 0;
}

int Check_Disk_Room(const char* pszFolder, long long cbNeeded, const char* pszWhat, std::string& strReason) {
    T_DISK_ROOM tRoom = {0, 0};
    int iRet = Get_Disk_Room(pszFolder, &tRoom);
    if (iRet != 0) return iRet;
    // Leaving exactly the margin still passes.
    if (tRoom.cbFree - cbNeeded >= tRoom.cbMargin) return 0;
    strReason = std::string(pszWhat) + " needs " + Bytes_Words(cbNeeded) + " and the disk has " +
                Bytes_Words(tRoom.cbFree) + " free; " + Bytes_Words(tRoom.cbMargin) +
                " of it must stay free for the server";
    return RC_NO_SPACE;
}

std::string Bytes_Words(long long cb) {
    static const char* const kryszUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (cb < 1024) return std::to_string(cb) + " bytes";
    double dValue = static_cast<double>(cb) / 1024;
    size_t iUnit = 0;
    // The bound on iUnit stops at the last unit: 2048 TiB reads "2048.0 TiB".
    while (dValue >= 1024 && iUnit + 1 < sizeof kryszUnits / sizeof kryszUnits[0]) {
        dValue /= 1024;
        ++iUnit;
    }
    char szText[32];
    snprintf(szText, sizeof szText, "%.1f %s", dValue, kryszUnits[iUnit]);
    return szText;
}
