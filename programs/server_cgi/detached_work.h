// Long work of the page's acts (a database backup, a copy off the box, its
// proof, a restore from a target) run in a detached process that outlives
// the request; the page follows it through the work's own state file.
#ifndef DETACHED_WORK_H
#define DETACHED_WORK_H

// The work's lock callback, as the library's long operations take it: called
// once with 0 when the work holds its lock, or RC_BUSY when another holds it.
typedef void (*PF_WORK_LOCKED)(int iRet, void* pvLocked);
// The work itself: runs the operation with pfnLocked and pvLocked, logs its
// outcome and returns its result. pv is the caller's, copied into the
// detached process by the fork (a secret in it reaches no command line).
typedef int (*PF_DETACHED_WORK)(PF_WORK_LOCKED pfnLocked, void* pvLocked, void* pv);

// Starts pfnWork in a process of its own (double fork, a session of its own,
// standard streams on /dev/null, every other descriptor closed, reaped by
// init) and waits until the work says whether it got its lock, which it does
// before anything slow. 0 it runs; RC_BUSY another holds the lock; the
// work's own result when it ended before it took the lock (*pbEnded 1: it
// has logged it); RC_TIMEOUT it said nothing in time; -errno when no
// process could be made. Nothing is logged here.
int Start_Detached_Work(PF_DETACHED_WORK pfnWork, void* pv, int* pbEnded);

#endif
