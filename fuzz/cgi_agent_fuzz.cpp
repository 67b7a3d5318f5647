// The request agent against a request of fuzzed fields. The input is split at
// NUL bytes into: method, query string, body, Cookie, Origin, Host,
// Sec-Fetch-Site, server name, server port; a field the input does not reach
// is unset. Properties:
// - the form parser gives exactly the pairs a plain reference decoder gives,
//   and each pair, encoded again, parses back to itself;
// - the cookie parser gives exactly the reference's pairs, none with an
//   empty name, a ";" or blanks at its ends;
// - a parameter reads as the first of its name in the query, then the body
//   (POST only), as the reference sees them;
// - a request judged same-site is a POST, and its Origin (when sent) is
//   http(s):// and the Host (when sent) exactly, but for case.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "cgi_agent.h"
#include "cgi_form.h"
#include "fuzz_support.h"

namespace {

// A vector rather than a map, because order and repeated names count: comparisons cover both, and
// the first pair of a name is the one that wins.
typedef std::vector<std::pair<std::string, std::string>> T_PAIRS;

// Indexed by field position in the input; the checks below use the same positions as plain numbers
// (3 Cookie, 4 Origin, 5 Host, 6 Sec-Fetch-Site), so reordering means changing them too. The empty
// entry is the body, which has no variable.
const char* const kryField[] = {"REQUEST_METHOD", "QUERY_STRING", "",           "HTTP_COOKIE", "HTTP_ORIGIN",
                                "HTTP_HOST",      "HTTP_SEC_FETCH_SITE", "SERVER_NAME", "SERVER_PORT"};
const size_t knField = sizeof kryField / sizeof kryField[0];
const size_t kiBody = 2;

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reference decoding: false when the text does not decode or holds a NUL.
bool Ref_Decode(const std::string& str, std::string& strOut) {
    // On a false return this holds only the part decoded so far, so callers drop the piece.
    strOut.clear();
    for (size_t i = 0; i < str.size(); ++i) {
        char c = str[i];
        // Plus is handled before the percent escape, so an escaped plus stays one: "%2B" gives 2 *
        // 16 + 11 = 43, which is '+', not a blank.
        if (c == '+') c = ' ';
        if (c == '%') {
            // Both digits must be there: "%41" has size 3 and passes at i = 0, while "%4" has size
            // 2 and is refused.
            if (i + 2 >= str.size()) return false;
            int iHigh = Hex(str[i + 1]), iLow = Hex(str[i + 2]);
            if (iHigh < 0 || iLow < 0) return false;
            c = static_cast<char>(iHigh * 16 + iLow);
            i += 2;
        }
        // Tested after decoding, so "%00" is refused as well as a raw NUL. Names and values can
        // then be passed and compared as C strings without being cut short.
        if (c == '\0') return false;
        strOut += c;
    }
    return true;
}

// Gives one piece more than there are separators, empty ones included, so even empty text yields
// one empty piece.
std::vector<std::string> Split(const std::string& str, char cSep) {
    std::vector<std::string> ry;
    size_t iStart = 0;
    for (;;) {
        size_t iSep = str.find(cSep, iStart);
        ry.push_back(str.substr(iStart, iSep == std::string::npos ? std::string::npos : iSep - iStart));
        if (iSep == std::string::npos) return ry;
        iStart = iSep + 1;
    }
}

// Appends without clearing, which lets the caller add the body's pairs after the query's. Only the
// first '=' splits: "a=b=c&&d&=e&f=%zz" gives (a, "b=c") and (d, ""), since a piece with an empty
// name or an undecodable half is dropped whole.
void Ref_Parse_Form(const std::string& strText, T_PAIRS& ryPairs) {
    if (strText.empty()) return;
    for (const std::string& strPiece : Split(strText, '&')) {
        size_t iEq = strPiece.find('=');
        std::string strName, strValue;
        if (!Ref_Decode(strPiece.substr(0, iEq), strName) || strName.empty()) continue;
        if (iEq != std::string::npos && !Ref_Decode(strPiece.substr(iEq + 1), strValue)) continue;
        ryPairs.emplace_back(strName, strValue);
    }
}

std::string Ref_Trim(const std::string& str) {
    size_t iStart = str.find_first_not_of(" \t");
    if (iStart == std::string::npos) return "";
    return str.substr(iStart, str.find_last_not_of(" \t") - iStart + 1);
}

// Unlike form pieces, a cookie without '=' is skipped, and nothing is percent-decoded: "sid=a=b;
// x" gives only (sid, "a=b").
void Ref_Parse_Cookies(const std::string& strText, T_PAIRS& ryPairs) {
    if (strText.empty()) return;
    for (const std::string& strPiece : Split(strText, ';')) {
        size_t iEq = strPiece.find('=');
        if (iEq == std::string::npos) continue;
        std::string strName = Ref_Trim(strPiece.substr(0, iEq));
        if (!strName.empty()) ryPairs.emplace_back(strName, Ref_Trim(strPiece.substr(iEq + 1)));
    }
}

std::string Encode(const std::string& str) {
    static const char kszHex[] = "0123456789ABCDEF";
    std::string strOut;
    // Unsigned, so that bytes from 128 up give a table index of 0 to 15 after the shift instead of
    // a negative one.
    for (unsigned char c : str) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            strOut += static_cast<char>(c);
        } else {
            strOut += '%';
            strOut += kszHex[c >> 4];
            strOut += kszHex[c & 15];
        }
    }
    return strOut;
}

void Check_Form(const std::string& strText) {
    T_PAIRS ryGot, ryWant;
    Cgi_Parse_Form(strText.data(), strText.size(), ryGot);
    Ref_Parse_Form(strText, ryWant);
    FUZZ_CHECK(ryGot == ryWant, "form pairs are those of the reference decoder");
    // Encoding escapes everything but ASCII letters and digits, so a '&', '=', '+' or '%' inside a
    // name or value cannot split or alter the pair on the second parse.
    for (const auto& pr : ryGot) {
        std::string strAgain = Encode(pr.first) + "=" + Encode(pr.second);
        T_PAIRS ryAgain;
        Cgi_Parse_Form(strAgain.data(), strAgain.size(), ryAgain);
        FUZZ_CHECK(ryAgain.size() == 1 && ryAgain[0] == pr, "an encoded pair parses back to itself");
    }
}

bool Starts_No_Case(const std::string& str, const char* pszPrefix) {
    return strncasecmp(str.c_str(), pszPrefix, strlen(pszPrefix)) == 0;
}

// The body as standard input, from a file in memory.
void Put_Stdin(const std::string& strBody) {
    int fd = memfd_create("body", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "a memory file for the body");
    FUZZ_CHECK(write(fd, strBody.data(), strBody.size()) == static_cast<ssize_t>(strBody.size()), "body written");
    // The write left the offset at the end, and the duplicate shares it; without the rewind the
    // agent would read an empty body.
    lseek(fd, 0, SEEK_SET);
    dup2(fd, STDIN_FILENO);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
    std::string strInput(reinterpret_cast<const char*>(pData), cbData);
    std::vector<std::string> ryField = Split(strInput, '\0');
    bool ryHas[knField];
    for (size_t i = 0; i < knField; ++i) {
        // Must be recorded before the padding below grows the list. "GET", NUL, "a=1" sets fields
        // 0 and 1 and leaves the rest unset; a field that is present but empty is still set.
        ryHas[i] = i < ryField.size();
        if (!ryHas[i]) ryField.push_back("");
        if (i == kiBody) continue;
        if (ryHas[i]) setenv(kryField[i], ryField[i].c_str(), 1);
        else unsetenv(kryField[i]);
    }
    // These references stay valid because the list does not grow after the loop.
    const std::string& strMethod = ryField[0];
    const std::string& strBody = ryField[kiBody];
    setenv("CONTENT_TYPE", "application/x-www-form-urlencoded; charset=UTF-8", 1);
    // The length matches what standard input holds; both must be in place before the agent is
    // built.
    setenv("CONTENT_LENGTH", std::to_string(strBody.size()).c_str(), 1);
    Put_Stdin(strBody);

    Check_Form(ryField[1]);
    Check_Form(strBody);
    T_PAIRS ryCookieGot, ryCookieWant;
    Cgi_Parse_Cookies(ryHas[3] ? ryField[3].c_str() : nullptr, ryCookieGot);
    Ref_Parse_Cookies(ryField[3], ryCookieWant);
    FUZZ_CHECK(ryCookieGot == ryCookieWant, "cookie pairs are those of the reference parser");

    O_CGI_AGENT tAgent(0);
    FUZZ_CHECK(strMethod == tAgent.Get_Method(), "the method is the one sent");
    T_PAIRS ryParams;
    Ref_Parse_Form(ryField[1], ryParams);
    // Query first, then body, so with "a=1" in the query and "a=2" in a POST body the expected
    // value is "1".
    if (strMethod == "POST" && !strBody.empty()) Ref_Parse_Form(strBody, ryParams);
    for (const auto& pr : ryParams) {
        const char* pszGot = tAgent.Get_Param(pr.first.c_str());
        // The search needs no end test, as the pair looked for is itself in the list.
        T_PAIRS::const_iterator it = ryParams.begin();
        while (it->first != pr.first) ++it;
        FUZZ_CHECK(pszGot && it->second == pszGot, "a parameter reads as its first occurrence");
    }
    for (const auto& pr : ryCookieWant) {
        const char* pszGot = tAgent.Get_Cookie(pr.first.c_str());
        FUZZ_CHECK(pszGot != nullptr, "every sent cookie is found");
    }
    int iValue = 0;
    for (const auto& pr : ryParams) {
        int iRc = tAgent.Get_Integer_Param(pr.first.c_str(), iValue, -1000, 1000);
        // The value counts only when the call returns 0.
        FUZZ_CHECK(iRc != 0 || (iValue >= -1000 && iValue <= 1000), "an integer parameter lies in its bounds");
    }

    // Only acceptance is checked; a refusal passes whatever the fields hold.
    if (tAgent.Is_Same_Site_Post()) {
        FUZZ_CHECK(strMethod == "POST", "only a POST is same-site");
        const std::string& strOrigin = ryField[4];
        if (ryHas[4]) {
            // The scheme's length, 7 or 8, is what gets cut off to leave host and port; 0 means
            // neither, as for an Origin of "null".
            size_t cbScheme = Starts_No_Case(strOrigin, "http://") ? 7 : Starts_No_Case(strOrigin, "https://") ? 8 : 0;
            FUZZ_CHECK(cbScheme > 0, "a same-site Origin is http or https");
            std::string strHostPort = strOrigin.substr(cbScheme);
            FUZZ_CHECK(!strHostPort.empty() && strHostPort.find_first_of("/?#@ \t\\") == std::string::npos,
                       "a same-site Origin names nothing but a host and port");
            // Sizes are compared too, since the prefix comparison alone would let "a.b" match a
            // Host of "a.b.c".
            if (ryHas[5])
                FUZZ_CHECK(strHostPort.size() == ryField[5].size() &&
                               strncasecmp(strHostPort.c_str(), ryField[5].c_str(), strHostPort.size()) == 0,
                           "a same-site Origin names the Host");
        } else if (ryHas[6]) {
            // Reached only when Origin is unset; an empty Origin that was sent takes the branch
            // above.
            FUZZ_CHECK(ryField[6] == "same-origin" || ryField[6] == "none",
                       "without Origin, Sec-Fetch-Site must not name another site");
        }
    }
    return 0;
}
