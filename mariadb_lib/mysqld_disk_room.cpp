// Room on a disk for a copy, with the server's margin (mysqld_disk_room.h).
#include "mysqld_disk_room.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

#include "result_codes.h"

namespace {

const long long kcbMarginMax = 1LL << 30;

}  // namespace

std::string Bytes_Words(long long cb) {
    static const char* const kryUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double d = static_cast<double>(cb);
    int iUnit = 0;
    while (d >= 1024 && iUnit < 4) d /= 1024, ++iUnit;
    char sz[32];
    if (iUnit == 0 || d >= 100)
        snprintf(sz, sizeof sz, "%.0f %s", d, kryUnits[iUnit]);
    else
        snprintf(sz, sizeof sz, "%.1f %s", d, kryUnits[iUnit]);
    return sz;
}

int Check_Disk_Room(const char* pszFolder, long long cbNeeded, const char* pszWhat, std::string& strReason) {
    struct statvfs tFs;
    if (statvfs(pszFolder, &tFs) != 0) return -errno;
    long long cbFree = static_cast<long long>(tFs.f_bavail) * static_cast<long long>(tFs.f_frsize);
    long long cbSize = static_cast<long long>(tFs.f_blocks) * static_cast<long long>(tFs.f_frsize);
    long long cbMargin = cbSize / 10 < kcbMarginMax ? cbSize / 10 : kcbMarginMax;
    if (cbNeeded + cbMargin <= cbFree) return 0;
    strReason = std::string(pszWhat) + " needs " + Bytes_Words(cbNeeded) + " and the disk has " +
                Bytes_Words(cbFree) + " free; " + Bytes_Words(cbMargin) +
                " must stay free for the server, so it would need " + Bytes_Words(cbNeeded + cbMargin - cbFree) +
                " more";
    return RC_NO_SPACE;
}
