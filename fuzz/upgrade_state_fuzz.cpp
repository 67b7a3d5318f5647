// The manifest and upgrade-info readers and the version compare. The input
// is split at its first 0x01 byte into the manifest and the upgrade-info
// text; the input's last byte chooses the upgrade-info file's name (the old
// or the new one). Properties:
// - Is_Mariadb_Upgraded_At is 0 exactly when the manifest's general.version
//   and the info's text up to its first NUL or line end have the same
//   major.minor by a reference comparison, else 1 (both files are small and
//   readable, so never an error);
// - Same_Major_Minor agrees with the reference, is symmetric, holds for a
//   text with itself exactly when it has a major.minor, and is transitive.
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include <string>

#include "fuzz_support.h"
#include "mariadb_upgrade_state.h"
#include "version_compare.h"

namespace {

// The "major.minor" a text begins with, or "" when none.
std::string Ref_Major_Minor(const std::string& str) {
    size_t cbMajor = str.find_first_not_of("0123456789");
    if (cbMajor == 0 || cbMajor == std::string::npos || str[cbMajor] != '.') return "";
    size_t cbEnd = str.find_first_not_of("0123456789", cbMajor + 1);
    if (cbEnd == std::string::npos) cbEnd = str.size();
    if (cbEnd == cbMajor + 1) return "";
    return str.substr(0, cbEnd);
}

bool Ref_Same(const std::string& strA, const std::string& strB) {
    std::string strMmA = Ref_Major_Minor(strA);
    return !strMmA.empty() && strMmA == Ref_Major_Minor(strB);
}

// The manifest's general.version as json-c reads the text, or false.
bool Manifest_Version(const std::string& strText, std::string& strVersion) {
    json_tokener* ptTok = json_tokener_new();
    json_object* ptj = json_tokener_parse_ex(ptTok, strText.data(), static_cast<int>(strText.size()));
    json_tokener_free(ptTok);
    json_object* ptjGeneral = nullptr;
    json_object* ptjVersion = nullptr;
    bool bFound = ptj && json_object_object_get_ex(ptj, "general", &ptjGeneral) &&
                  json_object_is_type(ptjGeneral, json_type_object) &&
                  json_object_object_get_ex(ptjGeneral, "version", &ptjVersion) &&
                  json_object_is_type(ptjVersion, json_type_string);
    if (bFound) strVersion = json_object_get_string(ptjVersion);
    json_object_put(ptj);
    return bFound;
}

void Check_Compare(const std::string& strA, const std::string& strB, const std::string& strC) {
    int bAB = Same_Major_Minor(strA.c_str(), strB.c_str());
    FUZZ_CHECK(bAB == (Ref_Same(strA.c_str(), strB.c_str()) ? 1 : 0), "the compare agrees with the reference");
    FUZZ_CHECK(bAB == Same_Major_Minor(strB.c_str(), strA.c_str()), "the compare is symmetric");
    FUZZ_CHECK(Same_Major_Minor(strA.c_str(), strA.c_str()) == (Ref_Major_Minor(strA.c_str()).empty() ? 0 : 1),
               "a version is the same as itself exactly when it has a major.minor");
    if (bAB && Same_Major_Minor(strB.c_str(), strC.c_str()))
        FUZZ_CHECK(Same_Major_Minor(strA.c_str(), strC.c_str()) == 1, "the compare is transitive");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t cbData) {
    std::string strInput(reinterpret_cast<const char*>(pData), cbData);
    size_t iSep = strInput.find('\x01');
    std::string strManifest = strInput.substr(0, iSep);
    std::string strInfo = iSep == std::string::npos ? "" : strInput.substr(iSep + 1);
    bool bOldName = cbData > 0 && (pData[cbData - 1] & 1);

    const std::string strDir = Fuzz_Dir();
    const std::string strData = strDir + "/data";
    mkdir(strData.c_str(), 0700);
    unlink((strData + "/mariadb_upgrade_info").c_str());
    unlink((strData + "/mysql_upgrade_info").c_str());
    Fuzz_Write_File(strDir + "/manifest.json", strManifest);
    Fuzz_Write_File(strData + (bOldName ? "/mysql_upgrade_info" : "/mariadb_upgrade_info"), strInfo);

    std::string strInstalled;
    bool bManifest = Manifest_Version(strManifest, strInstalled);
    std::string strDatabase = strInfo.substr(0, 64);
    strDatabase = strDatabase.substr(0, strDatabase.find_first_of(std::string("\0\r\n", 3)));
    int iWant = bManifest && Ref_Same(strInstalled.c_str(), strDatabase) ? 0 : 1;
    int iGot = Is_Mariadb_Upgraded_At((strDir + "/manifest.json").c_str(), strData.c_str());
    FUZZ_CHECK(iGot == iWant, "the upgrade state is the reference's judgement of both files");

    // The compare alone, on three texts cut from the input at line feeds.
    size_t iFirst = strInput.find('\n');
    size_t iSecond = iFirst == std::string::npos ? std::string::npos : strInput.find('\n', iFirst + 1);
    std::string strA = strInput.substr(0, iFirst);
    std::string strB = iFirst == std::string::npos ? "" : strInput.substr(iFirst + 1, iSecond - iFirst - 1);
    std::string strC = iSecond == std::string::npos ? "" : strInput.substr(iSecond + 1);
    Check_Compare(strA.c_str(), strB.c_str(), strC.c_str());
    return 0;
}
