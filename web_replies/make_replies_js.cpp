// make-replies-js: prints package/www/replies.js, the reply table as the
// pages read it. Exit status 0, or 1 when the text could not be written.
#include <cstdio>
#include <string>

#include "replies_js.h"

int main() {
    std::string str = Replies_Js();
    if (fwrite(str.data(), 1, str.size(), stdout) != str.size()) return 1;
    return fflush(stdout) == 0 ? 0 : 1;
}
