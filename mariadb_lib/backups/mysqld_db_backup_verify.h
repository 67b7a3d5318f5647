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

// Work done on the private server once it takes clients, before its tables
// are checked: pfnWork gets the server's socket; a non-zero answer (with
// strReason) ends the run with that code, the tables unchecked. bGrants 1
// starts it with its grant tables (root over the socket, as the system user
// root), so that statements on accounts can run on it.
typedef struct _T_PRIVATE_SERVER_WORK_ {
    int bGrants;
    int (*pfnWork)(const std::string& strSocket, void* pv, std::string& strReason);
    void* pv;
} T_PRIVATE_SERVER_WORK;
// Verify_DB_Backup_Copy with the work first (ptWork may be NULL): 0, the
// work's code with ptInfo->strReason, or as Verify_DB_Backup_Copy.
int Verify_DB_Copy_After_Work(const std::string& strData, const std::string& strWork, const T_PRIVATE_SERVER_WORK* ptWork,
                              T_DB_BACKUP_INFO* ptInfo);

#endif
