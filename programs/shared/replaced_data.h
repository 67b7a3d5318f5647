// "replaced_data": the data folders that upgrade roll-backs replaced and
// keep; lists them, or removes one ("remove") and lists the rest.
#ifndef REPLACED_DATA_H
#define REPLACED_DATA_H

#include "act_reply.h"
#include "cgi_agent.h"

void Run_Replaced_Data(O_APP_CGI_AGENT* pocgiAgent);
// The listing alone, which changes nothing: the reply above without a
// removal, or REPLACED_DATA_FAILED with the code.
T_ACT_REPLY Replaced_Data_Reply();

#endif
