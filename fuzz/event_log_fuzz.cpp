// The event log's fields: how an entry's text and user are cut when stored,
// and how a field is escaped for a tab-separated line. The input is the text
// (up to its first NUL), stored after a run of padding whose length the
// first byte chooses, so that the cut falls inside the input. Properties:
// - a stored field is a prefix of what was logged, at most its bound long,
//   and a cut never splits a UTF-8 character of valid UTF-8: the stored
//   field is then valid UTF-8 itself and no more than three bytes short;
// - an escaped field holds no tab, line end or other control byte, and
//   unescaping it gives back the field byte for byte.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "event_log.h"
#include "fuzz_support.h"

namespace {

// Length of the longest valid UTF-8 prefix of the text.
size_t Valid_Utf8_Prefix(const std::string& str) {
    size_t i = 0;
    while (i < str.size()) {
        unsigned char c = static_cast<unsigned char>(str[i]);
        size_t cbChar = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (cbChar == 0 || i + cbChar > str.size()) return i;
        for (size_t k = 1; k < cbChar; ++k)
            if ((static_cast<unsigned char>(str[i + k]) & 0xC0) != 0x80) return i;
        i += cbChar;
    }
    return i;
}

void Check_Cut(const std::string& strLogged, const std::string& strStored, size_t cbMax) {
    FUZZ_CHECK(strStored.size() <= cbMax, "a stored field keeps its bound");
    FUZZ_CHECK(strLogged.compare(0, strStored.size(), strStored) == 0, "a stored field is a prefix of the logged one");
    if (strLogged.size() <= cbMax) {
        FUZZ_CHECK(strStored == strLogged, "a field within its bound is stored whole");
    } else if (Valid_Utf8_Prefix(strLogged) == strLogged.size()) {
        FUZZ_CHECK(Valid_Utf8_Prefix(strStored) == strStored.size(), "a cut never splits a character");
        FUZZ_CHECK(strStored.size() + 3 >= cbMax, "a cut drops at most one character");
    }
}

std::string Unescape(const std::string& str) {
    std::string strOut;
    for (size_t i = 0; i < str.size(); ++i) {
        if (str[i] != '\\') {
            strOut += str[i];
            continue;
        }
        FUZZ_CHECK(i + 1 < str.size(), "no escape is cut off");
        char c = str[++i];
        if (c == '\\') strOut += '\\';
        else if (c == 't') strOut += '\t';
        else if (c == 'n') strOut += '\n';
        else if (c == 'r') strOut += '\r';
        else if (c == 'x' && i + 2 < str.size()) {
            strOut += static_cast<char>(strtol(str.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else FUZZ_CHECK(false, "every escape is known");
    }
    return strOut;
}

void Check_Escape(const std::string& strField) {
    char* pszOut = nullptr;
    size_t cbOut = 0;
    FILE* ptFile = open_memstream(&pszOut, &cbOut);
    FUZZ_CHECK(ptFile != nullptr, "a memory stream");
    Write_Event_Field(ptFile, strField.c_str());
    fclose(ptFile);
    std::string strOut(pszOut, cbOut);
    free(pszOut);
    for (unsigned char c : strOut) FUZZ_CHECK(c >= 0x20 && c != 0x7f, "an escaped field holds no control byte");
    FUZZ_CHECK(Unescape(strOut) == strField, "an escaped field unescapes to itself");
}

struct T_LATEST {
    std::string strUser, strText;
    int nSeen;
};

int Keep_Latest(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    T_LATEST* ptLatest = static_cast<T_LATEST*>(pvCtx);
    ptLatest->strUser = ptEntry->pszUser;
    ptLatest->strText = ptEntry->pszText;
    ++ptLatest->nSeen;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
    std::string strField(reinterpret_cast<const char*>(pData), cbData);
    strField = strField.c_str();  // a C string ends at its first NUL
    Check_Escape(strField);

    size_t cbPad = cbData ? EVENT_TEXT_MAX - 8 + pData[0] % 16 : 0;
    std::string strText = std::string(cbPad, 'a') + strField;
    std::string strUser = std::string(cbPad ? EVENT_USER_MAX - 8 + pData[0] % 16 : 0, 'u') + strField;
    FUZZ_CHECK(Log_System_Event(ID_LEVEL_LOG_INFO, strUser.c_str(), "%s", strText.c_str()) == 0, "an entry is logged");
    T_LATEST tLatest = {"", "", 0};
    FUZZ_CHECK(For_Each_Latest_Event_Entry(0, 1, Keep_Latest, &tLatest) == 0 && tLatest.nSeen == 1,
               "the entry is read back");
    Check_Cut(strText, tLatest.strText, EVENT_TEXT_MAX);
    Check_Cut(strUser, tLatest.strUser, EVENT_USER_MAX);
    return 0;
}
