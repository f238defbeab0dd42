/*
 * Detaches the process's mounts from the machine's in two steps: unshare gives it a copy of the
 * mount table, then a recursive change to private stops propagation. A refused first unshare is
 * retried together with a user namespace, whose ids are then mapped through /proc.
 */
#include "Support/MountNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace YalmoTest {

namespace {

bool WriteText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

} // namespace

bool EnterMountNamespace(std::string& reason) {
    // Read before unshare, because in a user namespace without maps both calls return the overflow
    // id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the privilege a user namespace of our own gives it (one thread only).
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            reason = std::string("no mount namespace: ") + std::strerror(errno);
            return false;
        }
        // An unprivileged gid_map write is refused until setgroups is denied. Uid 1000 gives "1000
        // 1000 1": one id, mapped to itself.
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            reason = "the user namespace could not be mapped";
            return false;
        }
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason = std::string("the mounts could not be made private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace YalmoTest
