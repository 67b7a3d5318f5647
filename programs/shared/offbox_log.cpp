/*
 * Writes the event-log entries for off-box copies, proofs and restores, and starts the copies to
 * the targets. Each logger drops RC_BUSY, then picks its entry by the result code and the outcome.
 * The two copy functions log through the copy logger themselves, so their callers need not.
 */
#include "offbox_log.h"

#include <vector>

#include "log_event.h"
#include "reply_line.h"

// The outcome's own text wins, then the class word for iRet, then "failed", so an entry's reason
// is never empty.
std::string Offbox_Failure_Reason(int iRet, const std::string& strReason) {
    if (!strReason.empty()) return strReason;
    const char* pszWord = Offbox_Class_Word(iRet);
    return *pszWord ? pszWord : "failed";
}

void Log_Offbox_Copy_Outcome(int iRet, const T_OFFBOX_TARGET& rtTarget, const T_OFFBOX_OUTCOME& rtOutcome,
                             const char* pszLogUser) {
    if (iRet == RC_BUSY) return;
    const char* pszKind = rtTarget.strKind.c_str();
    const char* pszAddress = rtTarget.strAddress.c_str();
    if (iRet == 0)
        Log_Event<ID_EVENT_OFFBOX_COPIED>(pszLogUser, rtOutcome.strBackup.c_str(), pszKind, pszAddress,
                                          rtOutcome.cbSize, rtOutcome.nSeconds);
    else
        Log_Event<ID_EVENT_OFFBOX_COPY_FAILED>(pszLogUser, pszKind, pszAddress,
                                               Offbox_Failure_Reason(iRet, rtOutcome.strReason).c_str(), iRet);
}

void Log_Offbox_Proof_Outcome(int iRet, const T_OFFBOX_TARGET& rtTarget, const T_OFFBOX_OUTCOME& rtOutcome,
                              const char* pszLogUser) {
    if (iRet == RC_BUSY) return;
    const char* pszKind = rtTarget.strKind.c_str();
    const char* pszAddress = rtTarget.strAddress.c_str();
    // Proven only when the proof says so: a result of 0 without it is none.
    if (iRet == 0 && rtOutcome.bProven)
        Log_Event<ID_EVENT_OFFBOX_PROVEN>(pszLogUser, rtOutcome.strBackup.c_str(), pszKind, pszAddress);
    else
        Log_Event<ID_EVENT_OFFBOX_NOT_PROVEN>(pszLogUser, pszKind, pszAddress,
                                              Offbox_Failure_Reason(iRet, rtOutcome.strReason).c_str(), iRet);
}

void Log_Offbox_Restore_Outcome(int iRet, const T_OFFBOX_TARGET& rtTarget, const T_OFFBOX_OUTCOME& rtOutcome,
                                const char* pszLogUser) {
    if (iRet == RC_BUSY) return;
    const char* pszKind = rtTarget.strKind.c_str();
    const char* pszAddress = rtTarget.strAddress.c_str();
    // A non-empty strRestoreOld on success selects the entry that also carries that text; a
    // failure names strSnapshot instead of strBackup.
    if (iRet == 0 && rtOutcome.strRestoreOld.empty())
        Log_Event<ID_EVENT_OFFBOX_RESTORED>(pszLogUser, rtOutcome.strBackup.c_str(), pszKind, pszAddress);
    else if (iRet == 0)
        Log_Event<ID_EVENT_OFFBOX_RESTORED_KEPT>(pszLogUser, rtOutcome.strBackup.c_str(), pszKind, pszAddress,
                                                 rtOutcome.strRestoreOld.c_str());
    else
        Log_Event<ID_EVENT_OFFBOX_RESTORE_FAILED>(pszLogUser, rtOutcome.strSnapshot.c_str(), pszKind, pszAddress,
                                                  Offbox_Failure_Reason(iRet, rtOutcome.strReason).c_str(), iRet);
}

// Returns how many targets took the backup. A failed or busy target is not counted and does not
// stop the loop: three targets with one failure give 2, an empty list gives 0.
int Copy_Backup_To_Each_Target(const char* pszBackup, const char* pszLogUser) {
    std::vector<T_OFFBOX_TARGET> rytTargets;
    Get_Offbox_Targets(rytTargets);
    int nCopied = 0;
    for (const T_OFFBOX_TARGET& tTarget : rytTargets) {
        // Declared inside the loop so that one target's reason cannot show up in the next one's
        // entry.
        T_OFFBOX_OUTCOME tOutcome;
        int iRet = Copy_Offbox_Backup(tTarget.strId.c_str(), pszBackup, nullptr, nullptr, &tOutcome);
        Log_Offbox_Copy_Outcome(iRet, tTarget, tOutcome, pszLogUser);
        nCopied += iRet == 0;
    }
    return nCopied;
}

void Copy_Binlogs_To_Each_Target(const std::string& strArchive, long long tNewest, const char* pszLogUser) {
    // Without an archive path and a positive tNewest, nothing is copied or logged.
    if (strArchive.empty() || tNewest <= 0) return;
    Copy_Offbox_Binlogs(
        strArchive, tNewest,
        [](int iRet, const T_OFFBOX_TARGET& rtTarget, const T_OFFBOX_OUTCOME& rtOutcome, void* pv) {
            // Successful copies stay silent here. The lambda captures nothing, so the user name
            // travels through pv; it is cast back to const before use and is never written to.
            if (iRet != 0) Log_Offbox_Copy_Outcome(iRet, rtTarget, rtOutcome, static_cast<const char*>(pv));
        },
        const_cast<char*>(pszLogUser));
}
