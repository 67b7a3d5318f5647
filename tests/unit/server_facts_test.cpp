// What server-cgi reads of the server's files and the file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "server_facts.h"
#include "test_support.h"

// The size of a tree on disk: every file's blocks, within the bound on
// entries, never through a symbolic link.
TEST(FolderTreeBytes, CountsBlocksWithinBound) {
    TempDir tDir;
    EXPECT_EQ(Get_Folder_Tree_Bytes((tDir / "missing").c_str(), 100), -1);
    mkdir((tDir / "a").c_str(), 0755);
    mkdir((tDir / "a/b").c_str(), 0755);
    Write_File(tDir / "a/b/data", std::string(100000, 'x'));
    Write_File(tDir / "top", std::string(5000, 'y'));
    TempDir tOutside;
    Write_File(tOutside / "big", std::string(1000000, 'z'));
    ASSERT_EQ(symlink(tOutside.Path().c_str(), (tDir / "link").c_str()), 0);
    long long cbAll = Get_Folder_Tree_Bytes(tDir.Path().c_str(), 100);
    EXPECT_GE(cbAll, 105000);
    EXPECT_LT(cbAll, 500000) << "followed the link out of the tree";
    EXPECT_LT(Get_Folder_Tree_Bytes(tDir.Path().c_str(), 1), cbAll);
}
