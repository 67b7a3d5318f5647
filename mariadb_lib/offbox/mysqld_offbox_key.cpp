// The repositories' key: made once for the box, kept in a private file, and
// shown only as the recovery sheet until the owner marks it saved.
#include <sys/random.h>
#include <sys/stat.h>

#include <ctime>

#include "file_util.h"
#include "mysqld_offbox_restic.h"
#include "posix_io.h"
#include "secret.h"

namespace {

// No letters that read alike (l, 1, o, 0, i): the key may be typed from paper.
const char kszKeyAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
const int knKeyChars = 32;  // about 158 bits

}  // namespace

int Make_Offbox_Key(const std::string& strTyped) {
    std::string strKey;
    if (!strTyped.empty()) {
        strKey = Normalize_Offbox_Key(strTyped);
    } else {
        unsigned char rybRandom[knKeyChars];
        std::string strBare;
        // Rejection keeps every letter equally likely.
        while (static_cast<int>(strBare.size()) < knKeyChars) {
            if (getrandom(rybRandom, sizeof rybRandom, 0) != static_cast<ssize_t>(sizeof rybRandom)) return -EIO;
            for (unsigned char b : rybRandom)
                if (b < 248 && static_cast<int>(strBare.size()) < knKeyChars)
                    strBare += kszKeyAlphabet[b % (sizeof kszKeyAlphabet - 1)];
        }
        Wipe_Secret(rybRandom, sizeof rybRandom);
        strKey = Normalize_Offbox_Key(strBare);
        Wipe_Secret(&strBare[0], strBare.size());
    }
    if (strKey.empty()) return RC_INVALID;
    int iRet = Replace_File_Text(MARIADB_OFFBOX_KEY, ".new", 0600, nullptr, strKey.data(), strKey.size());
    Wipe_Secret(&strKey[0], strKey.size());
    // A key made anew has a sheet not saved yet.
    if (iRet == 0) Remove_File(MARIADB_OFFBOX_KEY_SAVED);
    return iRet;
}

int Get_Offbox_Recovery_Sheet(T_OFFBOX_SHEET* ptSheet) {
    *ptSheet = T_OFFBOX_SHEET();
    struct stat tStat;
    if (stat(MARIADB_OFFBOX_KEY, &tStat) != 0) return RC_NO_FILE;
    if (Is_Offbox_Sheet_Saved()) return MARIADB_ERR_OFFBOX_KEY_SAVED;
    int iRet = Read_Fixed_File(MARIADB_OFFBOX_KEY, 1, 4096, 0, ptSheet->strKey, nullptr);
    if (iRet != 0) return iRet;
    ptSheet->tMade = static_cast<long long>(tStat.st_mtime);
    Read_Offbox_Targets(ptSheet->rytTargets, nullptr);
    for (const T_OFFBOX_TARGET& tTarget : ptSheet->rytTargets)
        if (tTarget.strKind == "sftp") Get_Offbox_Ssh_Public_Key(ptSheet->strSshPublicKey);
    return 0;
}

int Mark_Offbox_Sheet_Saved() {
    if (Check_File(MARIADB_OFFBOX_KEY) != 1) return RC_NO_FILE;
    std::string strWhen = std::to_string(static_cast<long long>(time(nullptr))) + "\n";
    return Replace_File_Text(MARIADB_OFFBOX_KEY_SAVED, ".new", 0600, nullptr, strWhen.data(), strWhen.size());
}

int Is_Offbox_Sheet_Saved() {
    return Check_File(MARIADB_OFFBOX_KEY_SAVED) == 1 ? 1 : 0;
}
