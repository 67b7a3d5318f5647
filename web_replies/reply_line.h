// The one-line JSON replies of the web programs. Every reply is one line
// ended by one line feed, printed on standard output and flushed; a failed
// reply is an entry of the reply table, never a text of the request.
#ifndef REPLY_LINE_H
#define REPLY_LINE_H

#include <string>

#include "reply_table.h"

// { "success": true }
void Print_Success_Line();

// The failed reply idReply in the shape its entry names. nNumber is the
// number of a numbered message line or the "retry_after" of a retry line;
// a code or message line has none. Print_Reply(id) is
// Print_Numbered_Reply(id, 0).
void Print_Reply(ID_REPLY idReply);
void Print_Numbered_Reply(ID_REPLY idReply, long nNumber);
// The same reply as the text of its line, without the line feed.
std::string Reply_Line_Text(ID_REPLY idReply, long nNumber);

// The user name written with an event-log entry: the login user, or
// pszFallback when that name is empty.
const char* Log_User(const char* pszUser, const char* pszFallback);

#endif
