// The result codes that the platform returns.
//
// A result is 0 on success, or a negative code of one of two kinds, kept
// apart by their range:
//   - a negated errno value (-1 .. -133): what a system call said, or the
//     platform's own check that means the same. The ones that callers test
//     for are named here, so a caller never compares against a bare number.
//   - one of the system's own codes (-150 and below): conditions that no
//     errno names. The platform's are named here; a library built on the
//     platform names its own in a header of its own, from numbers that none
//     of these holds (the test ResultCodes.NoTwoShareANumber checks them
//     all). Their numbers are what the event log and the replies show as
//     "(Ref. N)", so they never change.
// The exit statuses of the programs are named in the programs themselves;
// reply codes of the web programs are in web_replies/.
#ifndef PLATFORM_RESULT_CODES_H
#define PLATFORM_RESULT_CODES_H

#include <errno.h>

// Negated errno values that callers test for.
enum {
    RC_NO_FILE = -ENOENT,         // -2: the file or key's file is missing
    RC_NO_PROCESS = -ESRCH,       // -3: no such live process
    RC_NO_MEMORY = -ENOMEM,       // -12
    RC_DENIED = -EACCES,          // -13: a wrong password
    RC_INVALID = -EINVAL,         // -22: an argument out of its range
    RC_NO_SPACE = -ENOSPC,        // -28: the disk is full, or would go below a copy's margin
    RC_TOO_LONG = -ENAMETOOLONG,  // -36: a text does not fit its buffer
    RC_BUSY = -ENOLCK,            // -37: a lock was not had in time
    RC_NO_DATA = -ENOMSG,         // -42: a section, key or record is not there
    RC_BAD_DATA = -EBADMSG,       // -74: a file's content does not parse
    RC_OVERFLOW = -EOVERFLOW,     // -75
    RC_TIMEOUT = -ETIMEDOUT,      // -110: a wait reached its deadline
    RC_ADDR_IN_USE = -EADDRINUSE, // -98: another program listens on the port
};

// The platform's own codes.
enum {
    SESSION_REFUSED = -256,          // a live session that does not meet the level
    RC_PORT_IN_USE = -318,           // the port is registered by another owner
    RC_PORT_RESERVED = -319,         // the port is reserved
    // Web users.
    RC_LAST_ADMIN = -179,            // the change would leave the web administration without an administrator
};

#endif
