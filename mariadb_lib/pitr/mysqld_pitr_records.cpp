// The text of the recovery's records (see mysqld_pitr_records.h).
#include "mysqld_pitr_records.h"

std::string Record_Text(json_object* ptj) {
    std::string strText = std::string(json_object_to_json_string_ext(ptj, JSON_C_TO_STRING_PRETTY)) + "\n";
    json_object_put(ptj);
    return strText;
}

