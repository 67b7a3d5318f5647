// The archive of the closed binary logs: each log copied from the data
// folder into the archive folder under a working name, synced and renamed
// into place, its size and SHA-256 in the index; the archiver's run each
// minute, which first has the server close a log that was written to.
#include "mysqld_binlog_archive.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "convert.h"
#include "file_lock.h"
#include "file_util.h"
#include "json_util.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_tool.h"
#include "mysqld_disk_room.h"
#include "mysqld_pitr.h"
#include "mysqld_pitr_records.h"
#include "mysqld_process.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

// The archiver's lock: one run at a time, and the restores' record of a
// break in the history is written under it too.
#define MARIADB_BINLOG_ARCHIVE_LOCK_PATH MARIADB_PKG_DIR "/binlog_archive"
// Only the two functions that edit the breaks wait this long; Archive_Binlogs gives up after
// MARIADB_LOCK_TRY_MS.
const int kmsBreakWait = 30000;  // an archiver run copies at most a few logs
const size_t kcbBuffer = 1 << 20;

// High half of the byte first, in lower case: 0x3f becomes "3f". The sums are compared as plain
// text with those in the index, so the form must not change.
std::string Hex(const unsigned char* pb, unsigned int cb) {
    static const char kszDigits[] = "0123456789abcdef";
    std::string str;
    for (unsigned int i = 0; i < cb; ++i) str += kszDigits[pb[i] >> 4], str += kszDigits[pb[i] & 15];
    return str;
}

// Reads fdIn to its end, into fdOut too when that is not -1: its size and
// SHA-256. 0 or -errno.
int Copy_Summing(int fdIn, int fdOut, long long* pcbSize, std::string& strSha256) {
    // On this early return the size and the sum are left as they were. EVP_MD_CTX_free accepts
    // null, so one branch covers both failures.
    EVP_MD_CTX* ptCtx = EVP_MD_CTX_new();
    if (!ptCtx || EVP_DigestInit_ex(ptCtx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ptCtx);
        return RC_NO_MEMORY;
    }
    std::string strBuffer(kcbBuffer, '\0');
    long long cbDone = 0;
    int iRet = 0;
    for (;;) {
        // The buffer is a string on the heap, 1 << 20 = 1048576 bytes, which keeps a mebibyte off
        // the stack.
        ssize_t n = Retry_Eintr([&] { return read(fdIn, &strBuffer[0], kcbBuffer); });
        if (n < 0) iRet = -errno;
        // Ends the loop both at the end of the file (0) and on an error (-1); only the error has
        // set iRet.
        if (n <= 0) break;
        EVP_DigestUpdate(ptCtx, strBuffer.data(), static_cast<size_t>(n));
        cbDone += n;
        // The block was summed and counted before it is written, so after a failed write the size
        // and sum cover more than fdOut holds. They mean something only when the result is 0.
        if (fdOut >= 0 && (iRet = Write_All(fdOut, strBuffer.data(), static_cast<size_t>(n))) != 0) break;
    }
    unsigned char rybDigest[EVP_MAX_MD_SIZE];
    unsigned int cbDigest = 0;
    EVP_DigestFinal_ex(ptCtx, rybDigest, &cbDigest);
    EVP_MD_CTX_free(ptCtx);
    *pcbSize = cbDone;
    strSha256 = Hex(rybDigest, cbDigest);
    return iRet;
}

// Copies one closed log of the data folder into the archive: a working
// name first, synced, then its own name; the record for the index. 0;
// RC_NO_SPACE when the copy would take the disk below its margin; -errno.
int Archive_One(const std::string& strArchive, const std::string& strName, T_ARCHIVED_LOG* ptLog,
                std::string& strReason) {
    std::string strSource = std::string(MARIADB_DATA_DIR) + "/" + strName;
    // The working name lies in the same folder, so the rename stays within one file system and is
    // atomic. A log x.000007 is first written as .x.000007.part.
    std::string strDest = strArchive + "/" + strName, strPart = strArchive + "/." + strName + ".part";
    int fdIn = Retry_Eintr([&] { return open(strSource.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY); });
    if (fdIn < 0) {
        strReason = "the log " + strName + " could not be read";
        return -errno;
    }
    struct stat tStat;
    fstat(fdIn, &tStat);
    // The size comes from the open descriptor, so the room is checked for the very file that is
    // about to be copied.
    int iRet = Check_Disk_Room(strArchive.c_str(), static_cast<long long>(tStat.st_size),
                               ("The archive's copy of the binary log " + strName).c_str(), strReason);
    if (iRet != 0) {
        close(fdIn);
        return iRet;
    }
    // A run that was killed may have left its working file, and O_EXCL below would then fail with
    // EEXIST. Usually there is none, so the result is ignored.
    Sys_Unlink(strPart.c_str());
    int fdOut = Retry_Eintr([&] {
        return Sys_Openat(AT_FDCWD, strPart.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    });
    if (fdOut < 0) {
        iRet = -errno;
        close(fdIn);
        strReason = "the archive's copy of " + strName + " could not be made";
        return iRet;
    }
    // The sum is taken from the bytes read from the source, in the same pass as the copy. A copy
    // that went wrong on the disk therefore no longer matches the index when it is read again.
    iRet = Copy_Summing(fdIn, fdOut, &ptLog->cbSize, ptLog->strSha256);
    close(fdIn);
    // The data must be on the disk before the rename. Otherwise a power loss could leave the final
    // name on a file with missing content.
    if (iRet == 0 && Sys_Fsync(fdOut) != 0) iRet = -errno;
    // A close can still report a failed write, so it counts as a failure too, but it does not
    // replace an earlier error.
    if (close(fdOut) != 0 && iRet == 0) iRet = -errno;
    if (iRet == 0 && Sys_Rename(strPart.c_str(), strDest.c_str()) != 0) iRet = -errno;
    // Makes the rename itself durable. If this fails, the copy already has its final name but gets
    // no index entry; the next run copies the log again and renames over it.
    if (iRet == 0) iRet = Sync_Folder(strArchive.c_str());
    if (iRet != 0) {
        Sys_Unlink(strPart.c_str());
        strReason = "the archive's copy of " + strName + " failed: " + strerror(-iRet);
        return iRet == -ENOSPC ? RC_NO_SPACE : iRet;
    }
    T_BINLOG_SUMMARY tSummary;
    // The times of the first and last events are read from the archived copy, not from the
    // server's file, which the server may remove at any moment.
    Read_Binlog_File(strDest, &tSummary, nullptr, nullptr);
    struct stat tDest;
    // Inode and modification time are those of the copy after the rename. Is_Archived_Log_Whole
    // compares them to skip reading the whole file.
    stat(strDest.c_str(), &tDest);
    ptLog->strName = strName;
    ptLog->tFirst = tSummary.tFirst;
    ptLog->tLast = tSummary.tLast;
    ptLog->tArchived = time(nullptr);
    ptLog->iInode = static_cast<long long>(tDest.st_ino);
    // Seconds and nanoseconds in one number: 5 s and 7 ns give 5000000007. Is_Archived_Log_Whole
    // builds the same number, so the two formulas must stay alike.
    ptLog->nMtimeNs = static_cast<long long>(tDest.st_mtim.tv_sec) * 1000000000LL + tDest.st_mtim.tv_nsec;
    return 0;
}

// Stops a pass at the first group: the log has been written to.
int Stop_At_Group(const T_BINLOG_EVENT& tEvent, void* pv) {
    // Transactions begin with a GTID event in MariaDB's log, while the header events that open a
    // new log are of other types. A log holding only those does not count as written to.
    if (tEvent.iType != BINLOG_GTID_EVENT) return 0;
    *static_cast<int*>(pv) = 1;
    return 1;
}

// Has the server close its log when a transaction was written to it:
// FLUSH BINARY LOGS as the backup account, whose option file holds its
// credentials. 1 flushed, 0 nothing to flush, or the client's failure.
int Flush_When_Written(const std::vector<std::string>& ryNames, std::string& strReason) {
    if (ryNames.empty()) return 0;
    pid_t pid = -1;
    // Without a running server there is nothing to flush; Archive_Closed then decides by itself
    // whether the last log was closed.
    if (Get_Mysqld_Pid(&pid) != 0) return 0;
    int bWritten = 0;
    T_BINLOG_SUMMARY tSummary;
    Read_Binlog_File(std::string(MARIADB_DATA_DIR) + "/" + ryNames.back(), &tSummary, Stop_At_Group, &bWritten);
    // Without this test each run would close an empty log and open another, and the log numbers
    // would climb on an idle server.
    if (!bWritten) return 0;
    // The client honours --defaults-file only as its first option, so nothing may be put before
    // it.
    const char* ryArgv[] = {MARIADB_CLIENT_PATH, "--defaults-file=" MARIADB_DB_BACKUP_ACCOUNT_CNF, "--batch", nullptr};
    const std::string strSql = "FLUSH BINARY LOGS;\n";
    std::string strOut;
    int fdError = Open_Tool_Error_File();
    T_DB_TOOL_RUN tRun = {ryArgv, &strSql, &strOut, -1, fdError, nullptr, nullptr, 0, -1, nullptr, nullptr};
    int iStatus = 0;
    int iRet = Run_DB_Tool(&tRun, &iStatus);
    // This also closes fdError, so it is called once on success and failure alike, before the
    // results are looked at.
    std::string strError = Tool_Error_Text(fdError);
    if (iRet == 0 && iStatus == 0) return 1;
    strReason = "the server's binary log could not be closed: " + (strError.empty() ? "the client failed" : strError);
    // A failure to run the client comes before its exit status. Archive_Binlogs takes 1 as flushed
    // and only a negative value as a failed flush.
    return iRet != 0 ? iRet : MARIADB_ERR_TOOL_FAILED;
}

// Archives the closed logs the index does not have. 0 or the first failure.
int Archive_Closed(const std::string& strArchive, T_ARCHIVE_INDEX* ptIndex, T_BINLOG_ARCHIVE_OUTCOME* ptOutcome) {
    // The names are read anew, after the flush. If 7 was the last log and the flush opened 8, then
    // 7 is now a closed one and is archived in this same run.
    std::vector<std::string> ryNames = Server_Binlog_Names();
    // The log being written is never archived; a stopped server closed its
    // last one, and a start writes a new one, never on in that.
    size_t nClosed = ryNames.empty() ? 0 : ryNames.size() - 1;
    pid_t pid = -1;
    if (!ryNames.empty() && Get_Mysqld_Pid(&pid) != 0) {
        T_BINLOG_SUMMARY tSummary;
        Read_Binlog_File(std::string(MARIADB_DATA_DIR) + "/" + ryNames.back(), &tSummary, nullptr, nullptr);
        // After a crash the last log lacks its closing mark and is left out here. Once the server
        // has started and opened a newer one, it is no longer last and is archived like the
        // others.
        if (tSummary.bClosed) nClosed = ryNames.size();
    }
    for (size_t i = 0; i < nClosed; ++i) {
        const std::string& strName = ryNames[i];
        // Logs that Prune_Archive removed may still be in the data folder. Without this line they
        // would be copied back on the next run and pruned again.
        if (Binlog_Number(strName) < ptIndex->nKeptFrom) continue;
        auto it = std::find_if(ptIndex->rytLogs.begin(), ptIndex->rytLogs.end(),
                               [&](const T_ARCHIVED_LOG& tLog) { return tLog.strName == strName; });
        if (it != ptIndex->rytLogs.end()) {
            struct stat tStat;
            std::string strSource = std::string(MARIADB_DATA_DIR) + "/" + strName;
            // A log of that name that is not the one archived: never written over.
            if (stat(strSource.c_str(), &tStat) == 0 && tStat.st_size != it->cbSize)
                ptOutcome->strReason = "the server's log " + strName +
                                       " is not the one archived under that name: it was not archived again";
            // The reason is kept but the loop goes on, so a run can return 0 and still carry a
            // reason.
            continue;
        }
        T_ARCHIVED_LOG tLog;
        int iRet = Archive_One(strArchive, strName, &tLog, ptOutcome->strReason);
        // One the server removed meanwhile (its expiry): named by the range.
        if (iRet == -ENOENT) continue;
        // Ends the run at the first log that fails; those after it wait for the next run. tLog is
        // filled only on success, so it must not enter the index before this check.
        if (iRet != 0) return iRet;
        ptIndex->rytLogs.push_back(tLog);
        // Sorted by number, not by text: as text, 1000000 would come before 999999.
        std::sort(ptIndex->rytLogs.begin(), ptIndex->rytLogs.end(), [](const T_ARCHIVED_LOG& a, const T_ARCHIVED_LOG& b) {
            return Binlog_Number(a.strName) < Binlog_Number(b.strName);
        });
        ptOutcome->ryArchived.push_back(strName);
        // Written after each log, once its file is in place. A kill loses at most the entry of the
        // last copy, and that log is simply copied again.
        if ((iRet = Write_Archive_Index(strArchive, *ptIndex)) != 0) return iRet;
    }
    return 0;
}

// Removes from the archive the logs that no backup of the folder can start
// from: those before the oldest backup's own log (numbers only grow, a
// restore included), so that the archive is kept as long as the backups
// the user keeps, and never grows beyond them until the disk fills.
// Nothing goes while no backup names a position. Their index entries go
// first, so a kill leaves at worst a file the index no longer names.
void Prune_Archive(const std::string& strArchive, T_ARCHIVE_INDEX* ptIndex) {
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    // Cuts the archive's own name off its path, which leaves the backup folder that
    // Binlog_Archive_Folder started from.
    List_DB_Backups(strArchive.substr(0, strArchive.rfind('/')), rytBackups);
    long long nOldest = -1;
    for (const T_DB_BACKUP_INFO& tBackup : rytBackups) {
        std::string strLog;
        long long iPos = 0;
        // A backup without a usable position neither holds logs back nor stops the pruning for the
        // others.
        if (!Parse_Backup_Position(tBackup.strBinlog, strLog, &iPos)) continue;
        long long n = Binlog_Number(strLog);
        if (nOldest < 0 || n < nOldest) nOldest = n;
    }
    // nOldest is still -1 when no backup named a position. The mark only moves up: deleting
    // backups can raise it, but an older backup that turns up later does not lower it.
    if (nOldest <= ptIndex->nKeptFrom) return;
    std::vector<T_ARCHIVED_LOG> rytOld, rytKept;
    // With logs 3, 4, 5 and 6 and the oldest backup in log 5, 3 and 4 go and 5 and 6 stay. Log 5
    // itself is needed, since the backup's position lies inside it.
    for (const T_ARCHIVED_LOG& tLog : ptIndex->rytLogs)
        (Binlog_Number(tLog.strName) < nOldest ? rytOld : rytKept).push_back(tLog);
    // Kept so that the index in memory matches the one on disk again when the write fails; no file
    // is removed in that case.
    T_ARCHIVE_INDEX tBefore = *ptIndex;
    ptIndex->rytLogs.swap(rytKept);
    ptIndex->nKeptFrom = nOldest;
    if (Write_Archive_Index(strArchive, *ptIndex) != 0) {
        *ptIndex = tBefore;
        return;
    }
    for (const T_ARCHIVED_LOG& tLog : rytOld) Sys_Unlink((strArchive + "/" + tLog.strName).c_str());
}

}  // namespace

// Takes text such as filename 'x.000012', position '345' and gives x.000012 and 345. When the
// pattern does not match, the outputs are untouched; when only the final range check fails, they
// have already been set.
bool Parse_Backup_Position(const std::string& strBinlog, std::string& strLog, long long* piPos) {
    char szLog[128] = "";
    long long iPos = 0;
    // The width 127 leaves room for the terminating null in szLog's 128 bytes.
    if (sscanf(strBinlog.c_str(), "filename '%127[^']', position '%lld'", szLog, &iPos) != 2) return false;
    strLog = szLog;
    *piPos = iPos;
    // A binary log begins with 4 magic bytes, so the lowest position an event can have is 4.
    return Binlog_Number(strLog) >= 0 && iPos >= 4;
}

// Answers 1 or 0 only: an unreadable index, a missing copy and a damaged one all count as not
// archived.
int Is_Server_Log_Archived(const std::string& strName) {
    std::string strArchive = Binlog_Archive_Folder();
    T_ARCHIVE_INDEX tIndex;
    if (Read_Archive_Index(strArchive, &tIndex) != 0) return 0;
    // Logs below the mark were given up on purpose and count as done, though no copy exists.
    // Otherwise a caller would wait for logs that Archive_Closed skips.
    if (Binlog_Number(strName) >= 0 && Binlog_Number(strName) < tIndex.nKeptFrom) return 1;
    std::string strWhy;
    for (const T_ARCHIVED_LOG& tLog : tIndex.rytLogs)
        if (tLog.strName == strName) return Is_Archived_Log_Whole(strArchive, tLog, 0, strWhy) == 1;
    return 0;
}

// The settings are read on each call, so a changed backup folder takes effect at once. Callers cut
// the path at its last slash to get the backup folder, so the archive's name must stay a single
// path component.
std::string Binlog_Archive_Folder() {
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    return tSettings.strFolder + "/" MARIADB_BINLOG_ARCHIVE_NAME;
}

int Read_Archive_Index(const std::string& strArchive, T_ARCHIVE_INDEX* ptIndex) {
    *ptIndex = T_ARCHIVE_INDEX();
    int iErr = 0;
    PT_JSON ptj = Json_Read_Fixed_File((strArchive + "/" MARIADB_BINLOG_ARCHIVE_INDEX).c_str(), 64 << 20, &iErr);
    // No index yet means an empty archive and is a success. Other failures are passed on, so that
    // callers stop instead of writing an empty index over one they could not read.
    if (!ptj) return iErr == RC_NO_FILE ? 0 : iErr;
    json_object* ptjLogs = nullptr;
    if (json_object_object_get_ex(ptj, "logs", &ptjLogs) && json_object_is_type(ptjLogs, json_type_array))
        for (size_t i = 0; i < json_object_array_length(ptjLogs); ++i) {
            json_object* ptjLog = json_object_array_get_idx(ptjLogs, i);
            // The values are given by position, so their order must follow the fields of
            // T_ARCHIVED_LOG.
            T_ARCHIVED_LOG tLog = {Json_Member_Text(ptjLog, "name"),  Json_Member_Int(ptjLog, "size"),
                                   Json_Member_Text(ptjLog, "sha256"), Json_Member_Int(ptjLog, "first"),
                                   Json_Member_Int(ptjLog, "last"),    Json_Member_Int(ptjLog, "archived"),
                                   Json_Member_Int(ptjLog, "inode"),   Json_Member_Int(ptjLog, "mtime_ns")};
            // The name is later joined to the archive path to read or remove a file, so an entry
            // that gives no log number is dropped here.
            if (Binlog_Number(tLog.strName) >= 0) ptIndex->rytLogs.push_back(tLog);
        }
    std::sort(ptIndex->rytLogs.begin(), ptIndex->rytLogs.end(), [](const T_ARCHIVED_LOG& a, const T_ARCHIVED_LOG& b) {
        return Binlog_Number(a.strName) < Binlog_Number(b.strName);
    });
    json_object* ptjBreaks = nullptr;
    if (json_object_object_get_ex(ptj, "breaks", &ptjBreaks) && json_object_is_type(ptjBreaks, json_type_array))
        for (size_t i = 0; i < json_object_array_length(ptjBreaks); ++i) {
            json_object* ptjBreak = json_object_array_get_idx(ptjBreaks, i);
            T_ARCHIVE_BREAK tBreak = {Json_Member_Text(ptjBreak, "first_log"), Json_Member_Int(ptjBreak, "time"),
                                      Json_Member_Text(ptjBreak, "words")};
            if (Binlog_Number(tBreak.strFirstLog) >= 0) ptIndex->rytBreaks.push_back(tBreak);
        }
    ptIndex->tLastRun = Json_Member_Int(ptj, "last_run");
    ptIndex->strLastReason = Json_Member_Text(ptj, "last_reason");
    ptIndex->nKeptFrom = Json_Member_Int(ptj, "kept_from");
    // The member objects belong to ptj and go with it; by now the texts have been copied into the
    // index's own strings.
    Json_Free(ptj);
    return 0;
}

// Writes the whole index anew, so a change made by someone else since it was read would be lost.
// The callers here hold the archive lock from the read to the write. The keys must match those in
// Read_Archive_Index.
int Write_Archive_Index(const std::string& strArchive, const T_ARCHIVE_INDEX& tIndex) {
    json_object* ptj = json_object_new_object();
    json_object* ptjLogs = json_object_new_array();
    for (const T_ARCHIVED_LOG& tLog : tIndex.rytLogs) {
        json_object* ptjLog = json_object_new_object();
        Json_Put_Text(ptjLog, "name", tLog.strName);
        Json_Put_Int(ptjLog, "size", tLog.cbSize);
        Json_Put_Text(ptjLog, "sha256", tLog.strSha256);
        Json_Put_Int(ptjLog, "first", tLog.tFirst);
        Json_Put_Int(ptjLog, "last", tLog.tLast);
        Json_Put_Int(ptjLog, "archived", tLog.tArchived);
        Json_Put_Int(ptjLog, "inode", tLog.iInode);
        Json_Put_Int(ptjLog, "mtime_ns", tLog.nMtimeNs);
        // The array takes over ptjLog, as ptj takes over the arrays, so none of them is freed
        // here.
        json_object_array_add(ptjLogs, ptjLog);
    }
    json_object_object_add(ptj, "logs", ptjLogs);
    json_object* ptjBreaks = json_object_new_array();
    for (const T_ARCHIVE_BREAK& tBreak : tIndex.rytBreaks) {
        json_object* ptjBreak = json_object_new_object();
        Json_Put_Text(ptjBreak, "first_log", tBreak.strFirstLog);
        Json_Put_Int(ptjBreak, "time", tBreak.tTime);
        Json_Put_Text(ptjBreak, "words", tBreak.strWords);
        json_object_array_add(ptjBreaks, ptjBreak);
    }
    json_object_object_add(ptj, "breaks", ptjBreaks);
    Json_Put_Int(ptj, "last_run", tIndex.tLastRun);
    Json_Put_Text(ptj, "last_reason", tIndex.strLastReason);
    Json_Put_Int(ptj, "kept_from", tIndex.nKeptFrom);
    std::string strText = Record_Text(ptj);
    std::string strPath = strArchive + "/" MARIADB_BINLOG_ARCHIVE_INDEX;
    return Replace_File_Text(strPath.c_str(), ".new", 0600, nullptr, strText.data(), strText.size());
}

// Reads the server's index file rather than asking the server, so it also works while the server
// is stopped. The file's order is kept, because callers take the last name as the newest log. An
// unreadable file gives an empty list, the same as no logs.
std::vector<std::string> Server_Binlog_Names() {
    std::vector<std::string> ryNames;
    std::string strText;
    if (Read_Fixed_File(MARIADB_BINLOG_SERVER_INDEX, 1, 16 << 20, 0, strText, nullptr) != 0) return ryNames;
    for (const std::string& strLine : Text_Lines(strText)) {
        // The server writes its entries with a path, such as ./x.000007; only x.000007 is kept.
        size_t iSlash = strLine.rfind('/');
        std::string strName = iSlash == std::string::npos ? strLine : strLine.substr(iSlash + 1);
        if (Binlog_Number(strName) >= 0) ryNames.push_back(strName);
    }
    return ryNames;
}

// O_TMPFILE makes a file without a name, which disappears when its last descriptor is closed, so
// there is nothing to clean up. A failure gives a negative value, which Tool_Error_Text accepts.
int Open_Tool_Error_File() {
    return Sys_Openat(AT_FDCWD, MARIADB_PKG_DIR, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

std::string Tool_Error_Text(int fdError) {
    if (fdError < 0) return "";
    std::string strText;
    char rych[1024];
    // Reads from offset 0 whatever the current offset is; the tool's writes have moved the one it
    // shares with this descriptor.
    ssize_t cb = pread(fdError, rych, sizeof rych, 0);
    if (cb > 0) strText.assign(rych, static_cast<size_t>(cb));
    close(fdError);
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r')) strText.pop_back();
    // The last lines say most: a tool writes its final error last.
    if (strText.size() > 400) strText = strText.substr(strText.size() - 400);
    return strText;
}

int Sum_File(const std::string& strPath, long long* pcbSize, std::string& strSha256) {
    int fd = Retry_Eintr([&] { return open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY); });
    if (fd < 0) return -errno;
    // With -1 as the output the file is only read and summed, by the same code that summed it when
    // it was archived.
    int iRet = Copy_Summing(fd, -1, pcbSize, strSha256);
    close(fd);
    return iRet;
}

// 1 when the copy is whole, 0 when it is damaged, -1 when it is missing; strWhy is set only for
// the last two. With bRead the content is read even if size, inode and time all agree.
int Is_Archived_Log_Whole(const std::string& strArchive, const T_ARCHIVED_LOG& tLog, int bRead, std::string& strWhy) {
    std::string strPath = strArchive + "/" + tLog.strName;
    struct stat tStat;
    // lstat does not follow a link, so a symbolic link under the log's name counts as missing.
    if (lstat(strPath.c_str(), &tStat) != 0 || !S_ISREG(tStat.st_mode)) {
        strWhy = "the archived log " + tLog.strName + " is missing from the archive";
        return -1;
    }
    long long nMtimeNs = static_cast<long long>(tStat.st_mtim.tv_sec) * 1000000000LL + tStat.st_mtim.tv_nsec;
    bool bSame = static_cast<long long>(tStat.st_size) == tLog.cbSize &&
                 static_cast<long long>(tStat.st_ino) == tLog.iInode && nMtimeNs == tLog.nMtimeNs;
    if (!bRead && bSame) return 1;
    long long cbSize = 0;
    std::string strSha256;
    // A different inode or time alone is no damage: an archive folder that was copied elsewhere
    // changes both, and the size and sum then decide.
    if (Sum_File(strPath, &cbSize, strSha256) == 0 && cbSize == tLog.cbSize && strSha256 == tLog.strSha256)
        return 1;
    strWhy = "the archived log " + tLog.strName + " is damaged: it is not the file that was archived (" +
             (static_cast<long long>(tStat.st_size) != tLog.cbSize
                  ? std::to_string(tStat.st_size) + " bytes, " + std::to_string(tLog.cbSize) + " archived"
                  : std::string("its SHA-256 differs")) +
             ")";
    return 0;
}

// One run under the lock: folders, index, flush, copies, index again, pruning. Returns before the
// index is written leave the reason in the outcome only, not in the index.
int Archive_Binlogs(T_BINLOG_ARCHIVE_OUTCOME* ptOutcome) {
    *ptOutcome = T_BINLOG_ARCHIVE_OUTCOME();
    O_FILE_LOCK oLock(MARIADB_BINLOG_ARCHIVE_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oLock.Result() != 0) return RC_BUSY;
    std::string strArchive = Binlog_Archive_Folder();
    // The backup folder is the user's to make: only the archive inside it is ours.
    std::string strBackups = strArchive.substr(0, strArchive.rfind('/'));
    // Sys_Mkdir makes only the last part of the path, so the run ends here when the parent is
    // absent too, as with a disk that is not mounted. EEXIST covers a folder made since the check.
    if (Check_File(strBackups.c_str()) != 1 && Sys_Mkdir(strBackups.c_str(), 0700) != 0 && errno != EEXIST) {
        ptOutcome->strReason = "the backup folder " + strBackups + " is missing";
        return RC_NO_FILE;
    }
    if (Sys_Mkdir(strArchive.c_str(), 0700) != 0 && errno != EEXIST) {
        ptOutcome->strReason = "the archive folder " + strArchive + " could not be made";
        return -errno;
    }
    T_ARCHIVE_INDEX tIndex;
    int iRet = Read_Archive_Index(strArchive, &tIndex);
    if (iRet != 0) {
        ptOutcome->strReason = "the archive's index could not be read";
        return iRet;
    }
    // The flush has to come before Archive_Closed, or the newest transactions would wait for
    // another run.
    int iFlush = Flush_When_Written(Server_Binlog_Names(), ptOutcome->strReason);
    ptOutcome->bFlushed = iFlush == 1;
    // What closed before is archived even when the flush failed.
    iRet = Archive_Closed(strArchive, &tIndex, ptOutcome);
    // A failure to archive takes precedence over a failed flush.
    if (iRet == 0 && iFlush < 0) iRet = iFlush;
    // Set only when both flush and archiving succeeded, so it marks the last good run rather than
    // the last attempt.
    if (iRet == 0) tIndex.tLastRun = time(nullptr);
    // Taken before the next line overwrites it, so the caller can compare the reason of the run
    // before with this one.
    ptOutcome->strPrevious = tIndex.strLastReason;
    tIndex.strLastReason = ptOutcome->strReason;
    int iWrite = Write_Archive_Index(strArchive, tIndex);
    // Logs are removed only after a run without failure whose index reached the disk.
    if (iRet == 0 && iWrite == 0) Prune_Archive(strArchive, &tIndex);
    ptOutcome->strArchive = strArchive;
    // Counted after the pruning, so only logs still in the index matter; without any, tNewest
    // keeps its initial value.
    for (const T_ARCHIVED_LOG& tLog : tIndex.rytLogs) ptOutcome->tNewest = std::max(ptOutcome->tNewest, tLog.tArchived);
    return iRet != 0 ? iRet : iWrite;
}

// Puts the server's last log and an index naming only it into the incoming data folder, so that
// the numbering goes on from there, then records the break. strFirstLog stays empty when no break
// was recorded, and Forget_Binlog_Break does nothing with an empty name.
int Carry_Binlog_History_Locked(const char* pszIncoming, const std::string& strWords, std::string& strFirstLog) {
    strFirstLog.clear();
    std::vector<std::string> ryNames = Server_Binlog_Names();
    if (ryNames.empty()) return 0;
    const std::string& strLast = ryNames.back();
    std::string strTo = std::string(pszIncoming) + "/" + strLast;
    int iErr = 0;
    if (Copy_File((std::string(MARIADB_DATA_DIR) + "/" + strLast).c_str(), strTo.c_str(), &iErr, nullptr) != 0)
        return iErr < 0 ? iErr : -EIO;
    std::string strIndex = "./" + strLast + "\n";
    std::string strIndexPath = std::string(pszIncoming) + "/" MARIADB_BINLOG_BASE ".index";
    int iRet = Replace_File_Text(strIndexPath.c_str(), ".new", 0660, nullptr, strIndex.data(), strIndex.size());
    if (iRet != 0) return iRet;
    // Taken only after the copying, so the archiver is not held up by it. On RC_BUSY the log and
    // its index are already in pszIncoming.
    O_FILE_LOCK oLock(MARIADB_BINLOG_ARCHIVE_LOCK_PATH, kmsBreakWait);
    if (oLock.Result() != 0) return RC_BUSY;
    std::string strArchive = Binlog_Archive_Folder();
    // Without an archive there is no history to mark, and that is a success.
    if (Check_File(strArchive.c_str()) != 1) return 0;
    T_ARCHIVE_INDEX tIndex;
    if ((iRet = Read_Archive_Index(strArchive, &tIndex)) != 0) return iRet;
    // The server opens a new log when it starts: if the carried log is number 12, the new history
    // begins with 13.
    strFirstLog = Binlog_Name(Binlog_Number(strLast) + 1);
    tIndex.rytBreaks.push_back({strFirstLog, time(nullptr), strWords});
    return Write_Archive_Index(strArchive, tIndex);
}

// Takes back what Carry_Binlog_History_Locked recorded, by the name it gave. Breaks with other
// names stay, and a name that is not found is no error.
int Forget_Binlog_Break(const std::string& strFirstLog) {
    if (strFirstLog.empty()) return 0;
    O_FILE_LOCK oLock(MARIADB_BINLOG_ARCHIVE_LOCK_PATH, kmsBreakWait);
    if (oLock.Result() != 0) return RC_BUSY;
    std::string strArchive = Binlog_Archive_Folder();
    T_ARCHIVE_INDEX tIndex;
    int iRet = Read_Archive_Index(strArchive, &tIndex);
    if (iRet != 0) return iRet;
    tIndex.rytBreaks.erase(std::remove_if(tIndex.rytBreaks.begin(), tIndex.rytBreaks.end(),
                                          [&](const T_ARCHIVE_BREAK& tBreak) { return tBreak.strFirstLog == strFirstLog; }),
                           tIndex.rytBreaks.end());
    return Write_Archive_Index(strArchive, tIndex);
}
