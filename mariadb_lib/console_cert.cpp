// The fingerprint of the console's certificate, read with libcrypto.
#include "console_cert.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "posix_io.h"

// Reads a PEM file of bounded size into memory, parses its first certificate and formats the
// digest as text.
enum { kcbCertMax = 1 << 16 };

int Get_Cert_Sha256_Fingerprint(const char* pszPath, std::string& rstrFingerprint) {
    rstrFingerprint.clear();
    std::string strPem;
    int iRet = Read_Fixed_File(pszPath, 1, kcbCertMax, 0, strPem, nullptr);
    if (iRet != 0) return iRet;
    // The BIO reads strPem's memory in place, so strPem must stay unchanged until BIO_free.
    BIO* ptBio = BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size()));
    X509* ptCert = ptBio ? PEM_read_bio_X509(ptBio, nullptr, nullptr, nullptr) : nullptr;
    unsigned char rybDigest[EVP_MAX_MD_SIZE];
    unsigned int cbDigest = 0;
    int bDone = ptCert && X509_digest(ptCert, EVP_sha256(), rybDigest, &cbDigest) == 1;
    // Both frees accept null, so every outcome of the parse passes through here.
    X509_free(ptCert);
    BIO_free(ptBio);
    if (!bDone) return -EBADMSG;
    static const char szHex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < cbDigest; i++) {
        if (i > 0) rstrFingerprint += ':';
        // High half first: the byte 0x3A gives "3A".
        rstrFingerprint += szHex[rybDigest[i] >> 4];
        rstrFingerprint += szHex[rybDigest[i] & 15];
    }
    return 0;
}
