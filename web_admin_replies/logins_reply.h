// The list of users-cgi's logins' panel, built as an object so that the
// app's console can carry the same list in its own reply.
#ifndef LOGINS_REPLY_H
#define LOGINS_REPLY_H

#include "act_reply.h"

// Every login by name with its level:
//   { "success": true, "users": [ { "name": "ann", "admin": 1 }, ... ] }
// or USERS_FAILED with the platform's code. The caller has checked that
// the user is an administrator.
T_ACT_REPLY Logins_Reply();

#endif
