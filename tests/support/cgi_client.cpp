/*
 * Turns a described request into CGI variables, an argument list and standard input, runs the
 * binary through Run_Program, and reads the system log back as copied entries. Run_Cgi is the
 * checked form of Run_Cgi_Process, and both get their encoded text from Form_Encode. The event
 * functions all read the whole log through System_Events. A test takes Last_Event_Id before it
 * acts and passes that id on, so that earlier entries stay out of the result.
 */
#include "cgi_client.h"

#include <gtest/gtest.h>

#include <cctype>

#include "event_log.h"
#include "test_support.h"

std::string Form_Encode(const Form& ryPairs) {
    static const char szHex[] = "0123456789ABCDEF";
    auto Encode = [](const std::string& str) {
        std::string strOut;
        // The byte must be unsigned: isalnum is undefined for most negative values, and a negative
        // shift result would index before szHex. In the C locale 0xE9 splits into 14 and 9 and
        // gives "%E9".
        for (unsigned char ch : str) {
            if (isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
                strOut += static_cast<char>(ch);
            } else {
                strOut += '%';
                strOut += szHex[ch >> 4];
                strOut += szHex[ch & 15];
            }
        }
        return strOut;
    };
    std::string strBody;
    for (const auto& pr : ryPairs) {
        if (!strBody.empty()) strBody += '&';
        strBody += Encode(pr.first) + "=" + Encode(pr.second);
    }
    return strBody;
}

std::string Code_Line(int iCode) {
    return "{ \"success\": false, \"error_code\": " + std::to_string(iCode) + " }\n";
}

std::string Message_Line(int iCode, const std::string& strMsg) {
    return "{ \"success\": false, \"error_code\": " + std::to_string(iCode) + ", \"error_msg\": \"" + strMsg +
           "\" }\n";
}

std::string New_Session(const std::string& strUser, const std::vector<std::string>& ryOptions) {
    std::vector<std::string> ryArgv = {Bin_Path("platformctl"), "session", "--user", strUser};
    ryArgv.insert(ryArgv.end(), ryOptions.begin(), ryOptions.end());
    RunResult tRun = Run_Program(ryArgv);
    EXPECT_EQ(tRun.iExit, 0) << tRun.strErr;
    std::string strToken = tRun.strOut;
    while (!strToken.empty() && strToken.back() == '\n') strToken.pop_back();
    return strToken;
}

RunResult Run_Cgi_Process(const CgiRequest& tRequest) {
    std::vector<std::string> ryEnv = {"REQUEST_METHOD=" + tRequest.strMethod, "HTTP_HOST=127.0.0.1:8080",
                                      "SERVER_NAME=127.0.0.1", "SERVER_PORT=8080"};
    // The sid stands behind another cookie, so the program has to find it by name.
    if (!tRequest.strSid.empty()) ryEnv.push_back("HTTP_COOKIE=lang=en; sid=" + tRequest.strSid);
    std::string strBody = Form_Encode(tRequest.ryForm);
    if (tRequest.strMethod == "POST") {
        ryEnv.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
        // The length counts encoded bytes, as sent on standard input: the pair a, "b c" becomes
        // "a=b%20c", which is 7.
        ryEnv.push_back("CONTENT_LENGTH=" + std::to_string(strBody.size()));
        ryEnv.push_back("QUERY_STRING=" + Form_Encode(tRequest.ryQuery));
    } else {
        ryEnv.push_back("QUERY_STRING=" + strBody);
        strBody.clear();
    }
    ryEnv.insert(ryEnv.end(), tRequest.ryHeaders.begin(), tRequest.ryHeaders.end());
    std::vector<std::string> ryArgv = {Bin_Path(tRequest.strProgram)};
    if (tRequest.sLimit > 0)
        ryArgv.insert(ryArgv.begin(), {"/usr/bin/timeout", "-s", "KILL", std::to_string(tRequest.sLimit)});
    return Run_Program(ryArgv, ryEnv, strBody);
}

std::string Run_Cgi(const CgiRequest& tRequest) {
    RunResult tRun = Run_Cgi_Process(tRequest);
    EXPECT_EQ(tRun.iExit, 0);
    EXPECT_EQ(tRun.strErr, "");
    size_t cbHeader = tRun.strOut.find("\r\n\r\n");
    EXPECT_EQ(tRun.strOut.compare(0, 14, "Content-Type: "), 0) << "the header comes first";
    // This check must come before the substr: npos + 4 wraps round to 3 and would return the
    // output from its fourth character.
    if (cbHeader == std::string::npos) return "no header: " + tRun.strOut;
    return tRun.strOut.substr(cbHeader + 4);
}

static int Collect_Event(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    // The texts are copied into std::string members, so an Event does not depend on the entry
    // after the callback returns.
    static_cast<std::vector<Event>*>(pvCtx)->push_back({ptEntry->iId, ptEntry->idLevel, ptEntry->pszUser,
                                                        ptEntry->pszText});
    return 0;
}

std::vector<Event> System_Events() {
    std::vector<Event> ryEvents;
    EXPECT_EQ(For_Each_Event_Entry(0, Collect_Event, &ryEvents), 0);
    return ryEvents;
}

long long Last_Event_Id() {
    std::vector<Event> ryEvents = System_Events();
    // Takes the last entry listed as the newest. The 0 for an empty log lets Events_After return
    // every entry with a positive id.
    return ryEvents.empty() ? 0 : ryEvents.back().iId;
}

std::vector<Event> Events_After(long long iLastId) {
    std::vector<Event> ryNew;
    for (const Event& tEvent : System_Events())
        if (tEvent.iId > iLastId) ryNew.push_back(tEvent);
    return ryNew;
}

std::vector<Event> Wait_For_Events_After(long long iLastId, size_t nWanted) {
    std::vector<Event> ryNew = Events_After(iLastId);
    // 600 pauses of 100 ms make the 60 s. On timeout the shorter list is returned, so the caller
    // has to check its size.
    for (int i = 0; i < 600 && ryNew.size() < nWanted; ++i) {
        usleep(100000);
        ryNew = Events_After(iLastId);
    }
    return ryNew;
}
