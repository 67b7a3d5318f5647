// Check_Process on a fuzzed pid file. An input that starts with "@" has that
// byte replaced by this process's own pid. Properties:
// - text that is not strictly a pid (digits, 1 to INT_MAX, then nothing but
//   blanks and line ends, 64 bytes at most) is refused with -74 and the pid -1;
// - a strict pid gives 0 and that very pid, or -3 and -1;
// - this process's own pid, just written, is always found alive.
#include <unistd.h>

#include <climits>
#include <string>

#include "fuzz_support.h"
#include "process.h"

namespace {

// Reference parsing: the pid, or -1.
long long Ref_Pid(const std::string& strText) {
    if (strText.size() > 64) return -1;  // no pid file is that long
    size_t cbDigits = 0;
    while (cbDigits < strText.size() && strText[cbDigits] >= '0' && strText[cbDigits] <= '9') ++cbDigits;
    if (cbDigits == 0 || strText.find_first_not_of(" \t\r\n", cbDigits) != std::string::npos) return -1;
    size_t iFirst = strText.find_first_not_of('0');
    if (iFirst >= cbDigits) return -1;  // all zeros
    if (cbDigits - iFirst > 10) return -1;
    long long n = std::stoll(strText.substr(iFirst, cbDigits - iFirst));
    return n <= INT_MAX ? n : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
    std::string strText(reinterpret_cast<const char*>(pData), cbData);
    bool bOwn = !strText.empty() && strText[0] == '@';
    if (bOwn) strText.replace(0, 1, std::to_string(getpid()));
    const std::string strPath = Fuzz_Dir() + "/server.pid";
    Fuzz_Write_File(strPath, strText);

    int iPid = 12345;
    int iRc = Check_Process(strPath.c_str(), &iPid);
    long long nWant = Ref_Pid(strText);
    if (nWant < 0) {
        FUZZ_CHECK(iRc == -74 && iPid == -1, "text that is no pid is refused");
    } else {
        FUZZ_CHECK((iRc == 0 && iPid == nWant) || (iRc == -3 && iPid == -1), "a pid is the one written, or not alive");
        if (nWant == getpid()) FUZZ_CHECK(iRc == 0, "this very process is found alive");
    }
    return 0;
}
