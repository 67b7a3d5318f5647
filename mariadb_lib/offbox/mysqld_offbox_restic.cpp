// restic as a child process on one target: its argument vector and
// environment, its bound, its failures sorted into classes, and the list
// of the package's snapshots.
#include "mysqld_offbox_restic.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "deadline.h"
#include "file_util.h"
#include "json_util.h"
#include "mysqld_db_backup.h"
#include "mysqld_db_tool.h"
#include "posix_io.h"
#include "process.h"
#include "secret.h"
#include "sys_calls.h"

namespace {

const char kszCacheDir[] = MARIADB_OFFBOX_DIR "/cache";
const char kszTmpDir[] = MARIADB_OFFBOX_DIR "/tmp";
// The pid follows this prefix in the file's name. Open_Restic_Repo writes it and
// Remove_Dead_Key_Files reads it back, so both depend on the same spelling.
const char kszTypedKeyPrefix[] = "typed-key-";

// What bounds one run: the deadline, and the caller's own tick.
struct T_TOOL_TICK {
    // A point on the clock of Monotonic_Ms, not a duration; Run_Offbox_Tool adds the limit to the
    // present time.
    long long msDeadline;
    int (*pfnTick)(void* pv);
    void* pvTick;
    bool bTimedOut;
};

// Non-zero ends the tool. bTimedOut is set for the deadline alone, which is how a caller tells a
// run that took too long from one its own tick stopped.
int Tool_Tick(void* pv) {
    T_TOOL_TICK* ptTick = static_cast<T_TOOL_TICK*>(pv);
    if (Monotonic_Ms() >= ptTick->msDeadline) {
        ptTick->bTimedOut = true;
        return 1;
    }
    return ptTick->pfnTick ? ptTick->pfnTick(ptTick->pvTick) : 0;
}

// True when one of the words occurs. The words must be given in lower case, as the text was
// lowered before.
bool Contains(const std::string& strLower, std::initializer_list<const char*> rypsz) {
    for (const char* psz : rypsz)
        if (strLower.find(psz) != std::string::npos) return true;
    return false;
}

// The line of restic's output that says what failed: the first that names
// a failure of a class (ssh's own words come before restic's summary of
// them), else its "Fatal:" line, else its last line; no longer than a
// reason shows.
std::string Restic_Error_Line(const std::string& strError) {
    // One pass finds all three candidates: strLast is overwritten by each line, while the other
    // two keep their first match. With ssh's "Connection refused" line ahead of a "Fatal:"
    // summary, the ssh line is the one shown.
    std::string strClassed, strFatal, strLast;
    for (const std::string& strLine : Offbox_Lines(strError)) {
        strLast = strLine;
        if (strLine.compare(0, 6, "Fatal:") == 0 && strFatal.empty()) strFatal = strLine;
        if (strClassed.empty() && Restic_Failure_Class(strLine) != MARIADB_ERR_OFFBOX_FAILED) strClassed = strLine;
    }
    std::string str = !strClassed.empty() ? strClassed : !strFatal.empty() ? strFatal : strLast;
    // The cut at 400 counts bytes and may split a character, so the text is made valid UTF-8 after
    // it, not before.
    return Json_Valid_Utf8(str.substr(0, 400).c_str());
}

// A run that found the repository locked by another (or a killed) run.
bool Is_Locked_Failure(const std::string& strError) {
    return strError.find("repository is already locked") != std::string::npos ||
           strError.find("unable to create lock") != std::string::npos;
}

// The SFTP command restic runs: the package's key and known hosts only,
// never a prompt, a bounded connection.
std::string Sftp_Command(const T_OFFBOX_TARGET& tTarget) {
    const std::string& strAddress = tTarget.strAddress;
    // "user@host:/path" gives "user@host"; the path is left to restic, which has it from the
    // repository's spelling.
    std::string strUserHost = strAddress.substr(0, strAddress.find(':'));
    int iPort = tTarget.iPort > 0 ? tTarget.iPort : OFFBOX_SFTP_PORT_DEFAULT;
    // "-F /dev/null" keeps the box's ssh configuration out, and an unpinned host is refused, not
    // added. Four unanswered probes 15 s apart end a dead connection after about a minute.
    return std::string("/usr/bin/ssh -F /dev/null -i " MARIADB_OFFBOX_SSH_KEY " -o IdentitiesOnly=yes "
                       "-o UserKnownHostsFile=" MARIADB_OFFBOX_KNOWN_HOSTS " -o StrictHostKeyChecking=yes "
                       "-o BatchMode=yes -o ConnectTimeout=15 -o ServerAliveInterval=15 -o ServerAliveCountMax=4 "
                       "-p ") +
           std::to_string(iPort) + " " + strUserHost + " -s sftp";
}

// What ssh itself says of the SFTP target, for a failure that restic
// reports only as a session that did not start: restic may end before the
// ssh it started has written why (a refused login, a changed host key, no
// answer). The same command, its sftp session given no input, so it ends
// at once once in. ssh's own lines ("" when it got in or said nothing).
std::string Probe_Sftp_Login(const T_OFFBOX_TARGET& tTarget) {
    std::vector<std::string> ryArgs;
    std::string strCommand = Sftp_Command(tTarget);
    // Splits at spaces, and a run of spaces makes no empty argument. Quotes are not understood, so
    // no part of Sftp_Command may hold a space of its own.
    for (size_t i = 0; i < strCommand.size();) {
        size_t iSpace = strCommand.find(' ', i);
        if (iSpace == std::string::npos) iSpace = strCommand.size();
        if (iSpace > i) ryArgs.push_back(strCommand.substr(i, iSpace - i));
        i = iSpace + 1;
    }
    std::string strError, strOut;
    int iStatus = 0;
    bool bTimedOut = false;
    // Status 0 means the login worked, so ssh has nothing to explain. The probe may add up to 30
    // seconds to a failed run.
    if (Run_Offbox_Tool(ryArgs, {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" MARIADB_OFFBOX_DIR}, nullptr, 30000,
                        nullptr, nullptr, &strOut, strError, &iStatus, &bTimedOut) != 0 || iStatus == 0)
        return "";
    return strError;
}

// One run of restic; 0 and its exit status, or -errno.
int Run_Once(const T_RESTIC_REPO& tRepo, const std::vector<std::string>& ryArgs, const char* pszDir, long long msLimit,
             std::string* pstrOut, std::string& strError, bool* pbTimedOut) {
    // The options common to each run come first and the caller's command last, so ryArgs needs
    // neither repository nor cache.
    std::vector<std::string> ryAll = {MARIADB_OFFBOX_RESTIC, "--repo", Restic_Repository(tRepo.tTarget), "--cache-dir",
                                      kszCacheDir};
    if (tRepo.tTarget.strKind == "sftp") {
        ryAll.push_back("--option");
        ryAll.push_back("sftp.command=" + Sftp_Command(tRepo.tTarget));
    }
    ryAll.insert(ryAll.end(), ryArgs.begin(), ryArgs.end());
    // This is the whole environment of the child, nothing is inherited. restic gets the path of
    // the key file, not the key.
    std::vector<std::string> ryEnv = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" MARIADB_OFFBOX_DIR,
                                      "TMPDIR=" + std::string(kszTmpDir), "RESTIC_PASSWORD_FILE=" + tRepo.strKeyFile};
    if (!tRepo.strS3KeyId.empty()) {
        ryEnv.push_back("AWS_ACCESS_KEY_ID=" + tRepo.strS3KeyId);
        ryEnv.push_back("AWS_SECRET_ACCESS_KEY=" + tRepo.strS3Secret);
    }
    int iStatus = 0;
    int iRet = Run_Offbox_Tool(ryAll, ryEnv, pszDir, msLimit, tRepo.pfnTick, tRepo.pvTick, pstrOut, strError, &iStatus,
                               pbTimedOut);
    // The run has ended by now; wiping earlier would blank the strings while the child's
    // environment is still built from pointers into them.
    for (std::string& str : ryEnv) Wipe_Secret(&str[0], str.size());
    // Three ranges in one number: 0 success, above 0 restic's own status, below 0 an errno because
    // it could not be run.
    return iRet == 0 ? iStatus : iRet;
}

// The typed keys that runs killed before they removed them (their pid in
// their name is gone).
void Remove_Dead_Key_Files() {
    DIR* pDir = opendir(kszTmpDir);
    if (!pDir) return;
    while (struct dirent* pEntry = readdir(pDir)) {
        const char* pszName = pEntry->d_name;
        if (strncmp(pszName, kszTypedKeyPrefix, strlen(kszTypedKeyPrefix)) != 0) continue;
        // atoi stops at the first character that is no digit, so a name with a suffix after the
        // pid gives the same pid. A name without a number gives 0 and is left alone.
        pid_t pid = static_cast<pid_t>(atoi(pszName + strlen(kszTypedKeyPrefix)));
        if (pid > 0 && !Is_Process_Existed(pid)) Sys_Unlink((std::string(kszTmpDir) + "/" + pszName).c_str());
    }
    closedir(pDir);
}

}  // namespace

int Run_Offbox_Tool(const std::vector<std::string>& ryArgs, const std::vector<std::string>& ryEnv, const char* pszDir,
                    long long msLimit, int (*pfnTick)(void* pv), void* pvTick, std::string* pstrOut,
                    std::string& strError, int* piStatus, bool* pbTimedOut) {
    strError.clear();
    *piStatus = 0;
    *pbTimedOut = false;
    // Has to come first: the file for standard error is created in the tmp folder settled here.
    int iRet = Settle_Offbox_Dir();
    if (iRet != 0) return iRet;
    // The two arrays hold pointers into ryArgs and ryEnv, which must stay unchanged until the run
    // is over. The closing null pointers mark the ends, as exec requires.
    std::vector<const char*> ryArgv, ryEnvp;
    for (const std::string& str : ryArgs) ryArgv.push_back(str.c_str());
    ryArgv.push_back(nullptr);
    for (const std::string& str : ryEnv) ryEnvp.push_back(str.c_str());
    ryEnvp.push_back(nullptr);
    // Standard error goes into a private file: a tool may write much there
    // (restic a line per file it could not read) and a pipe could fill.
    std::string strErrFile = std::string(kszTmpDir) + "/stderr-" + std::to_string(getpid());
    // The pid in the name keeps processes apart, and O_TRUNC empties a file that a killed process
    // with the same pid left.
    int fdErr = Sys_Openat(AT_FDCWD, strErrFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fdErr < 0) return -errno;
    T_TOOL_TICK tTick = {Monotonic_Ms() + msLimit, pfnTick, pvTick, false};
    std::string strDiscard;
    // The initializer goes by position, so a new or moved field in T_DB_TOOL_RUN has to be matched
    // here. Without pstrOut the output is still collected, into strDiscard.
    T_DB_TOOL_RUN tRun = {ryArgv.data(), nullptr, pstrOut ? pstrOut : &strDiscard, -1, fdErr, Tool_Tick, &tTick,
                          1000, -1, ryEnvp.data(), pszDir};
    iRet = Run_DB_Tool(&tRun, piStatus);
    close(fdErr);
    // Read whether or not the run worked, so strError may hold text along with an error code.
    Read_Fixed_File(strErrFile.c_str(), 1, 1 << 20, 1, strError, nullptr);
    Sys_Unlink(strErrFile.c_str());
    *pbTimedOut = tTick.bTimedOut;
    return iRet;
}

int Settle_Offbox_Dir() {
    // The parent comes first, as the other two folders lie inside it. Only a negative answer
    // counts as a failure.
    for (const char* pszDir : {MARIADB_OFFBOX_DIR, kszCacheDir, kszTmpDir}) {
        int iRet = Settle_Folder(pszDir, 0700);
        if (iRet < 0) return iRet;
    }
    return 0;
}

// A kind other than "sftp" or "s3" is a plain folder, whose path restic takes as it stands.
std::string Restic_Repository(const T_OFFBOX_TARGET& tTarget) {
    if (tTarget.strKind == "sftp") return "sftp:" + tTarget.strAddress;
    if (tTarget.strKind == "s3") return "s3:" + tTarget.strAddress;
    return tTarget.strAddress;
}

// The first group that matches wins, so the order decides when a text fits several: a text with
// both "no space left on device" and "connection reset" is a full target, not an unreachable one.
int Restic_Failure_Class(const std::string& strError) {
    std::string strLower = strError;
    std::transform(strLower.begin(), strLower.end(), strLower.begin(), ::tolower);
    if (Contains(strLower, {"wrong password or no key found"})) return MARIADB_ERR_OFFBOX_WRONG_KEY;
    if (Contains(strLower, {"no space left on device", "disk quota exceeded", "quotaexceeded", "entitytoolarge"}))
        return MARIADB_ERR_OFFBOX_FULL;
    // The bracket in "permission denied (" matches ssh's refusal, as in "Permission denied
    // (publickey)", and not a file that could not be opened.
    if (Contains(strLower, {"permission denied (", "host key verification failed", "authentication failed",
                            "access denied", "invalidaccesskeyid", "signaturedoesnotmatch", "too many authentication"}))
        return MARIADB_ERR_OFFBOX_LOGIN;
    // Words of damage do not count when the text also speaks of a connection: "unexpected EOF"
    // beside "connection reset" comes from the network and falls through to the next group.
    if (Contains(strLower, {"ciphertext verification failed", "does not match", "pack file cannot be listed",
                            "unexpected eof", "invalid data returned", "hash mismatch", "incomplete pack",
                            "blob not found", "load data blob", "errors were found", "checksum", "<data/"}) &&
        !Contains(strLower, {"connection", "no such host"}))
        return MARIADB_ERR_OFFBOX_DAMAGED;
    // A repository that is not found at the address counts as unreachable too, not as damaged.
    if (Contains(strLower, {"connection refused", "no route to host", "could not resolve", "connection timed out",
                            "network is unreachable", "no such host", "unable to open config file",
                            "is there a repository", "connection closed", "timeout", "no such file or directory",
                            "connection reset"}))
        return MARIADB_ERR_OFFBOX_UNREACHABLE;
    // Also the mark for "not recognized": Restic_Error_Line, the ssh probe and the proof each test
    // for this value.
    return MARIADB_ERR_OFFBOX_FAILED;
}

int Run_Restic(const T_RESTIC_REPO& tRepo, const std::vector<std::string>& ryArgs, const char* pszDir,
               long long msLimit, std::string* pstrOut, std::string& strReason) {
    int iRet = Settle_Offbox_Dir();
    if (iRet != 0) {
        strReason = std::string("the package's folder for restic could not be made: ") + strerror(-iRet);
        return iRet;
    }
    // Two rounds at most: the sole continue needs iTry 0 and an unlock that succeeded. All else
    // returns within the round.
    for (int iTry = 0;; ++iTry) {
        std::string strError;
        bool bTimedOut = false;
        // Drops what a first try wrote before it met the lock, so that the second try's output
        // stands alone.
        if (pstrOut) pstrOut->clear();
        int iStatus = Run_Once(tRepo, ryArgs, pszDir, msLimit, pstrOut, strError, &bTimedOut);
        if (iStatus == 0) return 0;
        if (iStatus < 0) {
            strReason = std::string("restic could not be run: ") + strerror(-iStatus);
            return iStatus;
        }
        // A lock of a run of this box that was killed: restic takes away
        // only the locks whose holder is gone.
        std::string strUnlockReason;
        if (iTry == 0 && Is_Locked_Failure(strError) &&
            Run_Once(tRepo, {"unlock"}, nullptr, 120000, nullptr, strUnlockReason, &bTimedOut) == 0)
            continue;
        // Tested before the signal, because a run stopped at its deadline may also end by one and
        // would then be reported as killed for no stated cause.
        if (bTimedOut) {
            strReason = "restic " + ryArgs[0] + " did not end within " + std::to_string(msLimit / 1000) +
                        " s and was stopped";
            return MARIADB_ERR_OFFBOX_UNREACHABLE;
        }
        // Status 137 is 128 + 9 and reads "was ended by signal 9 (SIGKILL)". A number without a
        // known name is shown bare.
        if (iStatus > 128 && iStatus < 128 + NSIG) {
            const char* pszName = sigabbrev_np(iStatus - 128);
            strReason = "restic " + ryArgs[0] + " was ended by signal " + std::to_string(iStatus - 128) +
                        (pszName ? std::string(" (SIG") + pszName + ")" : std::string());
            return MARIADB_ERR_OFFBOX_FAILED;
        }
        if (iStatus == 127) {
            strReason = "restic could not be started (" MARIADB_OFFBOX_RESTIC ")";
            return MARIADB_ERR_OFFBOX_FAILED;
        }
        // ssh's lines go in front, and both the reason and the class below are taken from the
        // joined text. A refused login thus returns MARIADB_ERR_OFFBOX_LOGIN where restic's text
        // alone gives the unsorted class.
        if (tRepo.tTarget.strKind == "sftp" && Restic_Failure_Class(strError) == MARIADB_ERR_OFFBOX_FAILED &&
            strError.find("unable to start the sftp session") != std::string::npos)
            strError = Probe_Sftp_Login(tRepo.tTarget) + strError;
        strReason = Restic_Error_Line(strError);
        if (strReason.empty()) strReason = "restic " + ryArgs[0] + " ended with status " + std::to_string(iStatus);
        return Restic_Failure_Class(strError);
    }
}

int Open_Restic_Repo(const T_OFFBOX_TARGET& tTarget, const T_OFFBOX_SECRETS* ptSecrets, T_RESTIC_REPO* ptRepo) {
    *ptRepo = T_RESTIC_REPO();
    ptRepo->tTarget = tTarget;
    ptRepo->strKeyFile = MARIADB_OFFBOX_KEY;
    // Typed credentials win over saved ones. With neither, the fields stay empty and Run_Once sets
    // no AWS variables.
    if (ptSecrets && !ptSecrets->strS3KeyId.empty()) {
        ptRepo->strS3KeyId = ptSecrets->strS3KeyId;
        ptRepo->strS3Secret = ptSecrets->strS3Secret;
    } else if (!tTarget.strId.empty() && tTarget.strKind == "s3") {
        Read_Offbox_Credentials(tTarget.strId, ptRepo->strS3KeyId, ptRepo->strS3Secret);
    }
    // Without a typed key the box's key file serves, and nothing is written to disk.
    if (!ptSecrets || ptSecrets->strKey.empty()) return 0;
    int iRet = Settle_Offbox_Dir();
    if (iRet != 0) return iRet;
    Remove_Dead_Key_Files();
    // Set before the file is written, so that Release_Restic_Repo removes the right file even
    // after a failed write; call it after a failed open as well.
    ptRepo->strKeyFile = std::string(kszTmpDir) + "/" + kszTypedKeyPrefix + std::to_string(getpid());
    std::string strKey = Normalize_Offbox_Key(ptSecrets->strKey);
    iRet = Replace_File_Text(ptRepo->strKeyFile.c_str(), ".new", 0600, nullptr, strKey.data(), strKey.size());
    Wipe_Secret(&strKey[0], strKey.size());
    return iRet;
}

void Release_Restic_Repo(T_RESTIC_REPO* ptRepo) {
    // The comparison protects the box's own key: only a typed key's private file is unlinked.
    if (ptRepo->strKeyFile != MARIADB_OFFBOX_KEY) Sys_Unlink(ptRepo->strKeyFile.c_str());
    // Wiped before clear(), which sets the length to 0 but leaves the characters in memory.
    Wipe_Secret(&ptRepo->strS3Secret[0], ptRepo->strS3Secret.size());
    ptRepo->strS3Secret.clear();
}

int List_Restic_Copies(const T_RESTIC_REPO& tRepo, std::vector<T_OFFBOX_COPY>& rytCopies, std::string& strReason) {
    rytCopies.clear();
    std::string strOut;
    int iRet = Run_Restic(tRepo, {"snapshots", "--json", "--tag", OFFBOX_PACKAGE_TAG}, nullptr, 600000, &strOut,
                          strReason);
    if (iRet != 0) return iRet;
    // Text that does not parse gives null, and valid JSON of another type is refused as well; in
    // that case the object must still be freed.
    json_object* ptj = json_tokener_parse(strOut.c_str());
    if (!ptj || !json_object_is_type(ptj, json_type_array)) {
        if (ptj) json_object_put(ptj);
        strReason = "restic's list of snapshots did not read as one";
        return MARIADB_ERR_OFFBOX_FAILED;
    }
    for (size_t i = 0; i < json_object_array_length(ptj); ++i) {
        json_object* ptjSnap = json_object_array_get_idx(ptj, i);
        json_object *ptjId = nullptr, *ptjTime = nullptr, *ptjTags = nullptr;
        // A snapshot without an id could not be fetched and one without a time could not be
        // ordered, so either is left out.
        if (!json_object_object_get_ex(ptjSnap, "short_id", &ptjId) ||
            !json_object_object_get_ex(ptjSnap, "time", &ptjTime))
            continue;
        T_OFFBOX_COPY tCopy;
        // Copied into the std::string, as the text belongs to the JSON object and goes with it at
        // json_object_put.
        tCopy.strSnapshot = json_object_get_string(ptjId);
        tCopy.tTime = Parse_Restic_Time(json_object_get_string(ptjTime));
        tCopy.cbSize = 0;
        if (json_object_object_get_ex(ptjSnap, "tags", &ptjTags) && json_object_is_type(ptjTags, json_type_array))
            for (size_t j = 0; j < json_object_array_length(ptjTags); ++j) {
                std::string strTag = json_object_get_string(json_object_array_get_idx(ptjTags, j));
                if (strTag.compare(0, 5, "name:") == 0) tCopy.strBackup = strTag.substr(5);
                else if (strTag.compare(0, 6, "bytes:") == 0) tCopy.cbSize = atoll(strTag.c_str() + 6);
                else if (strTag != OFFBOX_PACKAGE_TAG && tCopy.strKind.empty()) tCopy.strKind = strTag;
            }
        rytCopies.push_back(tCopy);
    }
    json_object_put(ptj);
    // Callers take the last entry as the newest. Copies of the same second keep restic's order,
    // and a time that did not read is 0 and sorts first.
    std::stable_sort(rytCopies.begin(), rytCopies.end(),
                     [](const T_OFFBOX_COPY& a, const T_OFFBOX_COPY& b) { return a.tTime < b.tTime; });
    return 0;
}

long long Parse_Restic_Time(const char* pszTime) {
    struct tm tmTime = {};
    const char* pszRest = strptime(pszTime, "%Y-%m-%dT%H:%M:%S", &tmTime);
    if (!pszRest) return 0;
    // timegm takes the fields as UTC, whatever the box's time zone; the offset is applied
    // afterwards.
    long long t = timegm(&tmTime);
    while (*pszRest && *pszRest != 'Z' && *pszRest != '+' && *pszRest != '-') ++pszRest;
    // The loop above skipped the fraction of a second. An offset ahead of UTC is subtracted:
    // 10:21:24.69+02:00 loses 7200 seconds and becomes 08:21:24 UTC, while -02:00 adds them.
    if (*pszRest == '+' || *pszRest == '-') {
        int iHours = 0, iMinutes = 0;
        if (sscanf(pszRest + 1, "%2d:%2d", &iHours, &iMinutes) == 2)
            t -= (*pszRest == '+' ? 1 : -1) * (iHours * 3600LL + iMinutes * 60LL);
    }
    return t;
}

std::string Normalize_Offbox_Key(const std::string& strTyped) {
    std::string strBare;
    // The casts matter: isalnum and tolower are undefined for a negative char, which a typed
    // non-ASCII letter can be.
    for (char c : strTyped)
        if (isalnum(static_cast<unsigned char>(c)))
            strBare += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string strKey;
    for (size_t i = 0; i < strBare.size(); ++i) {
        // The dash goes in front of the characters at 4, 8 and so on, so the key never ends in
        // one: "AB12 cd3" becomes "ab12-cd3".
        if (i > 0 && i % 4 == 0) strKey += '-';
        strKey += strBare[i];
    }
    Wipe_Secret(&strBare[0], strBare.size());
    return strKey;
}

// Errno values and the unsorted MARIADB_ERR_OFFBOX_FAILED both end as "other"; a new class needs
// its own case here to be told apart.
const char* Offbox_Class_Word(int iRet) {
    switch (iRet) {
    case 0: return "";
    case MARIADB_ERR_OFFBOX_UNREACHABLE: return "unreachable";
    case MARIADB_ERR_OFFBOX_LOGIN: return "login_refused";
    case MARIADB_ERR_OFFBOX_WRONG_KEY: return "wrong_key";
    case MARIADB_ERR_OFFBOX_FULL: return "target_full";
    case MARIADB_ERR_OFFBOX_DAMAGED: return "damaged";
    case MARIADB_ERR_OFFBOX_NOT_PROVEN: return "not_proven";
    case RC_BUSY: return "busy";
    default: return "other";
    }
}
