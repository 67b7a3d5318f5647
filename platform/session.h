// Login sessions of the web administration.
//
// A session token is 128 random bits written as 32 hex digits. The state
// database keeps only its SHA-256, so a copy of the database opens no session.
#ifndef PLATFORM_SESSION_H
#define PLATFORM_SESSION_H

#include <stddef.h>

#include "result_codes.h"

enum {
    SESSION_LEVEL_USER = 0,   // any user with access to the app
    SESSION_LEVEL_ADMIN = 1,  // an administrator
    SESSION_TOKEN_LEN = 32,
};

enum { SESSION_MAX_TTL = 316224000 };  // ten years of 366 days, in seconds

typedef struct _T_SESSION_ {
    char szUser[128];
    int bAdmin;
    int bAllApps;  // 1: access to every app; 0: none
} T_SESSION, *PT_SESSION;

// Makes a session for the user that lasts nTtl seconds (0 .. SESSION_MAX_TTL;
// 0 makes one that has expired already) and writes its token
// (SESSION_TOKEN_LEN lowercase hex digits and a NUL) into pszToken. 0; -22
// for a user name that is empty, longer than 127 bytes or holds a control
// character, a bad nTtl or a buffer under SESSION_TOKEN_LEN + 1 bytes; -errno.
// Sessions that have expired are deleted on the way. A session of a web user
// follows that user: it ends when the user's password changes or the user is
// removed, and its administrator right is the user's at each check (bAdmin
// then counts for nothing). A session made for a name that is no web user
// keeps bAdmin, and ends once a web user of that name appears.
int Session_Create(const char* pszUser, int bAdmin, int bAllApps, long nTtl,
                   char* pszToken, size_t cbToken);
// 0 and the session when the token names a live one; -1 missing, malformed,
// unknown, expired or ended with its user (such a session is deleted); -22
// for a NULL ptSession;
// another negative errno on failure.
int Session_Find(const char* pszToken, PT_SESSION ptSession);
// Ends the session (logout). 0 also when there was none.
int Session_Delete(const char* pszToken);

#endif
