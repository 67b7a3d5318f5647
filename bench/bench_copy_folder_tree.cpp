// Copy_Folder_Tree against `cp -a` on the same tree, side by side in one run.
//
//   bench_copy_folder_tree [MiB]      (default 1024)
//
// Builds a tree of about that size under /tmp (many files of a few KiB, some
// of about 1 MiB, a few of about 100 MiB, nested folders, symbolic links),
// copies it once with each untimed so both read from a warm page cache, then
// times several rounds of each to fresh destinations, alternating which goes
// first, with the previous copy removed and the disks synced between runs.
// Prints the medians and the ratio ours / cp (goal: at most 1.0). The folder
// is removed at the end.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_util.h"
#include "folder_tree.h"

namespace {

const int knRounds = 3;
const size_t kcbMiB = 1024 * 1024;
const size_t kcbLarge = 100 * kcbMiB;
const int knSmallPerFolder = 100;

struct T_TREE_SIZE {
    long nFiles = 0;
    long nFolders = 0;
    long nLinks = 0;
    unsigned long long cbData = 0;
};

double Now_Seconds() {
    struct timespec tNow;
    clock_gettime(CLOCK_MONOTONIC, &tNow);
    return static_cast<double>(tNow.tv_sec) + static_cast<double>(tNow.tv_nsec) / 1e9;
}

// Writes cb bytes taken from the noise buffer at a varying offset, so files
// differ and nothing is all zeros.
int Write_Data_File(const std::string& strPath, size_t cb, const std::string& strNoise, size_t iSeed) {
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t iAt = (iSeed * 7919) % (strNoise.size() / 2);
    while (cb > 0) {
        size_t cbPart = std::min(cb, strNoise.size() - iAt);
        ssize_t n = write(fd, strNoise.data() + iAt, cbPart);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        cb -= static_cast<size_t>(n);
        iAt = 0;
    }
    return close(fd);
}

int Make_Folder(const std::string& strPath, T_TREE_SIZE& rtSize) {
    if (mkdir(strPath.c_str(), 0755) != 0) return -1;
    ++rtSize.nFolders;
    return 0;
}

// 40 % of the size in large files, 30 % in medium, 30 % in small ones.
int Build_Tree(const std::string& strTop, size_t cbTotal, T_TREE_SIZE& rtSize) {
    std::string strNoise(8 * kcbMiB, '\0');
    unsigned long long uState = 88172645463325252ULL;
    for (size_t i = 0; i + 8 <= strNoise.size(); i += 8) {
        uState ^= uState << 13;
        uState ^= uState >> 7;
        uState ^= uState << 17;
        memcpy(&strNoise[i], &uState, 8);
    }
    if (Make_Folder(strTop, rtSize) != 0) return -1;

    size_t cbLargeBudget = cbTotal * 4 / 10;
    size_t nLarge = std::max<size_t>(1, cbLargeBudget / kcbLarge);
    if (Make_Folder(strTop + "/large", rtSize) != 0) return -1;
    for (size_t i = 0; i < nLarge; ++i) {
        size_t cb = cbLargeBudget / nLarge;
        if (Write_Data_File(strTop + "/large/blob" + std::to_string(i), cb, strNoise, i) != 0) return -1;
        ++rtSize.nFiles;
        rtSize.cbData += cb;
    }

    size_t cbMediumBudget = cbTotal * 3 / 10;
    if (Make_Folder(strTop + "/medium", rtSize) != 0) return -1;
    for (size_t i = 0, cbDone = 0; cbDone < cbMediumBudget; ++i) {
        std::string strFolder = strTop + "/medium/m" + std::to_string(i / 50);
        if (i % 50 == 0 && Make_Folder(strFolder, rtSize) != 0) return -1;
        size_t cb = kcbMiB / 2 + (i * 104729) % kcbMiB;  // 0.5 to 1.5 MiB
        if (Write_Data_File(strFolder + "/part" + std::to_string(i) + ".ibd", cb, strNoise, i + 1000) != 0) return -1;
        ++rtSize.nFiles;
        rtSize.cbData += cb;
        cbDone += cb;
    }

    // Small files, knSmallPerFolder to a folder three levels down; every
    // folder has a link to a file beside it and one to a folder above.
    size_t cbSmallBudget = cbTotal - cbLargeBudget - cbMediumBudget;
    if (Make_Folder(strTop + "/small", rtSize) != 0) return -1;
    std::string strFolder;
    for (size_t i = 0, cbDone = 0; cbDone < cbSmallBudget; ++i) {
        size_t iFolder = i / knSmallPerFolder;
        if (i % knSmallPerFolder == 0) {
            std::string strA = strTop + "/small/a" + std::to_string(iFolder / 100);
            std::string strB = strA + "/b" + std::to_string(iFolder / 10 % 10);
            strFolder = strB + "/c" + std::to_string(iFolder % 10);
            if (iFolder % 100 == 0 && Make_Folder(strA, rtSize) != 0) return -1;
            if (iFolder % 10 == 0 && Make_Folder(strB, rtSize) != 0) return -1;
            if (Make_Folder(strFolder, rtSize) != 0) return -1;
            if (symlink("f0", (strFolder + "/link-file").c_str()) != 0) return -1;
            if (symlink("../..", (strFolder + "/link-up").c_str()) != 0) return -1;
            rtSize.nLinks += 2;
        }
        size_t cb = 2048 + (i * 7919) % 6144;  // 2 to 8 KiB
        std::string strName = strFolder + "/f" + std::to_string(i % knSmallPerFolder);
        if (Write_Data_File(strName, cb, strNoise, i + 5000) != 0) return -1;
        ++rtSize.nFiles;
        rtSize.cbData += cb;
        cbDone += cb;
    }
    return 0;
}

// Runs cp -a as a child process, no shell. 0 when it exits with 0.
int Run_Cp(const std::string& strSrc, const std::string& strDst) {
    fflush(nullptr);  // nothing buffered may be written twice
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execl("/bin/cp", "cp", "-a", strSrc.c_str(), strDst.c_str(), static_cast<char*>(nullptr));
        _exit(127);  // never back into the parent's work
    }
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return (WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) ? 0 : -1;
}

int Run_Ours(const std::string& strSrc, const std::string& strDst) {
    int nCopied = 0;
    int iRet = Copy_Folder_Tree(strSrc.c_str(), strDst.c_str(), &nCopied);
    if (iRet != 0) fprintf(stderr, "Copy_Folder_Tree: %d\n", iRet);
    return iRet;
}

// Times one copy to a fresh destination: the previous one removed and all
// dirty data written out first, so no run pays for another's writeback.
int Time_Copy(int bOurs, const std::string& strSrc, const std::string& strDst, double* pdSeconds) {
    if (Remove_Folder_Tree(strDst.c_str(), 0, nullptr) != 0) return -1;
    sync();
    double dStart = Now_Seconds();
    int iRet = bOurs ? Run_Ours(strSrc, strDst) : Run_Cp(strSrc, strDst);
    *pdSeconds = Now_Seconds() - dStart;
    return iRet;
}

double Median(std::vector<double> ryValue) {
    std::sort(ryValue.begin(), ryValue.end());
    return ryValue[ryValue.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    long nMiB = 1024;
    if (argc > 1) {
        char* pszEnd = nullptr;
        nMiB = strtol(argv[1], &pszEnd, 10);
        if (*pszEnd != '\0' || nMiB < 1 || nMiB > 65536) {
            fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
            return 2;
        }
    }
    char szWork[] = "/tmp/bench-copy-tree-XXXXXX";
    if (mkdtemp(szWork) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string strWork = szWork;
    const std::string strSrc = strWork + "/src", strDst = strWork + "/dst";
    int iExit = 0;
    T_TREE_SIZE tSize;
    double dStart = Now_Seconds();
    if (Build_Tree(strSrc, static_cast<size_t>(nMiB) * kcbMiB, tSize) != 0) {
        perror("building the tree");
        iExit = 1;
    } else {
        sync();
        printf("tree: %.0f MiB in %ld files, %ld folders, %ld links (built in %.1f s)\n",
               static_cast<double>(tSize.cbData) / kcbMiB, tSize.nFiles, tSize.nFolders, tSize.nLinks,
               Now_Seconds() - dStart);
        std::vector<double> ryOurs, ryCp;
        double dSeconds = 0;
        // Untimed: both read the source once, so every timed run finds it cached.
        if (Time_Copy(1, strSrc, strDst, &dSeconds) != 0 || Time_Copy(0, strSrc, strDst, &dSeconds) != 0) iExit = 1;
        for (int iRound = 0; iExit == 0 && iRound < knRounds; ++iRound) {
            for (int iTurn = 0; iExit == 0 && iTurn < 2; ++iTurn) {
                int bOurs = (iTurn == iRound % 2);  // who goes first alternates
                if (Time_Copy(bOurs, strSrc, strDst, &dSeconds) != 0) {
                    iExit = 1;
                    break;
                }
                (bOurs ? ryOurs : ryCp).push_back(dSeconds);
                printf("round %d  %-16s %.3f s\n", iRound + 1, bOurs ? "Copy_Folder_Tree" : "cp -a", dSeconds);
            }
        }
        if (iExit == 0) {
            double dOurs = Median(ryOurs), dCp = Median(ryCp);
            printf("median Copy_Folder_Tree %.3f s, cp -a %.3f s, ratio ours/cp %.3f (goal <= 1.0)\n", dOurs, dCp,
                   dOurs / dCp);
        } else {
            fprintf(stderr, "a copy failed\n");
        }
    }
    if (Remove_Folder_Tree(strWork.c_str(), 0, nullptr) != 0) {
        fprintf(stderr, "could not remove %s\n", strWork.c_str());
        iExit = 1;
    }
    return iExit;
}
