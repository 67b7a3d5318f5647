// A job of the page that outlives its request (a backup, a preview of a
// restore to a point in time): it runs in a detached process of its own and
// the page follows it through its state file.
#ifndef DETACHED_JOB_H
#define DETACHED_JOB_H

// The job's body, run in the detached process: it calls pfnLocked(iRet,
// pvLocked) once, with 0 when it holds its lock and RC_BUSY when another
// job holds it, before anything slow, and then does its work (and logs its
// outcome); its result. pvJob is the caller's, as it was when the job
// started. A job that ends without calling pfnLocked (refused before its
// lock) has its result told to the request instead.
typedef int (*PFN_DETACHED_JOB)(void (*pfnLocked)(int iRet, void* pv), void* pvLocked, void* pvJob);

// Starts the job in a process of its own (double fork, a session of its
// own, standard streams on /dev/null, every other descriptor closed, so it
// belongs to no request and holds nothing of it) and waits, at most 10 s,
// for the job to say whether it got its lock. 0 it runs; RC_BUSY another job
// holds the lock; the job's result when it ended before its lock;
// RC_TIMEOUT it said nothing; -errno it could not be started.
int Start_Detached_Job(PFN_DETACHED_JOB pfnJob, void* pvJob);

#endif
