// Placeholders of the recovery to a point in time until each has its body.
#include "mysqld_pitr.h"

int Confirm_PITR_Restore(T_PITR_OUTCOME* ptOutcome) {
    ptOutcome->strPhase = "failed";
    return MARIADB_ERR_PITR_NO_PREVIEW;
}
int Discard_PITR_Preview() { return RC_NO_FILE; }
