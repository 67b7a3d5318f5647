// The files of a backup's copy with their checksums, and the restore's copy
// that checks them as it goes (see mysqld_db_backup_files.h).
#include "mysqld_db_backup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "mysqld_result_codes.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

// Walks a backup's data folder through open descriptors and reads a file once to get its size and
// SHA-256, which are either collected or compared with a manifest's list. Sum_DB_Backup_Files
// walks without a destination to build the list; Copy_DB_Backup_Checked walks with one, so the
// bytes summed are the bytes written. Walk_Folder recurses and hands regular files to Walk_File,
// which uses Read_Summing and Copy_Attributes. One T_WALK goes through all of it, and its buffer
// must have kcbBuffer bytes before the walk starts. Listed files that are missing can be told only
// after the walk has ended.
const size_t kcbBuffer = 1 << 20;
// How much is written before the disk is told to start on it, so that the
// caller's sync at the end waits for the rest only.
const long long kcbSyncStep = 16 << 20;

// One walk over a copy: the buffer, the list checked against (by path, with
// whether each was met) or built, and the first failure's words.
struct T_WALK {
    std::vector<char> ryBuffer;
    // The pointers lead into the caller's vector, which must not change while the walk runs. The
    // bool turns true when the walk reads that path.
    std::map<std::string, std::pair<const T_DB_BACKUP_FILE*, bool>> mapListed;
    bool bCheck;
    std::vector<T_DB_BACKUP_FILE>* prytFound;
    std::string strReason;
};

// High half of the byte first, in lower case: 0xAF gives "af", and a SHA-256 of 32 bytes gives 64
// characters. Checksums are compared as plain strings, so a manifest's must be in the same form.
std::string Hex(const unsigned char* pb, unsigned int cb) {
    static const char kszDigits[] = "0123456789abcdef";
    std::string str;
    for (unsigned int i = 0; i < cb; ++i) {
        str += kszDigits[pb[i] >> 4];
        str += kszDigits[pb[i] & 15];
    }
    return str;
}

// Reads the file at fdIn to its end, into fdOut too when that is not -1:
// its size and SHA-256. 0 or -errno.
int Read_Summing(int fdIn, int fdOut, T_WALK* ptWalk, T_DB_BACKUP_FILE* ptFile) {
    EVP_MD_CTX* ptCtx = EVP_MD_CTX_new();
    if (!ptCtx || EVP_DigestInit_ex(ptCtx, EVP_sha256(), nullptr) != 1) {
        // EVP_MD_CTX_free accepts null, so one exit serves both a failed allocation and a failed
        // start.
        EVP_MD_CTX_free(ptCtx);
        return RC_NO_MEMORY;
    }
    long long cbDone = 0, cbSynced = 0;
    int iRet = 0;
    for (;;) {
        ssize_t n = Retry_Eintr([&] { return read(fdIn, ptWalk->ryBuffer.data(), kcbBuffer); });
        if (n < 0) iRet = -errno;
        if (n <= 0) break;
        EVP_DigestUpdate(ptCtx, ptWalk->ryBuffer.data(), static_cast<size_t>(n));
        cbDone += n;
        // Without a destination the pass only sums, and iRet is still 0 here.
        if (fdOut < 0) continue;
        if ((iRet = Write_All(fdOut, ptWalk->ryBuffer.data(), static_cast<size_t>(n))) != 0) break;
        // With full reads of 1 MiB this is reached at every 16th one; a file below 16 MiB never
        // gets here and is left to the caller's sync.
        if (cbDone - cbSynced >= kcbSyncStep) {
            // Advice: its failure changes nothing.
            sync_file_range(fdOut, cbSynced, cbDone - cbSynced, SYNC_FILE_RANGE_WRITE);
            cbSynced = cbDone;
        }
    }
    unsigned char rybDigest[EVP_MAX_MD_SIZE];
    unsigned int cbDigest = 0;
    EVP_DigestFinal_ex(ptCtx, rybDigest, &cbDigest);
    EVP_MD_CTX_free(ptCtx);
    ptFile->cbSize = cbDone;
    ptFile->strSha256 = Hex(rybDigest, cbDigest);
    return iRet;
}

// Gives the copy at fd the mode, owner and times of the original.
int Copy_Attributes(int fd, const struct stat& tStat) {
    // The owner is set before the mode because a change of owner can clear the set-user-ID and
    // set-group-ID bits, which fchmod then puts back.
    if (fchown(fd, tStat.st_uid, tStat.st_gid) != 0 || fchmod(fd, tStat.st_mode & 07777) != 0) return -errno;
    struct timespec rytTimes[2] = {tStat.st_atim, tStat.st_mtim};
    // The times come after the data is written, since a write would move the modification time
    // again.
    return futimens(fd, rytTimes) == 0 ? 0 : -errno;
}

// One file of the walk: summed, copied into fdDstDir when it is not -1,
// and checked against the list. 0 or a failure with its words.
int Walk_File(int fdSrcDir, int fdDstDir, const char* pszName, const std::string& strRel, T_WALK* ptWalk) {
    // The lookup comes before any open, so an unlisted file leaves nothing in the destination.
    // Without a check the iterator may be the map's end and is not used.
    auto itListed = ptWalk->mapListed.find(strRel);
    if (ptWalk->bCheck && itListed == ptWalk->mapListed.end()) {
        ptWalk->strReason = "the backup holds a file that it did not have when it was made: " + strRel;
        return MARIADB_ERR_BACKUP_CHANGED;
    }
    int fdIn = openat(fdSrcDir, pszName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat tStat;
    if (fdIn < 0 || fstat(fdIn, &tStat) != 0) {
        int iErr = -errno;
        if (fdIn >= 0) close(fdIn);
        ptWalk->strReason = strRel + ": " + strerror(-iErr);
        return iErr;
    }
    int fdOut = -1, iRet = 0;
    if (fdDstDir >= 0) {
        // O_EXCL makes a name that already exists a failure instead of overwriting it. Mode 0600
        // keeps the data private until Copy_Attributes sets the original's mode.
        fdOut = Sys_Openat(fdDstDir, pszName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fdOut < 0) iRet = -errno;
    }
    T_DB_BACKUP_FILE tFile;
    tFile.strPath = strRel;
    if (iRet == 0) iRet = Read_Summing(fdIn, fdOut, ptWalk, &tFile);
    if (iRet == 0 && fdOut >= 0) iRet = Copy_Attributes(fdOut, tStat);
    close(fdIn);
    // A write error may be reported only at close, so a failing close fails the copy, but it does
    // not replace an earlier error.
    if (fdOut >= 0 && close(fdOut) != 0 && iRet == 0) iRet = -errno;
    if (iRet != 0) {
        ptWalk->strReason = strRel + ": " + strerror(-iRet);
        return iRet;
    }
    if (!ptWalk->bCheck) {
        ptWalk->prytFound->push_back(tFile);
        return 0;
    }
    const T_DB_BACKUP_FILE& tListed = *itListed->second.first;
    // Marked as met before the comparisons: the file is there even if it differs, and a difference
    // ends the walk anyway.
    itListed->second.second = true;
    // Size goes first because it gives the more telling message; the checksum then catches a
    // change that kept the length.
    if (tFile.cbSize != tListed.cbSize) {
        ptWalk->strReason = strRel + " has " + std::to_string(tFile.cbSize) + " bytes; the backup made it with " +
                            std::to_string(tListed.cbSize);
        return MARIADB_ERR_BACKUP_CHANGED;
    }
    if (tFile.strSha256 != tListed.strSha256) {
        ptWalk->strReason = strRel + " has changed since the backup was made (its checksum differs)";
        return MARIADB_ERR_BACKUP_CHANGED;
    }
    return 0;
}

// Walks the folder open at fdSrcDir (closed here), copying into the folder
// open at fdDstDir when it is not -1 (not closed here).
int Walk_Folder(int fdSrcDir, int fdDstDir, const std::string& strRel, T_WALK* ptWalk) {
    // From here the stream owns fdSrcDir and closedir closes it; only when fdopendir fails must it
    // be closed by hand.
    DIR* ptDir = fdopendir(fdSrcDir);
    if (!ptDir) {
        int iErr = -errno;
        close(fdSrcDir);
        ptWalk->strReason = (strRel.empty() ? std::string("the backup's data") : strRel) + ": " + strerror(-iErr);
        return iErr;
    }
    int iRet = 0;
    while (iRet == 0) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        struct dirent* ptEntry = readdir(ptDir);
        if (!ptEntry) {
            if (errno != 0) {
                iRet = -errno;
                ptWalk->strReason = strRel + ": " + strerror(errno);
            }
            break;
        }
        const char* pszName = ptEntry->d_name;
        if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) continue;
        // Paths have no leading slash: "db1" at the top, then "db1/t.ibd" inside it. The
        // manifest's list is looked up by exactly this form.
        std::string strEntry = strRel.empty() ? pszName : strRel + "/" + pszName;
        struct stat tStat;
        // The entry itself is examined, not a link's target, so a link counts as neither file nor
        // folder and ends the walk with RC_BAD_DATA.
        if (fstatat(dirfd(ptDir), pszName, &tStat, AT_SYMLINK_NOFOLLOW) != 0) {
            iRet = -errno;
            ptWalk->strReason = strEntry + ": " + strerror(errno);
        } else if (S_ISREG(tStat.st_mode)) {
            iRet = Walk_File(dirfd(ptDir), fdDstDir, pszName, strEntry, ptWalk);
        } else if (!S_ISDIR(tStat.st_mode)) {
            iRet = RC_BAD_DATA;
            ptWalk->strReason = strEntry + " is neither a file nor a folder";
        } else {
            int fdSub = openat(dirfd(ptDir), pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int fdSubDst = -1;
            // In a walk that only sums, fdSubDst stays -1, which the test below does not take for
            // a failure. Mode 0700 lets the walk fill the folder whatever mode the original has.
            if (fdSub >= 0 && fdDstDir >= 0 && Sys_Mkdirat(fdDstDir, pszName, 0700) == 0)
                fdSubDst = openat(fdDstDir, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fdSub < 0 || (fdDstDir >= 0 && fdSubDst < 0)) {
                iRet = -errno;
                ptWalk->strReason = strEntry + ": " + strerror(errno);
                if (fdSub >= 0) close(fdSub);
            } else {
                // The call takes over fdSub and closes it on every path; fdSubDst remains this
                // function's to close.
                iRet = Walk_Folder(fdSub, fdSubDst, strEntry, ptWalk);
                // Done after the folder is filled, because creating entries in it changes its
                // modification time.
                if (iRet == 0 && fdSubDst >= 0) iRet = Copy_Attributes(fdSubDst, tStat);
            }
            if (fdSubDst >= 0) close(fdSubDst);
        }
    }
    closedir(ptDir);
    return iRet;
}

}  // namespace

int Sum_DB_Backup_Files(const std::string& strData, std::vector<T_DB_BACKUP_FILE>& rytFiles) {
    rytFiles.clear();
    T_WALK tWalk;
    tWalk.ryBuffer.resize(kcbBuffer);
    tWalk.bCheck = false;
    tWalk.prytFound = &rytFiles;
    int fd = open(strData.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    int iRet = Walk_Folder(fd, -1, "", &tWalk);
    // readdir gives no fixed order, so sorting makes the list the same for the same files. It also
    // runs after a failure, on what was collected until then.
    std::sort(rytFiles.begin(), rytFiles.end(),
              [](const T_DB_BACKUP_FILE& a, const T_DB_BACKUP_FILE& b) { return a.strPath < b.strPath; });
    return iRet;
}

int Copy_DB_Backup_Checked(const std::string& strData, const std::string& strDest,
                           const std::vector<T_DB_BACKUP_FILE>& rytFiles, std::string& strReason) {
    strReason.clear();
    T_WALK tWalk;
    tWalk.ryBuffer.resize(kcbBuffer);
    // An empty list turns the check off: the data is copied as it is, and what was found goes into
    // rytFound, which is dropped at the end.
    tWalk.bCheck = !rytFiles.empty();
    std::vector<T_DB_BACKUP_FILE> rytFound;
    tWalk.prytFound = &rytFound;
    for (const T_DB_BACKUP_FILE& tFile : rytFiles) tWalk.mapListed[tFile.strPath] = {&tFile, false};
    // Read before the walk and kept for the top folder's own attributes, which are set once its
    // contents are in place.
    struct stat tStat;
    int fdSrc = open(strData.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fdSrc < 0 || fstat(fdSrc, &tStat) != 0) {
        int iErr = -errno;
        if (fdSrc >= 0) close(fdSrc);
        strReason = std::string("the backup's data: ") + strerror(-iErr);
        return iErr;
    }
    int fdDst = -1;
    // mkdir fails when strDest exists, so the copy never mixes with files already there.
    if (Sys_Mkdir(strDest.c_str(), 0700) != 0 ||
        (fdDst = open(strDest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
        int iErr = -errno;
        close(fdSrc);
        strReason = std::string("the copy's folder: ") + strerror(-iErr);
        return iErr;
    }
    // fdSrc is closed inside the walk, so only fdDst is closed below.
    int iRet = Walk_Folder(fdSrc, fdDst, "", &tWalk);
    if (iRet == 0) iRet = Copy_Attributes(fdDst, tStat);
    close(fdDst);
    // Looks for listed files that were never met, only after a walk without failure, so the first
    // failure's words stay. The map is in path order: with "a" and "b" both missing, "a" is named.
    for (const auto& tEntry : tWalk.mapListed) {
        if (iRet != 0) break;
        if (!tEntry.second.second) {
            tWalk.strReason = "a file of the backup is missing: " + tEntry.first;
            iRet = MARIADB_ERR_BACKUP_CHANGED;
        }
    }
    strReason = tWalk.strReason;
    return iRet;
}
