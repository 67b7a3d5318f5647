// Slowing down password guessing at the web administration's login.
//
// Failed logins are counted per user name (from any address) and per client
// address (whatever the names). A name that failed LOGIN_FAIL_LIMIT times, or
// an address LOGIN_ADDR_FAIL_LIMIT times, with no quiet gap of
// LOGIN_FAIL_WINDOW between failures, is locked out at its next attempt: no
// password is checked for it until the lock-out ends. The address's limit is
// the higher one, so that a few wrong passwords of one name lock out that
// name only, not the others who log in from the same address (an office
// behind one router), while a guesser who changes names is still stopped
// after LOGIN_ADDR_FAIL_LIMIT tries. Each lock-out lasts twice the one before,
// from LOGIN_LOCK_FIRST up to LOGIN_LOCK_MAX seconds; a quiet window forgets
// it all, and so does a successful login for its name.
//
// Parallel attempts cannot outrun the count: Login_Begin checks the lock-out
// and counts the attempt as a failure in one write transaction, before the
// password is looked at, so of any number of attempts at once at most the
// limit get their passwords checked. A right password takes its count back.
#ifndef PLATFORM_LOGIN_THROTTLE_H
#define PLATFORM_LOGIN_THROTTLE_H

enum {
    LOGIN_FAIL_LIMIT = 5,        // failures of one name that lock it out
    LOGIN_ADDR_FAIL_LIMIT = 20,  // failures from one address that lock it out
    LOGIN_FAIL_WINDOW = 900,     // seconds without a failure that forget them
    LOGIN_LOCK_FIRST = 30,       // seconds of the first lock-out
    LOGIN_LOCK_MAX = 900,        // seconds of the longest
};

// Begins a login of the name from the address (NULL or "": none known).
// 0: the password may be checked, and the attempt is counted as a failure
// already (a wrong password needs nothing more; Login_Succeeded or
// Login_Unchecked takes the count back). 1: locked out, nothing counted, and
// the seconds until a login may be checked in *pnWait. -22 for a NULL name or
// pnWait; another negative errno when the state cannot be read or written.
int Login_Begin(const char* pszUser, const char* pszAddr, long* pnWait);
// After a right password: forgets the name's failures and takes back the
// address's count of this attempt. 0 or -errno.
int Login_Succeeded(const char* pszUser, const char* pszAddr);
// After an attempt whose password could not be checked (the platform
// failed): takes back its count for the name and the address. 0 or -errno.
int Login_Unchecked(const char* pszUser, const char* pszAddr);

#endif
