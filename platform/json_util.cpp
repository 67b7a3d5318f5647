// JSON dictionaries over json-c: the few operations the web endpoints need.
#include "json_util.h"

#include <cerrno>
#include <string>

#include "posix_io.h"

PT_JSON Json_Dict_Init() {
    return json_object_new_object();
}

// 0 and the member when ptj is an object holding pszKey as an object; -42
// otherwise. The member stays owned by ptj.
int Json_Dict_Find_Dict(PT_JSON ptj, const char* pszKey, PT_JSON* pptjFound) {
    if (!ptj || !pszKey || !pptjFound || !json_object_is_type(ptj, json_type_object)) return -ENOMSG;
    json_object* ptjMember = nullptr;
    if (!json_object_object_get_ex(ptj, pszKey, &ptjMember)) return -ENOMSG;
    if (!json_object_is_type(ptjMember, json_type_object)) return -ENOMSG;
    *pptjFound = ptjMember;
    return 0;
}

// 0 and the text when the member is a string; -42 otherwise, *ppszValue then
// untouched so a caller's default survives. The text stays owned by ptj.
int Json_Dict_Find_Str(PT_JSON ptj, const char* pszKey, const char** ppszValue) {
    if (!ptj || !pszKey || !ppszValue || !json_object_is_type(ptj, json_type_object)) return -ENOMSG;
    json_object* ptjMember = nullptr;
    if (!json_object_object_get_ex(ptj, pszKey, &ptjMember)) return -ENOMSG;
    if (!json_object_is_type(ptjMember, json_type_string)) return -ENOMSG;
    const char* pszValue = json_object_get_string(ptjMember);
    if (!pszValue) return -ENOMSG;
    *ppszValue = pszValue;
    return 0;
}

// Takes ownership of ptjValue in every case. json-c keeps members in the order
// they were first added and replaces an existing key's value in place, which
// is what gives the reply lines their fixed member order.
static int Json_Dict_Add(PT_JSON ptj, const char* pszKey, json_object* ptjValue) {
    if (!ptj || !pszKey || !json_object_is_type(ptj, json_type_object)) {
        json_object_put(ptjValue);
        return -EINVAL;
    }
    if (!ptjValue) return -ENOMEM;
    if (json_object_object_add(ptj, pszKey, ptjValue) != 0) {
        json_object_put(ptjValue);
        return -ENOMEM;
    }
    return 0;
}

int Json_Dict_Add_Bool(PT_JSON ptj, const char* pszKey, int bValue) {
    return Json_Dict_Add(ptj, pszKey, json_object_new_boolean(bValue ? 1 : 0));
}

int Json_Dict_Add_Int(PT_JSON ptj, const char* pszKey, int iValue) {
    return Json_Dict_Add(ptj, pszKey, json_object_new_int(iValue));
}

int Json_Dict_Add_Str(PT_JSON ptj, const char* pszKey, const char* pszValue) {
    if (!pszValue) return -EINVAL;
    return Json_Dict_Add(ptj, pszKey, json_object_new_string(pszValue));
}

// The reply-line form: one line, one blank inside the braces and after every
// colon and comma, "/" left as it is. The text is owned by ptj and lives until
// ptj changes or is freed; "" for NULL or when json-c cannot make it.
const char* Json_To_String(PT_JSON ptj) {
    if (!ptj) return "";
    const char* psz = json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE);
    return psz ? psz : "";
}

void Json_Free(PT_JSON ptj) {
    if (ptj) json_object_put(ptj);
}

// The length of the well-formed UTF-8 character at psz (1 to 4), or 0 when
// none starts there: overlong forms, surrogates and code points beyond
// U+10FFFF are not well-formed.
static int Utf8_Char_Length(const unsigned char* psz) {
    unsigned char c = psz[0];
    if (c < 0x80) return 1;
    int cbChar;
    unsigned char cMin = 0x80, cMax = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        cbChar = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cbChar = 3;
        if (c == 0xE0) cMin = 0xA0;
        if (c == 0xED) cMax = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cbChar = 4;
        if (c == 0xF0) cMin = 0x90;
        if (c == 0xF4) cMax = 0x8F;
    } else {
        return 0;
    }
    if (psz[1] < cMin || psz[1] > cMax) return 0;
    // A NUL ends the text and is no continuation byte, so this never reads
    // past it.
    for (int i = 2; i < cbChar; ++i)
        if ((psz[i] & 0xC0) != 0x80) return 0;
    return cbChar;
}

// A text that came from elsewhere (a log may hold any bytes) is made valid
// UTF-8 before it goes into a reply, which must be valid JSON text.
std::string Json_Valid_Utf8(const char* pszText) {
    std::string strOut;
    const unsigned char* psz = reinterpret_cast<const unsigned char*>(pszText);
    while (*psz) {
        int cbChar = Utf8_Char_Length(psz);
        if (cbChar == 0) {
            strOut += "\xEF\xBF\xBD";
            ++psz;
            continue;
        }
        strOut.append(reinterpret_cast<const char*>(psz), static_cast<size_t>(cbChar));
        psz += cbChar;
    }
    return strOut;
}

PT_JSON Json_Read_Fixed_File(const char* pszPath, size_t cbMax, int* piErr) {
    std::string strText;
    int iErr = Read_Fixed_File(pszPath, 0, cbMax, 0, strText, nullptr);
    PT_JSON ptj = nullptr;
    if (iErr == 0) {
        json_tokener* ptTok = json_tokener_new();
        if (!ptTok) iErr = -ENOMEM;
        else ptj = json_tokener_parse_ex(ptTok, strText.data(), static_cast<int>(strText.size()));
        json_tokener_free(ptTok);
        if (iErr == 0 && !ptj) iErr = -EINVAL;
    }
    if (piErr) *piErr = iErr;
    return ptj;
}

std::string Json_Member_Text(PT_JSON ptj, const char* pszKey) {
    json_object* ptjMember = nullptr;
    if (!json_object_object_get_ex(ptj, pszKey, &ptjMember) || !json_object_is_type(ptjMember, json_type_string))
        return "";
    return json_object_get_string(ptjMember);
}

long long Json_Member_Int(PT_JSON ptj, const char* pszKey, long long iDefault) {
    json_object* ptjMember = nullptr;
    if (!json_object_object_get_ex(ptj, pszKey, &ptjMember) || !json_object_is_type(ptjMember, json_type_int))
        return iDefault;
    return json_object_get_int64(ptjMember);
}

void Json_Put_Text(PT_JSON ptj, const char* pszKey, const std::string& str) {
    json_object_object_add(ptj, pszKey, json_object_new_string(Json_Valid_Utf8(str.c_str()).c_str()));
}

void Json_Put_Int(PT_JSON ptj, const char* pszKey, long long i) {
    json_object_object_add(ptj, pszKey, json_object_new_int64(i));
}
