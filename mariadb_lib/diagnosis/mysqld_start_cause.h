// Why the server would not start: the lines that it wrote to its error log
// after a start's mark, matched against a table of what it writes for each
// known cause, as the cause's key with the facts a user needs to act on it
// (the page words each key: CAUSE_SENTENCES in package/www/causes.js).
// The failed start leaves its mark in a small state file of the package, so
// that the cause is still told by a later status request; a start that
// succeeds clears it.
#ifndef MARIADB_MYSQLD_START_CAUSE_H
#define MARIADB_MYSQLD_START_CAUSE_H

#include <string>
#include <vector>

#include "mysqld_space_users.h"

// The stable keys of the causes.
#define MARIADB_CAUSE_PORT_IN_USE "port_in_use"
#define MARIADB_CAUSE_DISK_FULL "disk_full"
#define MARIADB_CAUSE_MEMORY "memory"
#define MARIADB_CAUSE_PERMISSIONS "permissions"
#define MARIADB_CAUSE_VERSION_MISMATCH "version_mismatch"
#define MARIADB_CAUSE_DAMAGED_DATA "damaged_data"
#define MARIADB_CAUSE_SYSTEM_TABLES "system_tables"
#define MARIADB_CAUSE_BAD_OPTION "bad_option"
#define MARIADB_CAUSE_UNKNOWN "unknown"

// What the error log says about a failed start. Every text is escaped
// (control characters as \xNN) and bounded; a fact that the lines do not give
// is empty or -1.
struct T_START_CAUSE {
    std::string strKey;       // one of MARIADB_CAUSE_*
    std::vector<std::string> ryLines;  // the server's lines that name it (at most a few)
    int iPort;                // port_in_use: the port
    std::string strTable;     // damaged_data, system_tables: the table or file the server names
    std::string strOption;    // bad_option: the option
    std::string strFile;      // bad_option: the option file; permissions, disk_full: the file or folder
    int iLine;                // bad_option: the line in that file
    long long cbMemory;       // memory: what the server may use (the box's memory or a lower limit)
    long long cbBufferPool;   // memory: the buffer pool asked for
    long long cbFree;         // disk_full: bytes free where the server failed to write
    std::vector<T_SPACE_USER> rySpaceUsers;  // disk_full: the largest files, largest first
    std::string strDataFolder;  // damaged_data found before any server ran: "missing", "empty",
                                // "no_system_tables" or "no_ibdata1"; "" when the server said it
};

// Names the cause that the lines show (they are as the server wrote them,
// oldest first, after one start's mark). Lines of notes and warnings name
// none; lines that match no cause give MARIADB_CAUSE_UNKNOWN with the last
// error lines. Facts that need the machine (free space, memory) are not
// filled here.
T_START_CAUSE Classify_Mysqld_Start_Lines(const std::vector<std::string>& ryLines);

// The same for what the server wrote after the mark iFrom, with the facts
// of the machine added (free space and the largest files for a full disk,
// the memory limit and the configured buffer pool for memory, the file and
// line of a misspelt option found in the package's option files).
// 0, or the negative errno of reading the log.
int Get_Mysqld_Start_Cause(long long iFrom, T_START_CAUSE& tCause);

// The last failed start, as its state file records it: 1 and the cause
// when a start failed and no start has succeeded since; 0 when none, when
// the error log was replaced since (its lines are gone), or when the server
// wrote nothing at all ("unknown" without a line would say nothing).
int Get_Last_Mysqld_Start_Failure(T_START_CAUSE& tCause);

// Records that a start from the mark iFrom failed (the state file replaced
// at once) / clears the record after a start that succeeded. 0 or -errno.
int Record_Mysqld_Start_Failure(long long iFrom);
// Records that a start found the data folder damaged before it ran any
// server (pszWhat as T_START_CAUSE::strDataFolder). 0 or -errno.
int Record_Mysqld_Data_Damage(const char* pszWhat);
int Clear_Mysqld_Start_Failure();

// The key of the current cause: that of the last failed start, or "" when
// there is none. The remedies check it, so that each is used only for the
// cause it mends.
std::string Get_Current_Mysqld_Cause_Key();

#endif
