// Exclusive locks between processes, named by a path.
//
// The lock is a flock on a sidecar file in the platform's lock folder, named
// from the path; the path itself is never opened, so it need not exist and
// may be a running executable. The descriptor is close-on-exec: a program
// started while the lock is held does not keep it. The kernel frees the lock
// when its holder dies. Locks are per spelling of the path: name a file the
// same way everywhere.
//
// Only the package's own user can hold one: the lock folder is 0700 (one
// found wider is narrowed when a lock is taken) and its files 0600, because
// flock needs no more than a descriptor opened for reading. Every wait has a
// bound; a holder writes its pid, start time and program name into the lock
// file, so that a caller that gave up can tell who kept it.
#ifndef PLATFORM_FILE_LOCK_H
#define PLATFORM_FILE_LOCK_H

// How long a writer of a configuration file (conf_file.h,
// Restore_File_From_Folder) waits for the file's "conf" lock. Its holders
// keep it for one read, edit and atomic write, or for one settings change's
// swap of the files: a wait this long means a holder that is stuck.
enum { FILE_LOCK_CONF_WAIT_MS = 15000 };

// Waits up to msWait ms (0: one attempt) for the lock; there is no wait
// without bound. 0: held, rfd names it. -11 (EAGAIN) when another holder
// kept it for the whole wait; another negative errno when the lock file
// could not be used; -22 for a NULL path, a negative msWait or rfd not -1
// before.
int Get_File_Lock(const char* pszPath, int msWait, int& rfd);
// Frees a held lock (rfd >= 0), clearing its holder record, and sets rfd to
// -1. Always 0. The lock is freed even where a forked child still shares
// the descriptor.
int Release_File_Lock(int& rfd);

// Get_File_Lock for one purpose of the path: locks of different purposes on
// one path do not exclude each other (the config writer uses "conf", so a
// holder of Get_File_Lock on a config file can still write it). Results as
// Get_File_Lock.
int Get_Sidecar_Lock(const char* pszPath, const char* pszPurpose, int msWait, int& rfd);

// A lock held for as long as the object lives, released by its destructor
// on every path out of the scope that holds it (or earlier by Release).
// Taken with Get_Sidecar_Lock's bounded wait; Result() then tells what the
// take gave: 0 held, -11 (EAGAIN) busy, another holder kept it for the whole
// wait; another negative errno when the lock file could not be used or an
// argument was bad. Before any take, Result() is -22 and nothing is held.
// Not copied: one object, one lock. The descriptor is close-on-exec, and a
// forked child that ends with _exit runs no destructor, so it never frees
// its parent's lock.
class O_FILE_LOCK {
public:
    O_FILE_LOCK() = default;
    // Takes the lock of pszPath as Get_File_Lock does.
    O_FILE_LOCK(const char* pszPath, int msWait) { Take(pszPath, "lock", msWait); }
    // Takes the lock of pszPath for pszPurpose as Get_Sidecar_Lock does.
    O_FILE_LOCK(const char* pszPath, const char* pszPurpose, int msWait) { Take(pszPath, pszPurpose, msWait); }
    ~O_FILE_LOCK() { Release(); }
    O_FILE_LOCK(const O_FILE_LOCK&) = delete;
    O_FILE_LOCK& operator=(const O_FILE_LOCK&) = delete;

    // Releases what this object held, then takes the lock of pszPath for
    // pszPurpose. Returns Result().
    int Take(const char* pszPath, const char* pszPurpose, int msWait);
    // Frees the lock now (nothing when none is held); Result() stays.
    void Release() { Release_File_Lock(m_fd); }
    int Result() const { return m_iResult; }
    int Is_Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    int m_iResult = -22;
};

// Who holds a lock, as the holder recorded itself.
typedef struct _T_LOCK_HOLDER_ {
    int iPid;
    unsigned long long nStartTicks;  // the holder's start (clock ticks after boot, as /proc gives it)
    char szProgram[32];              // its program's name, cut to fit
} T_LOCK_HOLDER;

// Reads the holder record of the lock of pszPath and purpose ("lock" for
// Get_File_Lock). 0 and *ptHolder when it names a live process that is the
// very process that wrote it (same start time, so a reused pid does not
// count); -3 when no lock file, no record or no such process (the lock is
// free, its holder died, or it has just taken the lock and not yet written
// itself); -22 for a bad argument; another -errno when the file cannot be
// read. The lock itself is not touched.
int Get_Lock_Holder(const char* pszPath, const char* pszPurpose, T_LOCK_HOLDER* ptHolder);

// Sidecar file name used for a path and a purpose ("lock", "conf"), written
// into pszBuf. 0, -22 for a NULL argument or a purpose that is empty or not
// lower-case letters and digits, or -36 when it does not fit.
int Lock_File_Path(const char* pszPath, const char* pszPurpose, char* pszBuf, unsigned long cbBuf);

#endif
