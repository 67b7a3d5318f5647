// Single files and folders: existence checks, folder creation, atomic copies.
// Whole trees are in folder_tree.cpp.
#include "file_lock.h"
#include "file_util.h"
#include "posix_io.h"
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

// Small enough that the disk writes a big file's first parts while its
// later ones are copied; large enough that the calls cost nothing.
const size_t kcbRangeChunk = 16UL << 20;
const size_t kcbBuffer = 256 * 1024;

int Is_Empty(const char* psz) { return psz == nullptr || *psz == '\0'; }

// Read/write fallback of Copy_File_Data. Adds the bytes copied to *pcbDone.
int Copy_By_Buffer(int fdSrc, int fdDst, unsigned long cbSize, unsigned long* pcbDone) {
    char* ptBuffer = static_cast<char*>(malloc(kcbBuffer));
    if (ptBuffer == nullptr) return -ENOMEM;
    int iRet = 0;
    while (*pcbDone < cbSize) {
        unsigned long cbLeft = cbSize - *pcbDone;
        size_t cbWant = cbLeft < kcbBuffer ? static_cast<size_t>(cbLeft) : kcbBuffer;
        size_t cbRead = 0;
        iRet = Read_All(fdSrc, ptBuffer, cbWant, &cbRead);
        if (iRet == 0 && cbRead > 0) iRet = Write_All(fdDst, ptBuffer, cbRead);
        if (iRet != 0) break;
        *pcbDone += static_cast<unsigned long>(cbRead);
        if (cbRead < cbWant) break;  // the source has ended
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

// The source of a copy: Copy_File_Data's arguments, for Replace_File_With.
struct T_COPY_SOURCE {
    int fdSrc;
    unsigned long cbSize;
    unsigned long* pcbCopied;
};

int Write_Copy(int fdTemp, const void* pvContext) {
    const T_COPY_SOURCE* ptSource = static_cast<const T_COPY_SOURCE*>(pvContext);
    return Copy_File_Data(ptSource->fdSrc, fdTemp, ptSource->cbSize, ptSource->pcbCopied);
}

// The body of Copy_File: *pcbCopied receives the byte count. 0 or -errno.
int Copy_File_Atomic(const char* pszSrc, const char* pszDst, unsigned long* pcbCopied) {
    struct stat tStat;
    int fdSrc = Open_Fixed_File(pszSrc, 0, &tStat);
    if (fdSrc < 0) return fdSrc;
    const T_COPY_SOURCE tSource = {fdSrc, static_cast<unsigned long>(tStat.st_size), pcbCopied};
    // The copy is named ".<name>.XXXXXX" until it is whole.
    int iRet = Replace_File_With(pszDst, ".", tStat.st_mode, nullptr, Write_Copy, &tSource);
    close(fdSrc);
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
    if (Sys_Mkdir(pszPath, mode & 0777) != 0) {
        if (errno != EEXIST) return -errno;
        struct stat tStat;
        if (stat(pszPath, &tStat) != 0) return -errno;
        return S_ISDIR(tStat.st_mode) ? FOLDER_EXISTED : -ENOTDIR;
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
    if (iRet != 0) Sys_Rmdir(pszPath);  // no folder left behind with a mode not asked for
    return iRet;
}

int Copy_File_Data(int fdSrc, int fdDst, unsigned long cbSize, unsigned long* pcbCopied) {
    unsigned long cbDone = 0;
    int iRet = 0;
    while (cbDone < cbSize) {
        unsigned long cbLeft = cbSize - cbDone;
        size_t cbWant = cbLeft < kcbRangeChunk ? static_cast<size_t>(cbLeft) : kcbRangeChunk;
        ssize_t n = Retry_Eintr([&] { return Sys_Copy_File_Range(fdSrc, nullptr, fdDst, nullptr, cbWant, 0); });
        if (n > 0) {
            // The disk starts on what was just copied while the next part
            // is copied: a caller that syncs the copy waits for the rest
            // only. Advice: its failure changes nothing.
            sync_file_range(fdDst, static_cast<off_t>(cbDone), n, SYNC_FILE_RANGE_WRITE);
            cbDone += static_cast<unsigned long>(n);
            continue;
        }
        if (n == 0) break;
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
    if (Sys_Unlink(pszPath) != 0 && errno != ENOENT) return -errno;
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
    O_FILE_LOCK oLock(pszFile, "conf", FILE_LOCK_CONF_WAIT_MS);
    if (oLock.Result() != 0) return oLock.Result();
    return Copy_File(szSrc, pszFile, nullptr, nullptr);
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
