// Placeholders of the recovery to a point in time until each has its body.
#include "mysqld_pitr.h"

int List_PITR_Events(long long, long long, int, std::vector<T_PITR_EVENT>& rytEvents, std::string&) {
    rytEvents.clear();
    return RC_NO_FILE;
}
int Predict_PITR_Restore(const T_PITR_TARGET*, T_PITR_PREDICTION* ptPrediction, std::string& strReason) {
    *ptPrediction = T_PITR_PREDICTION();
    strReason = "no recoverable range yet";
    return MARIADB_ERR_PITR_OUT_OF_RANGE;
}
int Run_PITR_Preview(const T_PITR_TARGET*, void (*pfnLocked)(int, void*), void* pv, T_PITR_OUTCOME* ptOutcome) {
    if (pfnLocked) pfnLocked(0, pv);
    ptOutcome->strPhase = "failed";
    return MARIADB_ERR_PITR_OUT_OF_RANGE;
}
int Get_PITR_State(T_PITR_STATE* ptState) {
    *ptState = T_PITR_STATE();
    return 0;
}
int Confirm_PITR_Restore(T_PITR_OUTCOME* ptOutcome) {
    ptOutcome->strPhase = "failed";
    return MARIADB_ERR_PITR_NO_PREVIEW;
}
int Discard_PITR_Preview() { return RC_NO_FILE; }
