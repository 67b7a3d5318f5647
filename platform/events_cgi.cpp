// events-cgi: the latest entries of the system event log for the app's page,
// administrators only. Read-only; any method.
//
// One reply line after the header:
//   { "success": true, "events": [ { "id": 7, "time": 1700000000, "level": 1,
//     "user": "admin", "text": "..." }, ... ] }      newest first
//   { "success": false, "error_code": N }            5000 no live session,
//     5053 not an administrator, 5052 the log cannot be read
// The exit status is always 0.
#include <cstdio>
#include <string>

#include "cgi_agent.h"
#include "event_log.h"
#include "json_util.h"

enum {
    ERR_SESSION = 5000,
    ERR_NOT_ADMIN = 5053,
    ERR_FAILED = 5052,
    N_LATEST = 50,  // entries the panel shows
};

static const char szAppId[] = "MariaDB-10.0-1.0";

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

// The text with every byte that starts no well-formed UTF-8 character
// replaced by U+FFFD: the log keeps what it was given, which may be any
// bytes, and the reply must be valid JSON text.
static std::string Valid_Utf8(const char* pszText) {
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

// Adds one entry to the array in pvCtx. 0, or -12 when json-c cannot.
static int Add_Entry(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    PT_JSON ptjEvents = static_cast<PT_JSON>(pvCtx);
    PT_JSON ptjEntry = json_object_new_object();
    if (!ptjEntry) return -12;
    json_object_object_add(ptjEntry, "id", json_object_new_int64(ptEntry->iId));
    json_object_object_add(ptjEntry, "time", json_object_new_int64(ptEntry->iTime));
    json_object_object_add(ptjEntry, "level", json_object_new_int(ptEntry->idLevel));
    json_object_object_add(ptjEntry, "user", json_object_new_string(Valid_Utf8(ptEntry->pszUser).c_str()));
    json_object_object_add(ptjEntry, "text", json_object_new_string(Valid_Utf8(ptEntry->pszText).c_str()));
    if (json_object_array_add(ptjEvents, ptjEntry) != 0) {
        json_object_put(ptjEntry);
        return -12;
    }
    return 0;
}

static void Serve_Request(O_APP_CGI_AGENT& ocgiAgent) {
    ocgiAgent.Print_Content_Type_Header();
    int iRet = ocgiAgent.Revive_Session(1, szAppId);
    if (iRet == -256) return (void)printf("{ \"success\": false, \"error_code\": %d }\n", ERR_NOT_ADMIN);
    if (iRet != 0) return (void)printf("{ \"success\": false, \"error_code\": %d }\n", ERR_SESSION);

    // The array is filled first and handed to the reply last: until then it
    // is ours to free (json-c does not take it over when adding fails).
    PT_JSON ptjReply = Json_Dict_Init();
    PT_JSON ptjEvents = json_object_new_array();
    iRet = (ptjReply && ptjEvents) ? For_Each_Latest_Event_Entry(0, N_LATEST, Add_Entry, ptjEvents) : -12;
    if (iRet == 0) iRet = Json_Dict_Add_Bool(ptjReply, "success", 1);
    if (iRet == 0 && json_object_object_add(ptjReply, "events", ptjEvents) != 0) iRet = -12;
    if (iRet == 0) {
        printf("%s\n", Json_To_String(ptjReply));
    } else {
        json_object_put(ptjEvents);
        printf("{ \"success\": false, \"error_code\": %d }\n", ERR_FAILED);
    }
    Json_Free(ptjReply);
}

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Request(ocgiAgent);
    fflush(stdout);
    return 0;
}
