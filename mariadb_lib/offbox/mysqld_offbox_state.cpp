// The copies' state file: per target the newest copy, the last failure and
// the last proof; what runs now; the last restore from a target. And the
// status the page reads, from files only.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "file_lock.h"
#include "file_util.h"
#include "json_util.h"
#include "mysqld_offbox_restic.h"
#include "posix_io.h"
#include "secret.h"

// Reports no failure: a state file that is missing or cannot be parsed gives an empty state, as on
// a box that has made no copy yet.
void Read_Offbox_State(T_OFFBOX_STATE_FILE* ptState) {
    *ptState = T_OFFBOX_STATE_FILE();
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_OFFBOX_STATE, 1 << 20, nullptr);
    if (!ptj) return;
    json_object* ptjTargets = nullptr;
    // The loop macro works on objects only, so the type is checked first; a file without targets
    // still yields its run and restore fields.
    if (json_object_object_get_ex(ptj, "targets", &ptjTargets) && json_object_is_type(ptjTargets, json_type_object)) {
        json_object_object_foreach(ptjTargets, pszId, ptjOne) {
            T_OFFBOX_TARGET_STATE t;
            t.strCopySnapshot = Json_Member_Text(ptjOne, "copy_snapshot");
            t.strCopyBackup = Json_Member_Text(ptjOne, "copy_backup");
            t.tCopy = Json_Member_Int(ptjOne, "copy_time");
            t.cbCopy = Json_Member_Int(ptjOne, "copy_bytes");
            t.nCopySeconds = Json_Member_Int(ptjOne, "copy_seconds");
            t.tFail = Json_Member_Int(ptjOne, "fail_time");
            t.iFailCode = static_cast<int>(Json_Member_Int(ptjOne, "fail_code"));
            t.strFailReason = Json_Member_Text(ptjOne, "fail_reason");
            t.tProof = Json_Member_Int(ptjOne, "proof_time");
            // Only a stored 1 counts as proven; any other number reads as not proven.
            t.bProven = Json_Member_Int(ptjOne, "proven") == 1;
            t.strProofSnapshot = Json_Member_Text(ptjOne, "proof_snapshot");
            t.strProofBackup = Json_Member_Text(ptjOne, "proof_backup");
            t.strProofReason = Json_Member_Text(ptjOne, "proof_reason");
            t.iProofCode = static_cast<int>(Json_Member_Int(ptjOne, "proof_code"));
            t.tProofDue = Json_Member_Int(ptjOne, "proof_due");
            t.tRetention = Json_Member_Int(ptjOne, "retention_time");
            t.tBinlogs = Json_Member_Int(ptjOne, "binlogs_time");
            ptState->rytTargets.emplace_back(pszId, t);
        }
    }
    // These may come from a run that was killed. Get_Offbox_Status compares them with the lock
    // before it shows them.
    ptState->tStatus.strRunWhat = Json_Member_Text(ptj, "run_what");
    ptState->tStatus.strRunTarget = Json_Member_Text(ptj, "run_target");
    ptState->tStatus.strRunPhase = Json_Member_Text(ptj, "run_phase");
    ptState->tStatus.tRunStart = Json_Member_Int(ptj, "run_start");
    ptState->tStatus.tRestore = Json_Member_Int(ptj, "restore_time");
    ptState->tStatus.strRestoreAddress = Json_Member_Text(ptj, "restore_address");
    ptState->tStatus.strRestoreSnapshot = Json_Member_Text(ptj, "restore_snapshot");
    ptState->tStatus.strRestoreBackup = Json_Member_Text(ptj, "restore_backup");
    ptState->tStatus.iRestoreCode = static_cast<int>(Json_Member_Int(ptj, "restore_code"));
    ptState->tStatus.strRestoreReason = Json_Member_Text(ptj, "restore_reason");
    ptState->tStatus.strRestoreOld = Json_Member_Text(ptj, "restore_old");
    Json_Free(ptj);
}

// Writes the whole state, so a caller must first have read it or other targets' records are lost.
// It takes no lock itself. The member names must match those in Read_Offbox_State: a new field has
// to be added to both.
int Write_Offbox_State(const T_OFFBOX_STATE_FILE* ptState) {
    json_object* ptj = json_object_new_object();
    json_object* ptjTargets = json_object_new_object();
    for (const auto& tPair : ptState->rytTargets) {
        const T_OFFBOX_TARGET_STATE& t = tPair.second;
        json_object* ptjOne = json_object_new_object();
        Json_Put_Text(ptjOne, "copy_snapshot", t.strCopySnapshot);
        Json_Put_Text(ptjOne, "copy_backup", t.strCopyBackup);
        Json_Put_Int(ptjOne, "copy_time", t.tCopy);
        Json_Put_Int(ptjOne, "copy_bytes", t.cbCopy);
        Json_Put_Int(ptjOne, "copy_seconds", t.nCopySeconds);
        Json_Put_Int(ptjOne, "fail_time", t.tFail);
        Json_Put_Int(ptjOne, "fail_code", t.iFailCode);
        Json_Put_Text(ptjOne, "fail_reason", t.strFailReason);
        Json_Put_Int(ptjOne, "proof_time", t.tProof);
        Json_Put_Int(ptjOne, "proven", t.bProven ? 1 : 0);
        Json_Put_Text(ptjOne, "proof_snapshot", t.strProofSnapshot);
        Json_Put_Text(ptjOne, "proof_backup", t.strProofBackup);
        Json_Put_Text(ptjOne, "proof_reason", t.strProofReason);
        Json_Put_Int(ptjOne, "proof_code", t.iProofCode);
        Json_Put_Int(ptjOne, "proof_due", t.tProofDue);
        Json_Put_Int(ptjOne, "retention_time", t.tRetention);
        Json_Put_Int(ptjOne, "binlogs_time", t.tBinlogs);
        // The parent takes over ptjOne here, so freeing ptj later frees the targets as well.
        json_object_object_add(ptjTargets, tPair.first.c_str(), ptjOne);
    }
    json_object_object_add(ptj, "targets", ptjTargets);
    Json_Put_Text(ptj, "run_what", ptState->tStatus.strRunWhat);
    Json_Put_Text(ptj, "run_target", ptState->tStatus.strRunTarget);
    Json_Put_Text(ptj, "run_phase", ptState->tStatus.strRunPhase);
    Json_Put_Int(ptj, "run_start", ptState->tStatus.tRunStart);
    Json_Put_Int(ptj, "restore_time", ptState->tStatus.tRestore);
    Json_Put_Text(ptj, "restore_address", ptState->tStatus.strRestoreAddress);
    Json_Put_Text(ptj, "restore_snapshot", ptState->tStatus.strRestoreSnapshot);
    Json_Put_Text(ptj, "restore_backup", ptState->tStatus.strRestoreBackup);
    Json_Put_Int(ptj, "restore_code", ptState->tStatus.iRestoreCode);
    Json_Put_Text(ptj, "restore_reason", ptState->tStatus.strRestoreReason);
    Json_Put_Text(ptj, "restore_old", ptState->tStatus.strRestoreOld);
    // Mode 0644 lets other users read the state, so nothing secret may be put in it. The call also
    // frees ptj.
    return Offbox_Json_Write(MARIADB_OFFBOX_STATE, ptj, 0644);
}

std::string Offbox_Error_Words(int iRet) {
    // Codes from -1 to -149 are read as negated errno values, so -28 gives "No space left on
    // device" on Linux. All others, including 0, get their class word.
    if (iRet < 0 && iRet > -150) return strerror(-iRet);
    return Offbox_Class_Word(iRet);
}

// Cuts the text at newlines and drops empty lines: "a\n\nb" gives "a" and "b". A last line without
// a newline is kept.
std::vector<std::string> Offbox_Lines(const std::string& strText) {
    std::vector<std::string> ryLines;
    size_t iPos = 0;
    while (iPos < strText.size()) {
        size_t iEnd = strText.find('\n', iPos);
        if (iEnd == std::string::npos) iEnd = strText.size();
        if (iEnd > iPos) ryLines.push_back(strText.substr(iPos, iEnd - iPos));
        iPos = iEnd + 1;
    }
    return ryLines;
}

// Takes over ptj and frees it on success and failure alike, so a caller must not touch or free it
// afterwards.
int Offbox_Json_Write(const char* pszPath, json_object* ptj, mode_t mode) {
    // The text json-c returns belongs to the object, so it is copied before the object is put.
    std::string strText = std::string(json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_PRETTY)) + "\n";
    json_object_put(ptj);
    int iRet = Replace_File_Text(pszPath, ".new", mode, nullptr, strText.data(), strText.size());
    // The S3 credentials are written through here too, so the text is wiped for every file. The
    // added newline means it is never empty, and its first character can be addressed.
    Wipe_Secret(&strText[0], strText.size());
    return iRet;
}

// Finds the target's record or adds an empty one, so the result is never null. It points into the
// vector: adding another target may move the records and leave the pointer stale.
T_OFFBOX_TARGET_STATE* Offbox_Target_State(T_OFFBOX_STATE_FILE* ptState, const std::string& strId) {
    for (auto& tPair : ptState->rytTargets)
        if (tPair.first == strId) return &tPair.second;
    ptState->rytTargets.emplace_back(strId, T_OFFBOX_TARGET_STATE());
    return &ptState->rytTargets.back().second;
}

// Sets what runs now, or clears it when pszWhat is null, and writes the state. Other changes the
// caller made to ptState are saved along with it, which Restore_Offbox_Copy relies on for its
// result.
void Note_Offbox_Run(T_OFFBOX_STATE_FILE* ptState, const char* pszWhat, const std::string& strTarget,
                     const char* pszPhase) {
    if (!pszWhat) {
        ptState->tStatus.strRunWhat.clear();
        ptState->tStatus.strRunTarget.clear();
        ptState->tStatus.strRunPhase.clear();
    } else {
        // The start time moves only when the work or its target changes. A restore going from
        // "fetching" to "restoring" keeps its start, so the time shown covers the whole run.
        if (ptState->tStatus.strRunWhat != pszWhat || ptState->tStatus.strRunTarget != strTarget)
            ptState->tStatus.tRunStart = time(nullptr);
        ptState->tStatus.strRunWhat = pszWhat;
        ptState->tStatus.strRunTarget = strTarget;
        ptState->tStatus.strRunPhase = pszPhase ? pszPhase : "";
    }
    // Each phase goes to the file at once, because the status is read from there. A failed write
    // does not stop the run.
    Write_Offbox_State(ptState);
}

// Puts together the saved state, the configured targets and the lock. If the targets cannot be
// read it returns that failure, with the rest of the status still filled in.
int Get_Offbox_Status(T_OFFBOX_STATUS* ptStatus) {
    T_OFFBOX_STATE_FILE tState;
    Read_Offbox_State(&tState);
    *ptStatus = tState.tStatus;
    std::vector<T_OFFBOX_TARGET> rytTargets;
    int iRet = Read_Offbox_Targets(rytTargets, nullptr);
    // The settings decide which targets are shown and in what order. One without a record gets an
    // empty one in the local tState only; nothing is written back.
    for (const T_OFFBOX_TARGET& tTarget : rytTargets)
        ptStatus->rytTargets.push_back({tTarget, *Offbox_Target_State(&tState, tTarget.strId)});
    ptStatus->bHasKey = Check_File(MARIADB_OFFBOX_KEY) == 1;
    ptStatus->bSheetSaved = Is_Offbox_Sheet_Saved();
    // A run that was killed left its phase: with the lock free, nothing runs.
    T_LOCK_HOLDER tHolder;
    ptStatus->bRunning = Get_Lock_Holder(MARIADB_OFFBOX_LOCK_PATH, "lock", &tHolder) == 0;
    // The file keeps the old run fields; they are blanked only in the answer, and the next run
    // overwrites them.
    if (!ptStatus->bRunning) {
        ptStatus->strRunWhat.clear();
        ptStatus->strRunTarget.clear();
        ptStatus->strRunPhase.clear();
        ptStatus->tRunStart = 0;
    }
    return iRet;
}
