#include "replies_js.h"

#include "reply_table.h"

static const char szHead[] =
    "// The failed replies of the web programs, for the pages: made by\n"
    "// make-replies-js from web_replies/reply_table.cpp; do not edit. After a\n"
    "// change of the table: build-test/build-tools/make-replies-js > package/www/replies.js\n"
    "'use strict';\n"
    "\n"
    "// Key, \"error_code\", the fixed \"error_msg\" text (null: none) and whether\n"
    "// a number follows that text.\n"
    "const REPLIES = [\n";

static const char szTail[] =
    "];\n"
    "\n"
    "// The key of a failed reply, from its code and fixed text; null when no\n"
    "// program prints such a reply.\n"
    "function replyKey(reply) {\n"
    "  const msg = typeof reply.error_msg === 'string' ? reply.error_msg : null;\n"
    "  const bare = msg === null ? null : msg.replace(/ \\(-?[0-9]+\\)$/, '');\n"
    "  const entry = REPLIES.find((r) => r.code === reply.error_code &&\n"
    "    (r.numbered ? msg !== bare && r.text === bare : r.text === msg));\n"
    "  return entry ? entry.key : null;\n"
    "}\n";

// A JavaScript string literal of psz, or null.
static std::string Js_String(const char* psz) {
    if (!psz) return "null";
    std::string str = "'";
    for (; *psz; ++psz) {
        if (*psz == '\'' || *psz == '\\') str += '\\';
        str += *psz;
    }
    return str + "'";
}

std::string Replies_Js() {
    std::string str = szHead;
    for (const T_REPLY& tReply : rytReplies) {
        str += "  { key: " + Js_String(tReply.pszKey) + ", code: " + std::to_string(tReply.iCode) +
               ", text: " + Js_String(tReply.pszText) +
               ", numbered: " + (tReply.idShape == ID_SHAPE_NUMBERED ? "true" : "false") + " },\n";
    }
    return str + szTail;
}
