// Logging a row of the event texts (event_texts.h) to the system event log:
// the row names the level and the format, and the arguments are checked
// against the format when the call compiles. A header for the programs that
// log; web_replies itself, beneath the platform's event log, does not.
#ifndef LOG_EVENT_H
#define LOG_EVENT_H

#include "event_log.h"
#include "event_texts.h"

static_assert(static_cast<int>(EVENT_LEVEL_INFO) == ID_LEVEL_LOG_INFO &&
                  static_cast<int>(EVENT_LEVEL_WARNING) == ID_LEVEL_LOG_WARNING &&
                  static_cast<int>(EVENT_LEVEL_ERROR) == ID_LEVEL_LOG_ERROR,
              "the event texts' levels are the event log's");

// The row idEvent, when the arguments of types Args are those its format
// converts; else the call does not compile.
template <ID_EVENT idEvent, typename... Args>
constexpr T_EVENT_TEXT Checked_Event_Text() {
    constexpr T_EVENT_TEXT tRow = Event_Text(idEvent);
    static_assert(tRow.idEvent == idEvent, "the event texts are in the order of their ids");
    static_assert(Event_Args_Match<Args...>(tRow.pszFormat), "the arguments are not those of the row's format");
    return tRow;
}

// Adds the entry of row idEvent for the user (NULL: "") with its arguments,
// as Log_System_Event does (its result).
template <ID_EVENT idEvent, typename... Args>
int Log_Event(const char* pszUser, Args... args) {
    constexpr T_EVENT_TEXT tRow = Checked_Event_Text<idEvent, Args...>();
    return Log_System_Event(static_cast<ID_LEVEL_LOG>(tRow.idLevel), pszUser, "%s",
                            Format_Event_Text(tRow.pszFormat, args...).c_str());
}

// The same for an entry that may come in floods, as
// Log_Repeated_System_Event does: one entry a tag and window.
template <ID_EVENT idEvent, typename... Args>
int Log_Repeated_Event(const char* pszUser, const char* pszTag, int nWindow, Args... args) {
    constexpr T_EVENT_TEXT tRow = Checked_Event_Text<idEvent, Args...>();
    return Log_Repeated_System_Event(static_cast<ID_LEVEL_LOG>(tRow.idLevel), pszUser, pszTag, nWindow, "%s",
                                     Format_Event_Text(tRow.pszFormat, args...).c_str());
}

#endif
