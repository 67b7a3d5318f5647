// The JSON members and lines of the recovery's records (see
// mysqld_pitr_records.h).
#include "mysqld_pitr_records.h"

#include "json_util.h"

std::string Record_Str(json_object* ptj, const char* pszKey) {
    json_object* ptjMember = nullptr;
    if (!json_object_object_get_ex(ptj, pszKey, &ptjMember) || !json_object_is_type(ptjMember, json_type_string))
        return "";
    return json_object_get_string(ptjMember);
}

long long Record_Int(json_object* ptj, const char* pszKey) {
    json_object* ptjMember = nullptr;
    if (!json_object_object_get_ex(ptj, pszKey, &ptjMember) || !json_object_is_type(ptjMember, json_type_int))
        return 0;
    return json_object_get_int64(ptjMember);
}

void Record_Put_Str(json_object* ptj, const char* pszKey, const std::string& str) {
    json_object_object_add(ptj, pszKey, json_object_new_string(Json_Valid_Utf8(str.c_str()).c_str()));
}

void Record_Put_Int(json_object* ptj, const char* pszKey, long long i) {
    json_object_object_add(ptj, pszKey, json_object_new_int64(i));
}

std::string Record_Text(json_object* ptj) {
    std::string strText = std::string(json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_PRETTY)) + "\n";
    json_object_put(ptj);
    return strText;
}

std::vector<std::string> Text_Lines(const std::string& strText) {
    std::vector<std::string> ryLines;
    size_t iPos = 0;
    while (iPos < strText.size()) {
        size_t iEnd = strText.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strText.size();
        ryLines.push_back(strText.substr(iPos, iEnd - iPos));
        iPos = iEnd + 1;
    }
    return ryLines;
}
