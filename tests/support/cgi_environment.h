// A CGI request fed to a program's own process, as a web server would: the
// CGI variables and the body on standard input; and its standard output
// caught in a file. For unit tests that make the request agent in-process.
#ifndef TEST_CGI_ENVIRONMENT_H
#define TEST_CGI_ENVIRONMENT_H

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

typedef std::vector<std::pair<const char*, const char*>> Env;

// The CGI variables as given (all others of the request unset) and the body
// text on standard input. Restores both when it ends.
class CgiEnvironment {
public:
    explicit CgiEnvironment(const Env& ryEnv, const std::string& strBody = "");
    CgiEnvironment(const CgiEnvironment&) = delete;
    CgiEnvironment& operator=(const CgiEnvironment&) = delete;
    ~CgiEnvironment();

private:
    TempDir m_tDir;
    int m_fdSavedStdin = -1;
};

// Standard output goes to a file of its own while this lives; Text ends the
// catch and gives what was written (stdio's buffer not flushed by the
// program stays out, so a missing flush shows).
class StdoutCatch {
public:
    StdoutCatch();
    StdoutCatch(const StdoutCatch&) = delete;
    StdoutCatch& operator=(const StdoutCatch&) = delete;
    ~StdoutCatch() { End(); }
    std::string Text();

private:
    void End();
    TempDir m_tDir;
    int m_fdSaved = -1;
};

#endif
