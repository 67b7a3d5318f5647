/*
 * Points the process's own standard input or output at a file in a temporary folder and puts the
 * original back afterwards. Both classes keep a close-on-exec duplicate of the original descriptor
 * and restore it with dup2.
 */
#include "cgi_environment.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace {

const char* const ryCgiVariables[] = {
    "REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH", "HTTP_COOKIE",
    "HTTP_ORIGIN",    "HTTP_HOST",    "SERVER_NAME",  "SERVER_PORT",    "HTTP_SEC_FETCH_SITE",
};

}  // namespace

CgiEnvironment::CgiEnvironment(const Env& ryEnv, const std::string& strBody) {
    for (const char* pszName : ryCgiVariables) unsetenv(pszName);
    for (const auto& pr : ryEnv) setenv(pr.first, pr.second, 1);
    Write_File(m_tDir / "body", strBody);
    m_fdSavedStdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    int fdBody = open((m_tDir / "body").c_str(), O_RDONLY | O_CLOEXEC);
    if (fdBody >= 0) {
        // dup2 clears the close-on-exec flag on the copy, so a program started from here still
        // inherits the body as its standard input.
        dup2(fdBody, STDIN_FILENO);
        close(fdBody);
    }
}

CgiEnvironment::~CgiEnvironment() {
    if (m_fdSavedStdin >= 0) {
        dup2(m_fdSavedStdin, STDIN_FILENO);
        close(m_fdSavedStdin);
    }
    for (const char* pszName : ryCgiVariables) unsetenv(pszName);
}

StdoutCatch::StdoutCatch() {
    // Text buffered earlier must reach the real output now, or it would land in the file.
    fflush(stdout);
    m_fdSaved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    int fdOut = open((m_tDir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fdOut >= 0) {
        dup2(fdOut, STDOUT_FILENO);
        close(fdOut);
    }
}

void StdoutCatch::End() {
    // Text and the destructor both come here; the -1 makes the second call do nothing.
    if (m_fdSaved < 0) return;
    dup2(m_fdSaved, STDOUT_FILENO);
    close(m_fdSaved);
    m_fdSaved = -1;
}

std::string StdoutCatch::Text() {
    End();
    return Read_File(m_tDir / "out");
}
