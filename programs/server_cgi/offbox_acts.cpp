// "offbox_status", "offbox_target_set", "offbox_target_remove",
// "offbox_ssh_key", "offbox_sheet", "offbox_sheet_saved", "offbox_copy",
// "offbox_prove", "offbox_copies", "offbox_restore": the copies of the
// verified backups off the box, administrators only.
//
// "offbox_status" (also the member "offbox" of "console"):
//   { "success": true, "has_key": 0|1, "sheet_pending": 0|1,
//     "running": { "what": "copy"|"proof"|"restore"|"other"|"", "target", "phase", "elapsed": SECONDS },
//     "restore": { "time", "address", "copy", "backup", "backup_end", "outcome": "done"|"failed"|"",
//                  "fault", "reason", "old_name" },
//     "targets": [ { "id", "kind", "address", "port", "keep_daily", "keep_weekly", "keep_monthly",
//                    "proof_days", "next_proof",
//                    "newest": { "copy", "backup", "backup_end", "time", "bytes", "seconds" },
//                    "failure": { "time", "fault", "reason" },
//                    "proof": { "time", "proven", "copy", "backup", "backup_end", "fault", "reason" } } ] }
// Times are seconds since 1970, 0 for none ("time" 0: no copy, failure,
// proof or restore yet); "backup_end" is the end of the backup of that name
// on this box, 0 when the box no longer has it; "fault" is the class of the
// failure (Offbox_Class_Word).
//
// A target is given by "target" (its id) or, for a target not set here, by
// "kind", "address" and "port", with "key" (the owner's, from the recovery
// sheet) and "s3_key_id" and "s3_secret" for S3. "offbox_target_set" takes
// "kind", "address", "port", "keep_daily", "keep_weekly", "keep_monthly",
// "proof_days" (a change: only those given change) and "host_key" (the SSH
// host key's fingerprint the owner expects), and answers
//   { "success": true, "target": ID, "sheet_pending": 0|1, "host_key", "public_key" }
// (the last two for SFTP). A secret is taken only from a POST's body and is
// never part of a reply, an event-log entry or a command line: restic gets
// the key through a 0600 file and S3's keys through its environment.
//
// "offbox_copy", "offbox_prove" and "offbox_restore" (with "copy", the
// copy's id) answer at once, { "success": true, "started": SECONDS }: the
// work runs in a detached process (detached_job.h), which says whether it
// got the lock before the reply is given, and logs its outcome; the page
// follows it through "offbox_status". "offbox_copies":
//   { "success": true, "copies": [ { "id", "backup", "backup_end", "time", "bytes" } ] }  newest first
// "offbox_sheet" (a POST: its reply holds the key):
//   { "success": true, "key", "made", "targets": [ { "kind", "address", "port" } ] }
// only while the sheet is not marked saved ("offbox_sheet_saved").
//
// A failure is the reply of its class (OFFBOX_UNREACHABLE, _LOGIN_REFUSED,
// _WRONG_KEY, _TARGET_FULL, _DAMAGED, ...) with the library's reason as
// "reason" after its fixed members.
#include "offbox_acts.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "act_json.h"
#include "detached_job.h"
#include "json_util.h"
#include "log_event.h"
#include "mysqld_db_backup.h"
#include "mysqld_offbox.h"
#include "offbox_log.h"
#include "recovery_guard.h"
#include "refusal_reply.h"
#include "reply_line.h"

namespace {

// The longest address taken: longer ones are no address of a target.
const size_t kcbAddressMax = 1024;

// The end of the backup of that name on this box, 0 when it has none.
long long Backup_End(const std::string& strName) {
    T_DB_BACKUP_INFO tInfo;
    if (strName.empty() || !Is_DB_Backup_Name(strName.c_str()) || Find_DB_Backup(strName.c_str(), &tInfo) != 0)
        return 0;
    return tInfo.tEnd;
}

json_object* Target_Json(const T_OFFBOX_TARGET_VIEW& rtView) {
    const T_OFFBOX_TARGET& rtTarget = rtView.tTarget;
    const T_OFFBOX_TARGET_STATE& rtState = rtView.tState;
    json_object* ptj = json_object_new_object();
    Json_Put_Text(ptj, "id", rtTarget.strId);
    Json_Put_Text(ptj, "kind", rtTarget.strKind);
    Json_Put_Text(ptj, "address", rtTarget.strAddress);
    Json_Put_Int(ptj, "port", rtTarget.iPort);
    Json_Put_Int(ptj, "keep_daily", rtTarget.nKeepDaily);
    Json_Put_Int(ptj, "keep_weekly", rtTarget.nKeepWeekly);
    Json_Put_Int(ptj, "keep_monthly", rtTarget.nKeepMonthly);
    Json_Put_Int(ptj, "proof_days", rtTarget.nProofDays);
    Json_Put_Int(ptj, "next_proof", rtState.tProofDue);
    json_object* ptjNewest = json_object_new_object();
    Json_Put_Text(ptjNewest, "copy", rtState.strCopySnapshot);
    Json_Put_Text(ptjNewest, "backup", rtState.strCopyBackup);
    Json_Put_Int(ptjNewest, "backup_end", Backup_End(rtState.strCopyBackup));
    Json_Put_Int(ptjNewest, "time", rtState.tCopy);
    Json_Put_Int(ptjNewest, "bytes", rtState.cbCopy);
    Json_Put_Int(ptjNewest, "seconds", rtState.nCopySeconds);
    json_object_object_add(ptj, "newest", ptjNewest);
    json_object* ptjFailure = json_object_new_object();
    Json_Put_Int(ptjFailure, "time", rtState.tFail);
    Json_Put_Text(ptjFailure, "fault", rtState.tFail ? Offbox_Class_Word(rtState.iFailCode) : "");
    Json_Put_Text(ptjFailure, "reason", rtState.tFail ? rtState.strFailReason : "");
    json_object_object_add(ptj, "failure", ptjFailure);
    json_object* ptjProof = json_object_new_object();
    Json_Put_Int(ptjProof, "time", rtState.tProof);
    // Proven only when the proof said so and named no fault.
    int bProven = rtState.tProof && rtState.bProven && rtState.iProofCode == 0;
    Json_Put_Int(ptjProof, "proven", bProven);
    Json_Put_Text(ptjProof, "copy", rtState.strProofSnapshot);
    Json_Put_Text(ptjProof, "backup", rtState.strProofBackup);
    Json_Put_Int(ptjProof, "backup_end", Backup_End(rtState.strProofBackup));
    Json_Put_Text(ptjProof, "fault", rtState.tProof && !bProven ? Offbox_Class_Word(rtState.iProofCode) : "");
    Json_Put_Text(ptjProof, "reason", bProven ? "" : rtState.strProofReason);
    json_object_object_add(ptj, "proof", ptjProof);
    return ptj;
}

// The replies of the library's failures; any other is the numbered
// OFFBOX_FAILED, and RC_NO_DATA is what each act means by it.
const struct {
    int iRet;
    ID_REPLY idReply;
} krytFailureReplies[] = {
    {RC_BUSY, ID_REPLY_OFFBOX_BUSY},
    {RC_INVALID, ID_REPLY_OFFBOX_BAD_TARGET},
    {RC_NO_FILE, ID_REPLY_OFFBOX_BAD_TARGET},
    {RC_OVERFLOW, ID_REPLY_OFFBOX_TOO_MANY},
    {RC_NO_SPACE, ID_REPLY_OFFBOX_NO_SPACE},
    {-EEXIST, ID_REPLY_OFFBOX_BACKUP_EXISTS},
    {MARIADB_ERR_OFFBOX_UNREACHABLE, ID_REPLY_OFFBOX_UNREACHABLE},
    {MARIADB_ERR_OFFBOX_LOGIN, ID_REPLY_OFFBOX_LOGIN_REFUSED},
    {MARIADB_ERR_OFFBOX_WRONG_KEY, ID_REPLY_OFFBOX_WRONG_KEY},
    {MARIADB_ERR_OFFBOX_FULL, ID_REPLY_OFFBOX_TARGET_FULL},
    {MARIADB_ERR_OFFBOX_DAMAGED, ID_REPLY_OFFBOX_DAMAGED},
    {MARIADB_ERR_OFFBOX_KEY_SAVED, ID_REPLY_OFFBOX_SHEET_SAVED},
};

ID_REPLY Offbox_Reply(int iRet, ID_REPLY idNoData) {
    if (iRet == RC_NO_DATA) return idNoData;
    for (const auto& rtEntry : krytFailureReplies)
        if (rtEntry.iRet == iRet) return rtEntry.idReply;
    return ID_REPLY_OFFBOX_FAILED;
}

void Print_Failure(int iRet, ID_REPLY idNoData, const std::string& strReason) {
    Print_Json(Failure_Json(Offbox_Reply(iRet, idNoData), iRet, strReason));
}

// The target set here whose id the request's "target" names: 0 and the
// target, or RC_NO_DATA.
int Find_Target(const char* pszId, T_OFFBOX_TARGET* ptTarget) {
    std::vector<T_OFFBOX_TARGET> rytTargets;
    if (!pszId || Get_Offbox_Targets(rytTargets) != 0) return RC_NO_DATA;
    for (const T_OFFBOX_TARGET& rtTarget : rytTargets)
        if (rtTarget.strId == pszId) {
            *ptTarget = rtTarget;
            return 0;
        }
    return RC_NO_DATA;
}

// 1 when a copy to the target was made (its state names one).
int Has_Copy(const std::string& strId) {
    T_OFFBOX_STATUS tStatus = T_OFFBOX_STATUS();
    Get_Offbox_Status(&tStatus);
    for (const T_OFFBOX_TARGET_VIEW& rtView : tStatus.rytTargets)
        if (rtView.tTarget.strId == strId) return rtView.tState.tCopy != 0;
    return 0;
}

// An address that names a password ("user:password@host", also after a
// scheme) would stand in the settings, the event log and the page: none is
// taken, whatever the kind of target.
int Has_Password_In_Address(const std::string& strAddress) {
    size_t iStart = strAddress.find("://");
    iStart = iStart == std::string::npos ? 0 : iStart + 3;
    size_t iAt = strAddress.find('@', iStart);
    if (iAt == std::string::npos) return 0;
    return strAddress.find(':', iStart) < iAt;
}

// The kind, address and port of the request into the target, and any of
// the numbers given: "" when they are acceptable, else what is wrong with
// them (the library checks the rest). A missing kind or address keeps the
// target's own (a change).
std::string Read_Target_Params(const O_APP_CGI_AGENT& rocgiAgent, T_OFFBOX_TARGET* ptTarget) {
    const char* pszKind = rocgiAgent.Get_Param("kind");
    const char* pszAddress = rocgiAgent.Get_Param("address");
    if (pszKind) ptTarget->strKind = pszKind;
    if (pszAddress) ptTarget->strAddress = pszAddress;
    if (ptTarget->strKind != "folder" && ptTarget->strKind != "sftp" && ptTarget->strKind != "s3")
        return "the kind of target is none of folder, sftp and s3";
    if (ptTarget->strAddress.empty() || ptTarget->strAddress.size() > kcbAddressMax)
        return "the address is empty or longer than 1024 bytes";
    for (unsigned char ch : ptTarget->strAddress)
        if (ch < 0x20 || ch == 0x7f) return "the address holds a control character";
    if (ptTarget->strKind != "folder" && Has_Password_In_Address(ptTarget->strAddress))
        return "the address holds a password; give S3's keys in their own fields, and an SFTP login the box's key";
    struct {
        const char* pszName;
        int* piValue;
        int iMin, iMax;
    } rytNumbers[] = {
        {"port", &ptTarget->iPort, 0, 65535},
        {"keep_daily", &ptTarget->nKeepDaily, 0, OFFBOX_KEEP_MAX},
        {"keep_weekly", &ptTarget->nKeepWeekly, 0, OFFBOX_KEEP_MAX},
        {"keep_monthly", &ptTarget->nKeepMonthly, 0, OFFBOX_KEEP_MAX},
        {"proof_days", &ptTarget->nProofDays, 1, OFFBOX_PROOF_DAYS_MAX},
    };
    for (const auto& rtNumber : rytNumbers) {
        const char* pszValue = rocgiAgent.Get_Param(rtNumber.pszName);
        if (pszValue && *pszValue &&
            rocgiAgent.Get_Integer_Param(rtNumber.pszName, *rtNumber.piValue, rtNumber.iMin, rtNumber.iMax) != 0)
            return std::string(rtNumber.pszName) + " is no whole number from " + std::to_string(rtNumber.iMin) +
                   " to " + std::to_string(rtNumber.iMax);
    }
    if (!ptTarget->nKeepDaily && !ptTarget->nKeepWeekly && !ptTarget->nKeepMonthly)
        return "the copies kept daily, weekly and monthly are all 0";
    return "";
}

void Read_Secrets(const O_APP_CGI_AGENT& rocgiAgent, T_OFFBOX_SECRETS* ptSecrets) {
    const char* pszKeyId = rocgiAgent.Get_Param("s3_key_id");
    const char* pszSecret = rocgiAgent.Get_Param("s3_secret");
    const char* pszKey = rocgiAgent.Get_Param("key");
    ptSecrets->strS3KeyId = pszKeyId ? pszKeyId : "";
    ptSecrets->strS3Secret = pszSecret ? pszSecret : "";
    ptSecrets->strKey = pszKey ? pszKey : "";
}

// Why the library refused a target when it said nothing more.
std::string Set_Refusal_Reason(int iRet, const T_OFFBOX_TARGET& rtTarget) {
    if (iRet == RC_NO_FILE) return "the folder " + rtTarget.strAddress + " does not exist";
    if (iRet == RC_INVALID && rtTarget.strKind == "folder")
        return "the folder must be an absolute path outside the data folder, the backup folder and the package's "
               "and the system's folders (such as /, /etc, /usr or /tmp)";
    if (iRet == RC_INVALID)
        return "the address is not of the form " +
               std::string(rtTarget.strKind == "sftp" ? "user@host:/path" : "https://host/bucket");
    return "";
}

T_OFFBOX_TARGET New_Target() {
    T_OFFBOX_TARGET tTarget;
    tTarget.iPort = 0;
    tTarget.nKeepDaily = OFFBOX_KEEP_DAILY_DEFAULT;
    tTarget.nKeepWeekly = OFFBOX_KEEP_WEEKLY_DEFAULT;
    tTarget.nKeepMonthly = OFFBOX_KEEP_MONTHLY_DEFAULT;
    tTarget.nProofDays = OFFBOX_PROOF_DAYS_DEFAULT;
    return tTarget;
}

// The target the request names: a target set here ("target", *pbSecrets
// 0), or one given by kind, address and port with the owner's key and S3
// keys (*pbSecrets 1). "" or what is wrong (*pidReply its reply).
std::string Read_Given_Target(const O_APP_CGI_AGENT& rocgiAgent, T_OFFBOX_TARGET* ptTarget, T_OFFBOX_SECRETS* ptSecrets,
                              int* pbSecrets, ID_REPLY* pidReply) {
    *ptTarget = New_Target();
    *pbSecrets = !rocgiAgent.Get_Param("target");
    *pidReply = ID_REPLY_OFFBOX_BAD_TARGET;
    if (!*pbSecrets) {
        *pidReply = ID_REPLY_OFFBOX_TARGET_UNKNOWN;
        return Find_Target(rocgiAgent.Get_Param("target"), ptTarget) == 0 ? "" : "no such target";
    }
    Read_Secrets(rocgiAgent, ptSecrets);
    if (ptSecrets->strKey.empty()) return "the key from the recovery sheet is missing";
    return Read_Target_Params(rocgiAgent, ptTarget);
}

// The work of a detached process: a copy, a proof or a restore from a
// target, with what it needs (copied into the process by its fork: a
// secret reaches no command line).
enum { OFFBOX_WORK_COPY, OFFBOX_WORK_PROOF, OFFBOX_WORK_RESTORE };
struct T_OFFBOX_WORK {
    int idWork;
    T_OFFBOX_TARGET tTarget;
    T_OFFBOX_SECRETS tSecrets;
    int bSecrets;
    std::string strSnapshot;
    std::string strLogUser;
};
const char* const ryszWorkNames[] = {"copy", "proof", "restore"};

int Offbox_Work(void (*pfnLocked)(int iRet, void* pv), void* pvLocked, void* pv) {
    T_OFFBOX_WORK& rtWork = *static_cast<T_OFFBOX_WORK*>(pv);
    T_OFFBOX_OUTCOME tOutcome = T_OFFBOX_OUTCOME();
    const char* pszTarget = rtWork.tTarget.strId.c_str();
    const char* pszUser = rtWork.strLogUser.c_str();
    int iRet;
    switch (rtWork.idWork) {
    case OFFBOX_WORK_COPY:
        iRet = Copy_Offbox_Backup(pszTarget, nullptr, pfnLocked, pvLocked, &tOutcome);
        Log_Offbox_Copy_Outcome(iRet, rtWork.tTarget, tOutcome, pszUser);
        break;
    case OFFBOX_WORK_PROOF:
        iRet = Prove_Offbox_Copy(pszTarget, pfnLocked, pvLocked, &tOutcome);
        Log_Offbox_Proof_Outcome(iRet, rtWork.tTarget, tOutcome, pszUser);
        break;
    default:
        iRet = Restore_Offbox_Copy(&rtWork.tTarget, rtWork.bSecrets ? &rtWork.tSecrets : nullptr,
                                   rtWork.strSnapshot.c_str(), pfnLocked, pvLocked, &tOutcome);
        if (tOutcome.strSnapshot.empty()) tOutcome.strSnapshot = rtWork.strSnapshot;
        Log_Offbox_Restore_Outcome(iRet, rtWork.tTarget, tOutcome, pszUser);
        break;
    }
    return iRet;
}

// Starts the work and prints the reply: { "success": true, "started" } once
// it holds the lock; OFFBOX_BUSY; the reply of a refusal of the library's
// before the lock (the work has logged it); or OFFBOX_NOT_STARTED (logged).
void Start_Work(T_OFFBOX_WORK& rtWork) {
    long long tStarted = time(nullptr);
    int iRet = Start_Detached_Job(Offbox_Work, &rtWork);
    if (iRet == RC_BUSY) return Print_Reply(ID_REPLY_OFFBOX_BUSY);
    ID_REPLY idRefusal = Offbox_Reply(iRet, ID_REPLY_OFFBOX_NOTHING);
    if (iRet != 0 && idRefusal != ID_REPLY_OFFBOX_FAILED) return Print_Reply(idRefusal);
    if (iRet != 0) {
        Log_Event<ID_EVENT_OFFBOX_NOT_STARTED>(rtWork.strLogUser.c_str(), ryszWorkNames[rtWork.idWork], iRet);
        return Print_Numbered_Reply(ID_REPLY_OFFBOX_NOT_STARTED, iRet);
    }
    json_object* ptj = Success_Json();
    Json_Put_Int(ptj, "started", tStarted);
    Print_Json(ptj);
}

// A copy or a proof of the target the request names.
void Start_Target_Work(O_APP_CGI_AGENT& rocgiAgent, int idWork) {
    T_OFFBOX_WORK tWork;
    tWork.idWork = idWork;
    tWork.bSecrets = 0;
    tWork.strLogUser = Log_User(rocgiAgent.Get_User(), "-");
    if (Find_Target(rocgiAgent.Get_Param("target"), &tWork.tTarget) != 0)
        return Print_Reply(ID_REPLY_OFFBOX_TARGET_UNKNOWN);
    if (idWork == OFFBOX_WORK_COPY) {
        // Only a verified backup is copied: without one, nothing would run.
        T_DB_BACKUP_SETTINGS tSettings;
        Get_DB_Backup_Settings(&tSettings);
        std::vector<T_DB_BACKUP_INFO> rytBackups;
        List_Known_DB_Backups(tSettings, rytBackups);
        int bVerified = 0;
        for (const T_DB_BACKUP_INFO& rtBackup : rytBackups) bVerified |= rtBackup.bVerified;
        if (!bVerified)
            return Print_Json(Failure_Json(ID_REPLY_OFFBOX_NOTHING, 0, "this box has no verified backup to copy"));
    } else if (!Has_Copy(tWork.tTarget.strId)) {
        // A proof takes the newest copy made: before one, it would only end
        // without an outcome.
        return Print_Json(Failure_Json(ID_REPLY_OFFBOX_NOTHING, 0, "no copy was made to this target yet"));
    }
    Start_Work(tWork);
}

}  // namespace

int Refuse_Offbox_Secret_In_Url(O_APP_CGI_AGENT* pocgiAgent) {
    for (const char* pszName : {"key", "s3_secret", "s3_key_id"})
        if (pocgiAgent->Is_In_Query(pszName)) return Guard_Refusal(ID_REPLY_OFFBOX_SECRET_IN_URL);
    return 0;
}

int Refuse_Offbox_Change(O_APP_CGI_AGENT* pocgiAgent) {
    int iRefusal = Refuse_Offbox_Secret_In_Url(pocgiAgent);
    return iRefusal ? iRefusal : Refuse_In_Recovery_Mode(pocgiAgent);
}

json_object* Offbox_Status_Json() {
    T_OFFBOX_STATUS tStatus = T_OFFBOX_STATUS();
    Get_Offbox_Status(&tStatus);
    json_object* ptj = Success_Json();
    Json_Put_Int(ptj, "has_key", tStatus.bHasKey);
    // The sheet is for a key that copies are made with: one made for a
    // target that was then refused waits for a target set.
    Json_Put_Int(ptj, "sheet_pending", tStatus.bHasKey && !tStatus.bSheetSaved && !tStatus.rytTargets.empty());
    json_object* ptjRunning = json_object_new_object();
    // Work holds the lock from before it names itself until after it has
    // cleared its name: "other" then, so that nothing reads as idle early.
    Json_Put_Text(ptjRunning, "what",
                  !tStatus.bRunning ? "" : tStatus.strRunWhat.empty() ? "other" : tStatus.strRunWhat);
    Json_Put_Text(ptjRunning, "target", tStatus.bRunning ? tStatus.strRunTarget : "");
    Json_Put_Text(ptjRunning, "phase", tStatus.bRunning ? tStatus.strRunPhase : "");
    Json_Put_Int(ptjRunning, "elapsed", tStatus.bRunning && tStatus.tRunStart ? time(nullptr) - tStatus.tRunStart : 0);
    json_object_object_add(ptj, "running", ptjRunning);
    json_object* ptjRestore = json_object_new_object();
    Json_Put_Int(ptjRestore, "time", tStatus.tRestore);
    Json_Put_Text(ptjRestore, "address", tStatus.strRestoreAddress);
    Json_Put_Text(ptjRestore, "copy", tStatus.strRestoreSnapshot);
    Json_Put_Text(ptjRestore, "backup", tStatus.strRestoreBackup);
    Json_Put_Int(ptjRestore, "backup_end", Backup_End(tStatus.strRestoreBackup));
    Json_Put_Text(ptjRestore, "outcome", !tStatus.tRestore ? "" : tStatus.iRestoreCode == 0 ? "done" : "failed");
    Json_Put_Text(ptjRestore, "fault", tStatus.tRestore ? Offbox_Class_Word(tStatus.iRestoreCode) : "");
    Json_Put_Text(ptjRestore, "reason", tStatus.strRestoreReason);
    Json_Put_Text(ptjRestore, "old_name", tStatus.strRestoreOld);
    json_object_object_add(ptj, "restore", ptjRestore);
    json_object* ptjTargets = json_object_new_array();
    for (const T_OFFBOX_TARGET_VIEW& rtView : tStatus.rytTargets)
        json_object_array_add(ptjTargets, Target_Json(rtView));
    json_object_object_add(ptj, "targets", ptjTargets);
    return ptj;
}

void Get_Offbox_Status_Act(O_APP_CGI_AGENT*) { Print_Json(Offbox_Status_Json()); }

void Set_Offbox_Target_Act(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    T_OFFBOX_TARGET tTarget = New_Target();
    const char* pszId = pocgiAgent->Get_Param("target");
    if (pszId && Find_Target(pszId, &tTarget) != 0) return Print_Reply(ID_REPLY_OFFBOX_TARGET_UNKNOWN);
    std::string strWrong = Read_Target_Params(*pocgiAgent, &tTarget);
    if (!strWrong.empty()) return Print_Json(Failure_Json(ID_REPLY_OFFBOX_BAD_TARGET, 0, strWrong));
    T_OFFBOX_SECRETS tSecrets;
    Read_Secrets(*pocgiAgent, &tSecrets);
    const char* pszExpect = pocgiAgent->Get_Param("host_key");
    T_OFFBOX_TARGET tSaved = T_OFFBOX_TARGET();
    std::string strFingerprint, strReason;
    int iRet = Set_Offbox_Target(&tTarget, &tSecrets, pszExpect ? pszExpect : "", &tSaved, strFingerprint, strReason);
    // The secrets are not needed any more in this process.
    tSecrets = T_OFFBOX_SECRETS();
    if (strReason.empty()) strReason = Set_Refusal_Reason(iRet, tTarget);
    std::string strPublicKey;
    if (tTarget.strKind == "sftp") Get_Offbox_Ssh_Public_Key(strPublicKey);
    if (iRet != 0) {
        if (iRet != RC_BUSY)
            Log_Event<ID_EVENT_OFFBOX_TARGET_NOT_SET>(pszLogUser, tTarget.strKind.c_str(), tTarget.strAddress.c_str(),
                                                      Offbox_Failure_Reason(iRet, strReason).c_str(), iRet);
        json_object* ptj = Failure_Json(Offbox_Reply(iRet, ID_REPLY_OFFBOX_TARGET_UNKNOWN), iRet, strReason);
        // A refused login of an SFTP target: the key the remote must take.
        if (iRet == MARIADB_ERR_OFFBOX_LOGIN && !strPublicKey.empty()) Json_Put_Text(ptj, "public_key", strPublicKey);
        return Print_Json(ptj);
    }
    Log_Event<ID_EVENT_OFFBOX_TARGET_SET>(pszLogUser, tSaved.strKind.c_str(), tSaved.strAddress.c_str());
    json_object* ptj = Success_Json();
    Json_Put_Text(ptj, "target", tSaved.strId);
    Json_Put_Int(ptj, "sheet_pending", !Is_Offbox_Sheet_Saved());
    if (tSaved.strKind == "sftp") {
        Json_Put_Text(ptj, "host_key", strFingerprint);
        Json_Put_Text(ptj, "public_key", strPublicKey);
    }
    Print_Json(ptj);
}

void Remove_Offbox_Target_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_OFFBOX_TARGET tTarget = New_Target();
    if (Find_Target(pocgiAgent->Get_Param("target"), &tTarget) != 0) return Print_Reply(ID_REPLY_OFFBOX_TARGET_UNKNOWN);
    int iRet = Remove_Offbox_Target(tTarget.strId.c_str());
    if (iRet != 0) return Print_Failure(iRet, ID_REPLY_OFFBOX_TARGET_UNKNOWN, "");
    Log_Event<ID_EVENT_OFFBOX_TARGET_REMOVED>(Log_User(pocgiAgent->Get_User(), "-"), tTarget.strKind.c_str(),
                                              tTarget.strAddress.c_str());
    Print_Success_Line();
}

void Get_Offbox_Ssh_Key_Act(O_APP_CGI_AGENT*) {
    std::string strPublicKey;
    int iRet = Get_Offbox_Ssh_Public_Key(strPublicKey);
    if (iRet != 0) return Print_Failure(iRet, ID_REPLY_OFFBOX_FAILED, "");
    json_object* ptj = Success_Json();
    Json_Put_Text(ptj, "public_key", strPublicKey);
    Print_Json(ptj);
}

void Get_Offbox_Sheet_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_OFFBOX_SHEET tSheet = T_OFFBOX_SHEET();
    int iRet = Get_Offbox_Recovery_Sheet(&tSheet);
    if (iRet == RC_NO_FILE) return Print_Reply(ID_REPLY_OFFBOX_NO_KEY);
    if (iRet != 0) return Print_Failure(iRet, ID_REPLY_OFFBOX_NO_KEY, "");
    json_object* ptj = Success_Json();
    Json_Put_Text(ptj, "key", tSheet.strKey);
    Json_Put_Int(ptj, "made", tSheet.tMade);
    json_object* ptjTargets = json_object_new_array();
    for (const T_OFFBOX_TARGET& rtTarget : tSheet.rytTargets) {
        json_object* ptjTarget = json_object_new_object();
        Json_Put_Text(ptjTarget, "kind", rtTarget.strKind);
        Json_Put_Text(ptjTarget, "address", rtTarget.strAddress);
        Json_Put_Int(ptjTarget, "port", rtTarget.iPort);
        json_object_array_add(ptjTargets, ptjTarget);
    }
    json_object_object_add(ptj, "targets", ptjTargets);
    Log_Event<ID_EVENT_OFFBOX_SHEET_SHOWN>(Log_User(pocgiAgent->Get_User(), "-"));
    Print_Json(ptj);
}

void Mark_Offbox_Sheet_Saved_Act(O_APP_CGI_AGENT* pocgiAgent) {
    int iRet = Mark_Offbox_Sheet_Saved();
    if (iRet == RC_NO_FILE) return Print_Reply(ID_REPLY_OFFBOX_NO_KEY);
    if (iRet != 0) return Print_Failure(iRet, ID_REPLY_OFFBOX_NO_KEY, "");
    Log_Event<ID_EVENT_OFFBOX_SHEET_SAVED>(Log_User(pocgiAgent->Get_User(), "-"));
    Print_Success_Line();
}

void Copy_Offbox_Act(O_APP_CGI_AGENT* pocgiAgent) { Start_Target_Work(*pocgiAgent, OFFBOX_WORK_COPY); }

void Prove_Offbox_Act(O_APP_CGI_AGENT* pocgiAgent) { Start_Target_Work(*pocgiAgent, OFFBOX_WORK_PROOF); }

void List_Offbox_Copies_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_OFFBOX_TARGET tTarget;
    T_OFFBOX_SECRETS tSecrets;
    int bSecrets = 0;
    ID_REPLY idWrong;
    std::string strWrong = Read_Given_Target(*pocgiAgent, &tTarget, &tSecrets, &bSecrets, &idWrong);
    if (!strWrong.empty()) return Print_Json(Failure_Json(idWrong, 0, strWrong));
    std::vector<T_OFFBOX_COPY> rytCopies;
    std::string strReason;
    int iRet = List_Offbox_Copies(&tTarget, bSecrets ? &tSecrets : nullptr, rytCopies, strReason);
    tSecrets = T_OFFBOX_SECRETS();
    if (iRet != 0) return Print_Failure(iRet, ID_REPLY_OFFBOX_TARGET_UNKNOWN, strReason);
    json_object* ptj = Success_Json();
    json_object* ptjCopies = json_object_new_array();
    // Only copies of backups restore as a backup: others (binary logs) are
    // not listed.
    for (auto it = rytCopies.rbegin(); it != rytCopies.rend(); ++it) {
        if (it->strBackup.empty()) continue;
        json_object* ptjCopy = json_object_new_object();
        Json_Put_Text(ptjCopy, "id", it->strSnapshot);
        Json_Put_Text(ptjCopy, "backup", it->strBackup);
        Json_Put_Int(ptjCopy, "backup_end", Backup_End(it->strBackup));
        Json_Put_Int(ptjCopy, "time", it->tTime);
        Json_Put_Int(ptjCopy, "bytes", it->cbSize);
        json_object_array_add(ptjCopies, ptjCopy);
    }
    json_object_object_add(ptj, "copies", ptjCopies);
    Print_Json(ptj);
}

void Restore_Offbox_Act(O_APP_CGI_AGENT* pocgiAgent) {
    T_OFFBOX_WORK tWork;
    tWork.idWork = OFFBOX_WORK_RESTORE;
    tWork.strLogUser = Log_User(pocgiAgent->Get_User(), "-");
    ID_REPLY idWrong;
    std::string strWrong = Read_Given_Target(*pocgiAgent, &tWork.tTarget, &tWork.tSecrets, &tWork.bSecrets, &idWrong);
    if (!strWrong.empty()) return Print_Json(Failure_Json(idWrong, 0, strWrong));
    const char* pszCopy = pocgiAgent->Get_Param("copy");
    // A copy's id is restic's short snapshot id: hex digits only.
    if (!pszCopy || !*pszCopy || strlen(pszCopy) > 64 || strspn(pszCopy, "0123456789abcdef") != strlen(pszCopy))
        return Print_Json(Failure_Json(ID_REPLY_OFFBOX_NOTHING, 0, "no such copy at the target"));
    tWork.strSnapshot = pszCopy;
    Start_Work(tWork);
}
