#include "file_util.h"
#include "folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "test_support.h"

namespace {

// Every entry below strRoot (the top itself as "") by lstat, never following a
// link: kind, mode, owner, mtime to the nanosecond, content or link target.
void Describe_Into(const std::string& strRoot, const std::string& strRel, std::map<std::string, std::string>& rtMap) {
    std::string strPath = strRel.empty() ? strRoot : strRoot + "/" + strRel;
    struct stat tStat;
    if (lstat(strPath.c_str(), &tStat) != 0) {
        rtMap[strRel] = "lstat failed";
        return;
    }
    std::string str = std::to_string(tStat.st_mode) + " " + std::to_string(tStat.st_uid) + ":" +
                      std::to_string(tStat.st_gid) + " " + std::to_string(tStat.st_mtim.tv_sec) + "." +
                      std::to_string(tStat.st_mtim.tv_nsec);
    if (S_ISREG(tStat.st_mode)) {
        std::string strData = Read_File(strPath);
        str += " size " + std::to_string(strData.size()) + " data " + std::to_string(std::hash<std::string>()(strData));
    } else if (S_ISLNK(tStat.st_mode)) {
        char szTarget[4096];
        ssize_t cb = readlink(strPath.c_str(), szTarget, sizeof szTarget);
        str += " -> " + std::string(szTarget, cb > 0 ? static_cast<size_t>(cb) : 0);
    }
    rtMap[strRel] = str;
    if (!S_ISDIR(tStat.st_mode)) return;
    DIR* ptDir = opendir(strPath.c_str());
    if (ptDir == nullptr) return;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        std::string strName = ptEntry->d_name;
        if (strName == "." || strName == "..") continue;
        Describe_Into(strRoot, strRel.empty() ? strName : strRel + "/" + strName, rtMap);
    }
    closedir(ptDir);
}

std::map<std::string, std::string> Describe_Tree(const std::string& strRoot) {
    std::map<std::string, std::string> tMap;
    Describe_Into(strRoot, "", tMap);
    return tMap;
}

// A distinct, non-round time, so a time not copied or set too early shows.
void Set_Time(const std::string& strPath, long iSec) {
    const struct timespec ryTime[2] = {{iSec, 111111111}, {iSec, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, strPath.c_str(), ryTime, AT_SYMLINK_NOFOLLOW), 0) << strPath;
}

void Make_Folder(const std::string& strPath, mode_t mode) {
    ASSERT_EQ(mkdir(strPath.c_str(), 0700), 0) << strPath;
    ASSERT_EQ(chmod(strPath.c_str(), mode), 0) << strPath;
}

void Make_File(const std::string& strPath, const std::string& strData, mode_t mode) {
    Write_File(strPath, strData);
    ASSERT_EQ(chmod(strPath.c_str(), mode), 0) << strPath;
}

// A folder outside the trees that links inside them point at; it must come
// through every removal and copy untouched.
struct Outside {
    std::string strFolder, strFile;
    explicit Outside(const TempDir& rtDir) : strFolder(rtDir / "outside"), strFile(rtDir / "outside-file") {
        Make_Folder(strFolder, 0755);
        Write_File(strFolder + "/secret", "outside data");
        Write_File(strFile, "outside file");
    }
    void Expect_Untouched() const {
        EXPECT_EQ(Read_File(strFolder + "/secret"), "outside data");
        EXPECT_EQ(Read_File(strFile), "outside file");
    }
};

// A tree of every kind of entry; returns the number of entries below the top.
int Make_Mixed_Tree(const std::string& strTop, const Outside& rtOutside) {
    Make_Folder(strTop, 0751);
    Make_Folder(strTop + "/a", 0750);
    Make_Folder(strTop + "/a/b", 0700);
    Make_File(strTop + "/a/b/deep.txt", "deep", 0640);
    Make_Folder(strTop + "/a/b/readonly", 0755);
    Make_File(strTop + "/a/b/readonly/inside", "ro", 0444);
    chmod((strTop + "/a/b/readonly").c_str(), 0555);
    Make_File(strTop + "/empty", "", 0600);
    Make_File(strTop + "/big", Pattern(5 * 1024 * 1024 + 3), 0644);
    Make_File(strTop + "/setuid", "#!/bin/sh\n", 04755);
    symlink("a/b/deep.txt", (strTop + "/rel-link").c_str());
    symlink("../nowhere", (strTop + "/dangling").c_str());
    symlink(rtOutside.strFolder.c_str(), (strTop + "/out-folder").c_str());
    symlink(rtOutside.strFile.c_str(), (strTop + "/a/out-file").c_str());
    mkfifo((strTop + "/a/fifo").c_str(), 0620);
    int nEntries = 13;
    if (geteuid() == 0) {
        Make_File(strTop + "/owned", "owned", 0640);
        chown((strTop + "/owned").c_str(), 1234, 5678);
        lchown((strTop + "/rel-link").c_str(), 4321, 8765);
        chown((strTop + "/a/b").c_str(), 2222, 3333);
        ++nEntries;
    }
    // Leaves first, folders from the bottom up: adding an entry moves a
    // folder's mtime, so the copy has to set the folders' times last as well.
    const char* ryLeaf[] = {"a/b/deep.txt", "a/b/readonly/inside", "empty", "big", "setuid", "rel-link",
                            "dangling", "out-folder", "a/out-file", "a/fifo"};
    long iSec = 1500000000;
    for (const char* psz : ryLeaf) Set_Time(strTop + "/" + psz, iSec += 1000);
    if (geteuid() == 0) Set_Time(strTop + "/owned", iSec += 1000);
    for (const char* psz : {"a/b/readonly", "a/b", "a", ""}) Set_Time(strTop + "/" + psz, iSec += 1000);
    return nEntries;
}

// ---- Remove_Folder_Tree ----

class RemoveFolderTree : public testing::TestWithParam<int> {};

TEST_P(RemoveFolderTree, RemovesAllButWhatLinksPointAt) {
    const int bKeepTop = GetParam();
    TempDir tDir;
    Outside tOutside(tDir);
    const std::string strTop = tDir / "tree";
    int nEntries = Make_Mixed_Tree(strTop, tOutside);
    // Like rm, a folder its owner may not write keeps its content, unless root.
    if (geteuid() != 0) chmod((strTop + "/a/b/readonly").c_str(), 0755);
    int nRemoved = -1;
    EXPECT_EQ(Remove_Folder_Tree(strTop.c_str(), bKeepTop, &nRemoved), 0);
    EXPECT_EQ(nRemoved, nEntries + (bKeepTop ? 0 : 1));
    if (bKeepTop) {
        EXPECT_EQ(Describe_Tree(strTop).size(), 1u);  // the top alone, empty
    } else {
        EXPECT_NE(access(strTop.c_str(), F_OK), 0);
    }
    tOutside.Expect_Untouched();
}

INSTANTIATE_TEST_SUITE_P(KeepTop, RemoveFolderTree, testing::Values(1, 0));

TEST(RemoveFolderTreeTop, MissingTreeIsNoFailure) {
    TempDir tDir;
    int nRemoved = -1;
    EXPECT_EQ(Remove_Folder_Tree((tDir / "missing").c_str(), 0, &nRemoved), 0);
    EXPECT_EQ(nRemoved, 0);
    EXPECT_EQ(Remove_Folder_Tree((tDir / "missing").c_str(), 1, nullptr), 0);
    EXPECT_EQ(Remove_Folder_Tree("", 0, nullptr), -EINVAL);
}

TEST(RemoveFolderTreeTop, LinkInTheTreesPlaceIsNeverFollowed) {
    TempDir tDir;
    Outside tOutside(tDir);
    const std::string strLink = tDir / "tree";
    ASSERT_EQ(symlink(tOutside.strFolder.c_str(), strLink.c_str()), 0);
    EXPECT_EQ(Remove_Folder_Tree(strLink.c_str(), 1, nullptr), -ENOTDIR);
    int nRemoved = 0;
    EXPECT_EQ(Remove_Folder_Tree(strLink.c_str(), 0, &nRemoved), 0);
    EXPECT_EQ(nRemoved, 1);
    struct stat tStat;
    EXPECT_NE(lstat(strLink.c_str(), &tStat), 0);
    tOutside.Expect_Untouched();
}

// ---- Copy_Folder_Tree ----

TEST(CopyFolderTree, CopiesEveryEntryAsItIs) {
    TempDir tDir;
    Outside tOutside(tDir);
    const std::string strSrc = tDir / "src", strDst = tDir / "dst";
    int nEntries = Make_Mixed_Tree(strSrc, tOutside);
    const std::map<std::string, std::string> tBefore = Describe_Tree(strSrc);
    int nCopied = -1;
    ASSERT_EQ(Copy_Folder_Tree(strSrc.c_str(), strDst.c_str(), &nCopied), 0);
    EXPECT_EQ(nCopied, nEntries);
    // Same kinds, modes, owners, mtimes, data and link targets; the folder a
    // link points at was not descended into (its content would show here).
    EXPECT_EQ(Describe_Tree(strDst), tBefore);
    EXPECT_EQ(Describe_Tree(strSrc), tBefore);  // the source is left as it was
    struct stat tStat;
    ASSERT_EQ(lstat((strDst + "/a/fifo").c_str(), &tStat), 0);
    EXPECT_TRUE(S_ISFIFO(tStat.st_mode));
    tOutside.Expect_Untouched();
    chmod((strSrc + "/a/b/readonly").c_str(), 0755);  // lets the test folder go
    chmod((strDst + "/a/b/readonly").c_str(), 0755);
}

TEST(CopyFolderTree, MergesIntoAnExistingDestinationWithoutWritingThroughLinks) {
    TempDir tDir;
    Outside tOutside(tDir);
    const std::string strSrc = tDir / "src", strDst = tDir / "dst";
    Make_Folder(strSrc, 0755);
    Make_Folder(strSrc + "/sub", 0755);
    Write_File(strSrc + "/sub/new", "new");
    Write_File(strSrc + "/same", "from source");
    Write_File(strSrc + "/was-link", "fresh");
    Make_Folder(strSrc + "/was-file", 0755);

    Make_Folder(strDst, 0700);
    Make_Folder(strDst + "/sub", 0700);
    Write_File(strDst + "/sub/old", "old");
    Write_File(strDst + "/keep-me", "kept");
    Write_File(strDst + "/same", "stale and longer than the new one");
    ASSERT_EQ(symlink(tOutside.strFile.c_str(), (strDst + "/was-link").c_str()), 0);
    Write_File(strDst + "/was-file", "in the way");

    // A file where the source has a folder is a failure, and stays.
    EXPECT_EQ(Copy_Folder_Tree(strSrc.c_str(), strDst.c_str(), nullptr), -ENOTDIR);
    EXPECT_EQ(Read_File(strDst + "/was-file"), "in the way");
    ASSERT_EQ(unlink((strDst + "/was-file").c_str()), 0);

    ASSERT_EQ(Copy_Folder_Tree(strSrc.c_str(), strDst.c_str(), nullptr), 0);
    EXPECT_EQ(Read_File(strDst + "/same"), "from source");
    EXPECT_EQ(Read_File(strDst + "/keep-me"), "kept");
    EXPECT_EQ(Read_File(strDst + "/sub/old"), "old");
    EXPECT_EQ(Read_File(strDst + "/sub/new"), "new");
    struct stat tStat;
    ASSERT_EQ(lstat((strDst + "/was-link").c_str(), &tStat), 0);
    EXPECT_TRUE(S_ISREG(tStat.st_mode));
    EXPECT_EQ(Read_File(strDst + "/was-link"), "fresh");
    EXPECT_EQ(stat(strDst.c_str(), &tStat), 0);
    EXPECT_EQ(tStat.st_mode & 07777, 0755u);  // the top takes the source's mode
    tOutside.Expect_Untouched();
}

TEST(CopyFolderTree, RefusesWhatCannotBeCopied) {
    TempDir tDir;
    Make_Folder(tDir / "src", 0755);
    Make_Folder(tDir / "src/sub", 0755);
    Write_File(tDir / "file", "x");
    ASSERT_EQ(symlink("src", (tDir / "link").c_str()), 0);
    struct {
        std::string strSrc, strDst;
        int iResult;
    } ryCase[] = {
        {tDir / "missing", tDir / "out1", -ENOENT},
        {tDir / "file", tDir / "out2", -ENOTDIR},
        {tDir / "link", tDir / "out3", -ENOTDIR},  // the top is not followed either
        {tDir / "src", tDir / "file", -ENOTDIR},
        {tDir / "src", tDir / "src", -EINVAL},
        {tDir / "src", tDir / "src/sub/copy", -EINVAL},  // would copy itself forever
        {"", tDir / "out4", -EINVAL},
    };
    for (const auto& rtCase : ryCase)
        EXPECT_EQ(Copy_Folder_Tree(rtCase.strSrc.c_str(), rtCase.strDst.c_str(), nullptr), rtCase.iResult)
            << rtCase.strSrc << " -> " << rtCase.strDst;
    for (const char* psz : {"out1", "out2", "out3"}) EXPECT_NE(access((tDir / psz).c_str(), F_OK), 0) << psz;
    EXPECT_EQ(Read_File(tDir / "file"), "x");
}

// Makes nDepth folders named pszName, each inside the one before, starting in
// fdParent, with two files in each whose text tells the level. Returns the
// descriptor of the folder at level iOpenAt (for more below it), or -1.
int Make_Chain(int fdParent, const char* pszName, int nDepth, int iOpenAt) {
    int fd = dup(fdParent);
    int fdAt = -1;
    for (int i = 0; i < nDepth && fd >= 0; ++i) {
        int fdNext = -1;
        if (mkdirat(fd, pszName, 0755) == 0) fdNext = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = fdNext;
        for (const char* psz : {"f1", "f2"}) {
            int fdFile = fd < 0 ? -1 : openat(fd, psz, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            std::string strData = pszName + std::to_string(i) + psz;
            if (fdFile < 0 || write(fdFile, strData.data(), strData.size()) != static_cast<ssize_t>(strData.size())) {
                if (fdFile >= 0) close(fdFile);
                if (fd >= 0) close(fd);
                return -1;
            }
            close(fdFile);
        }
        if (i == iOpenAt) fdAt = dup(fd);
    }
    if (fd >= 0) close(fd);
    return fdAt;
}

// The number of levels of a chain found whole, both files right, below fdParent.
int Count_Chain(int fdParent, const char* pszName, int nDepth) {
    int fd = dup(fdParent);
    int i = 0;
    for (; i < nDepth; ++i) {
        int fdNext = openat(fd, pszName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = fdNext;
        if (fd < 0) return i;
        for (const char* psz : {"f1", "f2"}) {
            char szData[64] = {};
            int fdFile = openat(fd, psz, O_RDONLY | O_CLOEXEC);
            ssize_t cb = fdFile < 0 ? -1 : read(fdFile, szData, sizeof szData - 1);
            if (fdFile >= 0) close(fdFile);
            if (cb <= 0 || std::string(szData) != pszName + std::to_string(i) + psz) {
                close(fd);
                return i;
            }
        }
    }
    close(fd);
    return i;
}

int Count_Open_Descriptors() {
    int n = 0;
    DIR* ptDir = opendir("/proc/self/fd");
    while (ptDir != nullptr && readdir(ptDir) != nullptr) ++n;
    if (ptDir != nullptr) closedir(ptDir);
    return n;
}

// Deeper than PATH_MAX and than the descriptors the walk keeps open, with
// files beside each folder and more folders to go to after coming back up, so
// the walk must leave folders and come back to them by name and go on where it
// left off, down again as well.
TEST(FolderTreeDeep, CopiesAndRemovesBeyondPathMax) {
    TempDir tDir;
    const std::string strSrc = tDir / "src", strDst = tDir / "dst";
    ASSERT_EQ(mkdir(strSrc.c_str(), 0755), 0);
    int fdTop = open(strSrc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdTop, 0);
    // "/deep" a level: some 5000 bytes of path.
    int fdMid = Make_Chain(fdTop, "deep", 1000, 499);
    ASSERT_GE(fdMid, 0);
    EXPECT_EQ(Make_Chain(fdMid, "side", 100, -1), -1);
    EXPECT_EQ(Make_Chain(fdTop, "next", 200, -1), -1);
    close(fdMid);
    close(fdTop);
    const int nEntries = 3 * (1000 + 100 + 200);
    const int nOpen = Count_Open_Descriptors();

    int nCopied = 0;
    ASSERT_EQ(Copy_Folder_Tree(strSrc.c_str(), strDst.c_str(), &nCopied), 0);
    EXPECT_EQ(nCopied, nEntries);
    EXPECT_EQ(Count_Open_Descriptors(), nOpen);
    int fdDst = open(strDst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdDst, 0);
    EXPECT_EQ(Count_Chain(fdDst, "deep", 1000), 1000);
    EXPECT_EQ(Count_Chain(fdDst, "next", 200), 200);
    // The side chain hangs off level 499 of the deep one.
    int fd = dup(fdDst);
    for (int i = 0; i < 500 && fd >= 0; ++i) {
        int fdNext = openat(fd, "deep", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = fdNext;
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Count_Chain(fd, "side", 100), 100);
    close(fd);
    close(fdDst);

    for (const std::string& strTop : {strSrc, strDst}) {
        int nRemoved = 0;
        EXPECT_EQ(Remove_Folder_Tree(strTop.c_str(), 0, &nRemoved), 0);
        EXPECT_EQ(nRemoved, nEntries + 1);
        EXPECT_NE(access(strTop.c_str(), F_OK), 0);
    }
    EXPECT_EQ(Count_Open_Descriptors(), nOpen);
}

// The paths met by a walk, with their sizes, in sorted order.
void Record_Entry(const std::string& strFolder, const char* pszName, const struct stat& rtStat, void* pvSeen) {
    (*static_cast<std::map<std::string, long long>*>(pvSeen))[strFolder + "/" + pszName] =
        S_ISREG(rtStat.st_mode) ? static_cast<long long>(rtStat.st_size) : -1;
}

std::map<std::string, long long> Walked(const std::string& strTop, int nDepth, int* pnBudget) {
    std::map<std::string, long long> rySeen;
    int fd = open(strTop.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) Walk_Folder_Tree(fd, "T", nDepth, pnBudget, Record_Entry, &rySeen);
    return rySeen;
}

// One walk for every count of a tree: its depth and its bound on entries
// hold (a bound shared by walks counts down across them), a link is met as
// a link and never followed, and the two sums count what they say.
TEST(WalkFolderTree, KeepsDepthBoundAndLinks) {
    TempDir tDir, tOutside;
    mkdir((tDir / "a").c_str(), 0755);
    mkdir((tDir / "a/b").c_str(), 0755);
    Write_File(tDir / "top", std::string(5000, 'y'));
    Write_File(tDir / "a/mid", std::string(300, 'm'));
    Write_File(tDir / "a/b/deep", std::string(100000, 'x'));
    Write_File(tOutside / "big", std::string(1000000, 'z'));
    ASSERT_EQ(symlink(tOutside.Path().c_str(), (tDir / "link").c_str()), 0);

    int nBudget = 100;
    std::map<std::string, long long> ryAll = Walked(tDir.Path(), 64, &nBudget);
    EXPECT_EQ(ryAll, (std::map<std::string, long long>{{"T/a", -1}, {"T/a/b", -1}, {"T/a/b/deep", 100000},
                                                        {"T/a/mid", 300}, {"T/link", -1}, {"T/top", 5000}}));
    EXPECT_EQ(nBudget, 94);
    nBudget = 100;
    EXPECT_EQ(Walked(tDir.Path(), 2, &nBudget).count("T/a/b/deep"), 0u) << "below the depth";
    EXPECT_EQ(Walked(tDir.Path(), 2, &nBudget).count("T/a/mid"), 1u);
    nBudget = 3;
    EXPECT_EQ(Walked(tDir.Path(), 64, &nBudget).size(), 3u);
    EXPECT_EQ(Walked(tDir.Path(), 64, &nBudget).size(), 0u) << "the bound is spent";

    int fd = open(tDir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(Sum_Folder_Tree_Bytes(fd, 0, 100), 105300) << "the regular files' sizes, not the link's target";
    fd = open(tDir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    long long cbAllocated = Sum_Folder_Tree_Bytes(fd, 1, 100);
    EXPECT_GE(cbAllocated, 105300);
    EXPECT_LT(cbAllocated, 500000) << "followed the link out of the tree";
}

}  // namespace
