// The console certificate's fingerprint: the same text as openssl's own for a
// certificate that openssl made, and a refusal for what is no certificate.
#include "console_cert.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

// Has openssl make a throwaway key and self-signed certificate, takes openssl's printed SHA-256
// fingerprint as the expected text, and compares Get_Cert_Sha256_Fingerprint with it, first for
// the certificate alone and then for key and certificate in one file. The same files then serve
// the refusals, where each path must give its own negative errno and leave the output empty.
TEST(ConsoleCert, FingerprintIsOpensslsAndOtherFilesAreRefused) {
    TempDir tDir;
    const std::string strKey = tDir / "key", strCert = tDir / "console.crt";
    RunResult tMade = Run_Program({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                   "-subj", "/CN=127.0.0.1", "-keyout", strKey, "-out", strCert});
    ASSERT_EQ(tMade.iExit, 0) << tMade.strErr;
    RunResult tPrinted =
        Run_Program({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", strCert});
    ASSERT_EQ(tPrinted.iExit, 0);
    const std::string strPrefix = "sha256 Fingerprint=";
    ASSERT_EQ(tPrinted.strOut.compare(0, strPrefix.size(), strPrefix), 0) << tPrinted.strOut;
    std::string strExpected = tPrinted.strOut.substr(strPrefix.size());
    if (!strExpected.empty() && strExpected.back() == '\n') strExpected.pop_back();

    // Starts non-empty, so a call that returned 0 without setting the text would fail the
    // comparison.
    std::string strFingerprint = "left over";
    ASSERT_EQ(Get_Cert_Sha256_Fingerprint(strCert.c_str(), strFingerprint), 0);
    EXPECT_EQ(strFingerprint, strExpected);
    // The key and the certificate in one file, as the console's PEM holds them.
    const std::string strPem = tDir / "console.pem";
    // The key comes first, so the reader has to get past a PEM block that is no certificate.
    Write_File(strPem, Read_File(strKey) + Read_File(strCert));
    ASSERT_EQ(Get_Cert_Sha256_Fingerprint(strPem.c_str(), strFingerprint), 0);
    EXPECT_EQ(strFingerprint, strExpected);

    const std::string strLink = tDir / "link", strText = tDir / "text", strBig = tDir / "big";
    // The link leads to the good certificate, so -40 (ELOOP) can come from the link alone.
    ASSERT_EQ(symlink(strCert.c_str(), strLink.c_str()), 0);
    Write_File(strText, "no certificate\n");
    // 131072 bytes; -27 (EFBIG) instead of -74 shows that size is judged before content.
    Write_File(strBig, std::string(1 << 17, 'A'));
    struct Case {
        std::string strPath;
        int iRet;
    } ryCases[] = {
        {tDir / "missing", -2}, {strLink, -40}, {strText, -74}, {strKey, -74}, {strBig, -27}, {tDir.Path(), -21},
    };
    for (const Case& c : ryCases) {
        strFingerprint = "left over";
        EXPECT_EQ(Get_Cert_Sha256_Fingerprint(c.strPath.c_str(), strFingerprint), c.iRet) << c.strPath;
        EXPECT_EQ(strFingerprint, "") << c.strPath;
    }
}
