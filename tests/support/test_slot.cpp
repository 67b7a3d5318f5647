#include "test_slot.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pakyard_layout.h"

namespace {

// More than ctest ever runs at once on any machine this suite runs on.
const int knSlots = 64;

std::string Slots_Dir() { return std::string(PAKYARD_ROOT) + "-slots"; }

// mkdir that accepts a folder already there.
int Make_Folder(const std::string& strPath, mode_t mode) {
    if (mkdir(strPath.c_str(), mode) != 0 && errno != EEXIST) return -errno;
    return 0;
}

int Fail(std::string& strError, const std::string& strWhat) {
    int iErr = -errno;
    strError = strWhat + ": " + strerror(errno);
    return iErr;
}

// The lock of slot i, taken without waiting: its descriptor, or -1 when
// another test holds it. The descriptor stays open for the life of the
// process: the slot is the test's until it ends, however it ends.
int Try_Slot(int i) {
    std::string strLock = Slots_Dir() + "/" + std::to_string(i) + ".lock";
    int fd = open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    close(fd);
    return -1;
}

// The loopback interface of a new network namespace starts down.
int Bring_Loopback_Up() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    struct ifreq tReq = {};
    strncpy(tReq.ifr_name, "lo", IFNAMSIZ - 1);
    int iRet = ioctl(fd, SIOCGIFFLAGS, &tReq);
    if (iRet == 0) {
        tReq.ifr_flags = static_cast<short>(tReq.ifr_flags | IFF_UP);
        iRet = ioctl(fd, SIOCSIFFLAGS, &tReq);
    }
    iRet = iRet == 0 ? 0 : -errno;
    close(fd);
    return iRet;
}

// Without the privilege for namespaces: the whole root, one test at a time.
int Take_Whole_Root(std::string& strError) {
    std::string strLock = Slots_Dir() + "/whole-root.lock";
    int fd = open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(strError, "open " + strLock);
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return Fail(strError, "lock " + strLock);
    return 0;
}

}  // namespace

int Enter_Test_Slot(std::string& strError) {
    std::string strSlots = Slots_Dir();
    if (Make_Folder(strSlots, 0700) != 0) return Fail(strError, "mkdir " + strSlots);
    if (Make_Folder(PAKYARD_ROOT, 0755) != 0) return Fail(strError, "mkdir " PAKYARD_ROOT);
    int iSlot = -1;
    for (int i = 0; i < knSlots && iSlot < 0; ++i)
        if (Try_Slot(i) >= 0) iSlot = i;
    if (iSlot < 0) {
        strError = "all " + std::to_string(knSlots) + " slots of the build are taken";
        return -EBUSY;
    }
    std::string strSlot = strSlots + "/" + std::to_string(iSlot);
    std::string strRoot = strSlot + "/root";
    if (Make_Folder(strSlot, 0700) != 0 || Make_Folder(strRoot, 0755) != 0)
        return Fail(strError, "mkdir under " + strSlot);
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        if (errno == EPERM) return Take_Whole_Root(strError);
        return Fail(strError, "unshare");
    }
    // The binds below stay in this namespace: nothing propagates back out.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail(strError, "private /");
    if (mount(strRoot.c_str(), PAKYARD_ROOT, nullptr, MS_BIND, nullptr) != 0)
        return Fail(strError, "bind " + strRoot);
    int iRet = Bring_Loopback_Up();
    if (iRet != 0) {
        strError = std::string("loopback up: ") + strerror(-iRet);
        return iRet;
    }
    return 0;
}
