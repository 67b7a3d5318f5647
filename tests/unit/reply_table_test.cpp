// The pages and the reply table: every failed reply that a program can
// print has a sentence in the page that shows it, and package/www/replies.js,
// from which the pages take a reply's key, is what the table gives.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "replies_js.h"
#include "reply_table.h"
#include "test_support.h"

namespace {

TEST(ReplyTable, EveryReplyHasASentenceInItsPages) {
    // The settings page shows the replies of all five programs; the login
    // page those of login-cgi.
    std::set<std::string> setApp = Sentence_Keys(Read_File(Source_Path("package/www/app.js")), "SENTENCES");
    std::set<std::string> setLogin = Sentence_Keys(Read_File(Source_Path("package/www/login.js")), "LOGIN_SENTENCES");
    ASSERT_FALSE(setApp.empty());
    ASSERT_FALSE(setLogin.empty());
    std::set<std::string> setTable;
    for (const T_REPLY& tReply : rytReplies) {
        setTable.insert(tReply.pszKey);
        EXPECT_EQ(setApp.count(tReply.pszKey), 1u) << "app.js has no sentence for " << tReply.pszKey;
        if (tReply.iPrograms & ID_PROGRAM_LOGIN_CGI) {
            EXPECT_EQ(setLogin.count(tReply.pszKey), 1u) << "login.js has no sentence for " << tReply.pszKey;
        }
    }
    // A sentence under a key of no reply is never shown: a misspelt key.
    for (const std::string& strKey : setApp) EXPECT_EQ(setTable.count(strKey), 1u) << "app.js: " << strKey;
    for (const std::string& strKey : setLogin) EXPECT_EQ(setTable.count(strKey), 1u) << "login.js: " << strKey;
}

TEST(ReplyTable, PagesReadTheTableAsItIs) {
    EXPECT_EQ(Read_File(Source_Path("package/www/replies.js")), Replies_Js())
        << "package/www/replies.js is out of date: build-test/build-tools/make-replies-js > package/www/replies.js";
}

}  // namespace
