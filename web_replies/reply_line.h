// The one-line JSON replies of the web endpoints, and the conventions of
// their event-log entries. Every reply is one line ended by one line feed;
// texts passed as pszMsg are the program's own fixed texts, never request
// text.
#ifndef REPLY_LINE_H
#define REPLY_LINE_H

// The start of every event-log entry of the web endpoints.
#define EVENT_PREFIX "[MariaDB Server]"

void Print_Success_Line();
void Print_Code_Line(int iCode);
void Print_Message_Line(int iCode, const char* pszMsg);
void Print_Numbered_Message_Line(int iCode, const char* pszMsg, int iNumber);

// The user name written with an event-log entry: the login user, or
// pszFallback when that name is empty.
const char* Log_User(const char* pszUser, const char* pszFallback);

#endif
