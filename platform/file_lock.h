// Exclusive locks between processes, named by a path.
//
// The lock is a flock on a sidecar file in the platform's lock folder, named
// from the path; the path itself is never opened, so it need not exist and
// may be a running executable. The descriptor is close-on-exec: a program
// started while the lock is held does not keep it. The kernel frees the lock
// when its holder dies. Locks are per spelling of the path: name a file the
// same way everywhere.
#ifndef PLATFORM_FILE_LOCK_H
#define PLATFORM_FILE_LOCK_H

// Waits up to msWait ms (0: one attempt, < 0: without bound) for the lock.
// 0: held, rfd names it. -11 (EAGAIN) when another holder kept it for the
// whole wait; another negative errno when the lock file could not be used;
// -22 for a NULL path or rfd not -1 before.
int Get_File_Lock(const char* pszPath, int msWait, int& rfd);
// Frees a held lock (rfd >= 0) and sets rfd to -1. Always 0. The lock is
// freed even where a forked child still shares the descriptor.
int Release_File_Lock(int& rfd);

// Get_File_Lock for one purpose of the path: locks of different purposes on
// one path do not exclude each other (the config writer uses "conf", so a
// holder of Get_File_Lock on a config file can still write it). msWait < 0
// waits without bound. Results as Get_File_Lock.
int Get_Sidecar_Lock(const char* pszPath, const char* pszPurpose, int msWait, int& rfd);

// Sidecar file name used for a path and a purpose ("lock", "conf"), written
// into pszBuf. 0, -22 for a NULL argument or a purpose that is empty or not
// lower-case letters and digits, or -36 when it does not fit.
int Lock_File_Path(const char* pszPath, const char* pszPurpose, char* pszBuf, unsigned long cbBuf);

#endif
