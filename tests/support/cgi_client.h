// Running the CGI programs as a web server does, and reading what they logged.
#ifndef TEST_CGI_CLIENT_H
#define TEST_CGI_CLIENT_H

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

using Form = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded, every byte but [A-Za-z0-9._~-] escaped.
std::string Form_Encode(const Form& ryPairs);
std::string Code_Line(int iCode);
std::string Message_Line(int iCode, const std::string& strMsg);

// A new login session of the user; platformctl options such as "--admin".
std::string New_Session(const std::string& strUser, const std::vector<std::string>& ryOptions = {});

// How a request reaches a program.
struct CgiRequest {
    std::string strProgram;              // name in the build's bin folder
    std::string strSid;                  // "" sends no cookie
    std::string strMethod = "POST";
    Form ryForm;                         // the body of a POST, the query string otherwise
    std::vector<std::string> ryHeaders;  // further CGI variables
    int sLimit = 0;                      // > 0: killed after this many seconds
    Form ryQuery = {};                   // a POST's query string (its URL's)
};

// Runs the program with the request as a web server does: its exit status
// and both outputs whole (the header included), as a download needs them.
RunResult Run_Cgi_Process(const CgiRequest& tRequest);
// Runs the program with the request and returns the reply (what follows the
// header), failing the test when the process does not behave as a CGI
// program of this app must: exit status 0, nothing on standard error, the
// header first.
std::string Run_Cgi(const CgiRequest& tRequest);

struct Event {
    long long iId;
    int idLevel;
    std::string strUser, strText;
};

std::vector<Event> System_Events();
long long Last_Event_Id();
// The system log's entries added after the one with id iLastId.
std::vector<Event> Events_After(long long iLastId);
// The same once at least nWanted have come, or after 60 s: for what a
// background process logs when it has done its work.
std::vector<Event> Wait_For_Events_After(long long iLastId, size_t nWanted);

#endif
