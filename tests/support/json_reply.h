// Reading the JSON replies of the web programs in a test.
#ifndef TEST_JSON_REPLY_H
#define TEST_JSON_REPLY_H

#include <json-c/json.h>

#include <memory>
#include <string>

// A parsed reply; empty when the text is no JSON.
using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;
Json Parse(const std::string& strReply);

// A member of a parsed reply as text: a string as it is, anything else as
// plain JSON, "<absent>" when the reply or the member is missing.
std::string Member(const Json& ptj, const char* pszKey);

// A member as a number; -999 when missing.
long long Number(const Json& ptj, const char* pszKey);

#endif
