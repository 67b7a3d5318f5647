// Shared pieces of the fuzz targets (see fuzz_support.h).
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "file_util.h"
#include "folder_tree.h"

namespace {

// Runs at normal exit only: abort() skips atexit handlers, so a failed property leaves the folder
// and its files behind.
void Remove_Fuzz_Dir() {
    Remove_Folder_Tree(Fuzz_Dir().c_str(), 0, nullptr);
}

}  // namespace

void Fuzz_Check(bool bHolds, const char* pszWhat, const char* pszFile, int iLine) {
    if (bHolds) return;
    fprintf(stderr, "%s:%d: property violated: %s\n", pszFile, iLine, pszWhat);
    abort();
}

const std::string& Fuzz_Dir() {
    static std::string strDir;
    if (strDir.empty()) {
        // mkdtemp writes the chosen name over the X's, so each template is a writable array,
        // copied into strDir before it goes out of scope.
        char szTemplate[] = "/dev/shm/pakyard-fuzz.XXXXXX";
        char szFallback[] = "/tmp/pakyard-fuzz.XXXXXX";
        const char* pszDir = mkdtemp(szTemplate);
        if (!pszDir) pszDir = mkdtemp(szFallback);
        FUZZ_CHECK(pszDir != nullptr, "a scratch folder can be made");
        strDir = pszDir;
        // Registered after strDir is constructed, so at exit the handler runs before the string is
        // destroyed.
        atexit(Remove_Fuzz_Dir);
    }
    return strDir;
}

void Fuzz_Write_File(const std::string& strPath, const std::string& strData) {
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0, "the input file can be written");
    size_t cbDone = 0;
    while (cbDone < strData.size()) {
        // One write may take only part of the data, so the next resumes at cbDone.
        ssize_t cb = write(fd, strData.data() + cbDone, strData.size() - cbDone);
        FUZZ_CHECK(cb > 0, "the input file can be written");
        cbDone += static_cast<size_t>(cb);
    }
    close(fd);
}
