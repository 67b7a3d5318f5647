// server-cgi: the server console of the MariaDB app's settings page: the
// server's state, its error log, start, stop and restart, the settings
// backup, the database backups, their copies off the box, the restore to a
// point in time, and the
// console's own opening to the network.
//
// Served by the request frame (platform/cgi_frame.h), as settings-cgi: the
// header first, the session check at level 0, the act, the session check
// at the level the act needs (an unknown act needs an administrator before
// it is told unknown), for a change a POST from this very site, the
// refusal of a change of the server's files in recovery mode, and the
// act's handler. The exit status is always 0; the reply line tells the
// outcome. Every reply is one line after the default header, which comes
// before any check; only a download prints its own header, once every
// check passed.
#include "cgi_frame.h"
#include "console_network_acts.h"
#include "console_reply.h"
#include "mariadb_lib.h"
#include "pitr_acts.h"
#include "remedy_acts.h"
#include "db_backup_acts.h"
#include "offbox_acts.h"
#include "recovery_guard.h"
#include "refusal_reply.h"
#include "server_control.h"
#include "server_log.h"
#include "server_status.h"

#include "settings_backup_acts.h"

static void Get_Console(O_APP_CGI_AGENT* pocgiAgent);

// Name, handler, session level (0 any user of the app, 1 administrators),
// changes (POST from this site only), guard, own header (a download).
static const T_CGI_ACT rytActs[] = {
    {"status", Get_Server_Status, 0, 0, 0, 0},
    // Every panel's state at once; the administrators' parts only for them.
    {"console", Get_Console, 0, 0, 0, 0},
    {"log", Get_Server_Log, 1, 0, 0, 0},
    {"start", Start_Server, 1, 1, 0, 0},
    {"stop", Stop_Server, 1, 1, 0, 0},
    {"restart", Restart_Server, 1, 1, 0, 0},
    {"force_stop", Force_Stop_Server, 1, 1, 0, 0},
    {"backup", Backup_Settings, 1, 1, 0, 0},
    {"examine", Examine_Settings_Backup, 1, 0, 0, 0},
    {"restore", Restore_Settings, 1, 1, 0, 0},  // refused in recovery mode at the settings' door
    // The ways out of a failed start.
    {"recover", Recover_Server, 1, 1, 0, 0},
    {"leave_recovery", Leave_Recovery, 1, 1, 0, 0},
    {"remove_logs", Remove_Old_Logs, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"lower_buffer_pool", Lower_Buffer_Pool, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"repair_permissions", Repair_Permissions, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"comment_out_option", Comment_Out_Option, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"undo_comment_out", Undo_Comment_Out, 1, 1, Refuse_In_Recovery_Mode, 0},
    // Database backups; a restore of one is a way out of recovery mode.
    {"db_backup", Start_DB_Backup, 1, 1, 0, 0},
    {"db_backup_status", Get_DB_Backup_Status, 1, 0, 0, 0},
    {"db_restore", Restore_DB, 1, 1, 0, 0},
    {"db_restore_discard", Discard_DB_Restore_Old, 1, 1, 0, 0},
    {"db_backup_delete", Delete_DB_Backup_Act, 1, 1, 0, 0},
    {"db_backup_settings", Set_DB_Backup_Settings_Act, 1, 1, 0, 0},
    {"db_export", Export_DB_Act, 1, 1, 0, 1},
    {"db_list", List_DBs_Act, 1, 0, 0, 0},
    // The schedule's check, run by the page while it is open.
    {"db_run_due", Run_DB_Backup_Due_Act, 1, 1, 0, 0},
    // The restore to a point in time; the live data changes only by the
    // confirmation.
    {"pitr_range", Get_PITR_Range_Act, 1, 0, 0, 0},
    {"pitr_statements", List_PITR_Statements_Act, 1, 0, 0, 0},
    {"pitr_predict", Predict_PITR_Act, 1, 0, 0, 0},
    {"pitr_preview", Start_PITR_Preview_Act, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"pitr_result", Get_PITR_Result_Act, 1, 0, 0, 0},
    {"pitr_confirm", Confirm_PITR_Act, 1, 1, Refuse_In_Recovery_Mode, 0},
    {"pitr_discard", Discard_PITR_Act, 1, 1, 0, 0},
    // The archiver's run, made by the page while it is open.
    {"pitr_archive", Archive_Binlogs_Act, 1, 1, Refuse_In_Recovery_Mode, 0},
    // The console opened to the network, or closed to this machine again.
    {"console_network", Set_Console_Network, 1, 1, 0, 0},
    // Copies of the backups off the box. A secret comes only in a POST's
    // body; what changes the targets, the key's mark or starts a copy or a
    // proof is refused in recovery mode, as the backup is; the restore from
    // a target is a way out of it, as a restore of a backup is, and the
    // box's SSH key (made when missing) serves it. The sheet is a POST: its
    // reply holds the key.
    {"offbox_status", Get_Offbox_Status_Act, 1, 0, 0, 0},
    {"offbox_target_set", Set_Offbox_Target_Act, 1, 1, Refuse_Offbox_Change, 0},
    {"offbox_target_remove", Remove_Offbox_Target_Act, 1, 1, Refuse_Offbox_Change, 0},
    {"offbox_ssh_key", Get_Offbox_Ssh_Key_Act, 1, 1, 0, 0},
    {"offbox_sheet", Get_Offbox_Sheet_Act, 1, 1, 0, 0},
    {"offbox_sheet_saved", Mark_Offbox_Sheet_Saved_Act, 1, 1, Refuse_Offbox_Change, 0},
    {"offbox_copy", Copy_Offbox_Act, 1, 1, Refuse_Offbox_Change, 0},
    {"offbox_prove", Prove_Offbox_Act, 1, 1, Refuse_Offbox_Change, 0},
    {"offbox_copies", List_Offbox_Copies_Act, 1, 1, Refuse_Offbox_Secret_In_Url, 0},
    {"offbox_restore", Restore_Offbox_Act, 1, 1, Refuse_Offbox_Secret_In_Url, 0},
};

// The parts of "console" that only administrators may read pass the same
// check as their own acts.
static void Get_Console(O_APP_CGI_AGENT* pocgiAgent) {
    Print_Console_Reply(*pocgiAgent, pocgiAgent->Revive_Session(1, MARIADB_APP_ID) == 0);
}

static const T_CGI_FRAME tFrame = {MARIADB_APP_ID, "act", 1, rytActs, sizeof rytActs / sizeof rytActs[0],
                                   Print_Frame_Refusal};

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Cgi_Request(ocgiAgent, tFrame);
    return 0;
}
