// Exclusive locks between processes, named by a path.
//
// The lock is a flock on a sidecar file in the platform's lock folder, named
// from the path; the path itself is never opened, so it need not exist and
// may be a running executable. The descriptor is close-on-exec: a program
// started while the lock is held does not keep it. The kernel frees the lock
// when its holder dies.
#ifndef PLATFORM_FILE_LOCK_H
#define PLATFORM_FILE_LOCK_H

// Waits up to msWait ms (0: one attempt) for the lock. 0: held, rfd names it.
// -11 (EAGAIN) when another holder kept it for the whole wait; another
// negative errno when the lock file could not be used. rfd must be -1 before.
int Get_File_Lock(const char* pszPath, int msWait, int& rfd);
// Frees a held lock (rfd >= 0) and sets rfd to -1. Always 0.
int Release_File_Lock(int& rfd);

// Sidecar file name used for a path and a purpose ("lock", "conf"), written
// into pszBuf. 0, or -36 when it does not fit. Shared with the config writer.
int Lock_File_Path(const char* pszPath, const char* pszPurpose, char* pszBuf, unsigned long cbBuf);

#endif
