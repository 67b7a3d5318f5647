/*
 * Prints one JSON line per call on standard output. A failed reply takes its code and text from
 * its table entry, whose shape picks the format and decides whether the caller's number is used.
 */
#include "reply_line.h"

#include <cstdio>

void Print_Success_Line() {
    fputs("{ \"success\": true }\n", stdout);
    fflush(stdout);
}

void Print_Reply(ID_REPLY idReply) { Print_Numbered_Reply(idReply, 0); }

void Print_Numbered_Reply(ID_REPLY idReply, long nNumber) {
    // The id is the array index, so it must be below ID_REPLY_COUNT.
    const T_REPLY& tReply = rytReplies[idReply];
    switch (tReply.idShape) {
        case ID_SHAPE_CODE: printf("{ \"success\": false, \"error_code\": %d }\n", tReply.iCode); break;
        case ID_SHAPE_MESSAGE:
            printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s\" }\n", tReply.iCode, tReply.pszText);
            break;
        case ID_SHAPE_NUMBERED:
            printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s (%ld)\" }\n", tReply.iCode,
                   tReply.pszText, nNumber);
            break;
        case ID_SHAPE_RETRY:
            printf("{ \"success\": false, \"error_code\": %d, \"retry_after\": %ld }\n", tReply.iCode, nNumber);
            break;
    }
    fflush(stdout);
}

const char* Log_User(const char* pszUser, const char* pszFallback) {
    // Null counts as empty; the caller's own pointer comes back, not a copy.
    return pszUser && pszUser[0] ? pszUser : pszFallback;
}
