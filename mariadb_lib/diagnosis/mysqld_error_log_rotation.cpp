// Rotating the server's error log.
#include "mysqld_error_log_rotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>

#include "file_lock.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_process.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"
#include "sys_calls.h"

enum { cbChunk = 64 * 1024 };

struct T_GZIP_SOURCE {
    int fdSrc;
};

// Writes the source file compressed into fd (a replacement's temporary file).
static int Write_Gzip(int fd, const void* pvContext) {
    const T_GZIP_SOURCE* ptSrc = static_cast<const T_GZIP_SOURCE*>(pvContext);
    int fdGz = dup(fd);
    if (fdGz < 0) return -errno;
    gzFile ptGz = gzdopen(fdGz, "wb6");
    if (!ptGz) {
        close(fdGz);
        return RC_NO_MEMORY;
    }
    std::string strBuf(cbChunk, '\0');
    int iRet = 0;
    for (;;) {
        ssize_t cb = Retry_Eintr([&] { return read(ptSrc->fdSrc, &strBuf[0], strBuf.size()); });
        if (cb < 0) {
            iRet = -errno;
            break;
        }
        if (cb == 0) break;
        if (gzwrite(ptGz, strBuf.data(), static_cast<unsigned>(cb)) != cb) {
            iRet = -EIO;
            break;
        }
    }
    if (gzclose(ptGz) != Z_OK && iRet == 0) iRet = -EIO;
    return iRet;
}

// "<log>.1" compressed into "<log>.2.gz" (replaced at once), then removed.
static int Compress_First_Rotated(const std::string& strLog) {
    std::string strPlain = Get_Rotated_Log_Path(strLog, 1);
    struct stat tStat;
    int fdSrc = Open_Fixed_File(strPlain.c_str(), 1, &tStat);
    if (fdSrc == RC_NO_FILE) return 0;
    if (fdSrc < 0) return fdSrc;
    T_GZIP_SOURCE tSrc = {fdSrc};
    int iRet = Replace_File_With(Get_Rotated_Log_Path(strLog, 2).c_str(), ".new", tStat.st_mode & 07777, &tStat,
                                 Write_Gzip, &tSrc);
    close(fdSrc);
    if (iRet != 0) return iRet;
    return Sys_Unlink(strPlain.c_str()) == 0 ? 0 : -errno;
}

// Rotate_Mysqld_Error_Log with its lock held.
static int Rotate_Locked(const std::string& strLog, long long cbLimit) {
    int iRet;
    struct stat tStat;
    if (lstat(strLog.c_str(), &tStat) != 0) return errno == ENOENT ? 0 : -errno;
    if (!S_ISREG(tStat.st_mode)) return RC_INVALID;
    if (tStat.st_size < cbLimit) return 0;
    // Oldest first: the last kept one goes, each moves one place back.
    if (Sys_Unlink(Get_Rotated_Log_Path(strLog, MARIADB_ERROR_LOG_KEEP).c_str()) != 0 && errno != ENOENT)
        return -errno;
    for (int i = MARIADB_ERROR_LOG_KEEP - 1; i >= 2; --i)
        if (Sys_Rename(Get_Rotated_Log_Path(strLog, i).c_str(), Get_Rotated_Log_Path(strLog, i + 1).c_str()) != 0 &&
            errno != ENOENT)
            return -errno;
    iRet = Compress_First_Rotated(strLog);
    if (iRet != 0) return iRet;
    if (Sys_Rename(strLog.c_str(), Get_Rotated_Log_Path(strLog, 1).c_str()) != 0) return -errno;
    // The server goes on writing to the renamed file until it reopens its
    // log on the hang-up signal; a stopped server opens a new one when it
    // starts.
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) == 0) {
        iRet = Reload_Mysqld(MARIADB_WAIT_MS);
        if (iRet < 0) return iRet;
    }
    return 1;
}

int Rotate_Mysqld_Error_Log(long long cbLimit) {
    std::string strLog;
    int iRet = Get_Mysqld_Error_Log_Path(strLog);
    if (iRet != 0) return iRet;
    // One rotation at a time (the scheduler's, a start's, a reload's): two
    // at once would each move the same files along.
    O_FILE_LOCK oLock(strLog.c_str(), MARIADB_LOCK_WAIT_MS);
    if (oLock.Result() != 0) return RC_BUSY;
    return Rotate_Locked(strLog, cbLimit);
}
