/*
 * Parses a reply with json-c and reads single members from it, giving fixed marker values for
 * missing ones so that a test can compare results directly.
 */
#include "json_reply.h"

Json Parse(const std::string& strReply) {
    return Json(json_tokener_parse(strReply.c_str()), json_object_put);
}

std::string Member(const Json& ptj, const char* pszKey) {
    json_object* ptjMember = nullptr;
    if (!ptj || !json_object_object_get_ex(ptj.get(), pszKey, &ptjMember)) return "<absent>";
    if (json_object_is_type(ptjMember, json_type_string)) return json_object_get_string(ptjMember);
    return json_object_to_json_string_ext(ptjMember, JSON_C_TO_STRING_PLAIN);
}

long long Number(const Json& ptj, const char* pszKey) {
    std::string strValue = Member(ptj, pszKey);
    // A member that is there but does not begin with a number, such as true, makes stoll throw.
    return strValue == "<absent>" ? -999 : std::stoll(strValue);
}
