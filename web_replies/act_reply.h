// An act's reply built and not yet printed, so that one act's reply can be
// printed as its own line or stand as a member of a reply that gathers
// several (the console's state).
#ifndef ACT_REPLY_H
#define ACT_REPLY_H

#include <json-c/json.h>

#include "reply_table.h"

// A success's JSON object (owned, with its "success": true), or, when
// ptjReply is NULL, the failed reply idReply of the table with its number.
struct T_ACT_REPLY {
    json_object* ptjReply;
    ID_REPLY idReply;
    long nNumber;
};

// A success; a NULL object (json-c out of memory) gives the failed reply
// idNoMemory, numbered -12 when its line has a number.
T_ACT_REPLY Act_Success(json_object* ptjReply, ID_REPLY idNoMemory);
T_ACT_REPLY Act_Failure(ID_REPLY idReply, long nNumber = 0);

// Prints the reply as its one line (a success as json-c writes it, spaced,
// slashes as they are) and frees it.
void Print_Act_Reply(T_ACT_REPLY& rtReply);

// The reply as one JSON object, a failed one as its line reads; the caller
// owns it, and rtReply holds nothing afterwards. NULL when json-c cannot.
json_object* Take_Act_Reply_Json(T_ACT_REPLY& rtReply);

#endif
