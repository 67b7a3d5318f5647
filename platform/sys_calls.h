// The system calls through which the platform and the library write files,
// make and remove folders and start processes, routed through one table so that a test can make a chosen call
// fail (a full disk, an I/O error, a failed rename or fork) and reach the
// error branches that a healthy machine never takes.
//
// Production code calls the Sys_ functions below; they call the real system
// calls unless a test has put in a table of its own. That table is the one
// piece of mutable global state in the platform: only tests set it. No
// product source makes one of these calls (or opens a file for writing) but
// through here: the build's check tests/unit/sys_seam_check.sh names any
// that does.
#ifndef PLATFORM_SYS_CALLS_H
#define PLATFORM_SYS_CALLS_H

#include <sys/types.h>

typedef struct _T_SYS_CALLS_ {
    int (*pfnOpenat)(int fdDir, const char* pszPath, int iFlags, mode_t mode);
    int (*pfnMkostemp)(char* pszTemplate, int iFlags);
    ssize_t (*pfnWrite)(int fd, const void* pv, size_t cb);
    ssize_t (*pfnCopy_File_Range)(int fdIn, loff_t* piOffIn, int fdOut, loff_t* piOffOut, size_t cb,
                                  unsigned int iFlags);
    int (*pfnFsync)(int fd);
    int (*pfnRename)(const char* pszOld, const char* pszNew);
    pid_t (*pfnFork)(void);
    int (*pfnRenameat2)(int fdOld, const char* pszOld, int fdNew, const char* pszNew, unsigned int iFlags);
    int (*pfnUnlink)(const char* pszPath);
    int (*pfnMkdirat)(int fdDir, const char* pszPath, mode_t mode);
    int (*pfnUnlinkat)(int fdDir, const char* pszPath, int iFlags);
    int (*pfnLink)(const char* pszOld, const char* pszNew);
    int (*pfnSyncfs)(int fd);
    char* (*pfnMkdtemp)(char* pszTemplate);
} T_SYS_CALLS, *PT_SYS_CALLS;

// The calls as the platform makes them: results and errno as the system
// call's own.
int Sys_Openat(int fdDir, const char* pszPath, int iFlags, mode_t mode);
int Sys_Mkostemp(char* pszTemplate, int iFlags);
ssize_t Sys_Write(int fd, const void* pv, size_t cb);
ssize_t Sys_Copy_File_Range(int fdIn, loff_t* piOffIn, int fdOut, loff_t* piOffOut, size_t cb, unsigned int iFlags);
int Sys_Fsync(int fd);
int Sys_Rename(const char* pszOld, const char* pszNew);
pid_t Sys_Fork(void);
int Sys_Renameat2(int fdOld, const char* pszOld, int fdNew, const char* pszNew, unsigned int iFlags);
int Sys_Unlink(const char* pszPath);
int Sys_Mkdirat(int fdDir, const char* pszPath, mode_t mode);
int Sys_Unlinkat(int fdDir, const char* pszPath, int iFlags);
int Sys_Link(const char* pszOld, const char* pszNew);
int Sys_Syncfs(int fd);
char* Sys_Mkdtemp(char* pszTemplate);
// mkdir and rmdir, as the Mkdirat and Unlinkat entries (AT_FDCWD; rmdir
// with AT_REMOVEDIR) that they are.
int Sys_Mkdir(const char* pszPath, mode_t mode);
int Sys_Rmdir(const char* pszPath);

// Tests only. The table of the real calls (never NULL), for a test's own
// entries to fall back on.
const T_SYS_CALLS* Sys_Calls_Real(void);
// Tests only. Routes every call through ptCalls from now on (the table is
// copied; a NULL entry means the real call); NULL puts the real calls back.
void Sys_Calls_Override_For_Test(const T_SYS_CALLS* ptCalls);

#endif
