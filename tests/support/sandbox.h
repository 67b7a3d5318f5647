// The sandboxed package under the build's root, as the integration tests use
// it: laid out by make-sandbox, on a port of the test's own, with the server
// stopped between tests. The server is only ever stopped by the pid that its
// pid file names after checking that it is the server these tests started.
#ifndef TEST_SANDBOX_H
#define TEST_SANDBOX_H

#include <sys/types.h>

#include <string>
#include <vector>

std::string Sandbox_Root();
std::string Sandbox_Pkg(const std::string& strRel = "");

// Lays out the sandbox (idempotent), writes iPort into both configuration
// files with remote access off and the server disabled, and stops a server
// left running. bFreshData removes the data folder, so that the next start
// installs a new database. Returns false (with a GoogleTest failure) on error.
bool Sandbox_Prepare(int iPort, bool bFreshData);
// The package as if it had never had a database: no data folder, no mark
// of an install, no kept data folder and no swap left; the next start
// installs a new database.
void Sandbox_Forget_Database();
// The names of the kept replaced data folders, oldest first.
std::vector<std::string> Sandbox_Kept_Data();
// Lines for a WrappedProgram of the server that end the first start of the
// package's own server at once (a private server on a copy, started with
// --no-defaults, runs); strFlag: a file that marks the start as done.
std::string Sandbox_Fail_First_Start_Script(const std::string& strFlag);
// Sandbox_Prepare, and a database in the data folder (installed when there
// is none, the server stopped again), and the port registered for the
// package as its only registration.
bool Sandbox_Prepare_With_Database(int iPort);
// The pid of the running sandbox server, or -1.
pid_t Sandbox_Server_Pid();
// The server processes of this sandbox, also one that a killed request left
// starting before it wrote its pid file: found by the sandbox's own option
// file on their command line, and seeing this sandbox's files under its path
// (another test's sandbox has the same paths in a namespace of its own).
std::vector<pid_t> Sandbox_Server_Pids();
// Stops the sandbox server (SIGTERM to its pid, then waits up to 30 s).
void Sandbox_Stop_Server();
// Waits up to 30 s until root can log in over TCP with the password.
bool Sandbox_Wait_Login(int iPort, const std::string& strPassword);
// 0 when the user logs in over TCP on 127.0.0.1:iPort with the password,
// else the client error number.
int Sandbox_Login(int iPort, const std::string& strUser, const std::string& strPassword);
// 0 when root runs the statement over TCP on 127.0.0.1:iPort with the
// password (its result, if any, read and dropped), else the client error
// number.
int Sandbox_Root_Sql(int iPort, const std::string& strPassword, const std::string& strSql);
// The same for statements that may be several (each result read): 0 with
// the first column of the first row of the first result that has one in
// strFirst ("" none), else the client error number with its text in
// strError.
int Sandbox_Root_Query(int iPort, const std::string& strPassword, const std::string& strSql, std::string& strFirst,
                       std::string& strError);

#endif
