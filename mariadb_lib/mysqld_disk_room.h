// Internal to the library: whether a copy of a given size fits on a disk
// and still leaves it the margin that the server needs to go on writing.
#ifndef MARIADB_MYSQLD_DISK_ROOM_H
#define MARIADB_MYSQLD_DISK_ROOM_H

#include <string>

// 0 when cbNeeded bytes fit on the file system that holds pszFolder with
// its margin left free (the smaller of 1 GiB and a tenth of its size);
// RC_NO_SPACE with the figures in strReason, in a sentence that names
// pszWhat ("the restore's copy"); another -errno when the file system
// cannot be asked.
int Check_Disk_Room(const char* pszFolder, long long cbNeeded, const char* pszWhat, std::string& strReason);

// Bytes as a person reads them: "512 MiB", "1.2 GiB".
std::string Bytes_Words(long long cb);

#endif
