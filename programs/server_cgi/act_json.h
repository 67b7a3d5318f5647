// The small pieces of server-cgi's replies that are built as JSON objects
// (the backups', the copies off the box' and the restore to a point in
// time's acts): a success or a failed reply of the table with the
// library's reason, and the reply line printed. Members are added with
// json_util.h's Json_Put_Text and Json_Put_Int.
#ifndef ACT_JSON_H
#define ACT_JSON_H

#include <json-c/json.h>

#include <string>

#include "json_util.h"
#include "reply_table.h"

// { "success": true }, for the act to add its members to.
json_object* Success_Json();
// The failed reply idReply as its line reads (numbered with nNumber where
// its line has a number), and "reason" when strReason is not empty.
json_object* Failure_Json(ID_REPLY idReply, long nNumber, const std::string& strReason);

// Prints the object as the reply line and frees it.
void Print_Json(json_object* ptj);

#endif
