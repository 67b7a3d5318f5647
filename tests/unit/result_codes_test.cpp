// The system's own result codes of the platform and of the server-control
// library live in two headers but share one range: the event log and the
// replies show a code as "(Ref. N)", so no two may share a number. The one
// alias (the backup's port taken is the platform's port taken) is meant.
#include "mysqld_result_codes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct CodeCase {
    const char* pszName;
    int iCode;
};

#define CODE(name) {#name, name}
const CodeCase kryOwnCodes[] = {
    // The platform's.
    CODE(SESSION_REFUSED), CODE(RC_PORT_IN_USE), CODE(RC_PORT_RESERVED), CODE(RC_LAST_ADMIN),
    // The library's.
    CODE(MARIADB_ERR_SIGNAL_OR_DATA), CODE(MARIADB_ERR_EARLY_EXIT), CODE(MARIADB_ERR_PORT_TAKEN),
    CODE(MARIADB_ERR_TOOL_FAILED), CODE(MARIADB_ERR_NOT_VERIFIED), CODE(MARIADB_ERR_RESTORE_FAILED),
    CODE(MARIADB_ERR_RECOVERY_MODE), CODE(MARIADB_ERR_BACKUP_CHANGED), CODE(MARIADB_ERR_UNCONFIRMED),
    CODE(MARIADB_ERR_BACKUP_BAD), CODE(MARIADB_ERR_NOT_OPTION_FILE), CODE(MARIADB_ERR_LINE_CHANGED),
    CODE(MARIADB_ERR_OFFBOX_UNREACHABLE), CODE(MARIADB_ERR_OFFBOX_LOGIN), CODE(MARIADB_ERR_OFFBOX_WRONG_KEY),
    CODE(MARIADB_ERR_OFFBOX_FULL), CODE(MARIADB_ERR_OFFBOX_DAMAGED), CODE(MARIADB_ERR_OFFBOX_NOT_PROVEN),
    CODE(MARIADB_ERR_OFFBOX_FAILED), CODE(MARIADB_ERR_OFFBOX_KEY_SAVED),
    CODE(MARIADB_ERR_PITR_OUT_OF_RANGE), CODE(MARIADB_ERR_PITR_LOG_DAMAGED), CODE(MARIADB_ERR_PITR_LOG_MISSING),
    CODE(MARIADB_ERR_PITR_REPLAY_FAILED), CODE(MARIADB_ERR_PITR_NO_PREVIEW),
    CODE(MARIADB_ERR_PITR_PREVIEW_CHANGED),
};
#undef CODE

TEST(ResultCodes, NoTwoShareANumber) {
    std::map<int, std::string> ryTaken;
    for (const CodeCase& tCase : kryOwnCodes) {
        EXPECT_LE(tCase.iCode, -150) << tCase.pszName << " lies in the range of negated errno values";
        auto itPair = ryTaken.emplace(tCase.iCode, tCase.pszName);
        EXPECT_TRUE(itPair.second) << tCase.pszName << " and " << itPair.first->second << " share "
                                   << tCase.iCode;
    }
    EXPECT_EQ(MARIADB_ERR_PORT_IN_USE, RC_PORT_IN_USE);
}

}  // namespace
