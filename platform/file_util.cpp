// Single files and folders: existence checks, folder creation, atomic copies.
// Whole trees are in folder_tree.cpp.
#include "file_lock.h"
#include "file_util.h"
#include "sys_calls.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Large enough that a big file goes in a handful of calls; the kernel caps a
// single call near 2 GiB anyway.
const size_t kcbRangeChunk = 1UL << 30;
const size_t kcbBuffer = 256 * 1024;

int Is_Empty(const char* psz) { return psz == nullptr || *psz == '\0'; }

// Writes all cb bytes, retrying short writes and EINTR. 0 or -errno.
int Write_All(int fd, const char* pt, size_t cb) {
    while (cb > 0) {
        ssize_t n = Sys_Write(fd, pt, cb);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        pt += n;
        cb -= static_cast<size_t>(n);
    }
    return 0;
}

// Read/write fallback of Copy_File_Data. Adds the bytes copied to *pcbDone.
int Copy_By_Buffer(int fdSrc, int fdDst, unsigned long cbSize, unsigned long* pcbDone) {
    char* ptBuffer = static_cast<char*>(malloc(kcbBuffer));
    if (ptBuffer == nullptr) return -ENOMEM;
    int iRet = 0;
    while (*pcbDone < cbSize) {
        unsigned long cbLeft = cbSize - *pcbDone;
        size_t cbWant = cbLeft < kcbBuffer ? static_cast<size_t>(cbLeft) : kcbBuffer;
        ssize_t n = read(fdSrc, ptBuffer, cbWant);
        if (n < 0) {
            if (errno == EINTR) continue;
            iRet = -errno;
            break;
        }
        if (n == 0) break;
        iRet = Write_All(fdDst, ptBuffer, static_cast<size_t>(n));
        if (iRet != 0) break;
        *pcbDone += static_cast<unsigned long>(n);
    }
    free(ptBuffer);
    return iRet;
}

// Joins folder and name with one slash between them into sz. 0 or -ENAMETOOLONG.
int Join_Path(const char* pszFolder, const char* pszName, char* sz, size_t cb) {
    size_t cbFolder = strlen(pszFolder);
    const char* pszSep = (cbFolder > 0 && pszFolder[cbFolder - 1] == '/') ? "" : "/";
    int n = snprintf(sz, cb, "%s%s%s", pszFolder, pszSep, pszName);
    if (n < 0 || static_cast<size_t>(n) >= cb) return -ENAMETOOLONG;
    return 0;
}

// Forms "<folder of dst>/.<name of dst>.XXXXXX", the template of the temporary
// file that is renamed over dst: the same folder, so the rename is atomic.
int Make_Temp_Template(const char* pszDst, char* sz, size_t cb) {
    const char* pszName = nullptr;
    if (Get_Filename(pszDst, &pszName) != 0) return -EINVAL;
    int cbFolder = static_cast<int>(pszName - pszDst);
    int n = snprintf(sz, cb, "%.*s.%s.XXXXXX", cbFolder, pszDst, pszName);
    if (n < 0 || static_cast<size_t>(n) >= cb) return -ENAMETOOLONG;
    return 0;
}

// The body of Copy_File: *pcbCopied receives the byte count. 0 or -errno.
int Copy_File_Atomic(const char* pszSrc, const char* pszDst, unsigned long* pcbCopied) {
    char szTemp[PATH_MAX];
    int iRet = Make_Temp_Template(pszDst, szTemp, sizeof szTemp);
    if (iRet != 0) return iRet;

    int fdSrc = Open_Fixed_File(pszSrc, 0);
    if (fdSrc < 0) return fdSrc;
    struct stat tStat;
    if (fstat(fdSrc, &tStat) != 0) {
        iRet = -errno;
        close(fdSrc);
        return iRet;
    }

    int fdTemp = Sys_Mkostemp(szTemp, O_CLOEXEC);
    if (fdTemp < 0) {
        iRet = -errno;
        close(fdSrc);
        return iRet;
    }
    iRet = Copy_File_Data(fdSrc, fdTemp, static_cast<unsigned long>(tStat.st_size), pcbCopied);
    if (iRet == 0 && fchmod(fdTemp, tStat.st_mode & 07777) != 0) iRet = -errno;
    // Flushed before the rename: after a crash the name holds the old file or
    // the whole new one, never an empty one.
    if (iRet == 0 && Sys_Fsync(fdTemp) != 0) iRet = -errno;
    if (close(fdTemp) != 0 && iRet == 0) iRet = -errno;
    close(fdSrc);
    if (iRet == 0 && Sys_Rename(szTemp, pszDst) != 0) iRet = -errno;
    if (iRet != 0) unlink(szTemp);
    return iRet;
}

}  // namespace

int Check_File(const char* pszPath) {
    if (Is_Empty(pszPath)) return -EINVAL;
    struct stat tStat;
    if (stat(pszPath, &tStat) == 0) return 1;
    // A dangling link or a link loop names nothing that exists.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return 0;
    return -errno;
}

int Settle_Folder(const char* pszPath, mode_t mode) {
    if (Is_Empty(pszPath)) return -EINVAL;
    // Created no wider than asked (the umask may narrow it), then widened to
    // exactly the mode through a descriptor, so a link put in its place between
    // the two calls is never changed.
    if (mkdir(pszPath, mode & 0777) != 0) {
        if (errno != EEXIST) return -errno;
        struct stat tStat;
        if (stat(pszPath, &tStat) != 0) return -errno;
        return S_ISDIR(tStat.st_mode) ? EEXIST : -ENOTDIR;
    }
    int iRet = 0;
    int fd = open(pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (fchmod(fd, mode & 07777) != 0) iRet = -errno;
        close(fd);
    } else if (errno == EACCES) {
        // A umask that took the owner's own bits: the folder cannot be opened,
        // but it can still be changed by name without following a link.
        if (fchmodat(AT_FDCWD, pszPath, mode & 07777, AT_SYMLINK_NOFOLLOW) != 0) iRet = -errno;
    } else {
        return -errno;
    }
    if (iRet != 0) rmdir(pszPath);  // no folder left behind with a mode not asked for
    return iRet;
}

int Copy_File_Data(int fdSrc, int fdDst, unsigned long cbSize, unsigned long* pcbCopied) {
    unsigned long cbDone = 0;
    int iRet = 0;
    while (cbDone < cbSize) {
        unsigned long cbLeft = cbSize - cbDone;
        size_t cbWant = cbLeft < kcbRangeChunk ? static_cast<size_t>(cbLeft) : kcbRangeChunk;
        ssize_t n = Sys_Copy_File_Range(fdSrc, nullptr, fdDst, nullptr, cbWant, 0);
        if (n > 0) {
            cbDone += static_cast<unsigned long>(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // Another file system, an old kernel or a file kind the call does not
        // take: plain reads and writes go on from the offsets reached so far.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            iRet = Copy_By_Buffer(fdSrc, fdDst, cbSize, &cbDone);
        } else {
            iRet = -errno;
        }
        break;
    }
    if (pcbCopied != nullptr) *pcbCopied = cbDone;
    return iRet;
}

int Copy_File(const char* pszSrc, const char* pszDst, int* piErr, unsigned long* pcbCopied) {
    unsigned long cbCopied = 0;
    int iRet = (Is_Empty(pszSrc) || Is_Empty(pszDst)) ? -EINVAL : Copy_File_Atomic(pszSrc, pszDst, &cbCopied);
    if (piErr != nullptr) *piErr = -iRet;
    if (pcbCopied != nullptr) *pcbCopied = cbCopied;
    return iRet;
}

int Remove_File(const char* pszPath) {
    if (Is_Empty(pszPath)) return -EINVAL;
    if (unlink(pszPath) != 0 && errno != ENOENT) return -errno;
    return 0;
}

int Copy_File_Into_Folder(const char* pszFile, const char* pszFolder) {
    const char* pszName = nullptr;
    if (Is_Empty(pszFolder) || Get_Filename(pszFile, &pszName) != 0) return -EINVAL;
    char szDst[PATH_MAX];
    int iRet = Join_Path(pszFolder, pszName, szDst, sizeof szDst);
    if (iRet != 0) return iRet;
    return Copy_File(pszFile, szDst, nullptr, nullptr);
}

int Restore_File_From_Folder(const char* pszFile, const char* pszFolder) {
    const char* pszName = nullptr;
    if (Is_Empty(pszFolder) || Get_Filename(pszFile, &pszName) != 0) return -EINVAL;
    char szSrc[PATH_MAX];
    int iRet = Join_Path(pszFolder, pszName, szSrc, sizeof szSrc);
    if (iRet != 0) return iRet;
    // Copy_File writes a temporary file beside pszFile and renames it over.
    // Under the configuration writers' lock of the file: a writer that read
    // the file before the restore would otherwise put its own version back.
    int fdLock = -1;
    iRet = Get_Sidecar_Lock(pszFile, "conf", -1, fdLock);
    if (iRet != 0) return iRet;
    iRet = Copy_File(szSrc, pszFile, nullptr, nullptr);
    Release_File_Lock(fdLock);
    return iRet;
}

int Check_Filename_At(int fdDir, const char* pszPath, int bFollow) {
    const char* pszName = nullptr;
    int iRet = Get_Filename(pszPath, &pszName);
    if (iRet != 0) return iRet;
    struct stat tStat;
    if (fstatat(fdDir, pszName, &tStat, bFollow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return 1;
    if (errno == ENOENT || (bFollow && errno == ELOOP)) return 0;
    return -errno;  // a bad descriptor is a failure, not an absent file
}

int Get_Filename(const char* pszPath, const char** ppszName) {
    if (pszPath == nullptr || ppszName == nullptr) return -EINVAL;
    const char* pszSlash = strrchr(pszPath, '/');
    const char* pszName = pszSlash ? pszSlash + 1 : pszPath;
    // A trailing slash, "." or ".." name a folder by way of another: no file name.
    if (*pszName == '\0' || strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) return -EINVAL;
    *ppszName = pszName;
    return 0;
}

int Open_Fixed_File(const char* pszPath, int bNoFollow) {
    if (!pszPath) return -EINVAL;
    int fd;
    do fd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (bNoFollow ? O_NOFOLLOW : 0));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -errno;
    struct stat tStat;
    int iRet = fstat(fd, &tStat) != 0          ? -errno
               : S_ISDIR(tStat.st_mode)        ? -EISDIR
               : !S_ISREG(tStat.st_mode)       ? -EINVAL
                                               : fd;
    if (iRet < 0) close(fd);
    return iRet;
}

int Read_Fixed_File(const char* pszPath, int bNoFollow, size_t cbMax, int bCut, std::string& rstrText,
                    struct stat* ptStat) {
    rstrText.clear();
    int fd = Open_Fixed_File(pszPath, bNoFollow);
    if (fd < 0) return fd;
    struct stat tStat;
    int iRet = fstat(fd, &tStat) == 0 ? 0 : -errno;
    // One byte more than allowed tells a file that is too long.
    char szChunk[8192];
    while (iRet == 0 && rstrText.size() <= cbMax) {
        size_t cbWant = cbMax + 1 - rstrText.size();
        ssize_t cb = read(fd, szChunk, cbWant < sizeof szChunk ? cbWant : sizeof szChunk);
        if (cb < 0 && errno == EINTR) continue;
        if (cb < 0) iRet = -errno;
        if (cb <= 0) break;
        rstrText.append(szChunk, static_cast<size_t>(cb));
    }
    close(fd);
    if (iRet == 0 && rstrText.size() > cbMax) {
        if (bCut) rstrText.resize(cbMax);
        else iRet = -EFBIG;
    }
    if (iRet < 0) rstrText.clear();
    else if (ptStat) *ptStat = tStat;
    return iRet;
}
