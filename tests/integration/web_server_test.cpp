// settings-cgi served by a real web server (lighttpd), read over HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cgi_client.h"
#include "mariadb_lib.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

// One HTTP/1.0 exchange with 127.0.0.1:iPort; the whole response.
std::string Http_Exchange(int iPort, const std::string& strRequest) {
    // A socket of its own for each exchange; the response stays empty when the connect fails or
    // one send does not take the whole request.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in tAddr = {};
    tAddr.sin_family = AF_INET;
    tAddr.sin_port = htons(static_cast<uint16_t>(iPort));
    tAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string strResponse;
    if (connect(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr) == 0 &&
        send(fd, strRequest.data(), strRequest.size(), 0) == static_cast<ssize_t>(strRequest.size())) {
        char szBuf[4096];
        // The server closes the connection after an HTTP/1.0 response, so recv returning 0 marks
        // its end; an error ends the loop too, keeping what came so far.
        ssize_t cb;
        while ((cb = recv(fd, szBuf, sizeof szBuf, 0)) > 0) strResponse.append(szBuf, static_cast<size_t>(cb));
    }
    close(fd);
    return strResponse;
}

TEST(WebServer, ServesSettingsThroughCgi) {
    // The database port only goes into the configuration: preparing leaves the database server
    // stopped, which is why the reply is expected to say running 0.
    const int iDbPort = Free_Port(), iWebPort = Free_Port();
    ASSERT_TRUE(Sandbox_Prepare_With_Database(iDbPort));
    TempDir tDir;
    // Bin_Path("") ends in a slash, so /cgi-bin/settings-cgi maps to that file in the bin folder.
    // The empty cgi.assign pair runs any file under that URL directly, without an interpreter.
    Write_File(tDir / "lighttpd.conf",
               "server.modules = (\"mod_alias\", \"mod_cgi\")\n"
               "server.document-root = \"" + tDir.Path() + "\"\n"
               "server.bind = \"127.0.0.1\"\n"
               "server.port = " + std::to_string(iWebPort) + "\n"
               "server.errorlog = \"" + (tDir / "error.log") + "\"\n"
               "alias.url = (\"/cgi-bin/\" => \"" + Bin_Path("") + "\")\n"
               "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\"\" => \"\") }\n");
    std::string strConf = tDir / "lighttpd.conf";
    fflush(nullptr);
    pid_t pidWeb = fork();
    if (pidWeb == 0) {
        // With -D lighttpd stays in the foreground, so pidWeb remains the server that is signalled
        // and waited for below.
        execl("/usr/sbin/lighttpd", "lighttpd", "-D", "-f", strConf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pidWeb, 0);
    // Up to 500 tries with 10 ms between them, about 5 s; running out is not reported here but
    // shows as a response without a header end.
    for (int i = 0; i < 500 && !Port_Answers(iWebPort); ++i) usleep(10000);

    std::string strSid = New_Session("web-admin", {"--admin"});
    std::string strResponse = Http_Exchange(
        iWebPort, "GET /cgi-bin/settings-cgi?act=get HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: sid=" + strSid + "\r\n\r\n");
    std::string strRefused =
        Http_Exchange(iWebPort, "GET /cgi-bin/settings-cgi?act=get HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // The server is ended before the checks on its replies, because a failing ASSERT returns from
    // the test and would leave it running.
    kill(pidWeb, SIGTERM);
    waitpid(pidWeb, nullptr, 0);

    size_t iBody = strResponse.find("\r\n\r\n");
    ASSERT_NE(iBody, std::string::npos) << strResponse;
    // The head keeps the line end of its last header, so a search for "\r\nName: value\r\n" also
    // matches when that header comes last.
    std::string strHead = strResponse.substr(0, iBody + 2), strBody = strResponse.substr(iBody + 4);
    EXPECT_EQ(strHead.compare(0, 15, "HTTP/1.0 200 OK"), 0) << strHead;
    EXPECT_NE(strHead.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos) << strHead;
    EXPECT_NE(strHead.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << strHead;
    // The expected start stops just before the value of database_upgraded and the expected end
    // begins just after it, so that value may be anything.
    std::string strStart = "{ \"success\": true, \"enable\": 0, \"port\": " + std::to_string(iDbPort) +
                           ", \"remote_access\": 0, \"database_upgraded\": ";
    EXPECT_EQ(strBody.compare(0, strStart.size(), strStart), 0) << strBody;
    const std::string strEnd = ", \"running\": 0, \"database_exists\": 1 }\n";
    EXPECT_TRUE(strBody.size() > strEnd.size() && strBody.compare(strBody.size() - strEnd.size(), strEnd.size(), strEnd) == 0)
        << strBody;
    EXPECT_EQ(strRefused.substr(strRefused.find("\r\n\r\n") + 4), Code_Line(5000));
}

}  // namespace
