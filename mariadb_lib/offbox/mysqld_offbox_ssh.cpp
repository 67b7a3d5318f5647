// The package's SSH identity for SFTP targets and the host keys it pins:
// made and read with OpenSSH's own tools.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "file_util.h"
#include "mysqld_db_tool.h"
#include "mysqld_offbox_restic.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

// Runs one of OpenSSH's tools, bounded by its own timeouts. 0 when it ended
// with status 0, else MARIADB_ERR_TOOL_FAILED with its error line.
int Run_Ssh_Tool(const std::vector<std::string>& ryArgs, std::string* pstrOut, std::string& strReason) {
    // The pointers borrow the text of ryArgs, which outlives the run; the closing null ends the
    // list as exec expects.
    std::vector<const char*> ryArgv;
    for (const std::string& str : ryArgs) ryArgv.push_back(str.c_str());
    ryArgv.push_back(nullptr);
    // The process id in the name keeps two processes from writing their error output into the same
    // file.
    std::string strOut, strErrFile = MARIADB_OFFBOX_DIR "/tmp/ssh-stderr-" + std::to_string(getpid());
    int iRet = Settle_Offbox_Dir();
    int fdErr = iRet == 0 ? Sys_Openat(AT_FDCWD, strErrFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    if (fdErr < 0) return iRet != 0 ? iRet : -errno;
    // The tool gets this environment instead of the caller's. LC_ALL=C keeps its messages
    // untranslated, which matters as the callers pick text out of them.
    const char* ryEnv[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" MARIADB_OFFBOX_DIR, nullptr};
    T_DB_TOOL_RUN tRun = {ryArgv.data(), nullptr, pstrOut ? pstrOut : &strOut, -1, fdErr, nullptr, nullptr, 0, -1,
                          ryEnv, nullptr};
    int iStatus = 0;
    // Two results: iRet tells whether the tool could be run, iStatus how it ended. Only the second
    // leads to a reason taken from its error output.
    iRet = Run_DB_Tool(&tRun, &iStatus);
    close(fdErr);
    std::string strError;
    Read_Fixed_File(strErrFile.c_str(), 1, 65536, 1, strError, nullptr);
    Sys_Unlink(strErrFile.c_str());
    if (iRet != 0) return iRet;
    if (iStatus == 0) return 0;
    while (!strError.empty() && (strError.back() == '\n' || strError.back() == '\r')) strError.pop_back();
    // With trailing line ends gone, what follows the last newline is the last line:
    // "warning\nrefused\n" gives "refused". At most 300 characters of it are kept.
    size_t iLast = strError.rfind('\n');
    strReason = strError.substr(iLast == std::string::npos ? 0 : iLast + 1, 300);
    if (strReason.empty()) strReason = ryArgs[0] + " ended with status " + std::to_string(iStatus);
    return MARIADB_ERR_TOOL_FAILED;
}

// How known_hosts names a host at a port.
std::string Host_Marker(const std::string& strHost, int iPort) {
    // A host "nas" at port 2222, where that is not the default, is written "[nas]:2222"; at the
    // default port or 0 it is just "nas". Pin_Offbox_Host_Key finds a host's earlier lines by this
    // form, so it must agree with what ssh-keyscan writes.
    if (iPort <= 0 || iPort == OFFBOX_SFTP_PORT_DEFAULT) return strHost;
    return "[" + strHost + "]:" + std::to_string(iPort);
}

// The host's keys as ssh-keyscan reads them, one known_hosts line each.
int Scan_Host_Keys(const std::string& strHost, int iPort, std::string& strLines, std::string& strReason) {
    std::string strOut;
    // The tool gives up on a host after 10 seconds. The "--" ends its options, so the host is
    // always taken as a host.
    int iRet = Run_Ssh_Tool({"/usr/bin/ssh-keyscan", "-T", "10", "-p",
                             std::to_string(iPort > 0 ? iPort : OFFBOX_SFTP_PORT_DEFAULT), "--", strHost},
                            &strOut, strReason);
    strLines.clear();
    size_t iPos = 0;
    while (iPos < strOut.size()) {
        size_t iEnd = strOut.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strOut.size();
        std::string strLine = strOut.substr(iPos, iEnd - iPos);
        iPos = iEnd + 1;
        // ssh-keyscan may mix comment lines starting with '#' among the keys; these and empty
        // lines are left out, so what remains can go into known_hosts as it is.
        if (!strLine.empty() && strLine[0] != '#') strLines += strLine + "\n";
    }
    // No key line means the host is unreachable for our purpose, whatever status the tool ended
    // with; its own error line, if there is one, is added to the reason.
    if (strLines.empty()) {
        strReason = "no SSH host key could be read from " + strHost + " port " +
                    std::to_string(iPort > 0 ? iPort : OFFBOX_SFTP_PORT_DEFAULT) +
                    (strReason.empty() ? std::string() : ": " + strReason);
        return MARIADB_ERR_OFFBOX_UNREACHABLE;
    }
    // Keys were read, so a bad exit status alone does not count. Failures to run the tool at all
    // still do.
    return iRet == MARIADB_ERR_TOOL_FAILED ? 0 : iRet;
}

// The SHA-256 fingerprints of the known_hosts lines ("SHA256:..."), the
// ED25519 key's first.
int Fingerprints(const std::string& strLines, std::vector<std::string>& ryFingerprints, std::string& strReason) {
    // ssh-keygen takes the keys from a file, so the scanned lines go through one of this process's
    // own, removed whether or not the tool succeeds.
    std::string strFile = MARIADB_OFFBOX_DIR "/tmp/scanned-" + std::to_string(getpid());
    int iRet = Replace_File_Text(strFile.c_str(), ".new", 0600, nullptr, strLines.data(), strLines.size());
    std::string strOut;
    if (iRet == 0) iRet = Run_Ssh_Tool({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", strFile}, &strOut, strReason);
    Sys_Unlink(strFile.c_str());
    if (iRet != 0) return iRet;
    ryFingerprints.clear();
    size_t iPos = 0;
    // A line such as "256 SHA256:abc nas (ED25519)" is cut at the space after the print, giving
    // "SHA256:abc"; the rest of the same line tells the key's type.
    while ((iPos = strOut.find("SHA256:", iPos)) != std::string::npos) {
        size_t iEnd = strOut.find(' ', iPos);
        size_t iLineEnd = strOut.find('\n', iPos);
        std::string strPrint = strOut.substr(iPos, iEnd - iPos);
        bool bEd25519 = strOut.substr(iPos, iLineEnd - iPos).find("(ED25519)") != std::string::npos;
        // Inserting at the front puts the ED25519 print first and leaves the others in the order
        // read, so callers can show element 0 as the host's fingerprint.
        ryFingerprints.insert(bEd25519 ? ryFingerprints.begin() : ryFingerprints.end(), strPrint);
        iPos = iEnd;
    }
    // A result of 0 promises at least one print, which is why the callers take element 0 without a
    // check.
    return ryFingerprints.empty() ? MARIADB_ERR_TOOL_FAILED : 0;
}

}  // namespace

// Splits user@host:/path, so "backup@nas:/srv/copies" gives "backup", "nas" and "/srv/copies". The
// first '@' must come before the first ':'; later ones belong to the path. The parts are filled
// even when one of them is then refused, so use them only after 0.
int Split_Sftp_Address(const std::string& strAddress, std::string& strUser, std::string& strHost, std::string& strPath) {
    size_t iAt = strAddress.find('@'), iColon = strAddress.find(':');
    if (iAt == std::string::npos || iColon == std::string::npos || iAt > iColon) return RC_INVALID;
    strUser = strAddress.substr(0, iAt);
    strHost = strAddress.substr(iAt + 1, iColon - iAt - 1);
    strPath = strAddress.substr(iColon + 1);
    auto fnWord = [](const std::string& str, const char* pszExtra) {
        // A leading '-' is refused because the tools these words are handed to would read it as an
        // option.
        if (str.empty() || str.size() > 253 || str[0] == '-') return false;
        for (char c : str)
            if (!isalnum(static_cast<unsigned char>(c)) && !strchr(pszExtra, c)) return false;
        return true;
    };
    if (!fnWord(strUser, "._-") || !fnWord(strHost, ".-")) return RC_INVALID;
    if (strPath.empty() || strPath[0] != '/' || strPath.size() > 1024) return RC_INVALID;
    // Spaces, quotes, backslashes and control characters would need quoting wherever the path
    // becomes part of a command; bytes above 0x7f are let through.
    for (char c : strPath)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ' || c == '"' || c == '\'' || c == '\\')
            return RC_INVALID;
    return 0;
}

// Makes the key pair on first use and afterwards only reads it, so the identity stays the same for
// all SFTP targets. Callers also use it just to be sure that the key exists.
int Get_Offbox_Ssh_Public_Key(std::string& strPublicKey) {
    strPublicKey.clear();
    std::string strReason;
    if (Check_File(MARIADB_OFFBOX_SSH_KEY) != 1) {
        int iRet = Run_Ssh_Tool({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kelvane-mysql", "-f",
                                 MARIADB_OFFBOX_SSH_KEY},
                                nullptr, strReason);
        if (iRet != 0) return iRet;
    }
    // ssh-keygen writes the public half beside the private one with ".pub" added. Its closing
    // newline is dropped so the key can be shown or pasted as one line.
    int iRet = Read_Fixed_File(MARIADB_OFFBOX_SSH_KEY ".pub", 1, 4096, 0, strPublicKey, nullptr);
    while (!strPublicKey.empty() && strPublicKey.back() == '\n') strPublicKey.pop_back();
    return iRet;
}

// Only looks: it returns the fingerprint for the owner to compare and pins nothing, unlike
// Pin_Offbox_Host_Key.
int Scan_Offbox_Host_Key(const std::string& strHost, int iPort, std::string& strFingerprint, std::string& strReason) {
    strFingerprint.clear();
    std::string strUser, strHostOnly, strPath;
    // A made-up user and path turn the host into a full address, so Split_Sftp_Address can apply
    // the same host rules as for a target.
    if (Split_Sftp_Address("x@" + strHost + ":/", strUser, strHostOnly, strPath) != 0 || iPort < 0 || iPort > 65535)
        return RC_INVALID;
    std::string strLines;
    int iRet = Scan_Host_Keys(strHost, iPort, strLines, strReason);
    std::vector<std::string> ryPrints;
    if (iRet == 0) iRet = Fingerprints(strLines, ryPrints, strReason);
    if (iRet == 0) strFingerprint = ryPrints[0];
    return iRet;
}

int Pin_Offbox_Host_Key(const std::string& strHost, int iPort, const std::string& strExpect,
                        std::string& strFingerprint, std::string& strReason) {
    std::string strLines;
    int iRet = Scan_Host_Keys(strHost, iPort, strLines, strReason);
    std::vector<std::string> ryPrints;
    if (iRet == 0) iRet = Fingerprints(strLines, ryPrints, strReason);
    if (iRet != 0) return iRet;
    // Set before the comparison, so the caller can show the host's actual fingerprint on a
    // mismatch too.
    strFingerprint = ryPrints[0];
    bool bMatch = strExpect.empty();
    // An empty expectation accepts what the host shows. Otherwise one match among all its keys is
    // enough, since the owner may have noted the print of a type other than ED25519.
    for (const std::string& strPrint : ryPrints) bMatch = bMatch || strPrint == strExpect;
    if (!bMatch) {
        strReason = "the host's key is " + strFingerprint + ", not " + strExpect + " as expected";
        return MARIADB_ERR_OFFBOX_LOGIN;
    }
    // The host's earlier lines go, the ones read now are pinned.
    std::string strMarker = Host_Marker(strHost, iPort), strOld, strNew;
    Read_Fixed_File(MARIADB_OFFBOX_KNOWN_HOSTS, 1, 1 << 20, 1, strOld, nullptr);
    size_t iPos = 0;
    while (iPos < strOld.size()) {
        size_t iEnd = strOld.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strOld.size();
        std::string strLine = strOld.substr(iPos, iEnd - iPos);
        iPos = iEnd + 1;
        // The space after the marker makes the match end at the whole name: for "nas" a line "nas
        // ssh-ed25519 ..." goes, while "nas2 ..." and "[nas]:2222 ..." stay.
        if (!strLine.empty() && strLine.compare(0, strMarker.size() + 1, strMarker + " ") != 0) strNew += strLine + "\n";
    }
    // All the scanned keys are pinned, not just the one that matched, so ssh may settle on any of
    // their types.
    strNew += strLines;
    return Replace_File_Text(MARIADB_OFFBOX_KNOWN_HOSTS, ".new", 0600, nullptr, strNew.data(), strNew.size());
}
