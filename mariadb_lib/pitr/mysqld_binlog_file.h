// Internal to the library: reading a binary log file's events as the server
// wrote them (the version 4 format of MariaDB 10 and later): where each
// starts, its time and type, and the text of the statements, without
// running a tool, so that the archive, the range and the choice of where a
// replay stops cost one pass over a file.
#ifndef MARIADB_MYSQLD_BINLOG_FILE_H
#define MARIADB_MYSQLD_BINLOG_FILE_H

#include <string>
#include <vector>

// The event types that matter here.
enum {
    BINLOG_QUERY_EVENT = 2,
    BINLOG_STOP_EVENT = 3,
    BINLOG_ROTATE_EVENT = 4,
    BINLOG_FORMAT_EVENT = 15,
    BINLOG_TABLE_MAP_EVENT = 19,
    BINLOG_XID_EVENT = 16,
    BINLOG_DELETE_ROWS_V1 = 25,
    BINLOG_DELETE_ROWS = 32,
    BINLOG_ANNOTATE_ROWS = 160,
    BINLOG_GTID_EVENT = 162,
    BINLOG_DELETE_ROWS_COMPRESSED_V1 = 168,
    BINLOG_DELETE_ROWS_COMPRESSED = 171,
};

// One event of a log.
typedef struct _T_BINLOG_EVENT_ {
    long long iPos;     // where it starts in the file
    long long iEnd;     // where the next one starts
    long long tTime;    // its time (seconds since 1970)
    int iType;
    std::string strText;  // a statement's text (query, annotate): its first 4 KiB
    std::string strDatabase;  // a query's default database
    std::string strBody;  // with bBodies: a table map's or a deletion's body, without its checksum
} T_BINLOG_EVENT;

// One transaction or statement group: it starts with a GTID event.
typedef struct _T_BINLOG_GROUP_ {
    long long iPos;
    long long tTime;
} T_BINLOG_GROUP;

// What one pass over a log found.
typedef struct _T_BINLOG_SUMMARY_ {
    long long cbSize;       // bytes up to the end of its last whole event
    long long tFirst, tLast;  // the first and last event's times (0 none)
    int bClosed;            // it ends with a rotate or stop event: the server closed it
    std::vector<T_BINLOG_GROUP> rytGroups;  // every group, in order
} T_BINLOG_SUMMARY;

// Reads the log at strPath: its summary, and each event to pfnEvent (may be
// NULL; the text filled for queries and annotations only, the body with
// bBodies for table maps and deletions only), which may stop the pass by a
// non-zero answer. 0; RC_BAD_DATA not a binary log, or an
// event cut or damaged before the file's end (what came before is in the
// summary); -errno.
int Read_Binlog_File(const std::string& strPath, T_BINLOG_SUMMARY* ptSummary,
                     int (*pfnEvent)(const T_BINLOG_EVENT& tEvent, void* pv), void* pv, int bBodies = 0);

// The binary log's file number of a name "<base>.NNNNNN" of
// MARIADB_BINLOG_BASE, or -1 for any other name.
long long Binlog_Number(const std::string& strName);
// The name of number n.
std::string Binlog_Name(long long n);

#endif
