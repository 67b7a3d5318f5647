// The texts of the event-log entries that the web programs make, one row an
// entry: its id, its level and its printf format. The event log's readers
// (the appliance's event viewer, the console's event panel, the tests)
// match these texts, so a row's words change only on purpose. A program
// logs a row through Log_Event (log_event.h), which checks at compile time
// that the arguments are those the row's format converts.
#ifndef EVENT_TEXTS_H
#define EVENT_TEXTS_H

#include <string>
#include <type_traits>

// The start of every event-log entry of the web endpoints.
#define EVENT_PREFIX "[MariaDB Server]"
// The start of the entries of the web administration's own programs
// (login-cgi, users-cgi).
#define WEB_ADMIN_EVENT_PREFIX "[Web Administration]"

// The event log's levels, by the numbers of its ID_LEVEL_LOG.
typedef enum {
    EVENT_LEVEL_INFO = 1,
    EVENT_LEVEL_WARNING = 2,
    EVENT_LEVEL_ERROR = 4,
} ID_EVENT_LEVEL;

typedef enum {
    ID_EVENT_PASSWORD_UPDATED,
    ID_EVENT_FAILED_TO,  // an action of the tables of maintenance and remedies
    ID_EVENT_SETTING_CHANGED,
    ID_EVENT_SETTING_APPLY_FAILED,
    ID_EVENT_SETTING_RESTORE_FAILED,
    ID_EVENT_SETTING_RESTORED,
    ID_EVENT_REMOTE_ACCESS_ENABLED,
    ID_EVENT_REMOTE_ACCESS_DISABLED,
    ID_EVENT_PORT_CHANGED,
    ID_EVENT_DB_UPGRADE_FAILED,
    ID_EVENT_DB_UPGRADED,
    ID_EVENT_DB_ROLLED_BACK,
    ID_EVENT_DB_ROLLED_BACK_KEPT,
    ID_EVENT_MAINTENANCE_DONE_CHOSEN,
    ID_EVENT_MAINTENANCE_DONE_INITIAL,
    ID_EVENT_REPLACED_DATA_REMOVED,
    ID_EVENT_REMEDY_APPLIED,
    ID_EVENT_RECOVERY_ENTERED,
    ID_EVENT_RECOVERY_LEFT,
    ID_EVENT_OLD_LOGS_REMOVED,
    ID_EVENT_BUFFER_POOL_SET,
    ID_EVENT_OPTION_COMMENTED_OUT,
    ID_EVENT_OPTION_PUT_BACK,
    ID_EVENT_SERVER_LOG_SAYS,
    ID_EVENT_SERVICE_DONE,
    ID_EVENT_SERVICE_BUSY,
    ID_EVENT_SERVICE_TIMEOUT,
    ID_EVENT_SERVICE_FAILED,
    ID_EVENT_STILL_STARTING,
    ID_EVENT_STILL_STARTING_WITH,
    ID_EVENT_DB_BACKUP_NOT_STARTED,
    ID_EVENT_DB_BACKUP_STARTED,
    ID_EVENT_DB_BACKUP_VERIFIED,
    ID_EVENT_DB_BACKUP_NOT_VERIFIED,
    ID_EVENT_DB_BACKUP_FAILED,
    ID_EVENT_DB_BACKUP_DELETED,
    ID_EVENT_DB_BACKUP_SETTINGS_CHANGED,
    ID_EVENT_DB_RESTORE_FAILED,
    ID_EVENT_DB_RESTORED,
    ID_EVENT_DB_RESTORED_KEPT,
    ID_EVENT_RESTORE_OLD_REMOVED,
    ID_EVENT_DB_EXPORT_FAILED,
    ID_EVENT_DB_EXPORT_CUT,
    ID_EVENT_DB_EXPORTED,
    ID_EVENT_SETTINGS_BACKUP_FAILED,
    ID_EVENT_SETTINGS_BACKED_UP,
    ID_EVENT_SETTINGS_RESTORE_FAILED,
    ID_EVENT_SETTINGS_RESTORED,
    ID_EVENT_LOGIN_LOCKED_OUT,
    ID_EVENT_LOGIN_REFUSED,
    ID_EVENT_LOGGED_IN,
    ID_EVENT_LOGGED_OUT,
    ID_EVENT_USER_CHANGED,
    ID_EVENT_USER_CHANGE_FAILED,
    // The console opened to the network or closed to this machine.
    ID_EVENT_CONSOLE_NETWORK_OPENED,
    ID_EVENT_CONSOLE_NETWORK_CLOSED,
    ID_EVENT_CONSOLE_NETWORK_PUT_BACK,
    ID_EVENT_CONSOLE_NETWORK_FAILED,
    // Copies of the backups off the box.
    ID_EVENT_OFFBOX_TARGET_SET,
    ID_EVENT_OFFBOX_TARGET_NOT_SET,
    ID_EVENT_OFFBOX_TARGET_REMOVED,
    ID_EVENT_OFFBOX_NOT_STARTED,
    ID_EVENT_OFFBOX_COPIED,
    ID_EVENT_OFFBOX_COPY_FAILED,
    ID_EVENT_OFFBOX_PROVEN,
    ID_EVENT_OFFBOX_NOT_PROVEN,
    ID_EVENT_OFFBOX_RESTORED,
    ID_EVENT_OFFBOX_RESTORED_KEPT,
    ID_EVENT_OFFBOX_RESTORE_FAILED,
    ID_EVENT_OFFBOX_SHEET_SHOWN,
    ID_EVENT_OFFBOX_SHEET_SAVED,
    // The restore to a point in time.
    ID_EVENT_PITR_PREVIEW_REFUSED,
    ID_EVENT_PITR_PREVIEW_NOT_STARTED,
    ID_EVENT_PITR_PREVIEW_MADE,
    ID_EVENT_PITR_PREVIEW_FAILED,
    ID_EVENT_PITR_PREVIEW_DISCARDED,
    ID_EVENT_PITR_RESTORED,
    ID_EVENT_PITR_RESTORE_FAILED,
    ID_EVENT_PITR_CUT_OFF,
    ID_EVENT_PITR_ARCHIVE_FAILED,
    ID_EVENT_PITR_ARCHIVE_RESUMED,
    ID_EVENT_COUNT
} ID_EVENT;

typedef struct _T_EVENT_TEXT_ {
    ID_EVENT idEvent;
    ID_EVENT_LEVEL idLevel;
    const char* pszFormat;  // printf: %d, %ld, %lld and %s only
} T_EVENT_TEXT;

// The rows in the order of their ids.
constexpr T_EVENT_TEXT rytEventTexts[] = {
    {ID_EVENT_PASSWORD_UPDATED, EVENT_LEVEL_INFO, EVENT_PREFIX " Updated MariaDB password."},
    {ID_EVENT_FAILED_TO, EVENT_LEVEL_ERROR, EVENT_PREFIX " Failed to %s. (Ref. %d)"},
    {ID_EVENT_SETTING_CHANGED, EVENT_LEVEL_INFO, EVENT_PREFIX " Changed %s from %lld to %lld."},
    {ID_EVENT_SETTING_APPLY_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Failed to apply the new setting. (Ref. %d)"},
    {ID_EVENT_SETTING_RESTORE_FAILED, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Failed to restore the previous setting. (Ref. %d)"},
    {ID_EVENT_SETTING_RESTORED, EVENT_LEVEL_WARNING, EVENT_PREFIX " The previous setting was restored, port: %d."},
    {ID_EVENT_REMOTE_ACCESS_ENABLED, EVENT_LEVEL_INFO, EVENT_PREFIX " Remote access was enabled, port: %d."},
    {ID_EVENT_REMOTE_ACCESS_DISABLED, EVENT_LEVEL_INFO, EVENT_PREFIX " Remote access was disabled, port: %d."},
    {ID_EVENT_PORT_CHANGED, EVENT_LEVEL_INFO, EVENT_PREFIX " Changed port number from %d to %d."},
    {ID_EVENT_DB_UPGRADE_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Failed to upgrade database. (Ref. %d)"},
    {ID_EVENT_DB_UPGRADED, EVENT_LEVEL_INFO, EVENT_PREFIX " Upgrade MariaDB database. It is now at version %s."},
    {ID_EVENT_DB_ROLLED_BACK, EVENT_LEVEL_WARNING, EVENT_PREFIX " Rolled the database back to its copy of %s."},
    {ID_EVENT_DB_ROLLED_BACK_KEPT, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " Rolled the database back to its copy of %s; the data it replaced is kept in %s/%s "
                  "until it is removed on the settings page."},
    {ID_EVENT_MAINTENANCE_DONE_CHOSEN, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " %s. Root's password is now the one the administrator chose."},
    {ID_EVENT_MAINTENANCE_DONE_INITIAL, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " %s. Root's password is now the initial password."},
    {ID_EVENT_REPLACED_DATA_REMOVED, EVENT_LEVEL_INFO, EVENT_PREFIX " Removed the replaced data folder %s/%s."},
    {ID_EVENT_REMEDY_APPLIED, EVENT_LEVEL_INFO, EVENT_PREFIX " Remedy applied: %s."},
    {ID_EVENT_RECOVERY_ENTERED, EVENT_LEVEL_WARNING, EVENT_PREFIX " Recovery mode entered (level %d): read-only."},
    {ID_EVENT_RECOVERY_LEFT, EVENT_LEVEL_INFO, EVENT_PREFIX " Recovery mode left."},
    {ID_EVENT_OLD_LOGS_REMOVED, EVENT_LEVEL_INFO, EVENT_PREFIX " Old logs removed: %lld bytes freed."},
    {ID_EVENT_BUFFER_POOL_SET, EVENT_LEVEL_INFO, EVENT_PREFIX " Buffer pool set to %lld MiB."},
    {ID_EVENT_OPTION_COMMENTED_OUT, EVENT_LEVEL_INFO, EVENT_PREFIX " Option %s commented out: %s, line %d."},
    {ID_EVENT_OPTION_PUT_BACK, EVENT_LEVEL_INFO, EVENT_PREFIX " Option line put back: %s, line %d."},
    {ID_EVENT_SERVER_LOG_SAYS, EVENT_LEVEL_ERROR, EVENT_PREFIX " The server's error log says: %s"},
    {ID_EVENT_SERVICE_DONE, EVENT_LEVEL_INFO, EVENT_PREFIX " Service %s."},
    {ID_EVENT_SERVICE_BUSY, EVENT_LEVEL_ERROR, EVENT_PREFIX " Service %s failed: %s works on the data folder. (Ref. %d)"},
    {ID_EVENT_SERVICE_TIMEOUT, EVENT_LEVEL_ERROR, EVENT_PREFIX " Service %s timeout."},
    {ID_EVENT_SERVICE_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Service %s failed. (Ref. %d)"},
    {ID_EVENT_STILL_STARTING, EVENT_LEVEL_WARNING, EVENT_PREFIX " The server is still starting."},
    {ID_EVENT_STILL_STARTING_WITH, EVENT_LEVEL_WARNING, EVENT_PREFIX " The server is still starting: %s."},
    {ID_EVENT_DB_BACKUP_NOT_STARTED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Database backup could not be started. (Ref. %d)"},
    {ID_EVENT_DB_BACKUP_STARTED, EVENT_LEVEL_INFO, EVENT_PREFIX " Database backup started."},
    {ID_EVENT_DB_BACKUP_VERIFIED, EVENT_LEVEL_INFO, EVENT_PREFIX " Database backup %s made and verified."},
    {ID_EVENT_DB_BACKUP_NOT_VERIFIED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Database backup %s made but not verified: %s"},
    {ID_EVENT_DB_BACKUP_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Database backup failed: %s (Ref. %d)"},
    {ID_EVENT_DB_BACKUP_DELETED, EVENT_LEVEL_INFO, EVENT_PREFIX " Database backup %s deleted."},
    {ID_EVENT_DB_BACKUP_SETTINGS_CHANGED, EVENT_LEVEL_INFO, EVENT_PREFIX " Database backup settings changed."},
    {ID_EVENT_DB_RESTORE_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Database restore of backup %s failed: %s (Ref. %d)"},
    {ID_EVENT_DB_RESTORED, EVENT_LEVEL_WARNING, EVENT_PREFIX " Database restored from backup %s."},
    {ID_EVENT_DB_RESTORED_KEPT, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " Database restored from backup %s; the replaced data folder is kept as %s."},
    {ID_EVENT_RESTORE_OLD_REMOVED, EVENT_LEVEL_INFO, EVENT_PREFIX " Data folder kept from before a restore removed."},
    {ID_EVENT_DB_EXPORT_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Database export failed: %s (Ref. %d)"},
    {ID_EVENT_DB_EXPORT_CUT, EVENT_LEVEL_ERROR, EVENT_PREFIX " Database export of %s was not sent whole."},
    {ID_EVENT_DB_EXPORTED, EVENT_LEVEL_INFO, EVENT_PREFIX " Database %s exported."},
    {ID_EVENT_SETTINGS_BACKUP_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Failed to back up the settings. (Ref. %d)"},
    {ID_EVENT_SETTINGS_BACKED_UP, EVENT_LEVEL_INFO, EVENT_PREFIX " Settings backed up."},
    {ID_EVENT_SETTINGS_RESTORE_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Failed to restore the settings. (Ref. %d)"},
    {ID_EVENT_SETTINGS_RESTORED, EVENT_LEVEL_INFO, EVENT_PREFIX " Settings restored."},
    {ID_EVENT_LOGIN_LOCKED_OUT, EVENT_LEVEL_WARNING, WEB_ADMIN_EVENT_PREFIX " Login refused: too many failed logins."},
    {ID_EVENT_LOGIN_REFUSED, EVENT_LEVEL_WARNING, WEB_ADMIN_EVENT_PREFIX " Login refused."},
    {ID_EVENT_LOGGED_IN, EVENT_LEVEL_INFO, WEB_ADMIN_EVENT_PREFIX " Logged in."},
    {ID_EVENT_LOGGED_OUT, EVENT_LEVEL_INFO, WEB_ADMIN_EVENT_PREFIX " Logged out."},
    {ID_EVENT_USER_CHANGED, EVENT_LEVEL_INFO, WEB_ADMIN_EVENT_PREFIX " Login \"%s\" %s%s."},
    {ID_EVENT_USER_CHANGE_FAILED, EVENT_LEVEL_ERROR, WEB_ADMIN_EVENT_PREFIX " Login \"%s\" %s. (Ref. %d)"},
    // The console opened to the network or closed to this machine.
    {ID_EVENT_CONSOLE_NETWORK_OPENED, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " Console opened to the network: its login page answers on every address of this machine."},
    {ID_EVENT_CONSOLE_NETWORK_CLOSED, EVENT_LEVEL_INFO, EVENT_PREFIX " Console closed to this machine only."},
    {ID_EVENT_CONSOLE_NETWORK_PUT_BACK, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Console's web server did not come up %s; put back as it was."},
    {ID_EVENT_CONSOLE_NETWORK_FAILED, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Console's web server did not come up after a change of its addresses. (Ref. %d)"},
    // Copies of the backups off the box: a target is named by its kind and
    // address, which hold no secret.
    {ID_EVENT_OFFBOX_TARGET_SET, EVENT_LEVEL_INFO, EVENT_PREFIX " Copies off the box: target %s %s set."},
    {ID_EVENT_OFFBOX_TARGET_NOT_SET, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Copies off the box: target %s %s not set: %s (Ref. %d)"},
    {ID_EVENT_OFFBOX_TARGET_REMOVED, EVENT_LEVEL_INFO,
     EVENT_PREFIX " Copies off the box: target %s %s removed; the copies there stay."},
    {ID_EVENT_OFFBOX_NOT_STARTED, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Copies off the box: the %s could not be started. (Ref. %d)"},
    {ID_EVENT_OFFBOX_COPIED, EVENT_LEVEL_INFO,
     EVENT_PREFIX " Copies off the box: backup %s copied to %s %s (%lld bytes in %lld s)."},
    {ID_EVENT_OFFBOX_COPY_FAILED, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Copies off the box: the copy to %s %s failed: %s (Ref. %d)"},
    {ID_EVENT_OFFBOX_PROVEN, EVENT_LEVEL_INFO,
     EVENT_PREFIX " Copies off the box: the copy of backup %s at %s %s is proven restorable."},
    {ID_EVENT_OFFBOX_NOT_PROVEN, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Copies off the box: the copy at %s %s is not proven: %s (Ref. %d)"},
    {ID_EVENT_OFFBOX_RESTORED, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " Database restored from the copy of backup %s at %s %s."},
    {ID_EVENT_OFFBOX_RESTORED_KEPT, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " Database restored from the copy of backup %s at %s %s; the data in place before is kept as %s."},
    {ID_EVENT_OFFBOX_RESTORE_FAILED, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Database restore from the copy %s at %s %s failed: %s (Ref. %d)"},
    {ID_EVENT_OFFBOX_SHEET_SHOWN, EVENT_LEVEL_INFO, EVENT_PREFIX " Copies off the box: the recovery sheet was shown."},
    {ID_EVENT_OFFBOX_SHEET_SAVED, EVENT_LEVEL_INFO,
     EVENT_PREFIX " Copies off the box: the recovery sheet was marked saved; its key is not shown again."},
    // The restore to a point in time: the point is "2027-01-04 10:15:02 UTC"
    // or "just before DROP TABLE shop.orders at ... (kelvane-bin.000003:1234)".
    {ID_EVENT_PITR_PREVIEW_REFUSED, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " Preview of a restore to %s refused: %s (Ref. %d)"},
    {ID_EVENT_PITR_PREVIEW_NOT_STARTED, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Preview of a restore to %s could not be started. (Ref. %d)"},
    {ID_EVENT_PITR_PREVIEW_MADE, EVENT_LEVEL_INFO,
     EVENT_PREFIX " Preview of a restore to %s made from backup %s; nothing changed yet."},
    {ID_EVENT_PITR_PREVIEW_FAILED, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Preview of a restore to %s failed: %s (Ref. %d) The running server was not touched."},
    {ID_EVENT_PITR_PREVIEW_DISCARDED, EVENT_LEVEL_INFO, EVENT_PREFIX " Preview of a restore to %s discarded."},
    {ID_EVENT_PITR_RESTORED, EVENT_LEVEL_WARNING,
     EVENT_PREFIX " Database restored to %s; the replaced data folder is kept as %s."},
    {ID_EVENT_PITR_RESTORE_FAILED, EVENT_LEVEL_ERROR, EVENT_PREFIX " Database restore to %s failed: %s (Ref. %d)"},
    {ID_EVENT_PITR_CUT_OFF, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " Preview or restore to %s was cut off: %s. A preview never reaches the running server; a "
                  "swap cut off is completed or undone before the server starts again."},
    // The archiver of the binary logs, once when its reason to fail or
    // refuse changes and once when it works again (it runs every minute).
    {ID_EVENT_PITR_ARCHIVE_FAILED, EVENT_LEVEL_ERROR,
     EVENT_PREFIX " The binary logs are not archived: %s (Ref. %d) The changes since then can be lost with the "
                  "server's disk."},
    {ID_EVENT_PITR_ARCHIVE_RESUMED, EVENT_LEVEL_INFO, EVENT_PREFIX " The binary logs are archived again."},
};

// What a conversion of a format takes (EVENT_ARG_END: there is none at
// that place), or what an argument is.
typedef enum {
    EVENT_ARG_END,
    EVENT_ARG_INT,
    EVENT_ARG_LONG,
    EVENT_ARG_LONG_LONG,
    EVENT_ARG_TEXT,
    EVENT_ARG_BAD_CONVERSION,  // a conversion no row may use (%u, %x, %*d, a cut one ...)
    EVENT_ARG_BAD_TYPE,        // an argument no conversion takes (a std::string, a double ...)
} ID_EVENT_ARG;

// What the conversion number iArg (from 0) of pszFormat takes.
constexpr ID_EVENT_ARG Event_Format_Arg(const char* pszFormat, int iArg) {
    for (const char* p = pszFormat; *p; ++p) {
        if (*p != '%') continue;
        if (*++p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.')
            for (++p; *p >= '0' && *p <= '9';) ++p;
        int nLong = 0;
        for (; *p == 'l'; ++p) ++nLong;
        ID_EVENT_ARG idArg = EVENT_ARG_BAD_CONVERSION;
        if ((*p == 'd' || *p == 'i') && nLong <= 2)
            idArg = nLong == 0 ? EVENT_ARG_INT : nLong == 1 ? EVENT_ARG_LONG : EVENT_ARG_LONG_LONG;
        else if (*p == 's' && nLong == 0)
            idArg = EVENT_ARG_TEXT;
        if (iArg-- == 0 || !*p) return idArg;
    }
    return EVENT_ARG_END;
}

// What an argument of type T is, as a printf argument.
template <typename T>
constexpr ID_EVENT_ARG Event_Arg_Of() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, int>) return EVENT_ARG_INT;
    if constexpr (std::is_same_v<U, long>) return EVENT_ARG_LONG;
    if constexpr (std::is_same_v<U, long long>) return EVENT_ARG_LONG_LONG;
    if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) return EVENT_ARG_TEXT;
    return EVENT_ARG_BAD_TYPE;
}

// True when pszFormat converts exactly arguments of the types Args, in
// their order.
template <typename... Args>
constexpr bool Event_Args_Match(const char* pszFormat) {
    constexpr ID_EVENT_ARG ryidArgs[] = {Event_Arg_Of<Args>()..., EVENT_ARG_END};
    for (int i = 0; i <= static_cast<int>(sizeof...(Args)); ++i)
        if (Event_Format_Arg(pszFormat, i) != ryidArgs[i]) return false;
    return true;
}

// The row of an id; the table is in the order of its ids.
constexpr const T_EVENT_TEXT& Event_Text(ID_EVENT idEvent) { return rytEventTexts[idEvent]; }

// The row's format with its arguments, whole (the event log cuts it). The
// caller has checked the arguments against the format (Log_Event does, at
// compile time).
std::string Format_Event_Text(const char* pszFormat, ...);

#endif
