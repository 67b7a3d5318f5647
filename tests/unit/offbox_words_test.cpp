// What the copies off the box read from restic and ssh, and from the owner:
// each failure's class from the lines restic 0.14 and OpenSSH write (as the
// integration tests met them), the key as the owner may type it from the
// sheet, and restic's times.
#include <gtest/gtest.h>

#include "mysqld_offbox_restic.h"

namespace {

// One row of the table: the error text handed to Restic_Failure_Class and the class it must
// return. The text is also printed on a mismatch, which tells which row failed.
struct ClassCase {
    const char* pszError;
    int iClass;
};

// The refused login and the refused connection end in the same "Fatal: unable to open repository"
// line, so only the ssh line before it can tell LOGIN from UNREACHABLE. Likewise "Fatal: There
// were 1 errors" follows a ciphertext failure that makes the row DAMAGED, while "repository
// contains errors" alone is just FAILED.
const ClassCase kryClassCases[] = {
    {"Fatal: wrong password or no key found\n", MARIADB_ERR_OFFBOX_WRONG_KEY},
    {"Fatal: unable to open config file: stat /mnt/usb/db/config: no such file or directory\n"
     "Is there a repository at the following location?\n/mnt/usb/db\n",
     MARIADB_ERR_OFFBOX_UNREACHABLE},
    {"subprocess /usr/bin/ssh: root@127.0.0.1: Permission denied (publickey).\n"
     "Fatal: unable to open repository at sftp:root@127.0.0.1:/srv/db: unable to start the sftp session, error: EOF\n",
     MARIADB_ERR_OFFBOX_LOGIN},
    {"subprocess /usr/bin/ssh: Host key verification failed.\n", MARIADB_ERR_OFFBOX_LOGIN},
    {"subprocess /usr/bin/ssh: ssh: connect to host 127.0.0.1 port 33837: Connection refused\n"
     "Fatal: unable to open repository at sftp:root@127.0.0.1:/srv/db: unable to start the sftp session, error: EOF\n",
     MARIADB_ERR_OFFBOX_UNREACHABLE},
    {"subprocess /usr/bin/ssh: ssh: Could not resolve hostname backup.example: Name or service not known\n",
     MARIADB_ERR_OFFBOX_UNREACHABLE},
    {"Fatal: unable to save snapshot: write /mnt/small/data/e0/e09c-tmp-39: no space left on device\n",
     MARIADB_ERR_OFFBOX_FULL},
    {"ignoring error for /20270104-104327/data/mysql/help_topic.MAD: ciphertext verification failed\n"
     "Fatal: There were 1 errors\n",
     MARIADB_ERR_OFFBOX_DAMAGED},
    {"Fatal: repository contains errors\n", MARIADB_ERR_OFFBOX_FAILED},
    {"Fatal: s3.getCredentials: no credentials found\n", MARIADB_ERR_OFFBOX_FAILED},
    {"Fatal: The Access Key Id you provided does not exist in our records. InvalidAccessKeyId\n",
     MARIADB_ERR_OFFBOX_LOGIN},
};

TEST(OffboxWords, EachFailureOfResticHasItsClass) {
    for (const ClassCase& tCase : kryClassCases)
        EXPECT_EQ(Restic_Failure_Class(tCase.pszError), tCase.iClass) << tCase.pszError;
}

// Letter case, blanks, tabs, line ends and missing, doubled or misplaced dashes must not matter:
// each spelling comes back as the same 32 characters in lower case, in eight dashed groups of
// four.
TEST(OffboxWords, KeyReadsAsTypedFromTheSheet) {
    const char* pszKept = "abcd-efgh-jkmn-pqrs-tuvw-xyz2-3456-789a";
    for (const char* pszTyped : {"abcd-efgh-jkmn-pqrs-tuvw-xyz2-3456-789a", "ABCDEFGHJKMNPQRSTUVWXYZ23456789A\n",
                                 "  abcd efgh jkmn pqrs\ttuvw xyz2 3456 789a  ", "abcd--efgh-jkmnpqrs-tuvwxyz2-3456789a"})
        EXPECT_EQ(Normalize_Offbox_Key(pszTyped), pszKept) << pszTyped;
    // Separators alone leave no key characters, so the result is empty, without stray dashes.
    EXPECT_EQ(Normalize_Offbox_Key(" - \n"), "");
}

TEST(OffboxWords, ResticTimesReadInUtc) {
    // The fraction is dropped, not rounded: .697 would otherwise give 1799058085.
    EXPECT_EQ(Parse_Restic_Time("2027-01-04T10:21:24.697136067Z"), 1799058084LL);
    // The offset is subtracted to reach UTC: 11:21:24 less one hour is 10:21:24.
    EXPECT_EQ(Parse_Restic_Time("2027-01-04T11:21:24.5+01:00"), 1799058084LL);
    // A negative offset adds: 05:21:24 plus five hours is again 10:21:24.
    EXPECT_EQ(Parse_Restic_Time("2027-01-04T05:21:24-05:00"), 1799058084LL);
    // Text that is no time gives 0.
    EXPECT_EQ(Parse_Restic_Time("yesterday"), 0);
}

}  // namespace
