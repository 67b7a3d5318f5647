// Internal to the library: which folders may hold the database backups.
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

#endif
