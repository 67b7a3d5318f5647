// Internal to the library: the files of a backup's copy of the data folder,
// each with its size and SHA-256, as its manifest records them at the
// backup's end; and the restore's copy of them, checked while it copies.
#ifndef MARIADB_MYSQLD_DB_BACKUP_FILES_H
#define MARIADB_MYSQLD_DB_BACKUP_FILES_H

#include <string>
#include <vector>

#include "mysqld_db_backup.h"

// Every regular file below strData, by its path relative to it, in path
// order. Folders are walked, links never followed. 0, or -errno of the
// first file or folder that could not be read; RC_BAD_DATA for an entry
// that is neither file nor folder (a backup's copy holds none).
int Sum_DB_Backup_Files(const std::string& strData, std::vector<T_DB_BACKUP_FILE>& rytFiles);

// Copies strData to strDest (made here, 0700; it must not exist), keeping
// the files' modes, owners and times. With rytFiles (a manifest's list),
// each file is checked against it while it is copied, with no second read:
// a file whose size or checksum differs, a file that the list does not
// have and a listed file that is missing each stop the copy, and strReason
// names the file. 0; MARIADB_ERR_BACKUP_CHANGED with the reason; another
// negative errno (strReason says which file). strDest is left as it stands
// on a failure: the caller removes it.
int Copy_DB_Backup_Checked(const std::string& strData, const std::string& strDest,
                           const std::vector<T_DB_BACKUP_FILE>& rytFiles, std::string& strReason);

#endif
