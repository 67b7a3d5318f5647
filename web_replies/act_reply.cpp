/*
 * Carries a reply either as an owned JSON object or as a table row with its number; a NULL
 * ptjReply selects the row. Printing and taking both leave ptjReply NULL, so the object is
 * released or handed over once.
 */
#include "act_reply.h"

#include <cerrno>
#include <cstdio>

#include "reply_line.h"

T_ACT_REPLY Act_Success(json_object* ptjReply, ID_REPLY idNoMemory) {
    return T_ACT_REPLY{ptjReply, idNoMemory, -ENOMEM};
}

T_ACT_REPLY Act_Failure(ID_REPLY idReply, long nNumber) { return T_ACT_REPLY{nullptr, idReply, nNumber}; }

void Print_Act_Reply(T_ACT_REPLY& rtReply) {
    if (!rtReply.ptjReply) return Print_Numbered_Reply(rtReply.idReply, rtReply.nNumber);
    const char* pszLine =
        json_object_to_json_string_ext(rtReply.ptjReply, JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE);
    printf("%s\n", pszLine ? pszLine : "");
    fflush(stdout);
    // The printed text belongs to the object, so it is released only afterwards.
    json_object_put(rtReply.ptjReply);
    rtReply.ptjReply = nullptr;
}

json_object* Take_Act_Reply_Json(T_ACT_REPLY& rtReply) {
    json_object* ptj = rtReply.ptjReply;
    rtReply.ptjReply = nullptr;
    return ptj ? ptj : json_tokener_parse(Reply_Line_Text(rtReply.idReply, rtReply.nNumber).c_str());
}
