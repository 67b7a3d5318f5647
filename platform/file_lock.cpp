// Exclusive locks between processes: flock on a sidecar file per path and purpose.
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "deadline.h"
#include "platform_paths.h"
#include "posix_io.h"
#include "process.h"
#include "result_codes.h"
#include "sys_calls.h"

namespace {

const int kmsRetry = 10;
// Enough of the locked file's name for a person to tell the lock files apart;
// the hash alone keeps them distinct.
const size_t kcbNameShown = 48;
// A holder record: pid, start ticks and program name fit with room to spare.
const size_t kcbRecord = 96;

uint64_t Hash_Path(const char* pszPath) {
    // FNV-1a, 64 bits: stable across runs and builds, which the names must be.
    uint64_t uHash = 14695981039346656037ULL;
    for (const unsigned char* pt = reinterpret_cast<const unsigned char*>(pszPath); *pt; ++pt) {
        uHash ^= *pt;
        uHash *= 1099511628211ULL;
    }
    return uHash;
}

int Is_Valid_Purpose(const char* pszPurpose) {
    if (*pszPurpose == '\0') return 0;
    for (const char* psz = pszPurpose; *psz; ++psz)
        if (!((*psz >= 'a' && *psz <= 'z') || (*psz >= '0' && *psz <= '9'))) return 0;
    return 1;
}

// Creates the lock folder with mode 0700 and every missing parent with mode
// 0755. 0 or -errno.
int Make_Lock_Folder() {
    char szPath[] = PLATFORM_LOCK_DIR;
    for (char* pt = szPath + 1;; ++pt) {
        if (*pt != '/' && *pt != '\0') continue;
        char chSaved = *pt;
        *pt = '\0';
        mode_t mode = chSaved == '\0' ? 0700 : 0755;
        if (Sys_Mkdir(szPath, mode) == 0) {
            chmod(szPath, mode);  // exactly: the umask must not narrow a parent others pass through
        } else if (errno != EEXIST) {
            return -errno;
        }
        *pt = chSaved;
        if (chSaved == '\0') return 0;
    }
}

// Narrows a lock folder of ours that is wider than 0700, and a lock file
// wider than 0600 (both as an earlier version made them): one lstat and one
// fstat per lock, a change only when one is due. A process of another user
// that opened a lock file before keeps its descriptor until it ends.
void Narrow_Lock_Modes(int fdLock) {
    struct stat tStat;
    if (lstat(PLATFORM_LOCK_DIR, &tStat) == 0 && S_ISDIR(tStat.st_mode) && tStat.st_uid == geteuid() &&
        (tStat.st_mode & 077) != 0)
        chmod(PLATFORM_LOCK_DIR, 0700);
    if (fstat(fdLock, &tStat) == 0 && tStat.st_uid == geteuid() && (tStat.st_mode & 077) != 0) fchmod(fdLock, 0600);
}

int Open_Lock_File(const char* pszLockPath) {
    for (int nTry = 0;; ++nTry) {
        // The lock itself, not a file written: were it a step of the seam, a
        // test holding a process there would find the lock not yet taken.
        int fd = Retry_Eintr([&] {
            return open(pszLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);  // seam-exempt
        });
        if (fd >= 0) {
            Narrow_Lock_Modes(fd);
            return fd;
        }
        if (errno != ENOENT || nTry > 0) return -errno;
        int iResult = Make_Lock_Folder();
        if (iResult < 0) return iResult;
    }
}

// Writes "<pid> <start ticks> <program>\n" into the lock file just taken, for
// Get_Lock_Holder. Not synced: after a crash no holder lives anyway. Best
// effort: the lock is held whether or not its record could be written.
void Write_Holder_Record(int fdLock) {
    unsigned long long nTicks = 0;
    if (Get_Process_Start_Ticks(getpid(), &nTicks) != 0) return;
    char szProgram[sizeof(T_LOCK_HOLDER::szProgram)];
    snprintf(szProgram, sizeof szProgram, "%s", program_invocation_short_name);
    for (char* psz = szProgram; *psz; ++psz)
        if (*psz <= ' ' || *psz > '~') *psz = '_';  // one word, so that the record parses back
    if (szProgram[0] == '\0') snprintf(szProgram, sizeof szProgram, "-");
    char szRecord[kcbRecord];
    int cb = snprintf(szRecord, sizeof szRecord, "%d %llu %s\n", static_cast<int>(getpid()), nTicks, szProgram);
    if (cb <= 0 || static_cast<size_t>(cb) >= sizeof szRecord) return;
    if (Retry_Eintr([&] { return ftruncate(fdLock, 0); }) != 0) return;
    (void)!Retry_Eintr([&] { return pwrite(fdLock, szRecord, static_cast<size_t>(cb), 0); });
}

}  // namespace

int Lock_File_Path(const char* pszPath, const char* pszPurpose, char* pszBuf, unsigned long cbBuf) {
    if (!pszPath || !pszPurpose || !pszBuf || !Is_Valid_Purpose(pszPurpose)) return RC_INVALID;
    // The last component, trailing slashes ignored, cut short and reduced to
    // characters that are safe in any file name.
    size_t cbPath = strlen(pszPath);
    while (cbPath > 1 && pszPath[cbPath - 1] == '/') --cbPath;
    size_t iStart = cbPath;
    while (iStart > 0 && pszPath[iStart - 1] != '/') --iStart;
    char szName[kcbNameShown + 1];
    size_t cbName = 0;
    for (size_t i = iStart; i < cbPath && cbName < kcbNameShown; ++i) {
        char ch = pszPath[i];
        int bSafe = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '_' || (ch == '.' && cbName > 0);
        szName[cbName++] = bSafe ? ch : '_';
    }
    if (cbName == 0) szName[cbName++] = '_';
    szName[cbName] = '\0';
    int cbNeeded = snprintf(pszBuf, cbBuf, "%s/%s.%016llx.%s", PLATFORM_LOCK_DIR, szName,
                            static_cast<unsigned long long>(Hash_Path(pszPath)), pszPurpose);
    if (cbNeeded < 0 || static_cast<unsigned long>(cbNeeded) >= cbBuf) {
        if (cbBuf > 0) pszBuf[0] = '\0';
        return RC_TOO_LONG;
    }
    return 0;
}

int Get_Sidecar_Lock(const char* pszPath, const char* pszPurpose, int msWait, int& rfd) {
    if (!pszPath || rfd != -1 || msWait < 0) return RC_INVALID;
    char szLockPath[4096];
    int iResult = Lock_File_Path(pszPath, pszPurpose, szLockPath, sizeof(szLockPath));
    if (iResult < 0) return iResult;
    int fd = Open_Lock_File(szLockPath);
    if (fd < 0) return fd;

    T_DEADLINE tDeadline = Deadline_After(msWait);
    for (;;) {
        if (Retry_Eintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
            Write_Holder_Record(fd);
            rfd = fd;
            return 0;
        }
        int iErr = errno;
        if (iErr != EWOULDBLOCK || Ms_Left(tDeadline) == 0) {
            close(fd);
            return iErr == EWOULDBLOCK ? -EAGAIN : -iErr;
        }
        struct timespec tSleep = {0, Ms_Step(tDeadline, kmsRetry) * 1000000L};
        nanosleep(&tSleep, nullptr);  // woken early by a signal: the loop checks again
    }
}

int Get_File_Lock(const char* pszPath, int msWait, int& rfd) {
    return Get_Sidecar_Lock(pszPath, "lock", msWait, rfd);
}

int Release_File_Lock(int& rfd) {
    if (rfd >= 0) {
        // The record goes first, while the lock still keeps out the next
        // holder, whose own record it would otherwise cut.
        (void)!ftruncate(rfd, 0);
        // Unlock before close: a forked child sharing the descriptor would
        // otherwise keep the lock alive after its owner let go.
        flock(rfd, LOCK_UN);
        close(rfd);
    }
    rfd = -1;
    return 0;
}

int O_FILE_LOCK::Take(const char* pszPath, const char* pszPurpose, int msWait) {
    Release();
    m_iResult = Get_Sidecar_Lock(pszPath, pszPurpose, msWait, m_fd);
    return m_iResult;
}

int Get_Lock_Holder(const char* pszPath, const char* pszPurpose, T_LOCK_HOLDER* ptHolder) {
    if (!pszPath || !ptHolder) return RC_INVALID;
    char szLockPath[4096];
    int iResult = Lock_File_Path(pszPath, pszPurpose, szLockPath, sizeof(szLockPath));
    if (iResult < 0) return iResult;
    std::string strRecord;
    iResult = Read_Fixed_File(szLockPath, 1, kcbRecord, 1, strRecord, nullptr);
    if (iResult == RC_NO_FILE) return RC_NO_PROCESS;
    if (iResult < 0) return iResult;
    T_LOCK_HOLDER tHolder = {};
    char chEnd = '\0';
    if (sscanf(strRecord.c_str(), "%d %llu %31s%c", &tHolder.iPid, &tHolder.nStartTicks, tHolder.szProgram, &chEnd) !=
            4 ||
        chEnd != '\n' || tHolder.iPid <= 0)
        return RC_NO_PROCESS;
    // A record left by a holder that died, or whose pid a later process got,
    // names nobody.
    unsigned long long nTicks = 0;
    if (Get_Process_Start_Ticks(tHolder.iPid, &nTicks) != 0 || nTicks != tHolder.nStartTicks) return RC_NO_PROCESS;
    *ptHolder = tHolder;
    return 0;
}
