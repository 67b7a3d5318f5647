// The page's restore to a point in time: the recoverable range, the
// statements to choose from, the prediction, the preview (in the
// background), its result, its confirmation and its discarding.
// Administrators only; each prints one reply line.
#ifndef PITR_ACTS_H
#define PITR_ACTS_H

#include "act_reply.h"
#include "cgi_agent.h"

void Get_PITR_Range_Act(O_APP_CGI_AGENT* pocgiAgent);
// The reply of "pitr_range", for the act and the console's member "pitr".
T_ACT_REPLY PITR_Range_Reply();
void List_PITR_Statements_Act(O_APP_CGI_AGENT* pocgiAgent);
void Predict_PITR_Act(O_APP_CGI_AGENT* pocgiAgent);
void Start_PITR_Preview_Act(O_APP_CGI_AGENT* pocgiAgent);
void Get_PITR_Result_Act(O_APP_CGI_AGENT* pocgiAgent);
void Confirm_PITR_Act(O_APP_CGI_AGENT* pocgiAgent);
void Discard_PITR_Act(O_APP_CGI_AGENT* pocgiAgent);
// The archiver's run of kelvane-mysql-backup-util binlog-archive, from the
// page (see the .cpp's head).
void Archive_Binlogs_Act(O_APP_CGI_AGENT* pocgiAgent);

#endif
