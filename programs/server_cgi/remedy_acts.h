// The ways out of a failed start, each an act that an administrator
// confirms in the page, and recovery mode. Each prints one reply line.
#ifndef REMEDY_ACTS_H
#define REMEDY_ACTS_H

#include "cgi_agent.h"

void Recover_Server(O_APP_CGI_AGENT* pocgiAgent);          // "recover", level 1..3
void Leave_Recovery(O_APP_CGI_AGENT* pocgiAgent);          // "leave_recovery"
void Remove_Old_Logs(O_APP_CGI_AGENT* pocgiAgent);         // "remove_logs"
void Lower_Buffer_Pool(O_APP_CGI_AGENT* pocgiAgent);       // "lower_buffer_pool"
void Repair_Permissions(O_APP_CGI_AGENT* pocgiAgent);      // "repair_permissions"
void Comment_Out_Option(O_APP_CGI_AGENT* pocgiAgent);      // "comment_out_option"
void Undo_Comment_Out(O_APP_CGI_AGENT* pocgiAgent);        // "undo_comment_out"

#endif
