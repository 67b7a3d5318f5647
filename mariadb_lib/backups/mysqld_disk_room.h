// Internal to the library: the room on a disk, and the margin a copy must
// leave free there so that the server can go on writing.
#ifndef MARIADB_MYSQLD_DISK_ROOM_H
#define MARIADB_MYSQLD_DISK_ROOM_H

#include <string>

// The room on the disk (file system) that holds a folder.
typedef struct _T_DISK_ROOM_ {
    long long cbFree;    // bytes free there
    long long cbMargin;  // bytes that must stay free: the smaller of 1 GiB and a tenth of the disk
} T_DISK_ROOM;

// The room of the disk that holds pszFolder. 0 or -errno of statvfs.
int Get_Disk_Room(const char* pszFolder, T_DISK_ROOM* ptRoom);

// 0 when cbNeeded bytes fit on the disk that holds pszFolder with its
// margin left free; RC_NO_SPACE with the figures in strReason, a sentence
// that begins with pszWhat ("The restore's copy of the backup"); another
// -errno when the disk cannot be asked.
int Check_Disk_Room(const char* pszFolder, long long cbNeeded, const char* pszWhat, std::string& strReason);

// A byte count for a person: "512 bytes", "3.4 MiB", "1.0 GiB".
std::string Bytes_Words(long long cb);

#endif
