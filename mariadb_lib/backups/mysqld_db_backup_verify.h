// Internal to the library: proving a prepared backup restorable.
#ifndef MARIADB_MYSQLD_DB_BACKUP_VERIFY_H
#define MARIADB_MYSQLD_DB_BACKUP_VERIFY_H

#include <string>

#include "mysqld_db_backup.h"

// Starts a private server on the prepared copy strData (no networking, its
// own socket, pid file and temporary folder in strWork, a small buffer pool,
// no grant tables, no events), checks every table and counts its rows into
// ptInfo->rytTables, and stops it cleanly. 0 when it started, every table
// checked clean and it stopped; MARIADB_ERR_NOT_VERIFIED with
// ptInfo->strReason naming what failed (the table, or what the server
// wrote); another negative errno when the check could not be run.
int Verify_DB_Backup_Copy(const std::string& strData, const std::string& strWork, T_DB_BACKUP_INFO* ptInfo);

#endif
