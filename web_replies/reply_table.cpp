/*
 * Holds the failed replies of the web programs as one constant table and has the compiler refuse a
 * table that breaks its rules. Reply_Line_Text takes a row by using the id as the index, so a
 * row's place counts as much as its idReply; Replies_Js walks the same rows to write the table the
 * pages search. Is_Table_Sound runs inside a static_assert during the build and leans on the two
 * text helpers, while Find_Reply_By_Key uses Is_Same_Text at run time. A new reply needs its id
 * and its row at the same position, and replies.js made again.
 */
#include "reply_table.h"

// Short names for the rows' last column, joined there with | into a set of programs, as in
// SETTINGS | SERVER for PORT_IN_USE. Is_Table_Sound refuses an empty set but does not compare the
// set with what a program prints.
enum {
    SETTINGS = ID_PROGRAM_SETTINGS_CGI,
    SERVER = ID_PROGRAM_SERVER_CGI,
    PASSWORD = ID_PROGRAM_PASSWORD_CGI,
    LOGIN = ID_PROGRAM_LOGIN_CGI,
    EVENTS = ID_PROGRAM_EVENTS_CGI,
    USERS = ID_PROGRAM_USERS_CGI,
};

// The texts are printed into the reply as they stand: none may hold a '"'
// or a '\'.
constexpr T_REPLY rytReplies[ID_REPLY_COUNT] = {
    {ID_REPLY_SESSION, "SESSION", 5000, ID_SHAPE_CODE, nullptr, SETTINGS | SERVER | PASSWORD | LOGIN | EVENTS | USERS},
    {ID_REPLY_NOT_ADMIN, "NOT_ADMIN", 5053, ID_SHAPE_CODE, nullptr, SETTINGS | SERVER | PASSWORD | EVENTS | USERS},
    {ID_REPLY_UNKNOWN_ACT, "UNKNOWN_ACT", 5301, ID_SHAPE_CODE, nullptr, SETTINGS | SERVER | LOGIN | USERS},
    {ID_REPLY_NO_UPGRADE_PASSWORD, "NO_UPGRADE_PASSWORD", 5302, ID_SHAPE_CODE, nullptr, SETTINGS},
    {ID_REPLY_MISSING_LOGIN, "MISSING_LOGIN", 5303, ID_SHAPE_CODE, nullptr, PASSWORD | LOGIN},
    {ID_REPLY_WRONG_LOGIN, "WRONG_LOGIN", 5014, ID_SHAPE_CODE, nullptr, PASSWORD | LOGIN},
    {ID_REPLY_LOCKED_OUT, "LOCKED_OUT", 5015, ID_SHAPE_RETRY, nullptr, LOGIN},
    {ID_REPLY_NO_SERVER, "NO_SERVER", 5039, ID_SHAPE_CODE, nullptr, PASSWORD},
    {ID_REPLY_FAILED, "FAILED", 5052, ID_SHAPE_CODE, nullptr, PASSWORD | LOGIN | EVENTS},
    {ID_REPLY_STATE_UNAVAILABLE, "STATE_UNAVAILABLE", 5055, ID_SHAPE_CODE, nullptr, LOGIN},
    {ID_REPLY_REGISTRY_INVALID, "REGISTRY_INVALID", 5302, ID_SHAPE_MESSAGE, "The parameters are invalid", SETTINGS},
    {ID_REPLY_BAD_ENABLE, "BAD_ENABLE", 5303, ID_SHAPE_MESSAGE, "enable", SETTINGS},
    {ID_REPLY_BAD_PORT, "BAD_PORT", 5303, ID_SHAPE_MESSAGE, "port", SETTINGS},
    {ID_REPLY_BAD_REMOTE_ACCESS, "BAD_REMOTE_ACCESS", 5303, ID_SHAPE_MESSAGE, "remote_access", SETTINGS},
    {ID_REPLY_BAD_LOG_LINES, "BAD_LOG_LINES", 5303, ID_SHAPE_MESSAGE, "lines", SERVER},
    {ID_REPLY_NO_DATA, "NO_DATA", 5005, ID_SHAPE_MESSAGE, "No available data", SETTINGS | SERVER},
    {ID_REPLY_GET_READ_FAILED, "GET_READ_FAILED", 5006, ID_SHAPE_MESSAGE, "get", SETTINGS},
    {ID_REPLY_SET_READ_FAILED, "SET_READ_FAILED", 5006, ID_SHAPE_MESSAGE, "get mysqld setting is fail", SETTINGS},
    {ID_REPLY_WRONG_ROOT_PASSWORD, "WRONG_ROOT_PASSWORD", 5014, ID_SHAPE_MESSAGE, "The password is incorrect.",
     SETTINGS},
    {ID_REPLY_RESET_BUSY, "RESET_BUSY", 5022, ID_SHAPE_MESSAGE, "reset the mysqld root password was in progress",
     SETTINGS},
    {ID_REPLY_REINIT_BUSY, "REINIT_BUSY", 5022, ID_SHAPE_MESSAGE, "re-initialize mysqld database was in progress",
     SETTINGS},
    {ID_REPLY_PORT_TAKEN, "PORT_TAKEN", 5032, ID_SHAPE_MESSAGE, "port is already in use", SETTINGS},
    {ID_REPLY_PORT_IN_USE, "PORT_IN_USE", 5032, ID_SHAPE_MESSAGE, "Port in use.", SETTINGS | SERVER},
    {ID_REPLY_START_TIMEOUT, "START_TIMEOUT", 5036, ID_SHAPE_MESSAGE, "Start MySQL Server timeout", SETTINGS | SERVER},
    {ID_REPLY_STOP_TIMEOUT, "STOP_TIMEOUT", 5037, ID_SHAPE_MESSAGE, "Stop MySQL Server timeout", SETTINGS | SERVER},
    {ID_REPLY_RESTART_TIMEOUT, "RESTART_TIMEOUT", 5038, ID_SHAPE_MESSAGE, "Restart MySQL Server timeout",
     SETTINGS | SERVER},
    {ID_REPLY_PORT_RESERVED, "PORT_RESERVED", 5048, ID_SHAPE_MESSAGE, "Port is reserved.", SETTINGS},
    {ID_REPLY_PORT_MOVE_FAILED, "PORT_MOVE_FAILED", 5401, ID_SHAPE_NUMBERED, "Fail to set port", SETTINGS},
    {ID_REPLY_SAVE_FAILED, "SAVE_FAILED", 5401, ID_SHAPE_MESSAGE, "set mysqld setting is fail", SETTINGS},
    {ID_REPLY_RESET_FAILED, "RESET_FAILED", 5401, ID_SHAPE_MESSAGE, "reset_pw", SETTINGS},
    {ID_REPLY_REINIT_FAILED, "REINIT_FAILED", 5401, ID_SHAPE_MESSAGE, "init_db", SETTINGS},
    {ID_REPLY_PASSWORD_PREP_FAILED, "PASSWORD_PREP_FAILED", 5401, ID_SHAPE_MESSAGE, "cant get escaped password.",
     SETTINGS},
    {ID_REPLY_UPGRADE_NOT_STARTED, "UPGRADE_NOT_STARTED", 5401, ID_SHAPE_NUMBERED, "upgrade failed.", SETTINGS},
    {ID_REPLY_START_FAILED, "START_FAILED", 5401, ID_SHAPE_MESSAGE, "Start MySQL Server failed", SETTINGS | SERVER},
    {ID_REPLY_STOP_FAILED, "STOP_FAILED", 5401, ID_SHAPE_MESSAGE, "Stop MySQL Server failed", SETTINGS | SERVER},
    {ID_REPLY_RESTART_FAILED, "RESTART_FAILED", 5401, ID_SHAPE_MESSAGE, "Restart MySQL Server failed",
     SETTINGS | SERVER},
    {ID_REPLY_BACKUP_FAILED, "BACKUP_FAILED", 5401, ID_SHAPE_NUMBERED, "backup failed", SERVER},
    {ID_REPLY_EXAMINE_FAILED, "EXAMINE_FAILED", 5401, ID_SHAPE_NUMBERED, "examine failed", SERVER},
    {ID_REPLY_RESTORE_FAILED, "RESTORE_FAILED", 5401, ID_SHAPE_NUMBERED, "restore failed", SERVER},
    {ID_REPLY_LOG_UNREADABLE, "LOG_UNREADABLE", 5401, ID_SHAPE_NUMBERED, "log", SERVER},
    {ID_REPLY_OUT_OF_MEMORY, "OUT_OF_MEMORY", 5402, ID_SHAPE_MESSAGE, "Out of memory", SETTINGS},
    // Upgrade and maintenance that cannot lose the database.
    {ID_REPLY_UPGRADE_SERVER_STOPPED, "UPGRADE_SERVER_STOPPED", 5401, ID_SHAPE_MESSAGE,
     "The database server is not running.", SETTINGS},
    {ID_REPLY_BAD_NEW_PASSWORD, "BAD_NEW_PASSWORD", 5302, ID_SHAPE_MESSAGE, "new_password", SETTINGS},
    {ID_REPLY_BAD_REPLACED_NAME, "BAD_REPLACED_NAME", 5302, ID_SHAPE_MESSAGE, "replaced_data", SETTINGS},
    {ID_REPLY_REPLACED_DATA_FAILED, "REPLACED_DATA_FAILED", 5401, ID_SHAPE_NUMBERED, "replaced_data", SETTINGS},
    // The event panel's search (events-cgi).
    {ID_REPLY_BAD_EVENT_FILTER, "BAD_EVENT_FILTER", 5303, ID_SHAPE_MESSAGE, "filter", EVENTS},
    // A failed start's causes and their remedies.
    {ID_REPLY_REMEDY_NOT_CURRENT, "REMEDY_NOT_CURRENT", 5420, ID_SHAPE_MESSAGE, "remedy does not fit the cause",
     SERVER},
    {ID_REPLY_RECOVERY_MODE, "RECOVERY_MODE", 5421, ID_SHAPE_MESSAGE, "refused in recovery mode", SETTINGS | SERVER},
    {ID_REPLY_BAD_RECOVERY_LEVEL, "BAD_RECOVERY_LEVEL", 5303, ID_SHAPE_MESSAGE, "level", SERVER},
    {ID_REPLY_NOT_IN_RECOVERY, "NOT_IN_RECOVERY", 5422, ID_SHAPE_MESSAGE, "not in recovery mode", SERVER},
    {ID_REPLY_REMEDY_FAILED, "REMEDY_FAILED", 5401, ID_SHAPE_NUMBERED, "remedy failed", SERVER},
    // Database backups.
    {ID_REPLY_DB_BACKUP_BUSY, "DB_BACKUP_BUSY", 5430, ID_SHAPE_MESSAGE, "A backup or restore is in progress", SERVER},
    {ID_REPLY_DB_BACKUP_NOT_STARTED, "DB_BACKUP_NOT_STARTED", 5431, ID_SHAPE_NUMBERED, "backup not started", SERVER},
    {ID_REPLY_DB_BACKUP_UNKNOWN, "DB_BACKUP_UNKNOWN", 5432, ID_SHAPE_MESSAGE, "No such backup", SERVER},
    {ID_REPLY_DB_RESTORE_FAILED, "DB_RESTORE_FAILED", 5433, ID_SHAPE_NUMBERED, "database restore failed", SERVER},
    {ID_REPLY_DB_DELETE_FAILED, "DB_DELETE_FAILED", 5434, ID_SHAPE_NUMBERED, "backup not deleted", SERVER},
    {ID_REPLY_DB_UNKNOWN_DATABASE, "DB_UNKNOWN_DATABASE", 5435, ID_SHAPE_MESSAGE, "No such database", SERVER},
    {ID_REPLY_DB_EXPORT_FAILED, "DB_EXPORT_FAILED", 5436, ID_SHAPE_NUMBERED, "export failed", SERVER},
    {ID_REPLY_DB_BAD_SETTINGS, "DB_BAD_SETTINGS", 5437, ID_SHAPE_MESSAGE, "backup settings", SERVER},
    {ID_REPLY_DB_SETTINGS_FAILED, "DB_SETTINGS_FAILED", 5438, ID_SHAPE_NUMBERED, "backup settings not saved", SERVER},
    // A start while another is under way.
    {ID_REPLY_START_PENDING, "START_PENDING", 5440, ID_SHAPE_MESSAGE, "Start in progress", SETTINGS | SERVER},
    // Restores refused before anything was replaced.
    {ID_REPLY_DB_RESTORE_UNVERIFIED, "DB_RESTORE_UNVERIFIED", 5441, ID_SHAPE_MESSAGE, "Backup not verified", SERVER},
    {ID_REPLY_DB_RESTORE_NO_SPACE, "DB_RESTORE_NO_SPACE", 5442, ID_SHAPE_MESSAGE, "Not enough disk space", SERVER},
    {ID_REPLY_DB_BACKUP_REJECTED, "DB_BACKUP_REJECTED", 5443, ID_SHAPE_MESSAGE, "Backup failed its check", SERVER},
    // The export's list of databases.
    {ID_REPLY_DB_LIST_FAILED, "DB_LIST_FAILED", 5444, ID_SHAPE_NUMBERED, "database list failed", SERVER},
    // A misspelt option's line commented out, and put back.
    {ID_REPLY_NOT_OPTION_FILE, "NOT_OPTION_FILE", 5423, ID_SHAPE_MESSAGE, "not an option file of the package", SERVER},
    {ID_REPLY_OPTION_LINE_CHANGED, "OPTION_LINE_CHANGED", 5424, ID_SHAPE_MESSAGE, "line no longer holds the option",
     SERVER},
    {ID_REPLY_UNDO_LINE_CHANGED, "UNDO_LINE_CHANGED", 5425, ID_SHAPE_MESSAGE, "line changed since it was commented out",
     SERVER},
    {ID_REPLY_NOTHING_TO_UNDO, "NOTHING_TO_UNDO", 5426, ID_SHAPE_MESSAGE, "no commented-out line to put back", SERVER},
    {ID_REPLY_BAD_MAX_CONNECTIONS, "BAD_MAX_CONNECTIONS", 5303, ID_SHAPE_MESSAGE, "max_connections", SETTINGS},
    // The logins of the web administration.
    {ID_REPLY_BAD_USER_NAME, "BAD_USER_NAME", 5303, ID_SHAPE_MESSAGE, "username", USERS},
    {ID_REPLY_BAD_USER_PASSWORD, "BAD_USER_PASSWORD", 5303, ID_SHAPE_MESSAGE, "password", USERS},
    {ID_REPLY_BAD_USER_LEVEL, "BAD_USER_LEVEL", 5303, ID_SHAPE_MESSAGE, "admin", USERS},
    {ID_REPLY_PASSWORD_IN_URL, "PASSWORD_IN_URL", 5303, ID_SHAPE_MESSAGE, "password in the URL", USERS},
    {ID_REPLY_USER_EXISTS, "USER_EXISTS", 5450, ID_SHAPE_MESSAGE, "Login exists", USERS},
    {ID_REPLY_USER_UNKNOWN, "USER_UNKNOWN", 5451, ID_SHAPE_MESSAGE, "No such login", USERS},
    {ID_REPLY_LAST_ADMIN, "LAST_ADMIN", 5452, ID_SHAPE_MESSAGE, "The last administrator stays", USERS},
    {ID_REPLY_USERS_FAILED, "USERS_FAILED", 5453, ID_SHAPE_NUMBERED, "logins failed", USERS},
    // The console opened to the network or closed to this machine.
    {ID_REPLY_BAD_CONSOLE_NETWORK, "BAD_CONSOLE_NETWORK", 5303, ID_SHAPE_MESSAGE, "open", SERVER},
    {ID_REPLY_CONSOLE_NO_CERT, "CONSOLE_NO_CERT", 5455, ID_SHAPE_MESSAGE, "No console certificate", SERVER},
    {ID_REPLY_CONSOLE_NETWORK_BUSY, "CONSOLE_NETWORK_BUSY", 5456, ID_SHAPE_MESSAGE, "Console change in progress",
     SERVER},
    {ID_REPLY_CONSOLE_WEB_NOT_RUNNING, "CONSOLE_WEB_NOT_RUNNING", 5457, ID_SHAPE_MESSAGE,
     "Console web server not found", SERVER},
    {ID_REPLY_CONSOLE_NETWORK_FAILED, "CONSOLE_NETWORK_FAILED", 5458, ID_SHAPE_NUMBERED, "console not changed",
     SERVER},
    // Copies of the backups off the box.
    {ID_REPLY_OFFBOX_BUSY, "OFFBOX_BUSY", 5460, ID_SHAPE_MESSAGE, "A copy, proof or restore is in progress", SERVER},
    {ID_REPLY_OFFBOX_NOT_STARTED, "OFFBOX_NOT_STARTED", 5461, ID_SHAPE_NUMBERED, "off-box work not started", SERVER},
    {ID_REPLY_OFFBOX_BAD_TARGET, "OFFBOX_BAD_TARGET", 5462, ID_SHAPE_MESSAGE, "target settings", SERVER},
    {ID_REPLY_OFFBOX_TARGET_UNKNOWN, "OFFBOX_TARGET_UNKNOWN", 5463, ID_SHAPE_MESSAGE, "No such target", SERVER},
    {ID_REPLY_OFFBOX_TOO_MANY, "OFFBOX_TOO_MANY", 5464, ID_SHAPE_MESSAGE, "Too many targets", SERVER},
    {ID_REPLY_OFFBOX_UNREACHABLE, "OFFBOX_UNREACHABLE", 5465, ID_SHAPE_MESSAGE, "Target unreachable", SERVER},
    {ID_REPLY_OFFBOX_LOGIN_REFUSED, "OFFBOX_LOGIN_REFUSED", 5466, ID_SHAPE_MESSAGE, "Target refused the login",
     SERVER},
    {ID_REPLY_OFFBOX_WRONG_KEY, "OFFBOX_WRONG_KEY", 5467, ID_SHAPE_MESSAGE, "Wrong key for the target", SERVER},
    {ID_REPLY_OFFBOX_TARGET_FULL, "OFFBOX_TARGET_FULL", 5468, ID_SHAPE_MESSAGE, "Target full", SERVER},
    {ID_REPLY_OFFBOX_DAMAGED, "OFFBOX_DAMAGED", 5469, ID_SHAPE_MESSAGE, "Copy damaged", SERVER},
    {ID_REPLY_OFFBOX_FAILED, "OFFBOX_FAILED", 5470, ID_SHAPE_NUMBERED, "off-box work failed", SERVER},
    {ID_REPLY_OFFBOX_NO_KEY, "OFFBOX_NO_KEY", 5471, ID_SHAPE_MESSAGE, "No key yet", SERVER},
    {ID_REPLY_OFFBOX_SHEET_SAVED, "OFFBOX_SHEET_SAVED", 5472, ID_SHAPE_MESSAGE, "Recovery sheet saved already",
     SERVER},
    {ID_REPLY_OFFBOX_NOTHING, "OFFBOX_NOTHING", 5473, ID_SHAPE_MESSAGE, "Nothing to copy or prove", SERVER},
    {ID_REPLY_OFFBOX_SECRET_IN_URL, "OFFBOX_SECRET_IN_URL", 5474, ID_SHAPE_MESSAGE, "secret in the URL", SERVER},
    {ID_REPLY_OFFBOX_NO_SPACE, "OFFBOX_NO_SPACE", 5475, ID_SHAPE_MESSAGE, "Not enough disk space", SERVER},
    {ID_REPLY_OFFBOX_BACKUP_EXISTS, "OFFBOX_BACKUP_EXISTS", 5476, ID_SHAPE_MESSAGE, "Backup of that name exists",
     SERVER},
    // The restore to a point in time.
    {ID_REPLY_PITR_OUT_OF_RANGE, "PITR_OUT_OF_RANGE", 5480, ID_SHAPE_MESSAGE, "outside the recoverable range", SERVER},
    {ID_REPLY_PITR_BAD_POINT, "PITR_BAD_POINT", 5481, ID_SHAPE_MESSAGE, "time or position", SERVER},
    {ID_REPLY_PITR_UNKNOWN_STATEMENT, "PITR_UNKNOWN_STATEMENT", 5482, ID_SHAPE_MESSAGE, "no such statement", SERVER},
    {ID_REPLY_PITR_BUSY, "PITR_BUSY", 5483, ID_SHAPE_MESSAGE, "A preview, restore or backup is in progress", SERVER},
    {ID_REPLY_PITR_NOT_STARTED, "PITR_NOT_STARTED", 5484, ID_SHAPE_NUMBERED, "preview not started", SERVER},
    {ID_REPLY_PITR_NO_PREVIEW, "PITR_NO_PREVIEW", 5485, ID_SHAPE_MESSAGE, "No preview is ready", SERVER},
    {ID_REPLY_PITR_PREVIEW_CHANGED, "PITR_PREVIEW_CHANGED", 5486, ID_SHAPE_MESSAGE, "The preview has changed", SERVER},
    {ID_REPLY_PITR_RESTORE_FAILED, "PITR_RESTORE_FAILED", 5487, ID_SHAPE_NUMBERED, "restore to a point failed",
     SERVER},
    {ID_REPLY_PITR_RANGE_FAILED, "PITR_RANGE_FAILED", 5488, ID_SHAPE_NUMBERED, "range not read", SERVER},
    {ID_REPLY_PITR_STATEMENTS_FAILED, "PITR_STATEMENTS_FAILED", 5489, ID_SHAPE_NUMBERED, "statements not read",
     SERVER},
    {ID_REPLY_PITR_PREDICT_FAILED, "PITR_PREDICT_FAILED", 5490, ID_SHAPE_NUMBERED, "no prediction", SERVER},
    {ID_REPLY_PITR_DISCARD_FAILED, "PITR_DISCARD_FAILED", 5491, ID_SHAPE_NUMBERED, "preview not discarded", SERVER},
    {ID_REPLY_PITR_BAD_WINDOW, "PITR_BAD_WINDOW", 5492, ID_SHAPE_MESSAGE, "from or to", SERVER},
    {ID_REPLY_PITR_ARCHIVE_FAILED, "PITR_ARCHIVE_FAILED", 5493, ID_SHAPE_NUMBERED, "archive failed", SERVER},
};

// What the compiler checks of the table, so that no fault of it reaches a
// reply or a page.

static constexpr bool Is_Same_Text(const char* pszA, const char* pszB) {
    // The loop below reads both texts, so nulls are settled here. Two nulls are equal, which lets
    // the check of code and text catch two replies that are bare codes with the same number. A
    // null and a text differ, so NO_UPGRADE_PASSWORD and REGISTRY_INVALID may share 5302.
    if (!pszA || !pszB) return pszA == pszB;
    while (*pszA && *pszA == *pszB) ++pszA, ++pszB;
    // The loop stops at the first difference or at the end of pszA, so the two characters here are
    // equal just when both texts have ended. "port" against "port is already in use" stops after
    // four characters with the terminating zero against a space: not the same, though one begins
    // with the other.
    return *pszA == *pszB;
}

// Guards the texts that Reply_Line_Text puts between quotes without escaping them. A '"' would end
// the JSON string early, a backslash would start an escape, and a raw control character is not
// allowed in a JSON string; a line feed would also split the one-line reply. psz must not be null;
// an empty text passes.
static constexpr bool Is_Printable_Text(const char* psz) {
    // The cast matters where char is signed: the byte 0xC3 of a UTF-8 letter would read as -61 and
    // be taken for a control character; as unsigned it is 195 and passes.
    for (; *psz; ++psz)
        if (*psz == '"' || *psz == '\\' || static_cast<unsigned char>(*psz) < 0x20) return false;
    return true;
}

// Each entry at its own place, with a text exactly when its line has one,
// and no two entries with one key or with one code and text: the page
// could not tell them apart.
static constexpr bool Is_Table_Sound() {
    // Counts up to ID_REPLY_COUNT, the array's declared size, not the rows written. With a row too
    // few the compiler fills the last place with zeros and nulls, and the check meets it there; a
    // row too many does not compile at all.
    for (int i = 0; i < ID_REPLY_COUNT; ++i) {
        const T_REPLY& tReply = rytReplies[i];
        // Were the rows of BAD_ENABLE and BAD_PORT swapped, a bad port would be answered with
        // "enable"; the first test finds this, as the idReply of a swapped row differs from i. It
        // finds a zero-filled last row too. A key is required because replyKey returns it to the
        // page, where null means that no such reply exists.
        if (tReply.idReply != i || !tReply.pszKey || !tReply.iPrograms) return false;
        // The two shapes whose format prints pszText. A retry line carries a number but no text,
        // so LOCKED_OUT counts as having none, like the plain codes. A new shape that prints the
        // text has to be named here as well as in the switch of Reply_Line_Text.
        bool bHasText = tReply.idShape == ID_SHAPE_MESSAGE || tReply.idShape == ID_SHAPE_NUMBERED;
        // Refused both ways: a message row with nullptr would hand a null to %s, and a text on a
        // code or retry row would not be printed but would still reach replies.js, where replyKey,
        // finding no error_msg in the reply, could not match the row.
        if (bHasText != (tReply.pszText != nullptr)) return false;
        // Comes after the test above, which has shown that pszText is not null here;
        // Is_Printable_Text reads it at once.
        if (bHasText && !Is_Printable_Text(tReply.pszText)) return false;
        for (int j = 0; j < i; ++j) {
            const T_REPLY& tOther = rytReplies[j];
            if (Is_Same_Text(tOther.pszKey, tReply.pszKey)) return false;
            // Neither code nor text need be unique alone: 5401 stands for many failures, told
            // apart by their texts, and "replaced_data" belongs to both BAD_REPLACED_NAME (5302)
            // and REPLACED_DATA_FAILED (5401). The shape is not compared, so a code row with the
            // 5015 of the retry row LOCKED_OUT would be refused, since both texts are null.
            if (tOther.iCode == tReply.iCode && Is_Same_Text(tOther.pszText, tReply.pszText)) return false;
        }
    }
    return true;
}
// This call needs rytReplies and the helpers to stay constexpr. The message does not say which row
// or rule failed, so look first at the row last added or moved. Reply_Line_Text formats a row with
// no test of its text, relying on this check.
static_assert(Is_Table_Sound(), "every reply at its place, with its own key and its own code and text");

// Finds the id of a key such as "PORT_TAKEN" by walking the table, and returns 0 with the id in
// *pidReply, or -1. The comparison is exact, so "port_taken" is not found. pidReply must not be
// null, as a match is written through it untested.
int Find_Reply_By_Key(const char* pszKey, ID_REPLY* pidReply) {
    for (const T_REPLY& tReply : rytReplies)
        if (pszKey && Is_Same_Text(tReply.pszKey, pszKey)) {
            *pidReply = tReply.idReply;
            // The first match is the only one, as Is_Table_Sound refuses two rows with one key.
            return 0;
        }
    // An unknown, empty or null key ends here with *pidReply left as it was, so a caller has to
    // look at the result before using the id.
    return -1;
}
