// The reply table as the pages read it: the text of package/www/replies.js.
#ifndef REPLIES_JS_H
#define REPLIES_JS_H

#include <string>

// The whole JavaScript file: every entry of the reply table (key, code,
// text, whether a number follows the text) and replyKey(reply), which
// gives a reply's key from its code and text.
std::string Replies_Js();

#endif
