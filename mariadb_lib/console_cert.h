// The console's certificate as a person compares it with what the browser
// shows: its SHA-256 fingerprint.
#ifndef MARIADB_CONSOLE_CERT_H
#define MARIADB_CONSOLE_CERT_H

#include <string>

// The SHA-256 fingerprint of the first certificate in the PEM file at the
// fixed path, as "AB:CD:...": the digest of its DER encoding in upper-case
// hex pairs joined by colons. The file is read as a fixed file is (a regular
// file, no link followed, at most 64 KiB). 0; -2 when there is no file;
// -74 when it holds no certificate; another negative errno when it cannot be
// read (-40 a link, -27 too long, -22 no regular file).
int Get_Cert_Sha256_Fingerprint(const char* pszPath, std::string& rstrFingerprint);

#endif
