// The platform's table of system calls (see sys_calls.h).
#include "sys_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// openat is declared with a variable argument list, so its address does not fit the fixed
// four-parameter pfnOpenat; this wrapper has the exact type. The mode is passed on every time and
// counts only when the flags can create a file.
int Real_Openat(int fdDir, const char* pszPath, int iFlags, mode_t mode) {
    return openat(fdDir, pszPath, iFlags, mode);
}

ssize_t Real_Copy_File_Range(int fdIn, loff_t* piOffIn, int fdOut, loff_t* piOffOut, size_t cb, unsigned int iFlags) {
    return copy_file_range(fdIn, piOffIn, fdOut, piOffOut, cb, iFlags);
}

int Real_Renameat2(int fdOld, const char* pszOld, int fdNew, const char* pszNew, unsigned int iFlags) {
    return renameat2(fdOld, pszOld, fdNew, pszNew, iFlags);
}

// The entries are matched by position to the fields of T_SYS_CALLS. fsync and syncfs share one
// signature, as do rename and link, so swapping either pair would still compile and call the wrong
// one.
const T_SYS_CALLS ktReal = {Real_Openat, mkostemp, write,  Real_Copy_File_Range, fsync,  rename, fork,
                           Real_Renameat2, unlink, mkdirat, unlinkat, link, syncfs, mkdtemp};

// The one mutable global of the platform: a test's faults. Set only through
// Sys_Calls_Override_For_Test; in production it stays the real table.
T_SYS_CALLS s_tCalls = ktReal;

}  // namespace

// The entry is looked up at each call, so an override takes effect from the next call on.
int Sys_Openat(int fdDir, const char* pszPath, int iFlags, mode_t mode) {
    return s_tCalls.pfnOpenat(fdDir, pszPath, iFlags, mode);
}

int Sys_Mkostemp(char* pszTemplate, int iFlags) {
    return s_tCalls.pfnMkostemp(pszTemplate, iFlags);
}

// A short count or an EINTR goes back to the caller as it is; nothing is retried here.
ssize_t Sys_Write(int fd, const void* pv, size_t cb) {
    return s_tCalls.pfnWrite(fd, pv, cb);
}

ssize_t Sys_Copy_File_Range(int fdIn, loff_t* piOffIn, int fdOut, loff_t* piOffOut, size_t cb, unsigned int iFlags) {
    return s_tCalls.pfnCopy_File_Range(fdIn, piOffIn, fdOut, piOffOut, cb, iFlags);
}

int Sys_Fsync(int fd) {
    return s_tCalls.pfnFsync(fd);
}

int Sys_Rename(const char* pszOld, const char* pszNew) {
    return s_tCalls.pfnRename(pszOld, pszNew);
}

// The child starts with a copy of s_tCalls, so a test's faults hold there too.
pid_t Sys_Fork(void) {
    return s_tCalls.pfnFork();
}

int Sys_Renameat2(int fdOld, const char* pszOld, int fdNew, const char* pszNew, unsigned int iFlags) {
    return s_tCalls.pfnRenameat2(fdOld, pszOld, fdNew, pszNew, iFlags);
}

int Sys_Unlink(const char* pszPath) {
    return s_tCalls.pfnUnlink(pszPath);
}

int Sys_Mkdirat(int fdDir, const char* pszPath, mode_t mode) {
    return s_tCalls.pfnMkdirat(fdDir, pszPath, mode);
}

int Sys_Unlinkat(int fdDir, const char* pszPath, int iFlags) {
    return s_tCalls.pfnUnlinkat(fdDir, pszPath, iFlags);
}

int Sys_Link(const char* pszOld, const char* pszNew) {
    return s_tCalls.pfnLink(pszOld, pszNew);
}

int Sys_Syncfs(int fd) {
    return s_tCalls.pfnSyncfs(fd);
}

char* Sys_Mkdtemp(char* pszTemplate) {
    return s_tCalls.pfnMkdtemp(pszTemplate);
}

// Shares the Mkdirat entry, so a fault put there hits both functions.
int Sys_Mkdir(const char* pszPath, mode_t mode) {
    return s_tCalls.pfnMkdirat(AT_FDCWD, pszPath, mode);
}

// Without AT_REMOVEDIR unlinkat would refuse a folder; a test's Unlinkat entry can tell the two
// uses apart by this flag.
int Sys_Rmdir(const char* pszPath) {
    return s_tCalls.pfnUnlinkat(AT_FDCWD, pszPath, AT_REMOVEDIR);
}

// Points at the constant table, not s_tCalls, so a test's entry that falls back through it cannot
// call itself again.
const T_SYS_CALLS* Sys_Calls_Real(void) {
    return &ktReal;
}

void Sys_Calls_Override_For_Test(const T_SYS_CALLS* ptCalls) {
    // The whole table is replaced, so overrides do not add up: a table with only pfnFsync,
    // followed by one with only pfnWrite, leaves fsync real again. There is no lock, so no other
    // thread may be making calls meanwhile.
    s_tCalls = ptCalls ? *ptCalls : ktReal;
    // The Sys_ functions call their entry without a NULL check, so each field needs its line here;
    // a new field must get one as well as its place in ktReal.
    if (!s_tCalls.pfnOpenat) s_tCalls.pfnOpenat = ktReal.pfnOpenat;
    if (!s_tCalls.pfnMkostemp) s_tCalls.pfnMkostemp = ktReal.pfnMkostemp;
    if (!s_tCalls.pfnWrite) s_tCalls.pfnWrite = ktReal.pfnWrite;
    if (!s_tCalls.pfnCopy_File_Range) s_tCalls.pfnCopy_File_Range = ktReal.pfnCopy_File_Range;
    if (!s_tCalls.pfnFsync) s_tCalls.pfnFsync = ktReal.pfnFsync;
    if (!s_tCalls.pfnRename) s_tCalls.pfnRename = ktReal.pfnRename;
    if (!s_tCalls.pfnFork) s_tCalls.pfnFork = ktReal.pfnFork;
    if (!s_tCalls.pfnRenameat2) s_tCalls.pfnRenameat2 = ktReal.pfnRenameat2;
    if (!s_tCalls.pfnUnlink) s_tCalls.pfnUnlink = ktReal.pfnUnlink;
    if (!s_tCalls.pfnMkdirat) s_tCalls.pfnMkdirat = ktReal.pfnMkdirat;
    if (!s_tCalls.pfnUnlinkat) s_tCalls.pfnUnlinkat = ktReal.pfnUnlinkat;
    if (!s_tCalls.pfnLink) s_tCalls.pfnLink = ktReal.pfnLink;
    if (!s_tCalls.pfnSyncfs) s_tCalls.pfnSyncfs = ktReal.pfnSyncfs;
    if (!s_tCalls.pfnMkdtemp) s_tCalls.pfnMkdtemp = ktReal.pfnMkdtemp;
}
