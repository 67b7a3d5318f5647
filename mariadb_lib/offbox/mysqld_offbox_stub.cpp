// Placeholders of the copies off the box until their bodies land: each
// fills its records and answers RC_NO_DATA (nothing set) or -ENOSYS.
#include <errno.h>

#include "mysqld_offbox.h"

// No targets, no key, nothing running.
int Get_Offbox_Status(T_OFFBOX_STATUS* ptStatus) {
    *ptStatus = T_OFFBOX_STATUS();
    // An empty status is an answer, not a failure, so a page can show it as a box with nothing
    // set.
    return 0;
}
int Get_Offbox_Targets(std::vector<T_OFFBOX_TARGET>& rytTargets) {
    rytTargets.clear();
    // The caller's list is emptied, so entries from an earlier call cannot pass for targets.
    return 0;
}
int Get_Offbox_Ssh_Public_Key(std::string& strPublicKey) {
    strPublicKey.clear();
    // The key text is cleared first, so a caller that shows it regardless shows nothing stale.
    return -ENOSYS;
}
int Scan_Offbox_Host_Key(const std::string&, int, std::string& strFingerprint, std::string& strReason) {
    strFingerprint.clear();
    strReason = "not built yet";
    return -ENOSYS;
}
int Set_Offbox_Target(const T_OFFBOX_TARGET*, const T_OFFBOX_SECRETS*, const std::string&, T_OFFBOX_TARGET* ptSaved,
                      std::string& strFingerprint, std::string& strReason) {
    *ptSaved = T_OFFBOX_TARGET();
    strFingerprint.clear();
    strReason = "not built yet";
    // All three results are reset before the failure is returned, and the reason is text that can
    // be shown as it stands.
    return -ENOSYS;
}
// The same answer as for an unknown id, which fits a list that is always empty.
int Remove_Offbox_Target(const char*) { return RC_NO_DATA; }
int Get_Offbox_Recovery_Sheet(T_OFFBOX_SHEET* ptSheet) {
    *ptSheet = T_OFFBOX_SHEET();
    return RC_NO_FILE;
}
// With no sheet to hand out there is none to mark, hence the same code as for getting it.
int Mark_Offbox_Sheet_Saved() { return RC_NO_FILE; }
int Is_Offbox_Sheet_Saved() { return 0; }
int Copy_Offbox_Folder(const T_OFFBOX_TARGET*, const std::string&, const std::vector<std::string>&,
                       T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    return -ENOSYS;
}
int Copy_Offbox_Backup(const char*, const char*, void (*pfnLocked)(int, void*), void* pv, T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    // No lock is taken, but the callback still gets its one call with 0, so a caller that waits
    // for it is not left hanging; the result follows as the return value.
    if (pfnLocked) pfnLocked(0, pv);
    return RC_NO_DATA;
}
int Prove_Offbox_Copy(const char*, void (*pfnLocked)(int, void*), void* pv, T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    if (pfnLocked) pfnLocked(0, pv);
    return RC_NO_DATA;
}
// Nothing is ever due, so a caller can run this regularly and sees success with no work done.
int Run_Offbox_Due(long long, int* pnDone) {
    *pnDone = 0;
    return 0;
}
int List_Offbox_Copies(const T_OFFBOX_TARGET*, const T_OFFBOX_SECRETS*, std::vector<T_OFFBOX_COPY>& rytCopies,
                       std::string& strReason) {
    rytCopies.clear();
    strReason = "not built yet";
    return -ENOSYS;
}
int Restore_Offbox_Copy(const T_OFFBOX_TARGET*, const T_OFFBOX_SECRETS*, const char*, void (*pfnLocked)(int, void*),
                        void* pv, T_OFFBOX_OUTCOME* ptOutcome) {
    *ptOutcome = T_OFFBOX_OUTCOME();
    if (pfnLocked) pfnLocked(0, pv);
    // Here the callback reports a start and the failure comes only with the return value, so
    // callers must look at both.
    return -ENOSYS;
}
// Turns a result into a short fixed word for programs to tell failures apart. The words are
// literals that need no freeing, and a code not listed becomes "other", never null.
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
