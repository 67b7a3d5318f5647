/*
 * Carries a reply id through the frame's int refusal value as an offset from CGI_REFUSED_GUARD,
 * and turns refusals back into replies.
 */
#include "refusal_reply.h"

#include "reply_line.h"

int Guard_Refusal(ID_REPLY idReply) { return CGI_REFUSED_GUARD + static_cast<int>(idReply); }

ID_REPLY Frame_Refusal_Reply(int iRefusal) {
    switch (iRefusal) {
        case CGI_REFUSED_NO_SESSION:
        case CGI_REFUSED_NOT_SAME_SITE: return ID_REPLY_SESSION;
        case CGI_REFUSED_NOT_ADMIN: return ID_REPLY_NOT_ADMIN;
        case CGI_REFUSED_UNKNOWN_ACT: return ID_REPLY_UNKNOWN_ACT;
        default: break;
    }
    int iReply = iRefusal - CGI_REFUSED_GUARD;
    // Below CGI_REFUSED_GUARD iReply is negative, so the first test keeps it from being used as an
    // id.
    return iRefusal >= CGI_REFUSED_GUARD && iReply < ID_REPLY_COUNT ? static_cast<ID_REPLY>(iReply) : ID_REPLY_FAILED;
}

void Print_Frame_Refusal(int iRefusal) { Print_Reply(Frame_Refusal_Reply(iRefusal)); }
