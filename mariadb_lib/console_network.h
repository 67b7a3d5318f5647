// The console opened to the network, or kept on this machine's loopback
// address: the administrator's choice, recorded in the file that the console
// web server's configuration includes (PAKYARD_WEB_NETWORK_FILE), the web
// server (lighttpd) started again on it, and what it listens on now. Only a
// layout whose console speaks HTTPS with a certificate of its own defines
// that file; elsewhere the console is never opened to the network.
#ifndef MARIADB_CONSOLE_NETWORK_H
#define MARIADB_CONSOLE_NETWORK_H

#include <sys/types.h>

#include <string>
#include <vector>

// The console's web server as its own sockets show it now.
struct T_CONSOLE_LISTEN {
    pid_t pid;                 // the lighttpd that its pid file names; -1 none
    unsigned long long nTicks; // its start time, which tells it apart from a later one
    int iPort;                 // the port it listens on; 0 none
    int bNetwork;              // 1: it listens on an address other than loopback
    // The addresses a browser reaches it at: every address of the machine's
    // interfaces of a family it listens on as a whole (IPv6 link-local ones
    // left out: they need an interface's name), or the address it names.
    std::vector<std::string> ryAddresses;
};

// 1 when the layout has a console certificate and its file is there (a
// regular file); 0 when not: then the console stays on loopback.
int Has_Console_Certificate();

// The choice recorded: 1 open to the network, 0 loopback only (no file);
// a negative errno when the file cannot be read.
int Get_Console_Network_Choice();

// Records the choice: the file that opens it (binding every IPv4 address,
// and every IPv6 one where the machine can), or none. Atomic: the web server
// reads the old choice or the new one. 0; -95 (EOPNOTSUPP) where the layout
// has no such file; another negative errno.
int Record_Console_Network_Choice(int bOpen);

// Fills rtListen from the web server's pid file, once the pid is seen to be
// a live lighttpd, and from its sockets. 0; -3 (ESRCH) when none runs, with
// rtListen.pid -1; another negative errno when its sockets cannot be read.
int Read_Console_Listening(T_CONSOLE_LISTEN& rtListen);

// 0 when lighttpd accepts the configuration as it stands (lighttpd -tt),
// MARIADB_ERR_CONSOLE_WEB when it refuses it, another negative code when it
// cannot be run.
int Check_Console_Web_Conf();

// Starts the web server tNow names again on the recorded choice, and waits
// (a bounded wait) until it listens as chosen: through systemd where the
// process is the console service's (systemctl restart; the unit stops it
// gracefully), else by a graceful stop (SIGINT) of that very process and a
// new lighttpd. Either way the replies under way are finished first, this
// one's caller's included. Where the new choice does not come up, bWasOpen
// is recorded again and the web server started on it. 0 on the new choice;
// 1 put back on the old one; a negative code when even that does not come
// up. To be run detached from any request: it ends the web server that
// served it. The caller holds the choice's lock (Get_File_Lock on
// PAKYARD_WEB_NETWORK_FILE) for all of it.
int Restart_Console_Web_Server(const T_CONSOLE_LISTEN& tNow, int bOpen, int bWasOpen);

#endif
