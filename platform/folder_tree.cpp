// Whole folder trees: removal and copy. Both walk the tree through folder
// descriptors (openat, unlinkat, fstatat with O_NOFOLLOW / AT_SYMLINK_NOFOLLOW),
// never through path names, so a symbolic link inside the tree is removed or
// copied as a link and never leads the walk out of the tree, even when the tree
// changes while it is walked. The walk is a loop over an explicit stack, so a
// deep tree costs heap, not call stack; only the deepest folders keep their
// descriptors open and a folder left behind is opened again from the top by
// its names, so depth is bounded neither by the descriptor limit nor by
// PATH_MAX.
#include "file_util.h"
#include "folder_tree.h"
#include "posix_io.h"
#include "sys_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Folders below the top whose descriptors stay open (two each for a copy).
const size_t kcOpenLevels = 48;
const int kfFolderOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// An entry turned out to be of another kind than its folder listing said: the
// caller looks again with fstatat.
const int kiOtherKind = 1;

struct T_LEVEL {
    int fdSrc = -1;          // the folder read (the folder emptied, for a removal)
    int fdDst = -1;          // the folder written, for a copy
    std::string strName;     // its name in the level above; empty for the top
    std::string strEntries;  // its listing: per entry the d_type byte, the name, '\0'
    size_t iNext = 0;        // offset of the next entry in strEntries
    struct stat tStat = {};  // a copy's source folder, applied to its copy last
};

// The folders from the top down to the one being worked on. Levels 1 up to
// iLowOpen - 1 have their descriptors closed; the top and the rest are open.
struct T_WALK {
    std::vector<T_LEVEL> ryLevel;
    size_t iLowOpen = 1;
    int bCopy = 0;
};

struct T_COPY {
    int bRoot = 0;
    dev_t devDst = 0;  // the destination's top folder: met in the source, the
    ino_t inoDst = 0;  // copy would go on into itself
    int nCopied = 0;
};

void Close_Level(T_LEVEL& rtLevel) {
    if (rtLevel.fdSrc >= 0) close(rtLevel.fdSrc);
    if (rtLevel.fdDst >= 0) close(rtLevel.fdDst);
    rtLevel.fdSrc = -1;
    rtLevel.fdDst = -1;
}

void Close_All(T_WALK& rtWalk) {
    for (T_LEVEL& rtLevel : rtWalk.ryLevel) Close_Level(rtLevel);
    rtWalk.ryLevel.clear();
}

// Reads the whole listing of the folder open at fd, "." and ".." left out.
int Read_Listing(int fd, std::string& rstrEntries) {
    alignas(struct dirent64) char szBuffer[32768];
    for (;;) {
        ssize_t cb = Retry_Eintr([&] { return getdents64(fd, szBuffer, sizeof szBuffer); });
        if (cb < 0) return -errno;
        if (cb == 0) return 0;
        for (ssize_t iAt = 0; iAt < cb;) {
            const struct dirent64* ptEntry = reinterpret_cast<const struct dirent64*>(szBuffer + iAt);
            iAt += ptEntry->d_reclen;
            const char* pszName = ptEntry->d_name;
            if (strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0) continue;
            rstrEntries.push_back(static_cast<char>(ptEntry->d_type));
            rstrEntries.append(pszName, strlen(pszName) + 1);
        }
    }
}

// Puts a newly opened folder on the stack and reads its listing; closes the
// descriptors of the shallowest open level beyond the limit. The descriptors
// belong to the stack from here on, also on failure. 0 or -errno.
int Push_Level(T_WALK& rtWalk, int fdSrc, int fdDst, const char* pszName, const struct stat* ptStat) {
    rtWalk.ryLevel.emplace_back();
    T_LEVEL& rtLevel = rtWalk.ryLevel.back();
    rtLevel.fdSrc = fdSrc;
    rtLevel.fdDst = fdDst;
    rtLevel.strName = pszName;
    if (ptStat != nullptr) rtLevel.tStat = *ptStat;
    while (rtWalk.ryLevel.size() - rtWalk.iLowOpen > kcOpenLevels) Close_Level(rtWalk.ryLevel[rtWalk.iLowOpen++]);
    return Read_Listing(fdSrc, rtLevel.strEntries);
}

// Opens pszName in fdParent as a folder, and in fdParentDst too for a copy.
int Open_Folder_Pair(const T_WALK& rtWalk, int fdParent, int fdParentDst, const char* pszName, int* pfdSrc,
                     int* pfdDst) {
    *pfdSrc = openat(fdParent, pszName, kfFolderOpen);
    if (*pfdSrc < 0) return -errno;
    *pfdDst = -1;
    if (!rtWalk.bCopy) return 0;
    *pfdDst = openat(fdParentDst, pszName, kfFolderOpen);
    if (*pfdDst >= 0) return 0;
    int iRet = -errno;
    close(*pfdSrc);
    *pfdSrc = -1;
    return iRet;
}

// Opens level iLevel again (the one now worked on, its descriptors closed) by
// its names from the top down, each step without following a link, so the
// walk stays inside the tree. The deepest kcOpenLevels levels on the way stay
// open. 0 or -errno (also when a folder on the way was moved away).
int Reopen_Level(T_WALK& rtWalk, size_t iLevel) {
    std::vector<T_LEVEL>& ryLevel = rtWalk.ryLevel;
    size_t iKeepFrom = iLevel + 1 > kcOpenLevels ? iLevel + 1 - kcOpenLevels : 1;
    int fdSrc = ryLevel[0].fdSrc;
    int fdDst = ryLevel[0].fdDst;
    for (size_t i = 1; i <= iLevel; ++i) {
        int fdNextSrc = -1, fdNextDst = -1;
        int iRet = Open_Folder_Pair(rtWalk, fdSrc, fdDst, ryLevel[i].strName.c_str(), &fdNextSrc, &fdNextDst);
        // A level shallower than iKeepFrom was opened only to reach the next.
        if (i > 1 && i - 1 < iKeepFrom) {
            close(fdSrc);
            if (fdDst >= 0) close(fdDst);
        }
        if (iRet != 0) return iRet;
        if (i >= iKeepFrom) {
            ryLevel[i].fdSrc = fdNextSrc;
            ryLevel[i].fdDst = fdNextDst;
        }
        fdSrc = fdNextSrc;
        fdDst = fdNextDst;
    }
    rtWalk.iLowOpen = iKeepFrom;
    return 0;
}

// Closes and drops the deepest level, then makes sure the one above is open.
int Pop_Level(T_WALK& rtWalk) {
    Close_Level(rtWalk.ryLevel.back());
    rtWalk.ryLevel.pop_back();
    size_t nLevels = rtWalk.ryLevel.size();
    if (nLevels - 1 >= rtWalk.iLowOpen) return 0;
    if (nLevels > 1) return Reopen_Level(rtWalk, nLevels - 1);
    rtWalk.iLowOpen = 1;  // back at the top, which never closes
    return 0;
}

// Takes the next entry of the deepest level into rstrName; 0 when none is left.
int Next_Entry(T_WALK& rtWalk, unsigned char* pidType, std::string& rstrName) {
    T_LEVEL& rtLevel = rtWalk.ryLevel.back();
    if (rtLevel.iNext >= rtLevel.strEntries.size()) return 0;
    *pidType = static_cast<unsigned char>(rtLevel.strEntries[rtLevel.iNext]);
    rstrName.assign(rtLevel.strEntries.c_str() + rtLevel.iNext + 1);
    rtLevel.iNext += rstrName.size() + 2;
    return 1;
}

// ---- removal ----

// Removes one entry of the deepest level, or enters it when it is a folder.
int Remove_Entry(T_WALK& rtWalk, unsigned char idType, const char* pszName, int* pnRemoved) {
    int fdParent = rtWalk.ryLevel.back().fdSrc;
    // Linux answers EISDIR for a folder, so whatever the listing said, an
    // entry that is no folder goes with this one call.
    if (idType != DT_DIR) {
        if (Sys_Unlinkat(fdParent, pszName, 0) == 0) {
            ++*pnRemoved;
            return 0;
        }
        if (errno == ENOENT) return 0;
        if (errno != EISDIR) return -errno;
    }
    int fdChild = openat(fdParent, pszName, kfFolderOpen);
    if (fdChild >= 0) return Push_Level(rtWalk, fdChild, -1, pszName, nullptr);
    if (errno == ENOENT) return 0;
    if (errno != ENOTDIR && errno != ELOOP) return -errno;
    // Turned into a file or a link since it was listed: it goes as it is.
    if (Sys_Unlinkat(fdParent, pszName, 0) == 0) {
        ++*pnRemoved;
        return 0;
    }
    return errno == ENOENT ? 0 : -errno;
}

// Empties the tree whose top folder is open at fdTop; fdTop belongs to it.
int Empty_Folder(int fdTop, int* pnRemoved) {
    T_WALK tWalk;
    int iRet = Push_Level(tWalk, fdTop, -1, "", nullptr);
    std::string strName;
    unsigned char idType = 0;
    while (iRet == 0) {
        if (Next_Entry(tWalk, &idType, strName)) {
            iRet = Remove_Entry(tWalk, idType, strName.c_str(), pnRemoved);
            continue;
        }
        if (tWalk.ryLevel.size() == 1) break;  // the top is empty
        strName = tWalk.ryLevel.back().strName;
        iRet = Pop_Level(tWalk);
        if (iRet != 0) break;
        if (Sys_Unlinkat(tWalk.ryLevel.back().fdSrc, strName.c_str(), AT_REMOVEDIR) == 0) {
            ++*pnRemoved;
        } else if (errno != ENOENT) {
            iRet = -errno;
        }
    }
    Close_All(tWalk);
    return iRet;
}

// ---- copy ----

// The result of giving a new entry the source's owner: EPERM is expected, and
// passed over, only when not run by root, who alone may give a file away.
int Owner_Result(const T_COPY& rtCopy, int iCall) {
    if (iCall == 0 || (errno == EPERM && !rtCopy.bRoot)) return 0;
    return -errno;
}

// Owner, then mode (a change of owner clears set-id bits), then times (last:
// nothing may touch the entry after them). For files and folders open at fd.
int Apply_State(const T_COPY& rtCopy, int fd, const struct stat& rtStat) {
    int iRet = Owner_Result(rtCopy, fchown(fd, rtStat.st_uid, rtStat.st_gid));
    if (iRet != 0) return iRet;
    if (fchmod(fd, rtStat.st_mode & 07777) != 0) return -errno;
    const struct timespec ryTime[2] = {rtStat.st_atim, rtStat.st_mtim};
    if (futimens(fd, ryTime) != 0) return -errno;
    return 0;
}

// Owner and times of an entry that cannot be opened (a link, a device node).
int Apply_State_At(const T_COPY& rtCopy, int fdDir, const char* pszName, const struct stat& rtStat) {
    int iRet = Owner_Result(rtCopy, fchownat(fdDir, pszName, rtStat.st_uid, rtStat.st_gid, AT_SYMLINK_NOFOLLOW));
    if (iRet != 0) return iRet;
    if (!S_ISLNK(rtStat.st_mode) && fchmodat(fdDir, pszName, rtStat.st_mode & 07777, 0) != 0) return -errno;
    const struct timespec ryTime[2] = {rtStat.st_atim, rtStat.st_mtim};
    if (utimensat(fdDir, pszName, ryTime, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    return 0;
}

// Clears the name in the destination for a new non-folder entry: an old file,
// link or node there is replaced, a folder is not (-EISDIR).
int Clear_Name(int fdDir, const char* pszName) {
    if (Sys_Unlinkat(fdDir, pszName, 0) == 0 || errno == ENOENT) return 0;
    return -errno;
}

// Copies a regular file. kiOtherKind when it is none (any more).
int Copy_Regular(T_COPY& rtCopy, int fdSrcDir, int fdDstDir, const char* pszName) {
    // O_NONBLOCK: should a fifo have taken the file's place, the open must not
    // wait for a writer.
    int fdIn = Sys_Openat(fdSrcDir, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fdIn < 0) {
        if (errno == ENOENT) return 0;  // gone since it was listed
        return errno == ELOOP ? kiOtherKind : -errno;
    }
    struct stat tStat;
    int iRet = 0;
    if (fstat(fdIn, &tStat) != 0) iRet = -errno;
    else if (!S_ISREG(tStat.st_mode)) iRet = kiOtherKind;
    if (iRet != 0) {
        close(fdIn);
        return iRet;
    }
    const int fFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fdOut = Sys_Openat(fdDstDir, pszName, fFlags, 0600);
    if (fdOut < 0 && errno == EEXIST) {
        // Replaced, not rewritten: the old file may be linked elsewhere.
        iRet = Clear_Name(fdDstDir, pszName);
        if (iRet != 0) {
            close(fdIn);
            return iRet;
        }
        fdOut = Sys_Openat(fdDstDir, pszName, fFlags, 0600);
    }
    if (fdOut < 0) {
        iRet = -errno;
        close(fdIn);
        return iRet;
    }
    iRet = Copy_File_Data(fdIn, fdOut, static_cast<unsigned long>(tStat.st_size), nullptr);
    if (iRet == 0) iRet = Apply_State(rtCopy, fdOut, tStat);
    close(fdIn);
    if (close(fdOut) != 0 && iRet == 0) iRet = -errno;
    if (iRet == 0) ++rtCopy.nCopied;
    return iRet;
}

int Copy_Link(T_COPY& rtCopy, int fdSrcDir, int fdDstDir, const char* pszName, const struct stat& rtStat) {
    char szTarget[PATH_MAX];
    ssize_t cb = readlinkat(fdSrcDir, pszName, szTarget, sizeof szTarget);
    if (cb < 0) return errno == ENOENT ? 0 : -errno;
    if (static_cast<size_t>(cb) >= sizeof szTarget) return -ENAMETOOLONG;
    szTarget[cb] = '\0';
    if (symlinkat(szTarget, fdDstDir, pszName) != 0) {
        if (errno != EEXIST) return -errno;
        int iRet = Clear_Name(fdDstDir, pszName);
        if (iRet != 0) return iRet;
        if (symlinkat(szTarget, fdDstDir, pszName) != 0) return -errno;
    }
    int iRet = Apply_State_At(rtCopy, fdDstDir, pszName, rtStat);
    if (iRet == 0) ++rtCopy.nCopied;
    return iRet;
}

// A fifo, socket or device node is made anew with mknodat. Where that is not
// allowed (EPERM: a device node without root) the entry is left out.
int Copy_Node(T_COPY& rtCopy, int fdDstDir, const char* pszName, const struct stat& rtStat) {
    mode_t mode = rtStat.st_mode & (S_IFMT | 07777);
    if (mknodat(fdDstDir, pszName, mode, rtStat.st_rdev) != 0) {
        if (errno == EPERM) return 0;
        if (errno != EEXIST) return -errno;
        int iRet = Clear_Name(fdDstDir, pszName);
        if (iRet != 0) return iRet;
        if (mknodat(fdDstDir, pszName, mode, rtStat.st_rdev) != 0) return errno == EPERM ? 0 : -errno;
    }
    int iRet = Apply_State_At(rtCopy, fdDstDir, pszName, rtStat);
    if (iRet == 0) ++rtCopy.nCopied;
    return iRet;
}

// Makes the folder's copy and puts both on the stack; its mode, owner and
// times follow when its content is done. kiOtherKind when it is no folder.
int Enter_Folder(T_COPY& rtCopy, T_WALK& rtWalk, const char* pszName) {
    int fdSrcDir = rtWalk.ryLevel.back().fdSrc;
    int fdDstDir = rtWalk.ryLevel.back().fdDst;
    int fdIn = openat(fdSrcDir, pszName, kfFolderOpen);
    if (fdIn < 0) {
        if (errno == ENOENT) return 0;
        return (errno == ENOTDIR || errno == ELOOP) ? kiOtherKind : -errno;
    }
    struct stat tStat;
    if (fstat(fdIn, &tStat) != 0) {
        int iRet = -errno;
        close(fdIn);
        return iRet;
    }
    if (tStat.st_dev == rtCopy.devDst && tStat.st_ino == rtCopy.inoDst) {
        close(fdIn);
        return -EINVAL;  // the destination lies inside the source
    }
    // Owner-only until its content is in, which also lets a folder that is
    // read-only in the source be filled.
    if (Sys_Mkdirat(fdDstDir, pszName, 0700) != 0 && errno != EEXIST) {
        int iRet = -errno;
        close(fdIn);
        return iRet;
    }
    int fdOut = openat(fdDstDir, pszName, kfFolderOpen);
    if (fdOut < 0) {
        // A file or a link of the destination in the folder's way stays.
        int iRet = (errno == ELOOP) ? -ENOTDIR : -errno;
        close(fdIn);
        return iRet;
    }
    ++rtCopy.nCopied;
    return Push_Level(rtWalk, fdIn, fdOut, pszName, &tStat);
}

// Copies one entry of the deepest level. The listing's type saves a stat for
// files and folders; any doubt is settled by fstatat without following.
int Copy_Entry(T_COPY& rtCopy, T_WALK& rtWalk, unsigned char idType, const char* pszName) {
    int fdSrcDir = rtWalk.ryLevel.back().fdSrc;
    int fdDstDir = rtWalk.ryLevel.back().fdDst;
    int iRet = kiOtherKind;
    if (idType == DT_REG) iRet = Copy_Regular(rtCopy, fdSrcDir, fdDstDir, pszName);
    if (idType == DT_DIR) iRet = Enter_Folder(rtCopy, rtWalk, pszName);
    if (iRet != kiOtherKind) return iRet;

    struct stat tStat;
    if (fstatat(fdSrcDir, pszName, &tStat, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -errno;
    if (S_ISREG(tStat.st_mode)) iRet = Copy_Regular(rtCopy, fdSrcDir, fdDstDir, pszName);
    else if (S_ISDIR(tStat.st_mode)) iRet = Enter_Folder(rtCopy, rtWalk, pszName);
    else if (S_ISLNK(tStat.st_mode)) iRet = Copy_Link(rtCopy, fdSrcDir, fdDstDir, pszName, tStat);
    else iRet = Copy_Node(rtCopy, fdDstDir, pszName, tStat);
    // Changed kind twice while being looked at: no use chasing it further.
    return iRet == kiOtherKind ? -EAGAIN : iRet;
}

// Copies the tree below the two open top folders (both belong to the walk).
int Copy_Levels(T_COPY& rtCopy, int fdSrc, int fdDst, const struct stat& rtTopStat) {
    T_WALK tWalk;
    tWalk.bCopy = 1;
    int iRet = Push_Level(tWalk, fdSrc, fdDst, "", &rtTopStat);
    std::string strName;
    unsigned char idType = 0;
    while (iRet == 0) {
        if (Next_Entry(tWalk, &idType, strName)) {
            iRet = Copy_Entry(rtCopy, tWalk, idType, strName.c_str());
            continue;
        }
        // A folder's content is done: now its own state, times last.
        const T_LEVEL& rtLevel = tWalk.ryLevel.back();
        iRet = Apply_State(rtCopy, rtLevel.fdDst, rtLevel.tStat);
        if (iRet != 0 || tWalk.ryLevel.size() == 1) break;
        iRet = Pop_Level(tWalk);
    }
    Close_All(tWalk);
    return iRet;
}

}  // namespace

int Remove_Folder_Tree(const char* pszPath, int bKeepTop, int* piCount) {
    int nRemoved = 0;
    if (piCount != nullptr) *piCount = 0;
    if (pszPath == nullptr || *pszPath == '\0') return -EINVAL;
    int iRet = 0;
    int fdTop = open(pszPath, kfFolderOpen);
    if (fdTop < 0) {
        if (errno == ENOENT) return 0;
        if (errno != ENOTDIR && errno != ELOOP) return -errno;
        // A file or a link in the tree's place is the whole tree; a link is
        // removed itself, never the folder it leads to.
        if (bKeepTop) return -ENOTDIR;
        if (Sys_Unlink(pszPath) == 0) {
            nRemoved = 1;
        } else if (errno != ENOENT) {
            iRet = -errno;
        }
    } else {
        iRet = Empty_Folder(fdTop, &nRemoved);
        if (iRet == 0 && !bKeepTop) {
            if (Sys_Rmdir(pszPath) == 0) {
                ++nRemoved;
            } else if (errno != ENOENT) {
                iRet = -errno;
            }
        }
    }
    if (piCount != nullptr) *piCount = nRemoved;
    return iRet;
}

int Copy_Folder_Tree(const char* pszSrc, const char* pszDst, int* piCount) {
    if (piCount != nullptr) *piCount = 0;
    if (pszSrc == nullptr || *pszSrc == '\0' || pszDst == nullptr || *pszDst == '\0') return -EINVAL;
    int fdSrc = open(pszSrc, kfFolderOpen);
    if (fdSrc < 0) return -errno;
    struct stat tSrcStat, tDstStat;
    int fdDst = -1;
    int iRet = 0;
    if (fstat(fdSrc, &tSrcStat) != 0) iRet = -errno;
    if (iRet == 0 && Sys_Mkdir(pszDst, 0700) != 0 && errno != EEXIST) iRet = -errno;
    if (iRet == 0 && (fdDst = open(pszDst, kfFolderOpen)) < 0) iRet = (errno == ELOOP) ? -ENOTDIR : -errno;
    if (iRet == 0 && fstat(fdDst, &tDstStat) != 0) iRet = -errno;
    if (iRet == 0 && tDstStat.st_dev == tSrcStat.st_dev && tDstStat.st_ino == tSrcStat.st_ino) iRet = -EINVAL;
    if (iRet != 0) {
        close(fdSrc);
        if (fdDst >= 0) close(fdDst);
        return iRet;
    }
    T_COPY tCopy;
    tCopy.bRoot = (geteuid() == 0);
    tCopy.devDst = tDstStat.st_dev;
    tCopy.inoDst = tDstStat.st_ino;
    iRet = Copy_Levels(tCopy, fdSrc, fdDst, tSrcStat);
    if (piCount != nullptr) *piCount = tCopy.nCopied;
    return iRet;
}

int Remove_Leftover_Entries(const char* pszFolder, const char* const* rypszPrefix, int nPrefix, int idHow) {
    DIR* ptDir = opendir(pszFolder);
    if (!ptDir) return 0;
    std::vector<std::string> ryNames;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        for (int i = 0; i < nPrefix; ++i) {
            if (strncmp(ptEntry->d_name, rypszPrefix[i], strlen(rypszPrefix[i])) != 0) continue;
            ryNames.push_back(ptEntry->d_name);
            break;
        }
    }
    closedir(ptDir);
    // Removed once the listing is done: no entry is skipped or seen twice.
    for (const std::string& strName : ryNames) {
        std::string strPath = std::string(pszFolder) + "/" + strName;
        if (idHow == LEFTOVERS_TREES) Remove_Folder_Tree(strPath.c_str(), 0, nullptr);
        if (idHow == LEFTOVERS_FILES) Sys_Unlink(strPath.c_str());
    }
    return static_cast<int>(ryNames.size());
}
