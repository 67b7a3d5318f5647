// Reads and writes that neither stop short nor fail on a signal, files at
// fixed paths read whole, files replaced at once (see posix_io.h).
#include "posix_io.h"

#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "file_util.h"
#include "sys_calls.h"

namespace {

// The first buffer of a file whose size tells nothing (/proc shows 0).
const size_t kcbFirstRead = 4096;

// The content of Replace_File_Text.
struct T_TEXT {
    const void* pv;
    size_t cb;
};

int Write_Text(int fd, const void* pvContext) {
    const T_TEXT* ptText = static_cast<const T_TEXT*>(pvContext);
    return Write_All(fd, ptText->pv, ptText->cb);
}

}  // namespace

int Read_All(int fd, void* pv, size_t cb, size_t* pcbRead) {
    char* pch = static_cast<char*>(pv);
    size_t cbDone = 0;
    int iRet = 0;
    while (cbDone < cb) {
        ssize_t cbGot = Retry_Eintr([&] { return read(fd, pch + cbDone, cb - cbDone); });
        if (cbGot < 0) iRet = -errno;
        if (cbGot <= 0) break;
        cbDone += static_cast<size_t>(cbGot);
    }
    if (pcbRead) *pcbRead = cbDone;
    return iRet;
}

int Write_All(int fd, const void* pv, size_t cb) {
    const char* pch = static_cast<const char*>(pv);
    while (cb > 0) {
        ssize_t cbPut = Retry_Eintr([&] { return Sys_Write(fd, pch, cb); });
        if (cbPut < 0) return -errno;
        pch += cbPut;
        cb -= static_cast<size_t>(cbPut);
    }
    return 0;
}

int Open_Fixed_File(const char* pszPath, int bNoFollow, struct stat* ptStat) {
    if (!pszPath) return -EINVAL;
    int iFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (bNoFollow ? O_NOFOLLOW : 0);
    int fd = Retry_Eintr([&] { return open(pszPath, iFlags); });
    if (fd < 0) return -errno;
    struct stat tStat;
    int iRet = fstat(fd, &tStat) != 0          ? -errno
               : S_ISDIR(tStat.st_mode)        ? -EISDIR
               : !S_ISREG(tStat.st_mode)       ? -EINVAL
                                               : fd;
    if (iRet < 0) close(fd);
    else if (ptStat) *ptStat = tStat;
    return iRet;
}

int Read_Fixed_File(const char* pszPath, int bNoFollow, size_t cbMax, int bCut, std::string& rstrText,
                    struct stat* ptStat) {
    rstrText.clear();
    struct stat tStat;
    int fd = Open_Fixed_File(pszPath, bNoFollow, &tStat);
    if (fd < 0) return fd;
    // One byte more than allowed tells a file that is too long. The size the
    // file shows is a first guess only: it may grow while it is read.
    size_t cbLimit = cbMax < SIZE_MAX ? cbMax + 1 : cbMax;
    size_t cbSize = static_cast<size_t>(tStat.st_size) < cbLimit ? static_cast<size_t>(tStat.st_size) + 1 : cbLimit;
    if (cbSize < kcbFirstRead) cbSize = kcbFirstRead < cbLimit ? kcbFirstRead : cbLimit;
    size_t cbHave = 0;
    int iRet = 0;
    for (;;) {
        rstrText.resize(cbSize);
        size_t cbRead = 0;
        iRet = Read_All(fd, &rstrText[cbHave], cbSize - cbHave, &cbRead);
        cbHave += cbRead;
        if (iRet != 0 || cbHave < cbSize || cbSize == cbLimit) break;
        cbSize = cbSize <= cbLimit / 2 ? cbSize * 2 : cbLimit;
    }
    close(fd);
    rstrText.resize(cbHave);
    if (iRet == 0 && cbHave > cbMax) {
        if (bCut) rstrText.resize(cbMax);
        else iRet = -EFBIG;
    }
    if (iRet < 0) rstrText.clear();
    else if (ptStat) *ptStat = tStat;
    return iRet;
}

ssize_t Read_Proc_File_At(int fdDir, const char* pszPath, char* pszBuf, size_t cbBuf) {
    if (!pszPath || !pszBuf || cbBuf == 0) return -EINVAL;
    int fd = Retry_Eintr([&] { return openat(fdDir, pszPath, O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return -errno;
    ssize_t cb = Retry_Eintr([&] { return read(fd, pszBuf, cbBuf - 1); });
    int iErr = errno;
    close(fd);
    if (cb < 0) return -iErr;
    pszBuf[cb] = '\0';
    return cb;
}

int Replace_File_With(const char* pszPath, const char* pszTag, mode_t mode, const struct stat* ptOwner,
                      PF_WRITE_CONTENT pfnWrite, const void* pvContext) {
    const char* pszName = nullptr;
    if (!pszTag || !pfnWrite || Get_Filename(pszPath, &pszName) != 0) return -EINVAL;
    // The name ends in random letters, never in the file's own suffix: a
    // reader of the folder (a server's "!includedir") must not take it for
    // one of its files.
    char szTemp[PATH_MAX];
    int cbFolder = static_cast<int>(pszName - pszPath);
    int cbTemp = snprintf(szTemp, sizeof szTemp, "%.*s.%s%sXXXXXX", cbFolder, pszPath, pszName, pszTag);
    if (cbTemp < 0 || static_cast<size_t>(cbTemp) >= sizeof szTemp) return -ENAMETOOLONG;
    int fd = Sys_Mkostemp(szTemp, O_CLOEXEC);
    if (fd < 0) return -errno;
    int iRet = pfnWrite(fd, pvContext);
    if (iRet == 0 && ptOwner && (ptOwner->st_uid != geteuid() || ptOwner->st_gid != getegid()))
        (void)!fchown(fd, ptOwner->st_uid, ptOwner->st_gid);
    if (iRet == 0 && fchmod(fd, mode & 07777) != 0) iRet = -errno;
    // Synced before the rename: after a crash the name holds the old file or
    // the whole new one, never blocks that were never written.
    if (iRet == 0 && Sys_Fsync(fd) != 0) iRet = -errno;
    if (close(fd) != 0 && iRet == 0) iRet = -errno;
    if (iRet == 0 && Sys_Rename(szTemp, pszPath) != 0) iRet = -errno;
    if (iRet != 0) Sys_Unlink(szTemp);
    return iRet;
}

int Replace_File_Text(const char* pszPath, const char* pszTag, mode_t mode, const struct stat* ptOwner,
                      const void* pv, size_t cb) {
    const T_TEXT tText = {pv, cb};
    return Replace_File_With(pszPath, pszTag, mode, ptOwner, Write_Text, &tText);
}

int Sync_Folder(const char* pszFolder) {
    int fd = Retry_Eintr([&] { return open(pszFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return -errno;
    int iRet = Sys_Fsync(fd) == 0 ? 0 : -errno;
    close(fd);
    return iRet;
}

void Detach_From_Caller(int fdKeep) {
    setsid();
    int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fdNull >= 0) dup2(fdNull, 0), dup2(fdNull, 1), dup2(fdNull, 2);
    if (fdKeep < 0) {
        close_range(3, ~0U, 0);
    } else {
        if (fdKeep > 3) close_range(3, static_cast<unsigned>(fdKeep) - 1, 0);
        close_range(static_cast<unsigned>(fdKeep) + 1, ~0U, 0);
    }
    signal(SIGPIPE, SIG_IGN);
}
