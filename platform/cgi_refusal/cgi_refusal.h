// The refusals of the web programs' request frame (platform/cgi_frame.h),
// as plain ints. This header stands alone, so that the reply table's one
// mapping of a refusal to its reply (web_replies/refusal_reply.h) reads
// the same numbers without depending on the platform, and the platform
// names no reply.
#ifndef CGI_REFUSAL_H
#define CGI_REFUSAL_H

enum {
    CGI_REFUSED_NO_SESSION = 1,     // no live session, or none for the app at the frame's first check
    CGI_REFUSED_NOT_ADMIN = 2,      // a live session below the act's level, or without access to the app
    CGI_REFUSED_UNKNOWN_ACT = 3,    // "act" missing or none of the program's acts
    CGI_REFUSED_NOT_SAME_SITE = 4,  // a change that did not come by POST from this very site
    // An act's guard refuses with a value of its own from here up; the
    // frame passes it on unchanged.
    CGI_REFUSED_GUARD = 16,
};

#endif
