// The event texts' table and the check that ties a call's arguments to its
// row's format: each row is where its id says, of a known level and a known
// program's prefix, and converts only what the check can match.
#include <gtest/gtest.h>

#include <string>

#include "event_texts.h"

namespace {

TEST(EventTexts, EveryRowIsCheckable) {
    ASSERT_EQ(sizeof rytEventTexts / sizeof rytEventTexts[0], static_cast<size_t>(ID_EVENT_COUNT));
    for (int i = 0; i < ID_EVENT_COUNT; ++i) {
        const T_EVENT_TEXT& tRow = rytEventTexts[i];
        SCOPED_TRACE(tRow.pszFormat);
        EXPECT_EQ(tRow.idEvent, i) << "a row out of the order of the ids";
        EXPECT_TRUE(tRow.idLevel == EVENT_LEVEL_INFO || tRow.idLevel == EVENT_LEVEL_WARNING ||
                    tRow.idLevel == EVENT_LEVEL_ERROR);
        std::string strFormat = tRow.pszFormat;
        EXPECT_TRUE(strFormat.rfind(EVENT_PREFIX " ", 0) == 0 || strFormat.rfind(WEB_ADMIN_EVENT_PREFIX " ", 0) == 0);
        for (int iArg = 0;; ++iArg) {
            ID_EVENT_ARG idArg = Event_Format_Arg(tRow.pszFormat, iArg);
            if (idArg == EVENT_ARG_END) break;
            EXPECT_NE(idArg, EVENT_ARG_BAD_CONVERSION) << "conversion " << iArg;
            if (idArg == EVENT_ARG_BAD_CONVERSION) break;
        }
    }
}

// The check itself, at compile time as Log_Event uses it.
static_assert(Event_Args_Match<>("no conversion, 100%% sure"));
static_assert(Event_Args_Match<const char*, long long, long long>("%s from %lld to %lld."));
static_assert(Event_Args_Match<char*, int, long>("%-8s %03d %ld"));
static_assert(!Event_Args_Match<int>("%s"), "a number for a text");
static_assert(!Event_Args_Match<long long>("%d"), "a long long for an int");
static_assert(!Event_Args_Match<int>("%lld"), "an int for a long long");
static_assert(!Event_Args_Match<const char*, const char*>("%s"), "an argument too many");
static_assert(!Event_Args_Match<const char*>("%s %d"), "an argument too few");
static_assert(!Event_Args_Match<std::string>("%s"), "a string object for a text");
static_assert(!Event_Args_Match<unsigned>("%u"), "a conversion no row may use");
static_assert(!Event_Args_Match<int>("%*d"), "a width taken from the arguments");
static_assert(!Event_Args_Match<int>("cut %"), "a cut conversion");

TEST(EventTexts, FormatsTheWholeText) {
    std::string strLong(6000, 'x');
    EXPECT_EQ(Format_Event_Text(Event_Text(ID_EVENT_PORT_CHANGED).pszFormat, 3306, 3307),
              "[MariaDB Server] Changed port number from 3306 to 3307.");
    EXPECT_EQ(Format_Event_Text("%s", strLong.c_str()), strLong);
    EXPECT_EQ(Format_Event_Text(""), "");
}

}  // namespace
