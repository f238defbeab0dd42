/*
 * Replaces a program file so that its predecessor can be put back. ReplaceProgram keeps the
 * current file under the .old name, writes the new one and syncs the folder; RestoreOldProgram
 * renames .old over the target again. The .old name is also a signal, since the updater waits for
 * it to vanish, so it must exist when ReplaceProgram returns true.
 */
#include "maintenance/ProgramFiles.h"

#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Storage/VerifiedFetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace Yalmo {

bool ReadWholeFile(StringPtr path, ByteBuffer& bytes) {
    NamedBuffer buffer;
    // A failed read leaves bytes unchanged.
    if (!ReadFile(buffer, path)) return false;
    bytes = static_cast<ByteBuffer&&>(buffer);
    return true;
}

bool StatPath(const std::string& path, struct stat& info, bool followLinks) {
    return (followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return StatPath(path, info, false) && S_ISREG(info.st_mode);
}

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool KeepOldProgram(const std::string& target) {
    const std::string old = target + ".old";
    const std::string temporary = old + "-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // The link and the target share one inode; the later rename over the target leaves that inode
    // reachable as .old. If linking fails, the contents are copied instead.
    if (::link(target.c_str(), temporary.c_str()) != 0) {
        ByteBuffer bytes;
        const String targetPath = StringEncoding::FromUtf8(target);
        if (!ReadWholeFile(targetPath, bytes)) return false;
        return ReplaceFile(StringEncoding::FromUtf8(old), bytes.Data(), bytes.Size(), 0755);
    }
    if (::rename(temporary.c_str(), old.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool ReplaceProgram(const std::string& target, const ByteBuffer& program, bool fresh) {
    // An existing program is kept before the write, while the target still names it; a fresh one
    // can only be linked after it is written.
    if (!fresh && !KeepOldProgram(target)) return false;
    if (!WriteFetchedFile(StringEncoding::FromUtf8(target), program.Data(), program.Size(), 0755)) {
        // The target is still the previous program: nothing to keep a second name of.
        if (!fresh) ::unlink((target + ".old").c_str());
        return false;
    }
    if (fresh && !KeepOldProgram(target)) {
        ::unlink(target.c_str());
        return false;
    }
    SyncFolderOf(target);
    return true;
}

bool RestoreOldProgram(const std::string& target) {
    const std::string old = target + ".old";
    // The rename uses up .old, so a second restore returns false.
    if (!IsRegularFile(old) || ::rename(old.c_str(), target.c_str()) != 0) return false;
    SyncFolderOf(target);
    return true;
}

std::string FolderOf(const std::string& path) {
    // The path /opt/run gives /opt, /run gives / and run gives a dot.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool SameFolder(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return StatPath(a, first, true) && StatPath(b, second, true) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace Yalmo
