/*
 * Checks Sha256 against known digests, and the helpers that compare and wipe secrets. Digest cases
 * pass through Hex_Digest, which turns the raw bytes into the text form the table uses. The tests
 * share no state, so their order does not matter.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "secret.h"

namespace {

std::string Hex_Digest(const std::string& strData) {
    unsigned char ryb[SHA256_SIZE];
    Sha256(strData.data(), strData.size(), ryb);
    static const char szHex[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned char b : ryb) {
        // High half first, as digests are written: 0xba gives "b", then "a".
        strHex += szHex[b >> 4];
        strHex += szHex[b & 15];
    }
    return strHex;
}

// The standard test vectors, and lengths around the block boundaries where
// the padding takes one block or two.
TEST(Sha256, MatchesKnownDigests) {
    // Padding adds at least 9 bytes, a marker and an 8-byte length: 55 + 9 fills one 64-byte
    // block, 56 + 9 needs a second.
    struct Case {
        std::string strData;
        const char* pszDigest;
    } ryCases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const Case& c : ryCases) EXPECT_EQ(Hex_Digest(c.strData), c.pszDigest) << c.strData.size() << " bytes";
}

TEST(Secret, ComparesAndWipes) {
    EXPECT_TRUE(Equal_In_Constant_Time("abcd", "abcd", 4));
    EXPECT_FALSE(Equal_In_Constant_Time("abcd", "abce", 4));
    EXPECT_FALSE(Equal_In_Constant_Time("xbcd", "abcd", 4));
    EXPECT_TRUE(Equal_In_Constant_Time("", "", 0));
    char szSecret[] = "secret";
    Wipe_Secret(szSecret, sizeof szSecret);
    // sizeof counts the closing NUL, so 7 bytes are wiped and compared; the explicit length keeps
    // the zeros from ending the string.
    EXPECT_EQ(std::string(szSecret, sizeof szSecret), std::string(sizeof szSecret, '\0'));
}

}  // namespace
