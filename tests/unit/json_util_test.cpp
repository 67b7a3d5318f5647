// The JSON functions as the settings page uses them: the exact text of a
// reply line and the look-ups in the package manifest.
#include "json_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Frees the object when the test ends, whatever it asserted.
struct JsonHolder {
    // The destructor frees whatever pointer is stored here, so keep one holder per object: a
    // copied holder would free the same object twice. The tests wrap the result before they check
    // it for null, so Json_Free also gets the null of a failed creation.
    PT_JSON ptj;
    explicit JsonHolder(PT_JSON ptjIn) : ptj(ptjIn) {}
    ~JsonHolder() { Json_Free(ptj); }
};

}  // namespace

TEST(JsonToString, GivesTheSettingsLineInInsertionOrder) {
    JsonHolder tReply(Json_Dict_Init());
    ASSERT_NE(tReply.ptj, nullptr);
    // The helper decides how a value is printed: 1 added as a Bool comes out as true, while the
    // same 1 added as an Int below stays 1.
    EXPECT_EQ(Json_Dict_Add_Bool(tReply.ptj, "success", 1), 0);
    EXPECT_EQ(Json_Dict_Add_Int(tReply.ptj, "enable", 1), 0);
    EXPECT_EQ(Json_Dict_Add_Int(tReply.ptj, "port", 3306), 0);
    EXPECT_EQ(Json_Dict_Add_Int(tReply.ptj, "remote_access", 0), 0);
    EXPECT_EQ(Json_Dict_Add_Int(tReply.ptj, "database_upgraded", 1), 0);
    EXPECT_EQ(Json_Dict_Add_Int(tReply.ptj, "database_upgrading", 0), 0);
    EXPECT_EQ(Json_Dict_Add_Str(tReply.ptj, "version", "10.11"), 0);
    EXPECT_STREQ(Json_To_String(tReply.ptj),
                 "{ \"success\": true, \"enable\": 1, \"port\": 3306, \"remote_access\": 0, "
                 "\"database_upgraded\": 1, \"database_upgrading\": 0, \"version\": \"10.11\" }");
}

TEST(JsonToString, ReplacesAKeyInItsPlace) {
    JsonHolder tReply(Json_Dict_Init());
    Json_Dict_Add_Int(tReply.ptj, "a", 1);
    Json_Dict_Add_Int(tReply.ptj, "b", 2);
    // The new value may have another type than the old one: "a" turns from the number 1 into the
    // string "x" and still comes before "b".
    EXPECT_EQ(Json_Dict_Add_Str(tReply.ptj, "a", "x"), 0);
    EXPECT_STREQ(Json_To_String(tReply.ptj), "{ \"a\": \"x\", \"b\": 2 }");
}

TEST(JsonToString, EscapesQuotesAndControlsButNotSlashes) {
    JsonHolder tReply(Json_Dict_Init());
    Json_Dict_Add_Str(tReply.ptj, "v", "a/b\"c\n\x01");
    // A number other than 1 shows that the flag is reduced to true and not printed as 7.
    Json_Dict_Add_Bool(tReply.ptj, "f", 7);
    Json_Dict_Add_Int(tReply.ptj, "n", -5);
    EXPECT_STREQ(Json_To_String(tReply.ptj), "{ \"v\": \"a/b\\\"c\\n\\u0001\", \"f\": true, \"n\": -5 }");
}

TEST(JsonToString, EmptyAndNullObjects) {
    JsonHolder tEmpty(Json_Dict_Init());
    EXPECT_STREQ(Json_To_String(tEmpty.ptj), "{ }");
    // A null object gives an empty text, not a null pointer; EXPECT_STREQ would tell the two
    // apart.
    EXPECT_STREQ(Json_To_String(nullptr), "");
}

TEST(JsonDictAdd, RefusesMissingObjectKeyOrValue) {
    JsonHolder tReply(Json_Dict_Init());
    EXPECT_EQ(Json_Dict_Add_Int(nullptr, "a", 1), -22);
    EXPECT_EQ(Json_Dict_Add_Bool(nullptr, "a", 1), -22);
    EXPECT_EQ(Json_Dict_Add_Str(nullptr, "a", "x"), -22);
    EXPECT_EQ(Json_Dict_Add_Int(tReply.ptj, nullptr, 1), -22);
    EXPECT_EQ(Json_Dict_Add_Str(tReply.ptj, "a", nullptr), -22);
    // The refused calls above must leave no half-added member "a" behind.
    EXPECT_STREQ(Json_To_String(tReply.ptj), "{ }");
}

TEST(JsonDictFind, FindsOnlyMembersOfTheRightType) {
    // This holder frees the whole parsed tree. The members found below are never freed on their
    // own, so they may be used only while it lives.
    JsonHolder tManifest(json_tokener_parse(
        "{ \"general\": { \"version\": \"10.11.19.1\", \"build\": 7 }, \"name\": \"mariadb\", \"list\": [1] }"));
    ASSERT_NE(tManifest.ptj, nullptr);

    struct Case {
        const char* pszKey;
        int bFound;
    } ryCases[] = {{"general", 1}, {"name", 0}, {"list", 0}, {"missing", 0}};
    for (const Case& c : ryCases) {
        // Set to null for each case, so that a pointer found for "general" cannot pass for a
        // result of the next key.
        PT_JSON ptjFound = nullptr;
        int iRc = Json_Dict_Find_Dict(tManifest.ptj, c.pszKey, &ptjFound);
        EXPECT_EQ(iRc == 0, c.bFound != 0) << c.pszKey;
        EXPECT_EQ(ptjFound != nullptr, c.bFound != 0) << c.pszKey;
    }
    PT_JSON ptjGeneral = nullptr;
    EXPECT_NE(Json_Dict_Find_Dict(nullptr, "general", &ptjGeneral), 0);
    // An assertion that ends the test, because the string look-ups below need this object to tell
    // a wrong member type from a missing object.
    ASSERT_EQ(Json_Dict_Find_Dict(tManifest.ptj, "general", &ptjGeneral), 0);

    const char* pszVersion = "";
    EXPECT_EQ(Json_Dict_Find_Str(ptjGeneral, "version", &pszVersion), 0);
    EXPECT_STREQ(pszVersion, "10.11.19.1");

    // A member that is no string leaves the caller's text as it was.
    const char* ryNotStrings[] = {"build", "missing"};
    for (const char* pszKey : ryNotStrings) {
        const char* pszKept = "kept";
        EXPECT_NE(Json_Dict_Find_Str(ptjGeneral, pszKey, &pszKept), 0) << pszKey;
        EXPECT_STREQ(pszKept, "kept") << pszKey;
    }
    const char* pszKept = "kept";
    EXPECT_NE(Json_Dict_Find_Str(nullptr, "version", &pszKept), 0);
    EXPECT_STREQ(pszKept, "kept");
}
