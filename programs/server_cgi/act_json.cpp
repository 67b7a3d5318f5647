// The JSON pieces of server-cgi's replies (see act_json.h).
#include "act_json.h"

#include <cstdio>

#include "json_util.h"

// Replies are built as json-c objects that the caller owns: an act starts from a success or
// failure object, may add members, and hands it to Print_Json, which consumes it.
json_object* Success_Json() {
    json_object* ptj = json_object_new_object();
    json_object_object_add(ptj, "success", json_object_new_boolean(1));
    return ptj;
}

json_object* Failure_Json(ID_REPLY idReply, long nNumber, const std::string& strReason) {
    const T_REPLY& tReply = rytReplies[idReply];
    json_object* ptj = json_object_new_object();
    json_object_object_add(ptj, "success", json_object_new_boolean(0));
    json_object_object_add(ptj, "error_code", json_object_new_int(tReply.iCode));
    // A row without text gives no "error_msg"; a numbered row with text "Failed" and nNumber -12
    // gives "Failed (-12)".
    if (tReply.pszText)
        Json_Put_Text(ptj, "error_msg",
                      tReply.idShape == ID_SHAPE_NUMBERED
                          ? std::string(tReply.pszText) + " (" + std::to_string(nNumber) + ")"
                          : std::string(tReply.pszText));
    if (!strReason.empty()) Json_Put_Text(ptj, "reason", strReason);
    return ptj;
}

void Print_Json(json_object* ptj) {
    printf("%s\n", json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_SPACED));
    fflush(stdout);
    // The printed string belongs to ptj, so this release must come after the printf; the caller
    // must not use ptj afterwards.
    json_object_put(ptj);
}
