// JSON dictionaries over json-c.
#ifndef PLATFORM_JSON_UTIL_H
#define PLATFORM_JSON_UTIL_H

#include <stddef.h>

#include <json-c/json.h>

#include <string>

typedef json_object* PT_JSON;

PT_JSON Json_Dict_Init();
// 0 and the member object (owned by ptj) when found; -42 otherwise, also for NULL.
int Json_Dict_Find_Dict(PT_JSON ptj, const char* pszKey, PT_JSON* pptjFound);
// 0 and the member text (owned by ptj) when it is a string; -42 otherwise.
int Json_Dict_Find_Str(PT_JSON ptj, const char* pszKey, const char** ppszValue);
// Add a member after those already there (a key already there is replaced in
// place). 0, or -22 / -12.
int Json_Dict_Add_Bool(PT_JSON ptj, const char* pszKey, int bValue);
int Json_Dict_Add_Int(PT_JSON ptj, const char* pszKey, int iValue);
int Json_Dict_Add_Str(PT_JSON ptj, const char* pszKey, const char* pszValue);
// One-line text "{ "a": 1, "b": true }", owned by the object; "" for NULL.
const char* Json_To_String(PT_JSON ptj);
void Json_Free(PT_JSON ptj);
// The text with every byte that starts no well-formed UTF-8 character
// replaced by U+FFFD (overlong forms, surrogates and code points beyond
// U+10FFFF are not well-formed).
std::string Json_Valid_Utf8(const char* pszText);
// A member's value as a record file keeps it: the text ("" when the member
// is missing or no text), the number (iDefault when missing or no number).
std::string Json_Member_Text(PT_JSON ptj, const char* pszKey);
long long Json_Member_Int(PT_JSON ptj, const char* pszKey, long long iDefault = 0);
// Adds a member (a text made valid UTF-8 first: a file name or a tool's
// line may be none).
void Json_Put_Text(PT_JSON ptj, const char* pszKey, const std::string& str);
void Json_Put_Int(PT_JSON ptj, const char* pszKey, long long i);
// The JSON text of a regular file at a fixed path of at most cbMax bytes, read
// without ever blocking (Read_Fixed_File). The object (freed by the caller with
// Json_Free), or NULL with *piErr (may be NULL) set: -22 no JSON, else -errno.
PT_JSON Json_Read_Fixed_File(const char* pszPath, size_t cbMax, int* piErr);

#endif
