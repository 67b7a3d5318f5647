// Internal to the library: what the archive's index and the state file of
// the restores to a point share: their text, written from their JSON object
// (their members through json_util.h).
#ifndef MARIADB_MYSQLD_PITR_RECORDS_H
#define MARIADB_MYSQLD_PITR_RECORDS_H

#include <json-c/json.h>

#include <string>

// The object as the text that a record file holds, the object freed.
std::string Record_Text(json_object* ptj);

#endif
