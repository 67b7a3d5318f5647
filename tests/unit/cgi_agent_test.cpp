// The request agent: form and cookie parsing, the request as a web server
// hands it over (environment and standard input), the parameter readers, the
// same-site check and the header block.
#include "cgi_agent.h"
#include "cgi_form.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cgi_environment.h"

namespace {

// A vector of pairs rather than a map, because order and duplicates are part of the result:
// "a=1&a=2" must give two entries named a, in the order sent.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Turns a looked-up value into text that keeps nullptr apart from an empty value: nullptr becomes
// (absent), while an empty string becomes a pair of quotes. Two results can then be compared as
// strings, and a failure prints readably without a null pointer being dereferenced.
std::string Or_Absent(const char* psz) {
    return psz ? "\"" + std::string(psz) + "\"" : "(absent)";
}

}  // namespace

// The input is split first and decoded afterwards, so an encoded separator stays data:
// "a=%3D%26&b=2" gives a the value "=&" and still finds b. Only the first equals sign splits a
// pair, and a semicolon separates nothing. If name or value holds a bad escape or a NUL, raw or
// encoded, that whole pair is dropped and its neighbours stay. A name without an equals sign gets
// an empty value, but an empty name drops the pair.
TEST(CgiParseForm, DecodesStrictlyAndDropsWhatDoesNotDecode) {
    struct Case {
        // Held as std::string with its own length, since one row has a NUL in the middle: its 8
        // bytes would end after "a=1" if read as a C string.
        std::string strInput;
        Pairs ryExpected;
    } ryCases[] = {
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=%41%62%2f%2F", {{"a", "Ab//"}}},
        {"a=x+y%20z", {{"a", "x y z"}}},
        {"%61+b=1", {{"a b", "1"}}},
        {"a=%E2%82%AC", {{"a", "\xE2\x82\xAC"}}},
        {"a=\xC3\xA9", {{"a", "\xC3\xA9"}}},
        {"a=%2", {}},
        {"a=%2&b=1", {{"b", "1"}}},
        {"a=%zz&b=1", {{"b", "1"}}},
        {"a=%%41&b=1", {{"b", "1"}}},
        {"a=%00&b=1", {{"b", "1"}}},
        {"a%00=1&b=1", {{"b", "1"}}},
        {"a%=1&b=1", {{"b", "1"}}},
        {std::string("a=1\0&b=2", 8), {{"b", "2"}}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=x&b=1", {{"b", "1"}}},
        {"&&a=1&", {{"a", "1"}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"a=%3D%26&b=2", {{"a", "=&"}, {"b", "2"}}},
        {"a=1;b=2", {{"a", "1;b=2"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"", {}},
    };
    for (const Case& c : ryCases) {
        // The list must be new for each row, because the parser appends and would otherwise carry
        // over the pairs of the row before.
        Pairs ryPairs;
        Cgi_Parse_Form(c.strInput.data(), c.strInput.size(), ryPairs);
        EXPECT_EQ(ryPairs, c.ryExpected) << "input: " << c.strInput;
    }
}

// The length alone limits what is read, and pairs already in the list are kept, which lets several
// sources be gathered into one list.
TEST(CgiParseForm, ReadsOnlyTheGivenLengthAndAppends) {
    Pairs ryPairs = {{"q", "0"}};
    const char szText[] = "a=1&b=2";
    // Length 3 covers just "a=1", so b must not show up although the text goes on.
    Cgi_Parse_Form(szText, 3, ryPairs);
    // A null pointer adds nothing, even with a length that is not zero.
    Cgi_Parse_Form(nullptr, 5, ryPairs);
    EXPECT_EQ(ryPairs, (Pairs{{"q", "0"}, {"a", "1"}}));
}

// Cookies follow other rules than forms. Parts are split at semicolons, blanks and tabs around
// name and value are trimmed, and nothing is percent-decoded, so "%41" stays as it is. A part
// without an equals sign is dropped here, whereas a form turns it into a name with an empty value.
TEST(CgiParseCookies, SplitsAndTrims) {
    struct Case {
        const char* pszInput;
        Pairs ryExpected;
    } ryCases[] = {
        {"sid=abc", {{"sid", "abc"}}},
        {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
        {"  a = 1 ;\tb=2\t ", {{"a", "1"}, {"b", "2"}}},
        {"a=1;b=2;", {{"a", "1"}, {"b", "2"}}},
        {"flag; sid=x", {{"sid", "x"}}},
        {"=x; sid=y", {{"sid", "y"}}},
        {"sid=a=b", {{"sid", "a=b"}}},
        {"sid=%41", {{"sid", "%41"}}},
        {"sid=", {{"sid", ""}}},
        {";;", {}},
        {"", {}},
    };
    for (const Case& c : ryCases) {
        Pairs ryPairs;
        Cgi_Parse_Cookies(c.pszInput, ryPairs);
        EXPECT_EQ(ryPairs, c.ryExpected) << "input: " << c.pszInput;
    }
}

TEST(CgiAgent, FirstSidCookieWins) {
    // The request has to be in place before the agent is made, because the agent picks up its
    // cookies on construction.
    CgiEnvironment tRequest(Env{{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", "lang=en; sid=first; sid=second"}});
    O_APP_CGI_AGENT ocgiAgent(0);
    EXPECT_STREQ(ocgiAgent.Get_Cookie("sid"), "first");
    EXPECT_STREQ(ocgiAgent.Get_Cookie("lang"), "en");
    EXPECT_EQ(ocgiAgent.Get_Cookie("none"), nullptr);
    // No session has been checked yet, so the user is an empty string and not nullptr.
    EXPECT_STREQ(ocgiAgent.Get_User(), "");
}

// Each row sends one request and looks up one parameter. Query pairs come before body pairs and
// the first match wins. The body counts only for a POST with the form type, in any case and with
// optional parameters after a semicolon, and with a length of plain digits. A body shorter than
// its announced length is dropped whole, so "a=1&b=2" sent as 100 bytes does not even give a.
TEST(CgiAgent, ReadsQueryStringAndFormBody) {
    // The name and equals sign take 2 bytes, so this body is exactly CGI_MAX_BODY long and must
    // still be accepted; the next one is a single byte longer and must give no parameter.
    const std::string strBig = "a=" + std::string(CGI_MAX_BODY - 2, 'x');
    const std::string strTooBig = "a=" + std::string(CGI_MAX_BODY - 1, 'x');
    const char* const FORM = "application/x-www-form-urlencoded";
    struct Case {
        const char* pszName;
        const char* pszMethod;
        const char* pszQuery;        // nullptr: unset
        const char* pszType;         // nullptr: unset
        // A dash marks the unset variable because the empty string is a case of its own, "empty
        // length".
        std::string strLength;       // "-": unset
        std::string strBody;
        const char* pszParam;
        // The "largest body" row points into strBig, past its "a=", so strBig must stay unchanged
        // and outlive the table.
        const char* pszExpected;     // nullptr: absent
    } ryCases[] = {
        {"get", "GET", "act=get&port=3306", nullptr, "-", "", "port", "3306"},
        {"post body", "POST", nullptr, FORM, "12", "act=set&x=%7", "act", "set"},
        {"post body bad pair dropped", "POST", nullptr, FORM, "12", "act=set&x=%7", "x", nullptr},
        {"query first", "POST", "act=get", FORM, "7", "act=set", "act", "get"},
        {"body after query", "POST", "act=get", FORM, "8", "port=100", "port", "100"},
        {"charset parameter", "POST", nullptr, "application/x-www-form-urlencoded; charset=UTF-8", "5", "a=b+c", "a", "b c"},
        {"type in capitals", "POST", nullptr, "Application/X-WWW-Form-Urlencoded", "3", "a=1", "a", "1"},
        {"wrong type", "POST", nullptr, "text/plain", "3", "a=1", "a", nullptr},
        {"multipart", "POST", nullptr, "multipart/form-data; boundary=x", "3", "a=1", "a", nullptr},
        {"longer type name", "POST", nullptr, "application/x-www-form-urlencodedx", "3", "a=1", "a", nullptr},
        {"no type", "POST", nullptr, nullptr, "3", "a=1", "a", nullptr},
        {"no length", "POST", nullptr, FORM, "-", "a=1", "a", nullptr},
        {"length not a number", "POST", nullptr, FORM, "3x", "a=1", "a", nullptr},
        {"length with sign", "POST", nullptr, FORM, "+3", "a=1", "a", nullptr},
        {"length with blank", "POST", nullptr, FORM, " 3", "a=1", "a", nullptr},
        {"negative length", "POST", nullptr, FORM, "-3", "a=1", "a", nullptr},
        {"empty length", "POST", nullptr, FORM, "", "a=1", "a", nullptr},
        {"huge length", "POST", nullptr, FORM, "99999999999999999999999", "a=1", "a", nullptr},
        {"short body", "POST", nullptr, FORM, "100", "a=1&b=2", "a", nullptr},
        {"length cuts body", "POST", nullptr, FORM, "3", "a=1&b=2", "b", nullptr},
        {"length cuts body keeps head", "POST", nullptr, FORM, "3", "a=1&b=2", "a", "1"},
        {"largest body", "POST", nullptr, FORM, std::to_string(strBig.size()), strBig, "a", strBig.c_str() + 2},
        {"oversize body", "POST", nullptr, FORM, std::to_string(strTooBig.size()), strTooBig, "a", nullptr},
        {"body of a get", "GET", nullptr, FORM, "3", "a=1", "a", nullptr},
        {"empty query", "GET", "", nullptr, "-", "", "a", nullptr},
        {"malformed query", "GET", "act=%g1&port=1", nullptr, "-", "", "act", nullptr},
        {"nul in query", "GET", "act=get%00x", nullptr, "-", "", "act", nullptr},
    };
    for (const Case& c : ryCases) {
        Env ryEnv = {{"REQUEST_METHOD", c.pszMethod}};
        // Unset variables are left out instead of being set to an empty text, so that a missing
        // header and an empty one are tested as different requests.
        if (c.pszQuery) ryEnv.push_back({"QUERY_STRING", c.pszQuery});
        if (c.pszType) ryEnv.push_back({"CONTENT_TYPE", c.pszType});
        if (c.strLength != "-") ryEnv.push_back({"CONTENT_LENGTH", c.strLength.c_str()});
        CgiEnvironment tRequest(ryEnv, c.strBody);
        O_APP_CGI_AGENT ocgiAgent(0);
        const char* pszValue = ocgiAgent.Get_Param(c.pszParam);
        EXPECT_EQ(Or_Absent(pszValue), Or_Absent(c.pszExpected)) << c.pszName;
        // The method is reported as sent, also when the body was refused.
        EXPECT_STREQ(ocgiAgent.Get_Method(), c.pszMethod) << c.pszName;
    }
}

// A secret is refused when it came in the URL, whatever the body holds.
TEST(CgiAgent, TellsAParameterOfTheUrlFromOneOfTheBody) {
    struct Case {
        const char* pszQuery;
        const char* pszBody;
        // The expected answer tells where the name was seen, not which value wins: password in
        // both query and body gives 1, in the body alone 0. Names are compared with case, so
        // "Password" does not match.
        int bInQuery;
    } ryCases[] = {
        {"act=add&password=p", "", 1},
        {"password=", "", 1},
        {"act=add", "password=p", 0},
        {"password=p", "password=q", 1},
        {"pass%77ord=p", "", 1},  // decoded before it is compared
        {"password=%g1", "", 0},  // a pair that does not decode is no parameter
        {"Password=p", "", 0},
        {"", "", 0},
    };
    for (const Case& c : ryCases) {
        // The length must match the body exactly, 10 for "password=p". A larger number would make
        // the agent drop the body, and the row would no longer test a body parameter.
        std::string strLength = std::to_string(strlen(c.pszBody));
        CgiEnvironment tRequest(Env{{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", c.pszQuery},
                                {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                {"CONTENT_LENGTH", strLength.c_str()}},
                            c.pszBody);
        O_APP_CGI_AGENT ocgiAgent(0);
        EXPECT_EQ(ocgiAgent.Is_In_Query("password"), c.bInQuery) << c.pszQuery << " / " << c.pszBody;
    }
    CgiEnvironment tRequest(Env{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1"}}, "");
    // A null name is answered with 0, even though the query does hold a parameter.
    EXPECT_EQ(O_APP_CGI_AGENT(0).Is_In_Query(nullptr), 0);
}

TEST(CgiAgent, EmptyEnvironmentReadsAsNothing) {
    // A body waits on standard input, but without method, type and length none of it may become a
    // parameter.
    CgiEnvironment tRequest(Env{}, "a=1");
    O_APP_CGI_AGENT ocgiAgent(0);
    EXPECT_STREQ(ocgiAgent.Get_Method(), "");
    EXPECT_EQ(ocgiAgent.Get_Param("a"), nullptr);
    EXPECT_EQ(ocgiAgent.Get_Param(nullptr), nullptr);
    EXPECT_EQ(ocgiAgent.Get_Cookie("sid"), nullptr);
    // Without a method this is no POST, so the answer is 0, although a POST with no browser
    // headers would pass.
    EXPECT_EQ(ocgiAgent.Is_Same_Site_Post(), 0);
}

// The decoded value must be one of the listed words in full, in any case. The result -22 means the
// parameter is there but is no such word; -42 means there is none, which includes "v=%zz", as the
// parser drops that pair. "v=+true" fails because the plus sign decodes to a leading blank.
TEST(CgiAgent, GetBooleanParam) {
    struct Case {
        const char* pszQuery;
        int iRc;
        int bValue;  // what the target holds afterwards; it starts as 7
    } ryCases[] = {
        {"v=true", 0, 1},  {"v=TRUE", 0, 1},   {"v=1", 0, 1},      {"v=yes", 0, 1},   {"v=On", 0, 1},
        {"v=false", 0, 0}, {"v=False", 0, 0},  {"v=0", 0, 0},      {"v=NO", 0, 0},    {"v=off", 0, 0},
        {"v=", -22, 7},    {"v=2", -22, 7},    {"v=truex", -22, 7}, {"v=+true", -22, 7}, {"v=01", -22, 7},
        {"v=%zz", -42, 7}, {"w=1", -42, 7},    {"v=tr%75e", 0, 1},
    };
    for (const Case& c : ryCases) {
        CgiEnvironment tRequest(Env{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.pszQuery}});
        O_APP_CGI_AGENT ocgiAgent(0);
        // The start value 7 is neither 0 nor 1, so a target written on a failed read would be
        // noticed.
        int bValue = 7;
        EXPECT_EQ(ocgiAgent.Get_Boolean_Param("v", bValue), c.iRc) << c.pszQuery;
        EXPECT_EQ(bValue, c.bValue) << c.pszQuery;
    }
}

// The value must be a whole decimal number with nothing around it, else the result is -22. A
// well-formed number outside the bounds gives -34, also when it is far too long for an int. A plus
// sign must arrive encoded: "%2B80" decodes to "+80" and reads as 80, while "+80" decodes to a
// blank and 80 and is refused. Leading zeros do not mean octal, so "0080" is 80.
TEST(CgiAgent, GetIntegerParamWithPortBounds) {
    struct Case {
        const char* pszQuery;
        int iRc;
        int iValue;  // what the target holds afterwards; it starts as 7
    } ryCases[] = {
        {"p=1", 0, 1},          {"p=3306", 0, 3306},    {"p=65535", 0, 65535}, {"p=%2B80", 0, 80},
        {"p=0080", 0, 80},      {"p=0", -34, 7},        {"p=65536", -34, 7},   {"p=-1", -34, 7},
        {"p=-0", -34, 7},       {"p=99999999999", -34, 7}, {"p=-99999999999", -34, 7},
        {"p=", -22, 7},         {"p=+80", -22, 7},  {"p=%2B", -22, 7},        {"p=3306+", -22, 7},   {"p=+3306+", -22, 7},
        {"p=%203306", -22, 7},  {"p=0x10", -22, 7},     {"p=1e3", -22, 7},     {"p=3306abc", -22, 7},
        {"p=%zz", -42, 7},      {"q=1", -42, 7},
    };
    for (const Case& c : ryCases) {
        CgiEnvironment tRequest(Env{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", c.pszQuery}});
        O_APP_CGI_AGENT ocgiAgent(0);
        int iValue = 7;
        // Both bounds are inclusive: 1 and 65535 pass, 0 and 65536 do not.
        EXPECT_EQ(ocgiAgent.Get_Integer_Param("p", iValue, 1, 65535), c.iRc) << c.pszQuery;
        EXPECT_EQ(iValue, c.iValue) << c.pszQuery;
    }
}

TEST(CgiAgent, IsSameSitePost) {
    struct Case {
        const char* pszName;
        // The rows leave out the method, because the loop runs the same headers once as a POST and
        // once as a GET.
        Env ryEnv;
        int bSame;
    } ryCases[] = {
        {"origin matches host", {{"HTTP_ORIGIN", "https://nas.local:8443"}, {"HTTP_HOST", "nas.local:8443"}}, 1},
        {"http origin", {{"HTTP_ORIGIN", "http://10.0.0.5"}, {"HTTP_HOST", "10.0.0.5"}}, 1},
        {"host case", {{"HTTP_ORIGIN", "https://nas.local"}, {"HTTP_HOST", "NAS.local"}}, 1},
        {"ipv6 host", {{"HTTP_ORIGIN", "http://[::1]:8080"}, {"HTTP_HOST", "[::1]:8080"}}, 1},
        {"other site", {{"HTTP_ORIGIN", "https://evil.example"}, {"HTTP_HOST", "nas.local"}}, 0},
        {"other port", {{"HTTP_ORIGIN", "https://nas.local:8443"}, {"HTTP_HOST", "nas.local:443"}}, 0},
        {"suffix site", {{"HTTP_ORIGIN", "https://nas.local.evil"}, {"HTTP_HOST", "nas.local"}}, 0},
        {"prefix site", {{"HTTP_ORIGIN", "https://nas"}, {"HTTP_HOST", "nas.local"}}, 0},
        {"user info", {{"HTTP_ORIGIN", "https://nas.local@evil"}, {"HTTP_HOST", "nas.local@evil"}}, 0},
        {"with path", {{"HTTP_ORIGIN", "https://nas.local/"}, {"HTTP_HOST", "nas.local/"}}, 0},
        {"null origin", {{"HTTP_ORIGIN", "null"}, {"HTTP_HOST", "null"}}, 0},
        {"other scheme", {{"HTTP_ORIGIN", "ftp://nas.local"}, {"HTTP_HOST", "nas.local"}}, 0},
        {"empty origin", {{"HTTP_ORIGIN", ""}, {"HTTP_HOST", ""}}, 0},
        {"origin without host", {{"HTTP_ORIGIN", "https://nas.local"}}, 0},
        {"server name and port", {{"HTTP_ORIGIN", "https://nas.local:8443"}, {"SERVER_NAME", "nas.local"}, {"SERVER_PORT", "8443"}}, 1},
        {"server default port", {{"HTTP_ORIGIN", "https://nas.local"}, {"SERVER_NAME", "nas.local"}, {"SERVER_PORT", "443"}}, 1},
        {"server other port", {{"HTTP_ORIGIN", "http://nas.local"}, {"SERVER_NAME", "nas.local"}, {"SERVER_PORT", "8080"}}, 0},
        {"server other name", {{"HTTP_ORIGIN", "http://evil:80"}, {"SERVER_NAME", "nas.local"}, {"SERVER_PORT", "80"}}, 0},
        {"host wins over server", {{"HTTP_ORIGIN", "http://nas.local"}, {"HTTP_HOST", "other"}, {"SERVER_NAME", "nas.local"}, {"SERVER_PORT", "80"}}, 0},
        {"fetch same origin", {{"HTTP_SEC_FETCH_SITE", "same-origin"}}, 1},
        {"fetch none", {{"HTTP_SEC_FETCH_SITE", "none"}}, 1},
        {"fetch cross site", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, 0},
        {"fetch same site", {{"HTTP_SEC_FETCH_SITE", "same-site"}}, 0},
        {"origin decides over fetch", {{"HTTP_ORIGIN", "https://nas.local"}, {"HTTP_HOST", "nas.local"}, {"HTTP_SEC_FETCH_SITE", "cross-site"}}, 1},
        {"no browser headers", {}, 1},
    };
    for (const Case& c : ryCases) {
        Env ryPost = c.ryEnv;
        ryPost.push_back({"REQUEST_METHOD", "POST"});
        {
            // The inner block ends this request and its agent before the GET is set up, since both
            // use the one environment of the process.
            CgiEnvironment tRequest(ryPost);
            O_APP_CGI_AGENT ocgiAgent(0);
            EXPECT_EQ(ocgiAgent.Is_Same_Site_Post(), c.bSame) << c.pszName;
        }
        // The same headers on any other method never allow a change.
        Env ryGet = c.ryEnv;
        ryGet.push_back({"REQUEST_METHOD", "GET"});
        CgiEnvironment tRequest(ryGet);
        O_APP_CGI_AGENT ocgiAgent(0);
        EXPECT_EQ(ocgiAgent.Is_Same_Site_Post(), 0) << c.pszName << " (GET)";
    }
}

TEST(CgiAgent, PrintsTheHeaderBlockExactly) {
    CgiEnvironment tRequest(Env{{"REQUEST_METHOD", "GET"}});
    O_APP_CGI_AGENT ocgiAgent(0);
    // Capturing starts only after the agent is made, so the text compared below is what the header
    // call prints. The test does not flush standard output itself before reading it.
    StdoutCatch tOut;
    ocgiAgent.Print_Content_Type_Header();
    // Nothing may wait in the buffer: a child forked next would print it again.
    EXPECT_EQ(tOut.Text(),
              "Content-Type: application/json; charset=utf-8\r\n"
              "Cache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "\r\n");
}
