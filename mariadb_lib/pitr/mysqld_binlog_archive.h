// Internal to the library: the archive of the closed binary logs, beside
// the backups (MARIADB_BINLOG_ARCHIVE_NAME in the backup folder that is
// set), and its index.
#ifndef MARIADB_MYSQLD_BINLOG_ARCHIVE_H
#define MARIADB_MYSQLD_BINLOG_ARCHIVE_H

#include <string>
#include <vector>

#include "mysqld_binlog_file.h"

// The index's file in the archive folder.
#define MARIADB_BINLOG_ARCHIVE_INDEX "binlogs.json"
// MariaDB's reader of binary logs, which the replay drives.
#define MARIADB_BINLOG_TOOL MARIADB_BINARY_DIR "bin/mariadb-binlog"
// The server's own index of its logs, in the data folder.
#define MARIADB_BINLOG_SERVER_INDEX MARIADB_DATA_DIR "/" MARIADB_BINLOG_BASE ".index"

// One archived log as the index records it when it was archived.
typedef struct _T_ARCHIVED_LOG_ {
    std::string strName;
    long long cbSize;
    std::string strSha256;
    long long tFirst, tLast;       // its first and last event's times
    long long tArchived;
    long long iInode, nMtimeNs;    // the archived file's, to see a change without reading it
} T_ARCHIVED_LOG;

// Where the history of the logs breaks: the data was replaced by a
// restore, and from the log strFirstLog on the logs follow the restored
// data, not the logs before them.
typedef struct _T_ARCHIVE_BREAK_ {
    std::string strFirstLog;
    long long tTime;
    std::string strWords;
} T_ARCHIVE_BREAK;

typedef struct _T_ARCHIVE_INDEX_ {
    std::vector<T_ARCHIVED_LOG> rytLogs;   // by number
    std::vector<T_ARCHIVE_BREAK> rytBreaks;
    long long tLastRun;                    // the archiver's last run that did its work
    std::string strLastReason;             // why its last run failed or refused ("" none)
    long long nKeptFrom;                   // logs numbered below were removed as of no use: never archived again
} T_ARCHIVE_INDEX;

// The archive folder of the backup folder set.
std::string Binlog_Archive_Folder();
// Reads the index of the archive folder (an empty one when there is none).
// 0, or the read's failure.
int Read_Archive_Index(const std::string& strArchive, T_ARCHIVE_INDEX* ptIndex);
// Replaces the index at once, synced. 0 or -errno.
int Write_Archive_Index(const std::string& strArchive, const T_ARCHIVE_INDEX& tIndex);

// A backup's binary log position, as mariadb-backup records it
// ("filename 'kelvane-bin.000003', position '1234', ..."): true with the
// log's name and the position, false when it names none.
bool Parse_Backup_Position(const std::string& strBinlog, std::string& strLog, long long* piPos);

// 1 when the server's closed log strName (a name of the data folder) may
// go from the server's folder without a loss: the archive holds it whole,
// or it is older than every backup's own log (no backup can use it); else 0.
int Is_Server_Log_Archived(const std::string& strName);

// The server's logs as its index names them, oldest first.
std::vector<std::string> Server_Binlog_Names();

// 1 when the archived file still has its recorded size and SHA-256 (read
// whole when bRead or when its status changed, else only its status
// compared), 0 when not, -1 when it
// is missing (strWhy says what differs).
int Is_Archived_Log_Whole(const std::string& strArchive, const T_ARCHIVED_LOG& tLog, int bRead, std::string& strWhy);

// A file without a name in the package folder for a tool's standard error
// (gone when it is closed, so a kill leaves nothing), or -errno; and what
// the tool wrote there, its last 400 bytes, the line ends at its end cut
// off (the descriptor is closed; -1 gives "").
int Open_Tool_Error_File();
std::string Tool_Error_Text(int fdError);

// The file's size and SHA-256 (hex). 0 or -errno.
int Sum_File(const std::string& strPath, long long* pcbSize, std::string& strSha256);

// With the data folder's lock held and the server stopped, before
// pszIncoming (a copy of a backup) becomes the data folder: carries the
// live data folder's last log and an index naming it into the copy, so
// that the restored server goes on numbering after it (no archived name is
// ever written twice), and records in the archive that the history breaks
// at the next log. 0 or -errno (the restore goes on: the archiver then
// finds a name twice and says so). strFirstLog: the first log after the
// break ("" when none was recorded).
int Carry_Binlog_History_Locked(const char* pszIncoming, const std::string& strWords, std::string& strFirstLog);
// Removes the record of the break at strFirstLog: the restore was rolled
// back and the old data's logs go on. 0 or -errno.
int Forget_Binlog_Break(const std::string& strFirstLog);

#endif
