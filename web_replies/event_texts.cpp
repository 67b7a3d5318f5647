// The formatting of the event-log texts; the rows are in event_texts.h.
#include "event_texts.h"

#include <stdarg.h>
#include <stdio.h>

std::string Format_Event_Text(const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    va_list apCopy;
    va_copy(apCopy, ap);
    int cb = vsnprintf(nullptr, 0, pszFormat, ap);
    va_end(ap);
    std::string strText;
    if (cb > 0) {
        strText.resize(static_cast<size_t>(cb) + 1);
        vsnprintf(&strText[0], strText.size(), pszFormat, apCopy);
        strText.resize(static_cast<size_t>(cb));
    }
    va_end(apCopy);
    return strText;
}
