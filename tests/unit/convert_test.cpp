#include "convert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <ostream>

namespace {

struct ConvertCase {
    const char* pszText;
    int iResult;
    int iValue;  // looked at only when iResult is 0
};

const ConvertCase kryConvertCases[] = {
    {"0", 0, 0},
    {"42", 0, 42},
    {"+42", 0, 42},
    {"-42", 0, -42},
    {"-0", 0, 0},
    {"007", 0, 7},
    {"-0000000000000000000000000001", 0, -1},  // leading zeros are no overflow
    {"2147483647", 0, INT_MAX},
    {"-2147483648", 0, INT_MIN},
    {"2147483648", -34, 0},
    {"-2147483649", -34, 0},
    {"+99999999999999999999999999999", -34, 0},
    {"-99999999999999999999999999999", -34, 0},
    {"", -22, 0},
    {"+", -22, 0},
    {"-", -22, 0},
    {"+-1", -22, 0},
    {" 1", -22, 0},
    {"1 ", -22, 0},
    {"\t1", -22, 0},
    {"1\n", -22, 0},
    {"12abc", -22, 0},
    {"1.5", -22, 0},
    {"0x10", -22, 0},
    {"1e3", -22, 0},
    {"99999999999999999999x", -22, 0},  // not a number at all beats too large
};

// Shown in test names and failures as the text, blanks and controls as \xHH.
void PrintTo(const ConvertCase& rtCase, std::ostream* ptOut) {
    *ptOut << "text ";
    if (*rtCase.pszText == '\0') *ptOut << "(empty)";
    for (const char* psz = rtCase.pszText; *psz; ++psz) {
        if (*psz > ' ' && *psz < 0x7f && *psz != '"' && *psz != '\\') {
            *ptOut << *psz;
        } else {
            char szHex[8];
            snprintf(szHex, sizeof szHex, "\\x%02X", static_cast<unsigned char>(*psz));
            *ptOut << szHex;
        }
    }
}

class ConvertStringToInteger : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertStringToInteger, ConvertsWholeTextOnly) {
    const ConvertCase& rtCase = GetParam();
    const int kiUntouched = 12345;
    int iValue = kiUntouched;
    EXPECT_EQ(Convert_String_To_Integer(rtCase.pszText, iValue), rtCase.iResult) << '"' << rtCase.pszText << '"';
    // A failed conversion leaves the caller's value as it was.
    EXPECT_EQ(iValue, rtCase.iResult == 0 ? rtCase.iValue : kiUntouched) << '"' << rtCase.pszText << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertStringToInteger, testing::ValuesIn(kryConvertCases));

TEST(ConvertStringToIntegerNull, IsInvalid) {
    int iValue = 7;
    EXPECT_EQ(Convert_String_To_Integer(nullptr, iValue), -22);
    EXPECT_EQ(iValue, 7);
}

}  // namespace
