/*
 * Gives the tests processes to run, ports to probe, files to read and write, and a few entries to
 * clear from the state database. The helpers that fork talk to their child over pipes and reap it
 * by pid, and the child leaves by exec or _exit, so it never runs the test's own code further.
 * Failures mostly come back as plain values (-1, an empty string, a marker text) for the caller to
 * check, while the program wrapper reports its own as GoogleTest failures. The helpers share no
 * variables; what outlasts a call is on disk, in the database, or in the process's signal
 * settings.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "conf_file.h"
#include "file_lock.h"
#include "state_db.h"

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. On failure
    // the path stays empty, which tells the destructor to remove nothing.
    char szTemplate[] = "/tmp/pakyard-test-XXXXXX";
    const char* psz = mkdtemp(szTemplate);
    m_strPath = psz ? psz : "";
}

TempDir::~TempDir() {
    if (!m_strPath.empty()) Remove_Tree(m_strPath);
}

// The result of remove is dropped and 0 returned, because any other value would end the walk and
// leave the rest of the tree behind.
static int Remove_Entry(const char* pszPath, const struct stat*, int, struct FTW*) {
    remove(pszPath);
    return 0;
}

void Remove_Tree(const std::string& strPath) {
    // FTW_DEPTH visits a folder after its content, since remove takes only empty folders. FTW_PHYS
    // keeps the walk from following symbolic links: the link goes, its target stays.
    nftw(strPath.c_str(), Remove_Entry, 16, FTW_DEPTH | FTW_PHYS);
}

// iExit keeps its initial -1 when a pipe or the fork fails. A program that cannot be executed
// shows as 127.
RunResult Run_Program(const std::vector<std::string>& ryArgv, const std::vector<std::string>& ryEnv,
                      const std::string& strStdin) {
    RunResult tResult;
    int ryIn[2], ryOut[2], ryErr[2];
    // The copies that dup2 makes lose the close-on-exec flag, while the originals vanish at exec.
    // Otherwise the program would hold the write end of its own input and never see its end.
    if (pipe2(ryIn, O_CLOEXEC) != 0 || pipe2(ryOut, O_CLOEXEC) != 0 || pipe2(ryErr, O_CLOEXEC) != 0) return tResult;

    std::vector<char*> ryArgs;
    for (const std::string& str : ryArgv) ryArgs.push_back(const_cast<char*>(str.c_str()));
    ryArgs.push_back(nullptr);
    // PATH is added before any pointer is taken, because a growing vector may move its strings.
    std::vector<std::string> ryEnvCopy = ryEnv;
    ryEnvCopy.push_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    std::vector<char*> ryEnvp;
    for (const std::string& str : ryEnvCopy) ryEnvp.push_back(const_cast<char*>(str.c_str()));
    ryEnvp.push_back(nullptr);

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ryIn[0], 0);
        dup2(ryOut[1], 1);
        dup2(ryErr[1], 2);
        execve(ryArgs[0], ryArgs.data(), ryEnvp.data());
        _exit(127);  // never back into the test's own work
    }
    // While the parent held these write ends too, its reads below would never reach end of file.
    close(ryIn[0]);
    close(ryOut[1]);
    close(ryErr[1]);
    if (pid < 0) {
        close(ryIn[1]);
        close(ryOut[0]);
        close(ryErr[0]);
        return tResult;
    }
    // A program may end without reading its input; the write then fails with EPIPE instead of
    // killing the test runner. The setting stays in force after the return.
    signal(SIGPIPE, SIG_IGN);
    size_t cbWritten = 0;
    if (strStdin.empty()) {
        close(ryIn[1]);
        ryIn[1] = -1;
    }
    // poll skips negative descriptors, so setting an entry to -1 retires it. nOpen counts the two
    // outputs; the input is tracked by its own entry.
    struct pollfd ryPoll[3] = {{ryOut[0], POLLIN, 0}, {ryErr[0], POLLIN, 0}, {ryIn[1], POLLOUT, 0}};
    int nOpen = 2;
    // Reading both outputs in one loop keeps the program from stalling on one full pipe while the
    // other is silent. End of file comes when the last holder closes its end, so a background
    // process that inherited an output prolongs the loop.
    while (nOpen > 0 || ryPoll[2].fd >= 0) {
        if (poll(ryPoll, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and retires
            // the entry.
            if (ryPoll[i].fd < 0 || !(ryPoll[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char szBuf[4096];
            ssize_t cb = read(ryPoll[i].fd, szBuf, sizeof szBuf);
            if (cb > 0) {
                (i == 0 ? tResult.strOut : tResult.strErr).append(szBuf, static_cast<size_t>(cb));
            } else if (cb == 0 || errno != EINTR) {
                close(ryPoll[i].fd);
                ryPoll[i].fd = -1;
                --nOpen;
            }
        }
        if (ryPoll[2].fd >= 0 && (ryPoll[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t cb = write(ryPoll[2].fd, strStdin.data() + cbWritten, strStdin.size() - cbWritten);
            if (cb > 0) cbWritten += static_cast<size_t>(cb);
            if (cb < 0 || cbWritten == strStdin.size()) {
                close(ryPoll[2].fd);
                ryPoll[2].fd = -1;
            }
        }
    }
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    // Exit status 3 gives 3; death by SIGKILL (9) gives 137.
    tResult.iExit = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    return tResult;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed before the return, so the number is not reserved.
int Free_Port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in tAddr = {};
    tAddr.sin_family = AF_INET;
    tAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t cbAddr = sizeof tAddr;
    int iPort = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&tAddr), &cbAddr) == 0)
        iPort = ntohs(tAddr.sin_port);
    close(fd);
    return iPort;
}

int Listen_On(const char* pszAddress, int iPort) {
    bool bV6 = strchr(pszAddress, ':') != nullptr;
    int fd = socket(bV6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A port that a stopped server has just left can be taken at once.
    int iOn = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof iOn);
    int iRet = -1;
    if (bV6) {
        struct sockaddr_in6 tAddr = {};
        tAddr.sin6_family = AF_INET6;
        tAddr.sin6_port = htons(static_cast<uint16_t>(iPort));
        inet_pton(AF_INET6, pszAddress, &tAddr.sin6_addr);
        iRet = bind(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr);
    } else {
        struct sockaddr_in tAddr = {};
        tAddr.sin_family = AF_INET;
        tAddr.sin_port = htons(static_cast<uint16_t>(iPort));
        inet_pton(AF_INET, pszAddress, &tAddr.sin_addr);
        iRet = bind(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr);
    }
    if (iRet != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The kernel completes a connection from the listen backlog, so a listener that never calls
// accept, such as one from Listen_On, counts as answering.
int Port_Answers(int iPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in tAddr = {};
    tAddr.sin_family = AF_INET;
    tAddr.sin_port = htons(static_cast<uint16_t>(iPort));
    tAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int bOk = connect(fd, reinterpret_cast<sockaddr*>(&tAddr), sizeof tAddr) == 0;
    close(fd);
    return bOk;
}

// The seed is fixed, so equal lengths give equal bytes and a shorter pattern is a prefix of a
// longer one. Unsigned arithmetic wraps by definition, and the shift avoids the low bits, which
// repeat after short periods.
std::string Pattern(size_t cb) {
    std::string str(cb, '\0');
    unsigned uState = 12345;
    for (size_t i = 0; i < cb; ++i) {
        uState = uState * 1103515245u + 12345u;
        str[i] = static_cast<char>(uState >> 16);
    }
    return str;
}

// Names come in readdir's order, which is not sorted.
std::vector<std::string> List_Folder(const std::string& strPath) {
    std::vector<std::string> ryNames;
    DIR* ptDir = opendir(strPath.c_str());
    if (ptDir == nullptr) return ryNames;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        std::string strName = ptEntry->d_name;
        if (strName != "." && strName != "..") ryNames.push_back(strName);
    }
    closedir(ptDir);
    return ryNames;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string Read_File(const std::string& strPath) {
    std::string strText;
    FILE* pf = fopen(strPath.c_str(), "rbe");
    if (!pf) return strText;
    char szBuf[4096];
    size_t cb;
    while ((cb = fread(szBuf, 1, sizeof szBuf, pf)) > 0) strText.append(szBuf, cb);
    fclose(pf);
    return strText;
}

int Live_Processes_In_Group(pid_t pgid) {
    int nLive = 0;
    DIR* ptDir = opendir("/proc");
    while (struct dirent* ptEntry = ptDir ? readdir(ptDir) : nullptr) {
        if (ptEntry->d_name[0] < '1' || ptEntry->d_name[0] > '9') continue;
        std::string strStat = Read_File(std::string("/proc/") + ptEntry->d_name + "/stat");
        // "pid (comm) state ppid pgrp ...": comm may hold anything, so the
        // fields are read after its last ")".
        size_t iClose = strStat.rfind(')');
        // A process that ended since the listing leaves an empty text and is skipped here.
        if (iClose == std::string::npos) continue;
        char cState = 0;
        int iParent = 0, iGroup = 0;
        // From "12 (a) b) S 1 40 ..." this reads state S, parent 1 and group 40.
        if (sscanf(strStat.c_str() + iClose + 1, " %c %d %d", &cState, &iParent, &iGroup) != 3) continue;
        if (iGroup == pgid && cState != 'Z' && cState != 'X') ++nLive;
    }
    if (ptDir) closedir(ptDir);
    return nLive;
}

void Write_File(const std::string& strPath, const std::string& strText) {
    FILE* pf = fopen(strPath.c_str(), "wbe");
    if (!pf) return;
    fwrite(strText.data(), 1, strText.size(), pf);
    fclose(pf);
}

std::string Bin_Path(const std::string& strName) { return std::string(TEST_BIN_DIR) + "/" + strName; }
std::string Source_Path(const std::string& strRel) { return std::string(TEST_SOURCE_DIR) + "/" + strRel; }

std::set<std::string> Sentence_Keys(const std::string& strScript, const std::string& strName) {
    std::set<std::string> setKeys;
    // The leading newline demands that the declaration open a line, so an indented or quoted
    // mention does not match.
    size_t iBegin = strScript.find("\nconst " + strName + " = {\n");
    size_t iEnd = strScript.find("\n};\n", iBegin);
    if (iBegin == std::string::npos || iEnd == std::string::npos) return setKeys;
    std::istringstream ssMap(strScript.substr(iBegin, iEnd - iBegin));
    for (std::string strLine; std::getline(ssMap, strLine);) {
        if (strLine.compare(0, 2, "  ") != 0) continue;
        // In "  OK_1: ..." the search from 2 stops at 6, giving the four characters "OK_1". A
        // deeper indented line stops at 2 at once and is passed over.
        size_t iColon = strLine.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", 2);
        if (iColon > 2 && iColon != std::string::npos && strLine[iColon] == ':')
            setKeys.insert(strLine.substr(2, iColon - 2));
    }
    return setKeys;
}

WrappedProgram::WrappedProgram(const std::string& strPath, const std::string& strScript)
    : m_strPath(strPath), m_strReal(strPath + ".real") {
    if (rename(m_strPath.c_str(), m_strReal.c_str()) != 0) ADD_FAILURE() << "cannot move aside " << m_strPath;
    Set(strScript);
}

// The script's text must end with a newline, as the exec line follows directly. exec keeps the pid
// and hands on arguments and exit status; lines that exit first keep the real program from
// running. Call this only while the real program is aside, since the rename replaces whatever
// stands at the path.
void WrappedProgram::Set(const std::string& strScript) {
    const std::string strNew = m_strPath + ".new";
    Write_File(strNew, "#!/bin/sh\n" + strScript + "exec '" + m_strReal + "' \"$@\"\n");
    // Made executable before the rename, so the path never names a file that cannot be run.
    chmod(strNew.c_str(), 0755);
    if (rename(strNew.c_str(), m_strPath.c_str()) != 0) ADD_FAILURE() << "cannot wrap " << m_strPath;
}

void WrappedProgram::Restore() {
    // The presence of the ".real" file is the only state, so the destructor does nothing after an
    // earlier Restore.
    if (access(m_strReal.c_str(), F_OK) == 0 && rename(m_strReal.c_str(), m_strPath.c_str()) != 0)
        ADD_FAILURE() << "cannot put back " << m_strPath;
}

// The child sends one byte once it has tried the lock, and the parent waits for it, so a returned
// pid means the lock is already held.
pid_t Hold_Lock_In_Child(const char* pszPath) {
    int ryPipe[2];
    if (pipe2(ryPipe, O_CLOEXEC) != 0) return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fdLock = -1;
        char c = Get_File_Lock(pszPath, 0, fdLock) == 0 ? 'y' : 'n';
        if (write(ryPipe[1], &c, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing gives end of file
    // rather than an endless read.
    close(ryPipe[1]);
    char c = 0;
    if (pid > 0 && (read(ryPipe[0], &c, 1) != 1 || c != 'y')) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    close(ryPipe[0]);
    return pid;
}

std::string Conf_Value(const std::string& strPath, const char* pszSect, const char* pszKey) {
    PT_STR_SECT_NODE ptList = nullptr;
    char szBuf[256] = "";
    int cbBuf = sizeof szBuf;
    if (Read_Conf_File(strPath.c_str(), &ptList) < 0) return "<unreadable>";
    int iRet = Get_Sect_String_Value(ptList, pszSect, pszKey, szBuf, &cbBuf);
    Release_Sect_List(ptList);
    return iRet == 0 ? szBuf : "<absent>";
}

// Runs the statement with the prefix bound as ?1 on the build's state database.
static void Delete_With_Prefix(const char* pszSql, const std::string& strPrefix) {
    sqlite3* pDb;
    if (State_Db_Open(&pDb) != 0) return;
    sqlite3_stmt* pStmt;
    if (State_Db_Prepare(pDb, pszSql, &pStmt) == 0) {
        sqlite3_bind_text(pStmt, 1, strPrefix.c_str(), -1, SQLITE_TRANSIENT);
        State_Db_Step_Done(pStmt);
        sqlite3_finalize(pStmt);
    }
    State_Db_Close(pDb);
}

void Remove_Test_Log_Entries(const std::string& strUserPrefix) {
    // Comparing with substr takes the prefix literally, where LIKE would treat "_" and "%" as
    // wildcards: "t_" matches "t_a" but not "txa". An empty prefix would match every entry that
    // has a user.
    Delete_With_Prefix("DELETE FROM sys_log WHERE substr(user, 1, length(?1)) = ?1", strUserPrefix);
}

void Remove_Test_Login_Failures(const std::string& strKeyPrefix) {
    Delete_With_Prefix("DELETE FROM login_fail WHERE substr(key, 1, length(?1)) = ?1", strKeyPrefix);
}
