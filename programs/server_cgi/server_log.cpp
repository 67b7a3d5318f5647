// "log": the last lines of the server's own error log, administrators only.
//
// Reply: { "success": true, "lines": [ "...", ... ] }, oldest first; when
// the log holds fewer lines than asked for, the newest rotated log gives the
// ones before them. Every
// line has its control characters escaped and is valid UTF-8; the whole
// reply line stays within 64 KiB, the oldest lines giving way first.
#include <json-c/json.h>

#include <cstdio>
#include <string>
#include <vector>

#include "act_reply.h"
#include "json_util.h"
#include "mysqld_error_log.h"
#include "reply_line.h"
#include "result_codes.h"
#include "server_log.h"

enum {
    nDefaultLines = 100,
    nMaxLines = 500,
    cbReplyMax = 64 * 1024,
    cbReplyFrame = 64,  // { "success": true, "lines": [ ] } and the line feed
};

// The bytes a text takes as a JSON string in the reply, with its quotes and
// the ", " after it: after escaping only '"' and '\' are escaped again.
static size_t Json_String_Size(const std::string& str) {
    size_t cb = str.size() + 4;
    for (char c : str)
        if (c == '"' || c == '\\') ++cb;
    return cb;
}

T_ACT_REPLY Server_Log_Reply(const O_CGI_AGENT& ocgiAgent) {
    int nLines = nDefaultLines;
    int iRet = ocgiAgent.Get_Integer_Param("lines", nLines, 1, nMaxLines);
    if (iRet == RC_NO_DATA) nLines = nDefaultLines;
    else if (iRet != 0) return Act_Failure(ID_REPLY_BAD_LOG_LINES);

    std::vector<std::string> ryRaw;
    iRet = Read_Mysqld_Error_Log_Across(nLines, cbReplyMax, ryRaw);
    // A server that never ran has written no log yet: nothing to show.
    if (iRet != 0 && iRet != RC_NO_FILE) return Act_Failure(ID_REPLY_LOG_UNREADABLE, iRet);

    std::vector<std::string> ryLines;
    ryLines.reserve(ryRaw.size());
    for (const std::string& strRaw : ryRaw) ryLines.push_back(Json_Valid_Utf8(Escape_Control_Chars(strRaw).c_str()));
    // Escaping can make the lines longer than what was read: the newest
    // lines that fit are kept.
    size_t iFirst = ryLines.size();
    size_t cbReply = cbReplyFrame;
    while (iFirst > 0 && cbReply + Json_String_Size(ryLines[iFirst - 1]) <= cbReplyMax) {
        cbReply += Json_String_Size(ryLines[iFirst - 1]);
        --iFirst;
    }

    PT_JSON ptjReply = Json_Dict_Init();
    PT_JSON ptjLines = json_object_new_array();
    Json_Dict_Add_Bool(ptjReply, "success", 1);
    for (size_t i = iFirst; i < ryLines.size(); ++i)
        json_object_array_add(ptjLines, json_object_new_string(ryLines[i].c_str()));
    json_object_object_add(ptjReply, "lines", ptjLines);
    return Act_Success(ptjReply, ID_REPLY_LOG_UNREADABLE);
}

void Get_Server_Log(O_APP_CGI_AGENT* pocgiAgent) {
    T_ACT_REPLY tReply = Server_Log_Reply(*pocgiAgent);
    Print_Act_Reply(tReply);
}
