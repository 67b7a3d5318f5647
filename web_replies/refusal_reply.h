// The replies to the refusals of the web programs' request frame, one
// mapping for every program that serves its acts by the frame.
#ifndef REFUSAL_REPLY_H
#define REFUSAL_REPLY_H

#include "cgi_refusal.h"
#include "reply_table.h"

// The refusal value with which an act's guard asks for the reply idReply.
int Guard_Refusal(ID_REPLY idReply);

// The reply of a refusal: SESSION for a missing session or a change not
// posted from this site, NOT_ADMIN, UNKNOWN_ACT, or the reply a guard's
// value asks for (FAILED for a value that is none of these).
ID_REPLY Frame_Refusal_Reply(int iRefusal);

// Prints the refusal's reply line (Print_Reply of Frame_Refusal_Reply).
void Print_Frame_Refusal(int iRefusal);

#endif
