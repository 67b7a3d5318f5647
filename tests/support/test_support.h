// Small helpers shared by the tests: temporary folders, running a program as
// a process with its own environment, free loopback ports, whole-file I/O.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <set>
#include <string>
#include <vector>

// A fresh folder under /tmp, removed with its content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string operator/(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

struct RunResult {
    int iExit = -1;        // exit status, or 128 + signal
    std::string strOut;
    std::string strErr;
};

// Runs argv[0] (a path) with the arguments, the environment given as
// "NAME=value" entries (nothing else is inherited but PATH), and the text on
// standard input; waits for it and collects both outputs.
RunResult Run_Program(const std::vector<std::string>& ryArgv, const std::vector<std::string>& ryEnv = {},
                      const std::string& strStdin = "");

// A TCP port on 127.0.0.1 that nothing listens on right now.
int Free_Port();
// Another program listening on the port at the address ("127.0.0.1" or
// "::1"): the descriptor, closed by the caller; -1 when it cannot be made.
int Listen_On(const char* pszAddress, int iPort);
// 1 when something accepts TCP connections on 127.0.0.1:iPort.
int Port_Answers(int iPort);

// cb bytes that differ from one position to the next, so a misplaced chunk
// of a copy shows.
std::string Pattern(size_t cb);

std::string Read_File(const std::string& strPath);
void Write_File(const std::string& strPath, const std::string& strText);
void Remove_Tree(const std::string& strPath);
// The folder's entry names, "." and ".." left out (none when it cannot be read).
std::vector<std::string> List_Folder(const std::string& strPath);

// A child that runs fn and leaves with its result, never returning into the
// test runner. Killed and reaped by pid when the test ends early.
class Child {
public:
    template <typename F>
    explicit Child(F fn) {
        fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) _exit(fn());
    }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The exit code, or 128 + the signal.
    int Wait() {
        int iStatus = 0;
        while (waitpid(m_pid, &iStatus, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// While it lives, the program at a path is a shell script that runs the
// script's lines, then the real program, kept beside it as path + ".real";
// Restore puts the real one back sooner. Each switch is one rename, so a
// program run meanwhile is the one or the other, whole.
class WrappedProgram {
public:
    WrappedProgram(const std::string& strPath, const std::string& strScript);
    ~WrappedProgram() { Restore(); }
    WrappedProgram(const WrappedProgram&) = delete;
    WrappedProgram& operator=(const WrappedProgram&) = delete;
    void Set(const std::string& strScript);
    void Restore();

private:
    std::string m_strPath;
    std::string m_strReal;
};

// A child process that holds Get_File_Lock on the path until it is killed
// (by pid); -1 when it could not take the lock.
pid_t Hold_Lock_In_Child(const char* pszPath);

// The value of a key as the file holds it, "<absent>" or "<unreadable>".
std::string Conf_Value(const std::string& strPath, const char* pszSect, const char* pszKey);

// Removes from the system event log the entries whose user name starts with
// the prefix: what a test wrote under a name of its own.
void Remove_Test_Log_Entries(const std::string& strUserPrefix);
// Forgets the failed logins of names and addresses that start with the prefix.
void Remove_Test_Login_Failures(const std::string& strKeyPrefix);

// How many live (non-zombie) processes belong to the process group: what a
// test's own child left running, told apart from other suites' processes.
int Live_Processes_In_Group(pid_t pgid);

// The programs of this build and the source tree.
std::string Bin_Path(const std::string& strName);
std::string Source_Path(const std::string& strRel);
// The keys of the sentence map "const NAME = {" of a page's script: the
// names that open a line of it at the first indentation ("  KEY: ...").
std::set<std::string> Sentence_Keys(const std::string& strScript, const std::string& strName);

#endif
