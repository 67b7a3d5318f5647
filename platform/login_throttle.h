// Slowing down password guessing at the web administration's login.
//
// Failed logins are counted per user name and per client address. The fifth
// failure with no quiet gap of LOGIN_FAIL_WINDOW between failures locks the
// name (or address) out: no password is checked for it until the lock-out
// ends. Each lock-out lasts twice the one before, from LOGIN_LOCK_FIRST up to
// LOGIN_LOCK_MAX seconds; a quiet window forgets it all, and so does a
// successful login for its name.
#ifndef PLATFORM_LOGIN_THROTTLE_H
#define PLATFORM_LOGIN_THROTTLE_H

enum {
    LOGIN_FAIL_LIMIT = 5,      // failures that lock out
    LOGIN_FAIL_WINDOW = 900,   // seconds without a failure that forget them
    LOGIN_LOCK_FIRST = 30,     // seconds of the first lock-out
    LOGIN_LOCK_MAX = 900,      // seconds of the longest
};

// 0 when a login of the name from the address (NULL or "": none known) may
// be checked; else the seconds until it may, in *pnWait, and 1. -22 for a
// NULL name or pnWait; another negative errno when the state cannot be read.
int Login_Wait(const char* pszUser, const char* pszAddr, long* pnWait);
// Counts a failed login of the name from the address. 0 or -errno.
int Login_Failed(const char* pszUser, const char* pszAddr);
// Forgets the name's failures after a successful login. 0 or -errno.
int Login_Succeeded(const char* pszUser);

#endif
