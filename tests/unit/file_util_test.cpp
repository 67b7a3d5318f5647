/*
 * Exercises the file helpers against a real file system: making folders, testing for existence,
 * copying, removing, backing up and restoring files, and taking the name out of a path. Tests that
 * touch files build them in a temporary folder of their own, call the helper, then look at the
 * outcome with direct system calls or the support readers, so a wrong return value and a wrong
 * effect show separately. The expected results share one convention: a failure is a negative
 * errno, while zero and positive values are answers. The umask is the one process-wide setting
 * changed here, and it is put back inside the test that changes it.
 */
#include "file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps setuid,
// setgid and sticky beside the nine permission bits and drops the file type. A failed lstat gives
// 0, which fails a comparison with a nonzero mode instead of stopping the test.
mode_t Mode_Of(const std::string& strPath) {
    struct stat tStat;
    if (lstat(strPath.c_str(), &tStat) != 0) return 0;
    return tStat.st_mode & 07777;
}

// ---- Settle_Folder ----

struct SettleCase {
    mode_t mode;
    // In force only during the call under test.
    mode_t umaskValue;
};

class SettleFolderMode : public testing::TestWithParam<SettleCase> {};

TEST_P(SettleFolderMode, CreatesWithExactlyTheModeWhateverTheUmask) {
    TempDir tDir;
    std::string strPath = tDir / "made";
    // The umask belongs to the whole process, so it goes back right after the call and before the
    // first ASSERT, which could leave the test early and let later tests create files under it.
    mode_t umaskOld = umask(GetParam().umaskValue);
    int iRet = Settle_Folder(strPath.c_str(), GetParam().mode);
    umask(umaskOld);
    ASSERT_EQ(iRet, 0);
    struct stat tStat;
    ASSERT_EQ(stat(strPath.c_str(), &tStat), 0);
    EXPECT_TRUE(S_ISDIR(tStat.st_mode));
    EXPECT_EQ(tStat.st_mode & 07777, GetParam().mode);
}

// Test names must be unique and made of letters, digits and underscores, so both modes are printed
// as bare octal: {02750, 027} becomes "Mode2750Umask027".
std::string Settle_Case_Name(const testing::TestParamInfo<SettleCase>& rtInfo) {
    char szName[32];
    snprintf(szName, sizeof szName, "Mode%04oUmask%03o", static_cast<unsigned>(rtInfo.param.mode),
             static_cast<unsigned>(rtInfo.param.umaskValue));
    return szName;
}

// A plain mkdir would miss several of these: 0775 under umask 077 would come out as 0700, 0755
// under 0777 as 0, and Linux mkdir does not take the setgid bit of 02750 from its mode argument.
INSTANTIATE_TEST_SUITE_P(Table, SettleFolderMode,
                         testing::Values(SettleCase{0700, 022}, SettleCase{0700, 077}, SettleCase{0775, 077},
                                         SettleCase{0755, 0777}, SettleCase{02750, 027}, SettleCase{01777, 022}),
                         Settle_Case_Name);

TEST(SettleFolder, ExistingFolderGives17AndIsLeftAsItIs) {
    TempDir tDir;
    std::string strPath = tDir / "there";
    ASSERT_EQ(mkdir(strPath.c_str(), 0751), 0);
    // mkdir's mode is cut by the umask (0751 under 027 would be 0750), so chmod fixes the value
    // that is compared below.
    ASSERT_EQ(chmod(strPath.c_str(), 0751), 0);
    Write_File(strPath + "/keep", "x");
    // The positive 17 (EEXIST on Linux) keeps "already there" apart from both 0 for a new folder
    // and the negative failures. Asking for 0700 rather than 0751 makes an unwanted chmod visible.
    EXPECT_EQ(Settle_Folder(strPath.c_str(), 0700), 17);
    EXPECT_EQ(Mode_Of(strPath), 0751u);
    EXPECT_EQ(Read_File(strPath + "/keep"), "x");
}

TEST(SettleFolder, FileInTheWayIsAFailure) {
    TempDir tDir;
    std::string strPath = tDir / "file";
    Write_File(strPath, "data");
    EXPECT_LT(Settle_Folder(strPath.c_str(), 0700), 0);
    EXPECT_EQ(Read_File(strPath), "data");
}

TEST(SettleFolder, MissingParentIsAFailure) {
    TempDir tDir;
    // Only the last component may be created; a missing parent is reported, not made.
    EXPECT_EQ(Settle_Folder((tDir / "no/such").c_str(), 0700), -ENOENT);
    EXPECT_EQ(Settle_Folder("", 0700), -EINVAL);
}

// ---- Check_File ----

TEST(CheckFile, TellsWhatExists) {
    TempDir tDir;
    Write_File(tDir / "file", "x");
    ASSERT_EQ(mkdir((tDir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink("missing", (tDir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("folder", (tDir / "link").c_str()), 0);
    ASSERT_EQ(symlink("loop", (tDir / "loop").c_str()), 0);
    // Links are followed, so the answer is about what a path leads to. The zeros cover different
    // lookup errors: ENOENT for "missing" and "dangling", ELOOP for the link to itself, and
    // ENOTDIR for a name below a plain file.
    struct {
        const char* pszName;
        int iResult;
    } ryCase[] = {{"file", 1}, {"folder", 1}, {"link", 1}, {"missing", 0},
                  {"dangling", 0}, {"loop", 0}, {"file/below", 0}};
    for (const auto& rtCase : ryCase)
        EXPECT_EQ(Check_File((tDir / rtCase.pszName).c_str()), rtCase.iResult) << rtCase.pszName;
}

// ---- Copy_File, Copy_File_Data, Remove_File ----

TEST(CopyFile, CopiesDataAndModeAndCountsBytes) {
    TempDir tDir;
    // Several MiB and an odd tail: more than one chunk of any size we use.
    const std::string strData = Pattern(5 * 1024 * 1024 + 17);
    Write_File(tDir / "src", strData);
    ASSERT_EQ(chmod((tDir / "src").c_str(), 0640), 0);
    // Starts at a value success must overwrite, so the check for 0 proves it was stored.
    int iErr = -1;
    unsigned long cbCopied = 0;
    EXPECT_EQ(Copy_File((tDir / "src").c_str(), (tDir / "dst").c_str(), &iErr, &cbCopied), 0);
    EXPECT_EQ(iErr, 0);
    EXPECT_EQ(cbCopied, strData.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(Read_File(tDir / "dst") == strData);
    EXPECT_EQ(Mode_Of(tDir / "dst"), 0640u);
    EXPECT_EQ(List_Folder(tDir.Path()).size(), 2u);  // no temporary file left

    Write_File(tDir / "empty", "");
    // Both output pointers may be null.
    EXPECT_EQ(Copy_File((tDir / "empty").c_str(), (tDir / "empty2").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(Read_File(tDir / "empty2"), "");
}

TEST(CopyFile, ReplacesTheTargetByRenameNotInPlace) {
    TempDir tDir;
    Write_File(tDir / "src", "new content");
    Write_File(tDir / "dst", "old");
    // Opened before the copy, so this descriptor stays on the old inode even after the name moves
    // to a new one. Writing in place would change what it reads.
    int fdOld = open((tDir / "dst").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fdOld, 0);
    EXPECT_EQ(Copy_File((tDir / "src").c_str(), (tDir / "dst").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(Read_File(tDir / "dst"), "new content");
    // Whoever had the old file open still reads it whole: it was never rewritten.
    char szBuffer[16] = {};
    EXPECT_EQ(read(fdOld, szBuffer, sizeof szBuffer), 3);
    EXPECT_STREQ(szBuffer, "old");
    close(fdOld);
}

TEST(CopyFile, FailuresReportErrnoAndLeaveNothing) {
    TempDir tDir;
    ASSERT_EQ(mkdir((tDir / "folder").c_str(), 0700), 0);
    Write_File(tDir / "src", "x");
    struct {
        std::string strSrc, strDst;
        int iResult;
    } ryCase[] = {
        {tDir / "missing", tDir / "out", -ENOENT},
        {tDir / "src", tDir / "no/such/out", -ENOENT},
        {tDir / "folder", tDir / "out", -EISDIR},
        {tDir / "src", tDir / "folder/", -EINVAL},
        {"", tDir / "out", -EINVAL},
    };
    for (const auto& rtCase : ryCase) {
        int iErr = 0;
        // Starts at 99 to show that a failed copy still sets the count to 0.
        unsigned long cbCopied = 99;
        EXPECT_EQ(Copy_File(rtCase.strSrc.c_str(), rtCase.strDst.c_str(), &iErr, &cbCopied), rtCase.iResult)
            << rtCase.strSrc << " -> " << rtCase.strDst;
        // The same error comes back twice with opposite signs: the result is -ENOENT, the stored
        // value ENOENT.
        EXPECT_EQ(iErr, -rtCase.iResult);
        EXPECT_EQ(cbCopied, 0u);
    }
    // Just "src" and "folder" remain: neither "out" nor a temporary file was left by the failed
    // copies.
    EXPECT_EQ(List_Folder(tDir.Path()).size(), 2u);
    EXPECT_TRUE(List_Folder(tDir / "folder").empty());
}

TEST(CopyFileData, FallsBackToReadAndWriteAndStopsAtTheEnd) {
    TempDir tDir;
    // A pipe cannot be a copy_file_range source, so this takes the plain path;
    // it ends before the size asked for.
    int ryPipe[2];
    ASSERT_EQ(pipe2(ryPipe, O_CLOEXEC), 0);
    const std::string strData = Pattern(40000);
    // Nothing reads the pipe yet, so the data must fit its buffer; 40000 bytes go into the usual
    // 64 KiB on Linux, while more than the buffer holds would block here for good.
    ASSERT_EQ(write(ryPipe[1], strData.data(), strData.size()), static_cast<ssize_t>(strData.size()));
    // Closing the only write end lets the reader see the end of data. Left open, the copy would
    // wait for the rest of the 1000000 bytes.
    close(ryPipe[1]);
    int fdOut = open((tDir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fdOut, 0);
    unsigned long cbCopied = 0;
    EXPECT_EQ(Copy_File_Data(ryPipe[0], fdOut, 1000000, &cbCopied), 0);
    close(ryPipe[0]);
    close(fdOut);
    EXPECT_EQ(cbCopied, strData.size());
    EXPECT_TRUE(Read_File(tDir / "out") == strData);
}

TEST(CopyFileData, CopiesNoMoreThanAsked) {
    TempDir tDir;
    Write_File(tDir / "src", Pattern(10000));
    int fdIn = open((tDir / "src").c_str(), O_RDONLY | O_CLOEXEC);
    int fdOut = open((tDir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fdIn, 0);
    ASSERT_GE(fdOut, 0);
    unsigned long cbCopied = 0;
    // The source holds 10000 bytes, so stopping at 4096 comes from the size argument and not from
    // the end of the file.
    EXPECT_EQ(Copy_File_Data(fdIn, fdOut, 4096, &cbCopied), 0);
    close(fdIn);
    close(fdOut);
    EXPECT_EQ(cbCopied, 4096u);
    EXPECT_TRUE(Read_File(tDir / "out") == Pattern(10000).substr(0, 4096));
}

TEST(RemoveFile, GoneAfterwardsWhetherOrNotItWasThere) {
    TempDir tDir;
    Write_File(tDir / "file", "x");
    ASSERT_EQ(symlink("file", (tDir / "link").c_str()), 0);
    EXPECT_EQ(Remove_File((tDir / "link").c_str()), 0);
    EXPECT_EQ(Read_File(tDir / "file"), "x");  // a link goes, not what it names
    EXPECT_EQ(Remove_File((tDir / "file").c_str()), 0);
    EXPECT_NE(access((tDir / "file").c_str(), F_OK), 0);
    // The access check above proves the file is gone, so this call meets an absent path and must
    // still return 0.
    EXPECT_EQ(Remove_File((tDir / "file").c_str()), 0);
    ASSERT_EQ(mkdir((tDir / "folder").c_str(), 0700), 0);
    EXPECT_LT(Remove_File((tDir / "folder").c_str()), 0);
}

// ---- Copy_File_Into_Folder, Restore_File_From_Folder ----

TEST(BackupFile, RoundTripKeepsContentAndMode) {
    TempDir tDir;
    ASSERT_EQ(mkdir((tDir / "live").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tDir / "backup").c_str(), 0700), 0);
    const std::string strLive = tDir / "live/app.conf";
    Write_File(strLive, "[s]\nport = 1\n");
    // An unusual mode: a file newly created with 0666 under umask 022 would get 0644, so 0604
    // later has to come from copying it.
    ASSERT_EQ(chmod(strLive.c_str(), 0604), 0);

    // The folder may be given with a trailing slash.
    EXPECT_EQ(Copy_File_Into_Folder(strLive.c_str(), (tDir / "backup/").c_str()), 0);
    EXPECT_EQ(Read_File(tDir / "backup/app.conf"), "[s]\nport = 1\n");
    EXPECT_EQ(Mode_Of(tDir / "backup/app.conf"), 0604u);

    // Content and mode both change, so the restore has to bring back each of them.
    Write_File(strLive, "[s]\nport = 2\n");
    ASSERT_EQ(chmod(strLive.c_str(), 0666), 0);
    int fdOld = open(strLive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fdOld, 0);
    // The copy is found by the last component of the live path, "app.conf", inside the backup
    // folder.
    EXPECT_EQ(Restore_File_From_Folder(strLive.c_str(), (tDir / "backup").c_str()), 0);
    EXPECT_EQ(Read_File(strLive), "[s]\nport = 1\n");
    EXPECT_EQ(Mode_Of(strLive), 0604u);
    // Replaced by a rename: the old file is intact for a reader that had it.
    char szBuffer[32] = {};
    EXPECT_GT(read(fdOld, szBuffer, sizeof szBuffer - 1), 0);
    EXPECT_STREQ(szBuffer, "[s]\nport = 2\n");
    close(fdOld);
    EXPECT_EQ(List_Folder(tDir / "live"), std::vector<std::string>{"app.conf"});
    EXPECT_EQ(Read_File(tDir / "backup/app.conf"), "[s]\nport = 1\n");  // can be restored again
}

TEST(BackupFile, RestoreWithoutCopyFailsAndKeepsLiveFile) {
    TempDir tDir;
    Write_File(tDir / "app.conf", "live");
    ASSERT_EQ(mkdir((tDir / "backup").c_str(), 0700), 0);
    // Here the backup folder exists but holds no copy; in the last check the folder itself is
    // missing. Both give -ENOENT.
    EXPECT_EQ(Restore_File_From_Folder((tDir / "app.conf").c_str(), (tDir / "backup").c_str()), -ENOENT);
    EXPECT_EQ(Read_File(tDir / "app.conf"), "live");
    EXPECT_EQ(Copy_File_Into_Folder((tDir / "app.conf").c_str(), (tDir / "missing").c_str()), -ENOENT);
}

// ---- Check_Filename_At, Get_Filename ----

TEST(CheckFilenameAt, LooksForTheLastComponentInTheFolder) {
    TempDir tDir;
    Write_File(tDir / "kelvane.conf", "x");
    ASSERT_EQ(mkdir((tDir / "sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("nowhere", (tDir / "dangling").c_str()), 0);
    int fdDir = open(tDir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fdDir, 0);
    // Only the last component counts, so "/some/other/place" need not exist. With bFollow 1 a
    // dangling link is absent; with 0 the link itself counts as present. A path without a last
    // component is an error, not a 0.
    struct {
        const char* pszPath;
        int bFollow;
        int iResult;
    } ryCase[] = {
        {"/some/other/place/kelvane.conf", 1, 1},
        {"kelvane.conf", 1, 1},
        {"/x/kelvane_my.cnf", 1, 0},
        {"/x/sub", 1, 1},
        {"/x/dangling", 1, 0},
        {"/x/dangling", 0, 1},
        {"/x/", 1, -EINVAL},
        {"", 1, -EINVAL},
    };
    for (const auto& rtCase : ryCase)
        EXPECT_EQ(Check_Filename_At(fdDir, rtCase.pszPath, rtCase.bFollow), rtCase.iResult)
            << rtCase.pszPath << " follow " << rtCase.bFollow;
    close(fdDir);
    // Relies on the closed number staying unused: opening anything between these two lines could
    // make it valid again.
    EXPECT_EQ(Check_Filename_At(fdDir, "/x/kelvane.conf", 1), -EBADF);  // a failure, not "absent"
}

TEST(GetFilename, PointsAtTheLastComponent) {
    struct {
        const char* pszPath;
        int iResult;
        int iOffset;  // where the name starts, when iResult is 0
    } ryCase[] = {
        {"/pkg/data/conf/kelvane.conf", 0, 15},
        {"kelvane.conf", 0, 0},
        {"/a", 0, 1},
        {"a/.hidden", 0, 2},
        {"/pkg/conf/", -EINVAL, 0},
        {"/", -EINVAL, 0},
        {"", -EINVAL, 0},
        {"/pkg/.", -EINVAL, 0},
        {"/pkg/..", -EINVAL, 0},
    };
    for (const auto& rtCase : ryCase) {
        const char* pszName = nullptr;
        EXPECT_EQ(Get_Filename(rtCase.pszPath, &pszName), rtCase.iResult) << rtCase.pszPath;
        if (rtCase.iResult == 0) {
            // Compares addresses, not text: the name must point into the caller's own string. For
            // "/pkg/data/conf/kelvane.conf" the part up to the last slash is 15 characters, so the
            // name starts at offset 15.
            EXPECT_EQ(pszName, rtCase.pszPath + rtCase.iOffset) << rtCase.pszPath;
        }
    }
    const char* pszName = nullptr;
    EXPECT_EQ(Get_Filename(nullptr, &pszName), -EINVAL);
    EXPECT_EQ(Get_Filename("/a", nullptr), -EINVAL);
}

}  // namespace
