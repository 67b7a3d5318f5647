// Internal to the library: what the archive's index and the state file of
// the restores to a point share: their JSON members read and written, and
// a text taken apart by lines.
#ifndef MARIADB_MYSQLD_PITR_RECORDS_H
#define MARIADB_MYSQLD_PITR_RECORDS_H

#include <json-c/json.h>

#include <string>
#include <vector>

// A member's value: the text ("" when it is missing or no text), the
// number (0 when missing or no number).
std::string Record_Str(json_object* ptj, const char* pszKey);
long long Record_Int(json_object* ptj, const char* pszKey);
// Adds a member (text made valid UTF-8).
void Record_Put_Str(json_object* ptj, const char* pszKey, const std::string& str);
void Record_Put_Int(json_object* ptj, const char* pszKey, long long i);
// The object as the text that a record file holds, the object freed.
std::string Record_Text(json_object* ptj);

// The lines of a text, without their line ends (a last line without one
// counts too).
std::vector<std::string> Text_Lines(const std::string& strText);

#endif
