// Private option files for the MariaDB client tools: the password reads back
// byte for byte through the tools' own option-file reader, and the folder and
// file are private and gone afterwards.
#include "client_option_file.h"
#include "process.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "file_util.h"
#include "test_support.h"

TEST(ClientOptionFile, PasswordReadsBackThroughTheToolsReader) {
    TempDir tDir;
    const std::string strFile = tDir / "client.cnf";
    const char* const ryPasswords[] = {
        "plain",  "a b'c\"d$HOME\\e`id`;f", "#start", ";start", "end\\", "\"quoted\"", "'single'", "  blanks  ",
        "tab\there", "line\nbreak", "cr\rhere", "back\\\"slash", "x#y;z",   "\\n\\t\\s",  "",
    };
    for (const char* pszPassword : ryPasswords) {
        Write_File(strFile, "[client]\npassword = " + Quote_Option_Value(pszPassword) + "\n");
        RunResult tRun = Run_Program({"/usr/bin/my_print_defaults", "--defaults-file=" + strFile, "client"});
        EXPECT_EQ(tRun.strOut, "--password=" + std::string(pszPassword) + "\n") << pszPassword;
    }
}

TEST(ClientOptionFile, PrivateFileIsOnlyRootsAndGoesAway) {
    Run_Program({"/bin/mkdir", "-p", MARIADB_PKG_DIR});
    T_PRIVATE_FILE tFile;
    ASSERT_EQ(Write_Private_File("x.sql", "secret\n", &tFile), 0);
    struct stat tFolder, tText;
    ASSERT_EQ(lstat(tFile.szFolder, &tFolder), 0);
    ASSERT_EQ(lstat(tFile.szFile, &tText), 0);
    EXPECT_EQ(tFolder.st_mode & 07777, 0700u);
    EXPECT_EQ(tText.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(tText.st_mode));
    EXPECT_EQ(Read_File(tFile.szFile), "secret\n");
    std::string strFolder = tFile.szFolder;
    Remove_Private_File(&tFile);
    EXPECT_EQ(Check_File(strFolder.c_str()), 0);
    Remove_Private_File(&tFile);  // a second removal does nothing

    // What a killed run left goes with the next run, however young; a live
    // run's own folder (its pid and start time in the name) stays.
    unsigned long long nTicks = 0;
    ASSERT_EQ(Get_Process_Start_Ticks(getpid(), &nTicks), 0);
    const std::string strOld = MARIADB_PKG_DIR "/.private-killed",
                      strYoung = MARIADB_PKG_DIR "/.private-" + std::to_string(getpid()) + "-" + std::to_string(nTicks) +
                                 "-running";
    for (const std::string& strLeft : {strOld, strYoung}) {
        mkdir(strLeft.c_str(), 0700);
        Write_File(strLeft + "/client.cnf", "secret\n");
    }
    ASSERT_EQ(Write_Private_File("x.sql", "secret\n", &tFile), 0);
    EXPECT_EQ(std::string(tFile.szFolder).rfind(strYoung.substr(0, strYoung.size() - 7), 0), 0u) << tFile.szFolder;
    Remove_Private_File(&tFile);
    EXPECT_EQ(Check_File(strOld.c_str()), 0);
    EXPECT_EQ(Check_File(strYoung.c_str()), 1);
    Remove_Tree(strYoung);
}
