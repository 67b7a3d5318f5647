// Major.minor comparison of server versions.
#include "result_codes.h"
#include "version_compare.h"

#include <cstring>

namespace {

struct T_MAJOR_MINOR {
    const char* pszMajor;
    size_t cbMajor;
    const char* pszMinor;
    size_t cbMinor;
};

size_t Count_Digits(const char* psz) {
    size_t cb = 0;
    while (psz[cb] >= '0' && psz[cb] <= '9') ++cb;
    return cb;
}

// 0 and the two components when the text begins with "digits.digits"; -22 otherwise.
int Parse_Major_Minor(const char* pszText, T_MAJOR_MINOR& rtOut) {
    if (!pszText) return RC_INVALID;
    size_t cbMajor = Count_Digits(pszText);
    if (cbMajor == 0 || pszText[cbMajor] != '.') return RC_INVALID;
    const char* pszMinor = pszText + cbMajor + 1;
    size_t cbMinor = Count_Digits(pszMinor);
    if (cbMinor == 0) return RC_INVALID;
    rtOut.pszMajor = pszText;
    rtOut.cbMajor = cbMajor;
    rtOut.pszMinor = pszMinor;
    rtOut.cbMinor = cbMinor;
    return 0;
}

}  // namespace

int Same_Major_Minor(const char* pszA, const char* pszB) {
    T_MAJOR_MINOR tA, tB;
    if (Parse_Major_Minor(pszA, tA) != 0 || Parse_Major_Minor(pszB, tB) != 0) return 0;
    // Whole components are compared as text, never a prefix: "10.1" must
    // differ from "10.11". Leading zeros are not folded ("10.01" is not "10.1").
    return tA.cbMajor == tB.cbMajor && memcmp(tA.pszMajor, tB.pszMajor, tA.cbMajor) == 0 &&
           tA.cbMinor == tB.cbMinor && memcmp(tA.pszMinor, tB.pszMinor, tA.cbMinor) == 0;
}
