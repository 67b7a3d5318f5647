// Strict text to number conversion: the whole text or nothing; and a text
// taken apart by lines.
#include "convert.h"

#include <cerrno>
#include <climits>

// 0 and riValue set, -EINVAL (NULL, empty, a lone sign, any character that is
// no digit, blanks included) or -ERANGE (beyond int); riValue is left alone on
// failure. Unlike strtol, a blank, a trailing character or an empty text is
// never taken for a number.
int Convert_String_To_Integer(const char* pszText, int& riValue) {
    if (pszText == nullptr) return -EINVAL;
    const char* psz = pszText;
    int bNegative = 0;
    if (*psz == '+' || *psz == '-') {
        bNegative = (*psz == '-');
        ++psz;
    }
    if (*psz == '\0') return -EINVAL;

    // The magnitude is summed in a wider type against the sign's own limit, so
    // INT_MIN fits; accumulation stops past the limit, so no digit count overflows.
    const long long iLimit = bNegative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long iSum = 0;
    int bTooLarge = 0;
    for (; *psz != '\0'; ++psz) {
        if (*psz < '0' || *psz > '9') return -EINVAL;
        if (bTooLarge) continue;  // go on to find any non-digit: that is -22, not -34
        iSum = iSum * 10 + (*psz - '0');
        if (iSum > iLimit) bTooLarge = 1;
    }
    if (bTooLarge) return -ERANGE;
    riValue = static_cast<int>(bNegative ? -iSum : iSum);
    return 0;
}

std::vector<std::string> Text_Lines(const std::string& strText) {
    std::vector<std::string> ryLines;
    size_t iPos = 0;
    while (iPos < strText.size()) {
        size_t iEnd = strText.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strText.size();
        ryLines.push_back(strText.substr(iPos, iEnd - iPos));
        iPos = iEnd + 1;
    }
    return ryLines;
}
