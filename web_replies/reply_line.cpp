/*
 * Turns a reply id into its one JSON line and sends it to standard output. The id indexes
 * rytReplies directly and the row's shape picks the format, so a printed reply and the text from
 * Reply_Line_Text are the same but for the line feed.
 */
#include "reply_line.h"

#include <cstdio>
#include <string>

void Print_Success_Line() {
    fputs("{ \"success\": true }\n", stdout);
    fflush(stdout);
}

void Print_Reply(ID_REPLY idReply) { Print_Numbered_Reply(idReply, 0); }

std::string Reply_Line_Text(ID_REPLY idReply, long nNumber) {
    const T_REPLY& tReply = rytReplies[idReply];
    char szLine[512] = "";
    switch (tReply.idShape) {
        case ID_SHAPE_CODE: snprintf(szLine, sizeof szLine, "{ \"success\": false, \"error_code\": %d }", tReply.iCode); break;
        case ID_SHAPE_MESSAGE:
            snprintf(szLine, sizeof szLine, "{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s\" }",
                     tReply.iCode, tReply.pszText);
            break;
        case ID_SHAPE_NUMBERED:
            // PORT_MOVE_FAILED with 3 gives "Fail to set port (3)"; replyKey in replies.js strips
            // that space and bracketed number to find the entry, so this format and its pattern
            // change together.
            snprintf(szLine, sizeof szLine,
                     "{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s (%ld)\" }", tReply.iCode,
                     tReply.pszText, nNumber);
            break;
        case ID_SHAPE_RETRY:
            snprintf(szLine, sizeof szLine, "{ \"success\": false, \"error_code\": %d, \"retry_after\": %ld }",
                     tReply.iCode, nNumber);
            break;
    }
    return szLine;
}

void Print_Numbered_Reply(ID_REPLY idReply, long nNumber) {
    printf("%s\n", Reply_Line_Text(idReply, nNumber).c_str());
    fflush(stdout);
}

const char* Log_User(const char* pszUser, const char* pszFallback) {
    return pszUser && pszUser[0] ? pszUser : pszFallback;
}
