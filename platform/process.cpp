// Processes as /proc shows them: pid files, existence, names, searches and
// signals by name.
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "posix_io.h"
#include "result_codes.h"

namespace {

// The kernel keeps a process name of at most this many characters.
const size_t cbCommMax = 15;
// A pid file holds a pid and a line feed; more than this is no pid file.
const size_t cbPidFileMax = 64;
// More than execve lets a process have for its arguments and environment.
const size_t cbCmdlineMax = 16 * 1024 * 1024;
const long long nsPerSec = 1000000000LL;
// Clock granularity between a process's start time (clock ticks) and a
// file's mtime (coarse clock): a process that started up to this long after
// the pid file was written still counts as the one it names.
const long long nsStartTolerance = nsPerSec;

// Writes "<pid>/<leaf>" (or "/proc/<pid>/<leaf>" when bAbsolute) into szPath,
// which holds at least 48 bytes.
void Format_Proc_Path(pid_t pid, const char* pszLeaf, int bAbsolute, char* pszPath) {
    char szDigits[16];
    size_t nDigits = 0;
    for (unsigned int u = static_cast<unsigned int>(pid); nDigits == 0 || u != 0; u /= 10)
        szDigits[nDigits++] = static_cast<char>('0' + u % 10);
    char* psz = pszPath;
    if (bAbsolute) {
        memcpy(psz, "/proc/", 6);
        psz += 6;
    }
    while (nDigits > 0) *psz++ = szDigits[--nDigits];
    *psz++ = '/';
    size_t cbLeaf = strlen(pszLeaf);
    memcpy(psz, pszLeaf, cbLeaf + 1);
}

// Skips one blank-separated field and the blank after it.
const char* Skip_Field(const char* psz) {
    while (*psz && *psz != ' ') ++psz;
    while (*psz == ' ') ++psz;
    return psz;
}

// Reads /proc/<pid>/stat, through fdProc (the open /proc folder) or by its
// absolute path when fdProc is -1. 0, -3 when there is no such process, -74
// when the line cannot be read as expected, or another -errno.
int Read_Proc_Stat(int fdProc, pid_t pid, T_PROCESS_STAT& rtStat) {
    if (pid <= 0) return RC_NO_PROCESS;
    char szPath[48];
    Format_Proc_Path(pid, "stat", fdProc < 0, szPath);
    char szLine[1024];
    ssize_t cb = Read_Proc_File_At(fdProc < 0 ? AT_FDCWD : fdProc, szPath, szLine, sizeof szLine);
    if (cb == -ENOENT || cb == -ESRCH) return RC_NO_PROCESS;
    if (cb < 0) return static_cast<int>(cb);
    return Parse_Process_Stat(szLine, &rtStat);
}

// A zombie has ended (only its exit status waits to be collected); X is the
// instant of its removal.
int Is_Live_State(char cState) {
    return cState != 'Z' && cState != 'X' && cState != '\0';
}

// Parses a pid file's text strictly: digits, then nothing but blanks and line
// ends; the value 1 to INT_MAX. The pid, or -74.
int Parse_Pid_Text(const char* pszText, size_t cbText) {
    size_t i = 0;
    long long n = 0;
    for (; i < cbText && pszText[i] >= '0' && pszText[i] <= '9'; ++i) {
        n = n * 10 + (pszText[i] - '0');
        if (n > INT_MAX) return RC_BAD_DATA;
    }
    if (i == 0 || n == 0) return RC_BAD_DATA;
    for (; i < cbText; ++i) {
        char c = pszText[i];
        if (c != '\n' && c != ' ' && c != '\t' && c != '\r') return RC_BAD_DATA;
    }
    return static_cast<int>(n);
}

long long Clock_Ns(clockid_t idClock) {
    struct timespec t;
    clock_gettime(idClock, &t);
    return static_cast<long long>(t.tv_sec) * nsPerSec + t.tv_nsec;
}

// The time since boot (ns, on CLOCK_BOOTTIME, which counts suspended time
// as /proc does) at which a process started, from its start in clock ticks.
long long Start_Boot_Ns(unsigned long long nStartTicks) {
    static_assert(sizeof(long long) == 8, "64-bit nanoseconds");
    long long nHz = sysconf(_SC_CLK_TCK);
    if (nHz <= 0) nHz = 100;
    long long nTicks = static_cast<long long>(nStartTicks);
    return (nTicks / nHz) * nsPerSec + (nTicks % nHz) * nsPerSec / nHz;
}

// The wall time (ns since the epoch) at which a process started, from its
// start in clock ticks since boot. Boot's wall time is now's wall time less
// the time since boot (CLOCK_BOOTTIME counts suspended time as /proc does).
long long Start_Wall_Ns(unsigned long long nStartTicks) {
    long long nsBoot = Clock_Ns(CLOCK_REALTIME) - Clock_Ns(CLOCK_BOOTTIME);
    return nsBoot + Start_Boot_Ns(nStartTicks);
}

// Reads /proc/<pid>/comm: the name as it is, without the line feed the
// kernel adds. 0 or -errno (-3: no process).
int Read_Comm_At(int fdProc, pid_t pid, char* pszBuf, size_t cbBuf, size_t& rcbName) {
    char szPath[48];
    Format_Proc_Path(pid, "comm", fdProc < 0, szPath);
    ssize_t cb = Read_Proc_File_At(fdProc < 0 ? AT_FDCWD : fdProc, szPath, pszBuf, cbBuf);
    if (cb == -ENOENT || cb == -ESRCH) return RC_NO_PROCESS;
    if (cb < 0) return static_cast<int>(cb);
    if (cb > 0 && pszBuf[cb - 1] == '\n') pszBuf[--cb] = '\0';
    rcbName = static_cast<size_t>(cb);
    return 0;
}

// 1 when the text holds the needle within one of its NUL-separated arguments.
int Args_Contain(const char* pszArgs, size_t cbArgs, const char* pszNeedle) {
    for (size_t i = 0; i < cbArgs;) {
        const char* pszArg = pszArgs + i;
        if (strstr(pszArg, pszNeedle)) return 1;
        i += strlen(pszArg) + 1;
    }
    return 0;
}

// 1 when /proc/<pid>/cmdline holds each given text in one of its arguments.
// The command line is read whole: the kernel keeps far less than the bound.
int Cmdline_Matches(pid_t pid, const char* pszArg1, const char* pszArg2) {
    if (!pszArg1 && !pszArg2) return 1;
    char szPath[48];
    Format_Proc_Path(pid, "cmdline", 1, szPath);
    std::string strArgs;
    if (Read_Fixed_File(szPath, 0, cbCmdlineMax, 1, strArgs, nullptr) != 0) return 0;
    // The string's own NUL keeps the last argument terminated.
    return (!pszArg1 || Args_Contain(strArgs.c_str(), strArgs.size(), pszArg1)) &&
           (!pszArg2 || Args_Contain(strArgs.c_str(), strArgs.size(), pszArg2));
}

// 1 when the process (through fdProc, or by absolute path when -1) is alive
// and has exactly the name (already cut to the kernel's length).
int Is_Live_Named(int fdProc, pid_t pid, const char* pszName) {
    T_PROCESS_STAT tStat;
    return Read_Proc_Stat(fdProc, pid, tStat) == 0 && Is_Live_State(tStat.cState) &&
           strcmp(tStat.szComm, pszName) == 0;
}

// The name as the kernel would keep it: at most its first 15 characters.
void Cut_To_Comm(const char* pszName, char (&szComm)[cbCommMax + 1]) {
    size_t cb = strnlen(pszName, cbCommMax);
    memcpy(szComm, pszName, cb);
    szComm[cb] = '\0';
}

typedef int (*PF_EACH_PROCESS)(pid_t pid, void* pvContext);

// Calls pfnEach for each live process of exactly that name whose command
// line holds the given texts. The number of such processes, or -errno.
int Scan_Processes(const char* pszName, const char* pszArg1, const char* pszArg2, PF_EACH_PROCESS pfnEach,
                   void* pvContext) {
    if (!pszName || !*pszName) return RC_INVALID;
    char szWanted[cbCommMax + 1];
    Cut_To_Comm(pszName, szWanted);
    size_t cbWanted = strlen(szWanted);

    int fdOpen = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdOpen < 0) return -errno;
    DIR* ptDir = fdopendir(fdOpen);
    if (!ptDir) {
        int iErr = errno;
        close(fdOpen);
        return -iErr;
    }
    // Each process's files are opened relative to /proc: no path lookup
    // from the root for each of them.
    int fdProc = dirfd(ptDir);
    int nFound = 0;
    struct dirent* ptEntry;
    while ((ptEntry = readdir(ptDir)) != nullptr) {
        const char* pszEntry = ptEntry->d_name;
        if (*pszEntry < '1' || *pszEntry > '9') continue;
        long long n = 0;
        for (; *pszEntry >= '0' && *pszEntry <= '9' && n <= INT_MAX; ++pszEntry) n = n * 10 + (*pszEntry - '0');
        if (*pszEntry || n > INT_MAX) continue;
        pid_t pid = static_cast<pid_t>(n);
        // comm is the cheap read; only a match pays for stat (the state).
        char szComm[64];
        size_t cbComm = 0;
        if (Read_Comm_At(fdProc, pid, szComm, sizeof szComm, cbComm) != 0) continue;
        if (cbComm != cbWanted || memcmp(szComm, szWanted, cbWanted) != 0) continue;
        if (!Is_Live_Named(fdProc, pid, szWanted)) continue;
        if (!Cmdline_Matches(pid, pszArg1, pszArg2)) continue;
        ++nFound;
        if (pfnEach && pfnEach(pid, pvContext) != 0) break;
    }
    closedir(ptDir);
    return nFound;
}

struct T_SEARCH {
    int nMax;
    int* ryPids;
    int nStored;
};

int Store_Pid(pid_t pid, void* pvContext) {
    T_SEARCH* ptSearch = static_cast<T_SEARCH*>(pvContext);
    if (ptSearch->ryPids && ptSearch->nStored < ptSearch->nMax) ptSearch->ryPids[ptSearch->nStored++] = pid;
    return 0;
}

struct T_KILL {
    const char* pszName;  // already cut to the kernel's length
    pid_t pidSelf;
    int nSignalled;
};

// Signals through a pidfd: once it is open it names that very process, so
// checking the name after opening it and then signalling cannot hit another
// process that took over the pid in between.
int Terminate_Pid(pid_t pid, void* pvContext) {
    T_KILL* ptKill = static_cast<T_KILL*>(pvContext);
    if (pid == ptKill->pidSelf) return 0;
    // Through syscall(): the C library's own declarations of these calls
    // are missing or unusable from C++ in some versions.
    int fdPid = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fdPid < 0) {
        // Gone since the scan; or no pidfd to be had (an old kernel, no
        // descriptor left): then plainly by pid, as just found by name.
        if (errno != ESRCH && kill(pid, SIGTERM) == 0) ++ptKill->nSignalled;
        return 0;
    }
    if (Is_Live_Named(-1, pid, ptKill->pszName) && syscall(SYS_pidfd_send_signal, fdPid, SIGTERM, nullptr, 0) == 0)
        ++ptKill->nSignalled;
    close(fdPid);
    return 0;
}

}  // namespace

int Parse_Process_Stat(const char* pszLine, T_PROCESS_STAT* ptStat) {
    const char* pszOpen = strchr(pszLine, '(');
    const char* pszClose = strrchr(pszLine, ')');
    if (!pszOpen || !pszClose || pszClose < pszOpen || pszClose[1] != ' ') return RC_BAD_DATA;
    size_t cbComm = static_cast<size_t>(pszClose - pszOpen - 1);
    if (cbComm > cbCommMax) cbComm = cbCommMax;
    memcpy(ptStat->szComm, pszOpen + 1, cbComm);
    ptStat->szComm[cbComm] = '\0';
    const char* psz = pszClose + 2;  // field 3, the state
    ptStat->cState = *psz;
    // Fields 4 to 21 lie between the state and the start time (field 22).
    for (int i = 3; i < 22 && *psz; ++i) psz = Skip_Field(psz);
    if (*psz < '0' || *psz > '9') return RC_BAD_DATA;
    unsigned long long n = 0;
    for (; *psz >= '0' && *psz <= '9'; ++psz) n = n * 10 + static_cast<unsigned>(*psz - '0');
    ptStat->nStartTicks = n;
    return 0;
}

int Check_Process(const char* pszPidFile, int* piPid) {
    if (!piPid) return RC_INVALID;
    *piPid = -1;
    if (!pszPidFile) return RC_INVALID;
    // A FIFO in the pid file's place must not hang the check.
    std::string strText;
    struct stat tFile;
    int iRet = Read_Fixed_File(pszPidFile, 0, cbPidFileMax, 0, strText, &tFile);
    if (iRet == -ENOENT || iRet == -ENOTDIR) return RC_NO_FILE;
    if (iRet == -EISDIR || iRet == -EINVAL || iRet == -EFBIG) return RC_BAD_DATA;
    if (iRet < 0) return iRet;
    int pid = Parse_Pid_Text(strText.data(), strText.size());
    if (pid < 0) return pid;

    T_PROCESS_STAT tStat;
    if (Read_Proc_Stat(-1, pid, tStat) != 0 || !Is_Live_State(tStat.cState)) return RC_NO_PROCESS;
    // A process that started after the pid file was written is not the one
    // the file names: its pid was reused.
    long long nsWritten = static_cast<long long>(tFile.st_mtim.tv_sec) * nsPerSec + tFile.st_mtim.tv_nsec;
    if (Start_Wall_Ns(tStat.nStartTicks) > nsWritten + nsStartTolerance) return RC_NO_PROCESS;
    *piPid = pid;
    return 0;
}

int Sleep_MSec(unsigned int msSleep) {
    // An absolute deadline: a signal's interruption neither shortens nor
    // stretches the sleep.
    struct timespec tUntil;
    clock_gettime(CLOCK_MONOTONIC, &tUntil);
    tUntil.tv_sec += msSleep / 1000;
    tUntil.tv_nsec += static_cast<long>(msSleep % 1000) * 1000000L;
    if (tUntil.tv_nsec >= nsPerSec) {
        tUntil.tv_sec += 1;
        tUntil.tv_nsec -= nsPerSec;
    }
    int iErr;
    while ((iErr = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tUntil, nullptr)) == EINTR) {
    }
    return -iErr;
}

int Is_Process_Existed(pid_t pid) {
    T_PROCESS_STAT tStat;
    return Read_Proc_Stat(-1, pid, tStat) == 0 && Is_Live_State(tStat.cState) ? 1 : 0;
}

int Get_Process_Name(pid_t pid, char* pszBuf, unsigned long cbBuf) {
    if (!pszBuf || cbBuf == 0) return RC_INVALID;
    pszBuf[0] = '\0';
    if (pid <= 0) return RC_NO_PROCESS;
    T_PROCESS_STAT tStat;
    int iRet = Read_Proc_Stat(-1, pid, tStat);
    if (iRet != 0) return iRet;
    size_t cbName = strlen(tStat.szComm);
    if (cbName + 1 > cbBuf) return RC_TOO_LONG;
    memcpy(pszBuf, tStat.szComm, cbName + 1);
    return 0;
}

int Search_Process(const char* pszName, const char* pszArg1, const char* pszArg2, int nMax, int* ryPids) {
    T_SEARCH tSearch = {nMax < 0 ? 0 : nMax, ryPids, 0};
    return Scan_Processes(pszName, pszArg1, pszArg2, Store_Pid, &tSearch);
}

int Kill_All_Process(const char* pszName) {
    if (!pszName || !*pszName) return RC_INVALID;
    char szWanted[cbCommMax + 1];
    Cut_To_Comm(pszName, szWanted);
    T_KILL tKill = {szWanted, getpid(), 0};
    int iRet = Scan_Processes(pszName, nullptr, nullptr, Terminate_Pid, &tKill);
    return iRet < 0 ? iRet : tKill.nSignalled;
}

int Get_Process_Socket_Inodes(pid_t pid, std::set<unsigned long>& rySockets) {
    rySockets.clear();
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/%d/fd", static_cast<int>(pid));
    DIR* pDir = opendir(szPath);
    if (!pDir) return -errno;
    while (struct dirent* pEntry = readdir(pDir)) {
        char szLink[64];
        ssize_t cb = readlinkat(dirfd(pDir), pEntry->d_name, szLink, sizeof szLink - 1);
        if (cb <= 0) continue;
        szLink[cb] = '\0';
        unsigned long nInode = 0;
        if (sscanf(szLink, "socket:[%lu]", &nInode) == 1) rySockets.insert(nInode);
    }
    closedir(pDir);
    return 0;
}

int Get_Process_Start_Ticks(pid_t pid, unsigned long long* pnTicks) {
    T_PROCESS_STAT tStat;
    int iRet = Read_Proc_Stat(-1, pid, tStat);
    if (iRet != 0) return iRet;
    if (!Is_Live_State(tStat.cState)) return RC_NO_PROCESS;
    *pnTicks = tStat.nStartTicks;
    return 0;
}

int Process_Sees_Same_File(pid_t pid, const char* pszPath) {
    if (!pszPath || *pszPath != '/') return RC_INVALID;
    struct stat tOurs;
    if (stat(pszPath, &tOurs) != 0) return errno == ENOENT ? 0 : -errno;
    // /proc/<pid>/root is the process's root folder in its own namespace:
    // the path below it is resolved as the process resolves it.
    std::string strTheirs = "/proc/" + std::to_string(pid) + "/root" + pszPath;
    struct stat tTheirs;
    if (stat(strTheirs.c_str(), &tTheirs) != 0) {
        if (errno != ENOENT) return -errno;
        // No such file for it, or no such process.
        return Is_Process_Existed(pid) ? 0 : RC_NO_PROCESS;
    }
    return tOurs.st_dev == tTheirs.st_dev && tOurs.st_ino == tTheirs.st_ino;
}

char Get_Process_State(pid_t pid) {
    T_PROCESS_STAT tStat;
    return Read_Proc_Stat(-1, pid, tStat) == 0 ? tStat.cState : '\0';
}

long long Get_Process_Start_Time(pid_t pid) {
    unsigned long long nTicks = 0;
    if (Get_Process_Start_Ticks(pid, &nTicks) != 0) return -1;
    return Start_Wall_Ns(nTicks) / nsPerSec;
}

long long Get_Process_Uptime(pid_t pid) {
    T_PROCESS_STAT tStat;
    if (Read_Proc_Stat(-1, pid, tStat) != 0) return -1;
    long long iSeconds = (Clock_Ns(CLOCK_BOOTTIME) - Start_Boot_Ns(tStat.nStartTicks)) / nsPerSec;
    return iSeconds < 0 ? 0 : iSeconds;
}
