// The platform's few POSIX habits in one place: calls retried after a
// signal, reads and writes that go on after a short count, files at fixed
// paths read whole without ever blocking, and files replaced at once.
// Results: 0 (or a byte count where said) on success, a negative errno on
// failure. Writes, temporary files, syncs and renames go through the table of
// sys_calls.h, so that a test can make them fail. Waits with a deadline use
// deadline.h.
#ifndef PLATFORM_POSIX_IO_H
#define PLATFORM_POSIX_IO_H

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Calls fnCall again for as long as it fails with EINTR (a negative result,
// errno EINTR): a signal handled meanwhile is no failure. Its last result,
// errno as it left it. Never for close: Linux frees the descriptor even when
// close is interrupted, and a second close could hit one that another thread
// has just been given.
template <typename F>
auto Retry_Eintr(F fnCall) -> decltype(fnCall()) {
    auto iRet = fnCall();
    while (iRet < 0 && errno == EINTR) iRet = fnCall();
    return iRet;
}

// Reads from fd into pv until cb bytes are in or the input ends, going on
// after short reads and signals. *pcbRead (may be NULL) receives the bytes
// read, also on failure. 0 or -errno.
int Read_All(int fd, void* pv, size_t cb, size_t* pcbRead);
// Writes all cb bytes (through Sys_Write), going on after short writes and
// signals. 0 or -errno.
int Write_All(int fd, const void* pv, size_t cb);

// Opens a file at a fixed path for reading without ever blocking: O_NONBLOCK,
// so a FIFO or a device put in the file's place hangs neither the open nor a
// read; O_CLOEXEC and O_NOCTTY; O_NOFOLLOW too when bNoFollow is 1. Only a
// regular file stays open. The descriptor (the caller closes it), or -errno:
// -2 missing, -21 a folder, -22 any other kind of file, -40 a link refused.
// ptStat (may be NULL) receives the file's status.
int Open_Fixed_File(const char* pszPath, int bNoFollow, struct stat* ptStat);
// Reads a file opened by Open_Fixed_File into rstrText, at most cbMax bytes.
// A longer file is cut at cbMax when bCut is 1 and refused (-27) when 0.
// ptStat (may be NULL) receives the file's status. 0 or the errors above.
int Read_Fixed_File(const char* pszPath, int bNoFollow, size_t cbMax, int bCut, std::string& rstrText,
                    struct stat* ptStat);
// Reads a /proc file of one record (a process's stat or comm) in one read:
// the kernel makes the record whole and hands over as much of it as the
// buffer holds, and no FIFO or link can stand in its place, so neither the
// status nor a read up to the end is asked for (a process search reads one
// for every process). The path is taken relative to the folder open at
// fdDir (AT_FDCWD: as an open would); at most cbBuf - 1 bytes are read and a
// NUL follows them. The byte count, or -errno.
ssize_t Read_Proc_File_At(int fdDir, const char* pszPath, char* pszBuf, size_t cbBuf);

// Makes the folder's entries durable (names made, renamed or removed in it
// are on the disk after this): opens it and syncs it through Sys_Fsync.
// 0 or -errno.
int Sync_Folder(const char* pszFolder);

// Writes the content of a replacement into fd (the temporary file). 0 or -errno.
typedef int (*PF_WRITE_CONTENT)(int fd, const void* pvContext);
// Puts a new file in place of pszPath at once: a reader, or the disk after a
// crash, shows the old file or the whole new one, never a mix. The new file
// is written by pfnWrite into the temporary file "<folder>/.<name><pszTag>"
// plus six random characters, in the same folder, so the rename is atomic;
// it gets the mode (exactly, umask or not), and the owner of ptOwner when
// that is given and not ours (only root may; others make the file theirs);
// it is synced and renamed over pszPath. On every failure the temporary file
// is removed and pszPath stays as it was. 0 or -errno (-22: pszPath names no
// file).
int Replace_File_With(const char* pszPath, const char* pszTag, mode_t mode, const struct stat* ptOwner,
                      PF_WRITE_CONTENT pfnWrite, const void* pvContext);
// Replace_File_With for content in memory: the cb bytes at pv.
int Replace_File_Text(const char* pszPath, const char* pszTag, mode_t mode, const struct stat* ptOwner,
                      const void* pv, size_t cb);

// In a forked child that goes on alone, past the request or program that
// made it: a session of its own, /dev/null for its standard input, output
// and error (never a CGI's reply pipe, which would keep the reply open),
// no other descriptor of the caller's but fdKeep (-1: none), and SIGPIPE
// ignored.
void Detach_From_Caller(int fdKeep);

#endif
