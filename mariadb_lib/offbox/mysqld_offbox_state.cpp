// The copies' state file: per target the newest copy, the last failure and
// the last proof; what runs now; the last restore from a target. And the
// status the page reads, from files only.
#include <fcntl.h>
#include <unistd.h>

#include "file_lock.h"
#include "file_util.h"
#include "json_util.h"
#include "mysqld_offbox_restic.h"
#include "posix_io.h"

std::string Offbox_Json_Str(json_object* ptj, const char* pszKey) {
    json_object* ptjMember = nullptr;
    if (!json_object_object_get_ex(ptj, pszKey, &ptjMember) || !json_object_is_type(ptjMember, json_type_string))
        return "";
    return json_object_get_string(ptjMember);
}

long long Offbox_Json_Int(json_object* ptj, const char* pszKey) {
    json_object* ptjMember = nullptr;
    if (!json_object_object_get_ex(ptj, pszKey, &ptjMember) || !json_object_is_type(ptjMember, json_type_int))
        return 0;
    return json_object_get_int64(ptjMember);
}

void Offbox_Json_Put_Str(json_object* ptj, const char* pszKey, const std::string& str) {
    json_object_object_add(ptj, pszKey, json_object_new_string(Json_Valid_Utf8(str.c_str()).c_str()));
}

void Offbox_Json_Put_Int(json_object* ptj, const char* pszKey, long long i) {
    json_object_object_add(ptj, pszKey, json_object_new_int64(i));
}

void Read_Offbox_State(T_OFFBOX_STATE_FILE* ptState) {
    *ptState = T_OFFBOX_STATE_FILE();
    PT_JSON ptj = Json_Read_Fixed_File(MARIADB_OFFBOX_STATE, 1 << 20, nullptr);
    if (!ptj) return;
    json_object* ptjTargets = nullptr;
    if (json_object_object_get_ex(ptj, "targets", &ptjTargets) && json_object_is_type(ptjTargets, json_type_object)) {
        json_object_object_foreach(ptjTargets, pszId, ptjOne) {
            T_OFFBOX_TARGET_STATE t;
            t.strCopySnapshot = Offbox_Json_Str(ptjOne, "copy_snapshot");
            t.strCopyBackup = Offbox_Json_Str(ptjOne, "copy_backup");
            t.tCopy = Offbox_Json_Int(ptjOne, "copy_time");
            t.cbCopy = Offbox_Json_Int(ptjOne, "copy_bytes");
            t.nCopySeconds = Offbox_Json_Int(ptjOne, "copy_seconds");
            t.tFail = Offbox_Json_Int(ptjOne, "fail_time");
            t.iFailCode = static_cast<int>(Offbox_Json_Int(ptjOne, "fail_code"));
            t.strFailReason = Offbox_Json_Str(ptjOne, "fail_reason");
            t.tProof = Offbox_Json_Int(ptjOne, "proof_time");
            t.bProven = Offbox_Json_Int(ptjOne, "proven") == 1;
            t.strProofSnapshot = Offbox_Json_Str(ptjOne, "proof_snapshot");
            t.strProofBackup = Offbox_Json_Str(ptjOne, "proof_backup");
            t.strProofReason = Offbox_Json_Str(ptjOne, "proof_reason");
            t.iProofCode = static_cast<int>(Offbox_Json_Int(ptjOne, "proof_code"));
            t.tProofDue = Offbox_Json_Int(ptjOne, "proof_due");
            t.tRetention = Offbox_Json_Int(ptjOne, "retention_time");
            ptState->rytTargets.emplace_back(pszId, t);
        }
    }
    ptState->strRunWhat = Offbox_Json_Str(ptj, "run_what");
    ptState->strRunTarget = Offbox_Json_Str(ptj, "run_target");
    ptState->strRunPhase = Offbox_Json_Str(ptj, "run_phase");
    ptState->tRunStart = Offbox_Json_Int(ptj, "run_start");
    ptState->tRestore = Offbox_Json_Int(ptj, "restore_time");
    ptState->strRestoreAddress = Offbox_Json_Str(ptj, "restore_address");
    ptState->strRestoreSnapshot = Offbox_Json_Str(ptj, "restore_snapshot");
    ptState->strRestoreBackup = Offbox_Json_Str(ptj, "restore_backup");
    ptState->iRestoreCode = static_cast<int>(Offbox_Json_Int(ptj, "restore_code"));
    ptState->strRestoreReason = Offbox_Json_Str(ptj, "restore_reason");
    ptState->strRestoreOld = Offbox_Json_Str(ptj, "restore_old");
    Json_Free(ptj);
}

int Write_Offbox_State(const T_OFFBOX_STATE_FILE* ptState) {
    json_object* ptj = json_object_new_object();
    json_object* ptjTargets = json_object_new_object();
    for (const auto& tPair : ptState->rytTargets) {
        const T_OFFBOX_TARGET_STATE& t = tPair.second;
        json_object* ptjOne = json_object_new_object();
        Offbox_Json_Put_Str(ptjOne, "copy_snapshot", t.strCopySnapshot);
        Offbox_Json_Put_Str(ptjOne, "copy_backup", t.strCopyBackup);
        Offbox_Json_Put_Int(ptjOne, "copy_time", t.tCopy);
        Offbox_Json_Put_Int(ptjOne, "copy_bytes", t.cbCopy);
        Offbox_Json_Put_Int(ptjOne, "copy_seconds", t.nCopySeconds);
        Offbox_Json_Put_Int(ptjOne, "fail_time", t.tFail);
        Offbox_Json_Put_Int(ptjOne, "fail_code", t.iFailCode);
        Offbox_Json_Put_Str(ptjOne, "fail_reason", t.strFailReason);
        Offbox_Json_Put_Int(ptjOne, "proof_time", t.tProof);
        Offbox_Json_Put_Int(ptjOne, "proven", t.bProven ? 1 : 0);
        Offbox_Json_Put_Str(ptjOne, "proof_snapshot", t.strProofSnapshot);
        Offbox_Json_Put_Str(ptjOne, "proof_backup", t.strProofBackup);
        Offbox_Json_Put_Str(ptjOne, "proof_reason", t.strProofReason);
        Offbox_Json_Put_Int(ptjOne, "proof_code", t.iProofCode);
        Offbox_Json_Put_Int(ptjOne, "proof_due", t.tProofDue);
        Offbox_Json_Put_Int(ptjOne, "retention_time", t.tRetention);
        json_object_object_add(ptjTargets, tPair.first.c_str(), ptjOne);
    }
    json_object_object_add(ptj, "targets", ptjTargets);
    Offbox_Json_Put_Str(ptj, "run_what", ptState->strRunWhat);
    Offbox_Json_Put_Str(ptj, "run_target", ptState->strRunTarget);
    Offbox_Json_Put_Str(ptj, "run_phase", ptState->strRunPhase);
    Offbox_Json_Put_Int(ptj, "run_start", ptState->tRunStart);
    Offbox_Json_Put_Int(ptj, "restore_time", ptState->tRestore);
    Offbox_Json_Put_Str(ptj, "restore_address", ptState->strRestoreAddress);
    Offbox_Json_Put_Str(ptj, "restore_snapshot", ptState->strRestoreSnapshot);
    Offbox_Json_Put_Str(ptj, "restore_backup", ptState->strRestoreBackup);
    Offbox_Json_Put_Int(ptj, "restore_code", ptState->iRestoreCode);
    Offbox_Json_Put_Str(ptj, "restore_reason", ptState->strRestoreReason);
    Offbox_Json_Put_Str(ptj, "restore_old", ptState->strRestoreOld);
    std::string strText = std::string(json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_PRETTY)) + "\n";
    json_object_put(ptj);
    return Replace_File_Text(MARIADB_OFFBOX_STATE, ".new", 0644, nullptr, strText.data(), strText.size());
}

T_OFFBOX_TARGET_STATE* Offbox_Target_State(T_OFFBOX_STATE_FILE* ptState, const std::string& strId) {
    for (auto& tPair : ptState->rytTargets)
        if (tPair.first == strId) return &tPair.second;
    ptState->rytTargets.emplace_back(strId, T_OFFBOX_TARGET_STATE());
    return &ptState->rytTargets.back().second;
}

void Note_Offbox_Run(T_OFFBOX_STATE_FILE* ptState, const char* pszWhat, const std::string& strTarget,
                     const char* pszPhase) {
    if (!pszWhat) {
        ptState->strRunWhat.clear();
        ptState->strRunTarget.clear();
        ptState->strRunPhase.clear();
    } else {
        if (ptState->strRunWhat != pszWhat || ptState->strRunTarget != strTarget) ptState->tRunStart = time(nullptr);
        ptState->strRunWhat = pszWhat;
        ptState->strRunTarget = strTarget;
        ptState->strRunPhase = pszPhase ? pszPhase : "";
    }
    Write_Offbox_State(ptState);
}

int Get_Offbox_Status(T_OFFBOX_STATUS* ptStatus) {
    *ptStatus = T_OFFBOX_STATUS();
    std::vector<T_OFFBOX_TARGET> rytTargets;
    int iRet = Read_Offbox_Targets(rytTargets, nullptr);
    T_OFFBOX_STATE_FILE tState;
    Read_Offbox_State(&tState);
    for (const T_OFFBOX_TARGET& tTarget : rytTargets) {
        T_OFFBOX_TARGET_VIEW tView;
        tView.tTarget = tTarget;
        tView.tState = *Offbox_Target_State(&tState, tTarget.strId);
        ptStatus->rytTargets.push_back(tView);
    }
    ptStatus->bHasKey = Check_File(MARIADB_OFFBOX_KEY) == 1;
    ptStatus->bSheetSaved = Is_Offbox_Sheet_Saved();
    // A run that was killed left its phase: with the lock free, nothing runs.
    T_LOCK_HOLDER tHolder;
    ptStatus->bRunning = Get_Lock_Holder(MARIADB_OFFBOX_LOCK_PATH, "lock", &tHolder) == 0;
    if (ptStatus->bRunning) {
        ptStatus->strRunWhat = tState.strRunWhat;
        ptStatus->strRunTarget = tState.strRunTarget;
        ptStatus->strRunPhase = tState.strRunPhase;
        ptStatus->tRunStart = tState.tRunStart;
    }
    ptStatus->tRestore = tState.tRestore;
    ptStatus->strRestoreAddress = tState.strRestoreAddress;
    ptStatus->strRestoreSnapshot = tState.strRestoreSnapshot;
    ptStatus->strRestoreBackup = tState.strRestoreBackup;
    ptStatus->iRestoreCode = tState.iRestoreCode;
    ptStatus->strRestoreReason = tState.strRestoreReason;
    ptStatus->strRestoreOld = tState.strRestoreOld;
    return iRet;
}
