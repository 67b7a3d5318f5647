// Internal to the library: which folders may hold the database backups,
// and the room a backup must leave free on its folder's disk.
#ifndef MARIADB_MYSQLD_DB_BACKUP_FOLDER_H
#define MARIADB_MYSQLD_DB_BACKUP_FOLDER_H

#include <string>

// 1 when strReal (an absolute path as realpath resolved it) may hold the
// backups, else 0. Refused: the data folder, the restore's and the
// reinitialization's folders beside it, the package's folder and anything
// in it but its default backups folder, the system's folders (/bin, /etc,
// /usr, /var/lib, /tmp, /dev/shm and the like, and anything inside /proc,
// /sys or /dev), and any folder that holds one of these (so / too).
int Is_Allowed_DB_Backup_Folder(const std::string& strReal);

// Before a backup: 0 when cbNeed more bytes on the folder's disk leave its
// margin free; -ENOSPC when not, with strReason giving the need, the free
// bytes and the margin; -errno when the disk cannot be asked.
int Check_DB_Backup_Room(const std::string& strFolder, long long cbNeed, std::string& strReason);

// While a backup copies: 0 while the folder's disk still has its margin
// free (or cannot be asked); -ENOSPC when it fell below it, with strReason
// giving the figures.
int Check_DB_Backup_Margin(const std::string& strFolder, std::string& strReason);

#endif
