// The page's copies of the verified backups off the box: the targets with
// their state, a target set, changed or removed, the box's SSH key for SFTP
// targets, the recovery sheet and its mark, copy now and prove now (in the
// background), and for a box whose own backups are gone the copies at a
// target and the restore of one (in the background).
// Each prints one reply line.
#ifndef OFFBOX_ACTS_H
#define OFFBOX_ACTS_H

#include <json-c/json.h>

#include "cgi_agent.h"

void Get_Offbox_Status_Act(O_APP_CGI_AGENT* pocgiAgent);
// The reply object of "offbox_status", owned by the caller: the targets and
// their state, what runs and the last restore from a target, read from
// files without failing (no target is reached).
json_object* Offbox_Status_Json();
void Set_Offbox_Target_Act(O_APP_CGI_AGENT* pocgiAgent);
void Remove_Offbox_Target_Act(O_APP_CGI_AGENT* pocgiAgent);
void Get_Offbox_Ssh_Key_Act(O_APP_CGI_AGENT* pocgiAgent);
void Get_Offbox_Sheet_Act(O_APP_CGI_AGENT* pocgiAgent);
void Mark_Offbox_Sheet_Saved_Act(O_APP_CGI_AGENT* pocgiAgent);
void Copy_Offbox_Act(O_APP_CGI_AGENT* pocgiAgent);
void Prove_Offbox_Act(O_APP_CGI_AGENT* pocgiAgent);
void List_Offbox_Copies_Act(O_APP_CGI_AGENT* pocgiAgent);
void Restore_Offbox_Act(O_APP_CGI_AGENT* pocgiAgent);

// The guards of the acts: a key or an S3 secret that came in the URL has
// been seen by logs and history already (OFFBOX_SECRET_IN_URL), whatever
// the act; the acts that change the targets, the key's mark or start a copy
// or a proof are refused in recovery mode besides, as the backup is.
int Refuse_Offbox_Secret_In_Url(O_APP_CGI_AGENT* pocgiAgent);
int Refuse_Offbox_Change(O_APP_CGI_AGENT* pocgiAgent);

#endif
