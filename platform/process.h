// Processes: pid files, searches by name, signals, shell command lines.
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <sys/types.h>

#include <set>

// 0 and the pid when the pid file names a live process: a strictly parsed pid
// of a process that exists, is no zombie and did not start after the pid file
// was written (so a reused pid is never taken). Otherwise non-zero (-2 no
// file, -74 garbage, -3 no such live process) and *piPid = -1.
int Check_Process(const char* pszPidFile, int* piPid);
// Sleeps that many milliseconds (restarted after a signal).
int Sleep_MSec(unsigned int msSleep);
// Sends SIGTERM to every live process of exactly that name (as /proc shows
// it). Returns how many were signalled.
int Kill_All_Process(const char* pszName);
// 1 while a process with that id exists and is no zombie, else 0.
int Is_Process_Existed(pid_t pid);
// Counts live (non-zombie) processes of exactly that name; stores up to
// nMax of their ids in ryPids (may be NULL). pszArg1 and pszArg2 are further
// criteria: when given, the command line must contain them. The count.
int Search_Process(const char* pszName, const char* pszArg1, const char* pszArg2, int nMax, int* ryPids);
// The inodes of the process's open sockets (as /proc/<pid>/fd shows them)
// in rySockets. 0, or -errno when its descriptors cannot be read.
int Get_Process_Socket_Inodes(pid_t pid, std::set<unsigned long>& rySockets);
// Stores the process's name (/proc/<pid>/comm) in pszBuf. 0 or -errno.
int Get_Process_Name(pid_t pid, char* pszBuf, unsigned long cbBuf);
// The start time of a live process (clock ticks after boot, as /proc gives
// it): with its pid, what tells the process apart from a later one that got
// the same pid. 0; -3 when no such live process (a zombie included); -errno.
int Get_Process_Start_Ticks(pid_t pid, unsigned long long* pnTicks);
// The process's state letter in /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...);
// '\0' when it cannot be read (no such process).
char Get_Process_State(pid_t pid);
// When a live process started, in whole seconds since 1970 (as the wall
// clock stands now); -1 when no such live process.
long long Get_Process_Start_Time(pid_t pid);
// Whole seconds since the process started (0 at the least; a zombie has one
// too); -1 when it cannot be read.
long long Get_Process_Uptime(pid_t pid);

// What the line of /proc/<pid>/stat tells: the name (cut to the kernel's 15
// characters), the state letter and the start in clock ticks after boot.
struct T_PROCESS_STAT {
    char szComm[16];
    char cState;
    unsigned long long nStartTicks;
};
// Parses such a line ("pid (name) state ... starttime ..."): the name may
// hold blanks and ")" itself, so it ends at the last ")". 0, or -74 when the
// line does not read so. Every reading of /proc/<pid>/stat goes through it.
int Parse_Process_Stat(const char* pszLine, T_PROCESS_STAT* ptStat);
// 1 when the absolute path names, for the process, the very file it names
// for the caller; 0 when it names another file or none there. A process in
// another mount namespace (a container) can see other files under the same
// names, so a path on its command line alone does not make it ours. -errno
// when the process's view cannot be read (gone, or not ours to inspect).
int Process_Sees_Same_File(pid_t pid, const char* pszPath);

#endif
