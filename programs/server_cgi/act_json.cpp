// The JSON pieces of server-cgi's replies (see act_json.h).
#include "act_json.h"

#include <cstdio>

#include "json_util.h"

void Add_Int64(json_object* ptj, const char* pszKey, long long i) {
    json_object_object_add(ptj, pszKey, json_object_new_int64(i));
}

void Add_Text(json_object* ptj, const char* pszKey, const std::string& str) {
    json_object_object_add(ptj, pszKey, json_object_new_string(Json_Valid_Utf8(str.c_str()).c_str()));
}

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
    if (tReply.pszText)
        Add_Text(ptj, "error_msg",
                 tReply.idShape == ID_SHAPE_NUMBERED ? std::string(tReply.pszText) + " (" + std::to_string(nNumber) + ")"
                                                     : std::string(tReply.pszText));
    if (!strReason.empty()) Add_Text(ptj, "reason", strReason);
    return ptj;
}

void Print_Json(json_object* ptj) {
    printf("%s\n", json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_SPACED));
    fflush(stdout);
    json_object_put(ptj);
}
