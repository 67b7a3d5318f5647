// Parsing of form data ("a=1&b=2") and of the Cookie header ("a=1; b=2").
#include <string>
#include <utility>
#include <vector>

#include "cgi_agent.h"
#include "cgi_form.h"
#include "result_codes.h"

namespace {

int Hex_Value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict form decoding of [psz, psz+cb) into strOut: "+" is a blank and "%"
// must be followed by two hex digits. 0, or -22 when the text does not decode
// or holds a NUL (raw or decoded), which no C-string caller could see whole.
int Form_Decode(const char* psz, size_t cb, std::string& strOut) {
    strOut.clear();
    strOut.reserve(cb);
    for (size_t i = 0; i < cb; ++i) {
        char c = psz[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            if (cb - i < 3) return RC_INVALID;
            int iHigh = Hex_Value(psz[i + 1]);
            int iLow = Hex_Value(psz[i + 2]);
            if (iHigh < 0 || iLow < 0) return RC_INVALID;
            c = static_cast<char>(iHigh * 16 + iLow);
            i += 2;
        }
        if (c == '\0') return RC_INVALID;
        strOut += c;
    }
    return 0;
}

bool Is_Blank(char c) {
    return c == ' ' || c == '\t';
}

// The text between psz and pszEnd without blanks at either end.
std::string Trimmed(const char* psz, const char* pszEnd) {
    while (psz < pszEnd && Is_Blank(*psz)) ++psz;
    while (pszEnd > psz && Is_Blank(pszEnd[-1])) --pszEnd;
    return std::string(psz, static_cast<size_t>(pszEnd - psz));
}

}  // namespace

// Appends one pair per "&"-separated piece. Empty pieces, pieces with an empty
// name and pieces that do not decode are skipped, so malformed input reads as
// a missing parameter rather than as a wrong value.
void Cgi_Parse_Form(const char* pszText, size_t cbText, std::vector<std::pair<std::string, std::string>>& ryPairs) {
    if (!pszText) return;
    const char* pszEnd = pszText + cbText;
    const char* pszPiece = pszText;
    while (pszPiece < pszEnd) {
        const char* pszPieceEnd = pszPiece;
        while (pszPieceEnd < pszEnd && *pszPieceEnd != '&') ++pszPieceEnd;
        const char* pszEq = pszPiece;
        while (pszEq < pszPieceEnd && *pszEq != '=') ++pszEq;
        std::string strName, strValue;
        int iRc = Form_Decode(pszPiece, static_cast<size_t>(pszEq - pszPiece), strName);
        if (iRc == 0 && pszEq < pszPieceEnd)
            iRc = Form_Decode(pszEq + 1, static_cast<size_t>(pszPieceEnd - pszEq - 1), strValue);
        if (iRc == 0 && !strName.empty()) ryPairs.emplace_back(std::move(strName), std::move(strValue));
        if (pszPieceEnd == pszEnd) break;
        pszPiece = pszPieceEnd + 1;
    }
}

// Appends one pair per ";"-separated "name=value", blanks around name and
// value trimmed. Values are kept as sent; pieces without "=" or with an empty
// name are skipped.
void Cgi_Parse_Cookies(const char* pszText, std::vector<std::pair<std::string, std::string>>& ryPairs) {
    if (!pszText) return;
    const char* pszPiece = pszText;
    while (*pszPiece) {
        const char* pszPieceEnd = pszPiece;
        while (*pszPieceEnd && *pszPieceEnd != ';') ++pszPieceEnd;
        const char* pszEq = pszPiece;
        while (pszEq < pszPieceEnd && *pszEq != '=') ++pszEq;
        if (pszEq < pszPieceEnd) {
            std::string strName = Trimmed(pszPiece, pszEq);
            if (!strName.empty()) ryPairs.emplace_back(std::move(strName), Trimmed(pszEq + 1, pszPieceEnd));
        }
        if (!*pszPieceEnd) break;
        pszPiece = pszPieceEnd + 1;
    }
}
