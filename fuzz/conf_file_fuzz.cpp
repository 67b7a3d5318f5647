// The configuration-file readers and writer on a fuzzed file. The input is
// the file; its last byte picks which key is written. Properties:
// - the list reader and the key readers agree on every key: the integer and
//   boolean readers give what the value the list shows parses to;
// - writing one key leaves every other key's value as the list reader saw
//   it, and the key then reads as written;
// - removing a key that the list shows succeeds and leaves every other key's
//   value as it was; the key is gone.
#include <climits>
#include <map>
#include <string>
#include <utility>

#include "conf_file.h"
#include "fuzz_support.h"

namespace {

typedef std::map<std::pair<std::string, std::string>, std::string> T_VALUES;

// Every key as the list reader shows it; the last occurrence wins.
bool Read_Values(const std::string& strPath, T_VALUES& rtValues) {
    rtValues.clear();
    PT_STR_SECT_NODE ptList = nullptr;
    if (Read_Conf_File(strPath.c_str(), &ptList) < 0) return false;
    for (PT_STR_SECT_NODE ptSect = ptList; ptSect; ptSect = ptSect->ptNext)
        for (PT_STR_PAIR_NODE ptPair = ptSect->ptPairs; ptPair; ptPair = ptPair->ptNext)
            rtValues[{ptSect->pszSect, ptPair->pszKey}] = ptPair->pszValue;
    Release_Sect_List(ptList);
    return true;
}

std::string Trim(const std::string& str) {
    size_t iStart = str.find_first_not_of(" \t\r\v\f");
    if (iStart == std::string::npos) return "";
    return str.substr(iStart, str.find_last_not_of(" \t\r\v\f") - iStart + 1);
}

// Reference integer reading: optional sign, digits, within int.
int Ref_Int(const std::string& strValue, int* piValue) {
    std::string str = Trim(strValue);
    size_t i = (!str.empty() && (str[0] == '+' || str[0] == '-')) ? 1 : 0;
    if (i == str.size() || str.find_first_not_of("0123456789", i) != std::string::npos) return -74;
    size_t iDigits = str.find_first_not_of('0', i);
    if (iDigits != std::string::npos && str.size() - iDigits > 10) return -74;
    long long ll = iDigits == std::string::npos ? 0 : std::stoll(str.substr(iDigits));
    if (str[0] == '-') ll = -ll;
    if (ll < INT_MIN || ll > INT_MAX) return -74;
    *piValue = static_cast<int>(ll);
    return 0;
}

int Ref_Bool(const std::string& strValue, int* pbValue) {
    std::string str = Trim(strValue);
    for (char& c : str) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (str == "true" || str == "yes" || str == "on" || str == "1") return *pbValue = 1, 0;
    if (str == "false" || str == "no" || str == "off" || str == "0") return *pbValue = 0, 0;
    return -74;
}

void Check_Readers_Agree(const std::string& strPath, const T_VALUES& tValues) {
    for (const auto& tEntry : tValues) {
        const char* pszSect = tEntry.first.first.c_str();
        const char* pszKey = tEntry.first.second.c_str();
        int iWant = 0, iGot = 0;
        int iRcWant = Ref_Int(tEntry.second, &iWant);
        int iRcGot = Get_Conf_File_Int32_Value(strPath.c_str(), pszSect, pszKey, &iGot);
        FUZZ_CHECK(iRcGot == iRcWant && (iRcGot != 0 || iGot == iWant),
                   "the integer reader reads the value the list shows");
        iRcWant = Ref_Bool(tEntry.second, &iWant);
        iRcGot = Get_Conf_File_Boolean_Value(strPath.c_str(), pszSect, pszKey, &iGot);
        FUZZ_CHECK(iRcGot == iRcWant && (iRcGot != 0 || iGot == iWant),
                   "the boolean reader reads the value the list shows");
    }
}

// Every key but the one changed keeps its value; the changed one has
// pstrValue (NULL: gone).
void Check_Only_Key_Changed(const T_VALUES& tBefore, const T_VALUES& tAfter, const std::pair<std::string, std::string>& prKey,
                            const std::string* pstrValue) {
    T_VALUES tWant = tBefore;
    if (pstrValue) tWant[prKey] = *pstrValue;
    else tWant.erase(prKey);
    FUZZ_CHECK(tAfter == tWant, "a write changes the one key and no other");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
    const std::string strPath = Fuzz_Dir() + "/my.cnf";
    const std::string strText(reinterpret_cast<const char*>(pData), cbData);
    Fuzz_Write_File(strPath, strText);
    T_VALUES tBefore;
    FUZZ_CHECK(Read_Values(strPath, tBefore), "a small regular file is read");
    Check_Readers_Agree(strPath, tBefore);

    // The key to write: one the list shows, or a new one when there is none.
    std::pair<std::string, std::string> prKey("mysqld", "fuzz-new-key");
    if (!tBefore.empty()) {
        T_VALUES::const_iterator it = tBefore.begin();
        for (size_t i = cbData ? pData[cbData - 1] % tBefore.size() : 0; i > 0; --i) ++it;
        prKey = it->first;
    }
    const std::string strValue = " a value=with \"quotes\" ";
    int iRc = Set_Conf_File_String_Value(strPath.c_str(), prKey.first.c_str(), prKey.second.c_str(), strValue.c_str());
    // A name that a read could not give back as written is refused; the file
    // then stays as it was.
    T_VALUES tAfter;
    FUZZ_CHECK(Read_Values(strPath, tAfter), "a written file is read");
    if (iRc == -22) {
        FUZZ_CHECK(tAfter == tBefore, "a refused write changes nothing");
    } else {
        FUZZ_CHECK(iRc == 0, "a write succeeds");
        Check_Only_Key_Changed(tBefore, tAfter, prKey, &strValue);
        Check_Readers_Agree(strPath, tAfter);
    }

    if (tBefore.count(prKey)) {
        Fuzz_Write_File(strPath, strText);
        iRc = Set_Conf_File_String_Value(strPath.c_str(), prKey.first.c_str(), prKey.second.c_str(), nullptr);
        FUZZ_CHECK(Read_Values(strPath, tAfter), "a written file is read");
        if (iRc == -22) {
            FUZZ_CHECK(tAfter == tBefore, "a refused removal changes nothing");
        } else {
            FUZZ_CHECK(iRc == 0, "a key the list shows can be removed");
            Check_Only_Key_Changed(tBefore, tAfter, prKey, nullptr);
        }
    }
    return 0;
}
