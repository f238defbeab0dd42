#include "Storage/StorageFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <strings.h>

#include "Common/StringEncoding.h"

namespace Yalmo {

namespace {

bool PathExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// The entry of folder whose name equals name without regard to ASCII case; empty when none.
std::string FindEntryIgnoringCase(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return std::string();
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            // Several entries may differ only in case: take the smallest name so the choice
            // does not depend on the directory's order.
            if (found.empty() || found > entry->d_name) found = entry->d_name;
        }
    }
    ::closedir(dir);
    return found;
}

class PosixStorageFile final : public IStorageFile {
public:
    PosixStorageFile(int fd, bool writable) : mFd(fd), mWritable(writable) {}
    ~PosixStorageFile() override { ::close(mFd); }

    bool ReadAt(void* buffer, _qword length, _qword position) override {
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            ssize_t got = ::pread(mFd, out, length, static_cast<off_t>(position));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            length -= static_cast<_qword>(got);
            position += static_cast<_qword>(got);
        }
        return true;
    }
    bool WriteAt(const void* data, _qword length, _qword position) override {
        const auto* in = static_cast<const char*>(data);
        while (length > 0) {
            ssize_t put = ::pwrite(mFd, in, length, static_cast<off_t>(position));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            in += put;
            length -= static_cast<_qword>(put);
            position += static_cast<_qword>(put);
        }
        return true;
    }
    _qword GetSize() override {
        struct stat info;
        return ::fstat(mFd, &info) == 0 ? static_cast<_qword>(info.st_size) : 0;
    }
    bool Truncate(_qword length) override { return ::ftruncate(mFd, static_cast<off_t>(length)) == 0; }
    bool Sync() override { return ::fdatasync(mFd) == 0; }
    bool IsWritable() const override { return mWritable; }

private:
    int mFd;
    bool mWritable;
};

} // namespace

std::string NativePath(StringPtr path) {
    std::string text = StringEncoding::ToUtf8(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty() || PathExists(text)) return text;

    // Walk the components; keep those that exist, replace a missing one by an entry that
    // differs only in case.
    std::string resolved = text[0] == '/' ? "/" : "";
    std::size_t start = text[0] == '/' ? 1 : 0;
    bool exists = true;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            std::string candidate = resolved + part;
            if (exists && !PathExists(candidate) && part != "." && part != "..") {
                std::string match = FindEntryIgnoringCase(resolved, part);
                if (!match.empty()) candidate = resolved + match;
                else exists = false;
            }
            resolved = candidate;
            if (end < text.size()) resolved += '/';
        }
        start = end + 1;
    }
    return resolved;
}

bool CreateStorageFolder(StringPtr path) {
    std::string native = NativePath(path);
    if (native.empty()) return true;
    for (std::size_t i = 1; i <= native.size(); ++i) {
        if (i == native.size() || native[i] == '/') {
            std::string prefix = native.substr(0, i);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat info;
    return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::shared_ptr<IStorageFile> OpenStorageFile(StringPtr path, StorageOpen mode) {
    std::string native = NativePath(path);
    if (native.empty()) return nullptr;
    int flags = O_CLOEXEC;
    bool writable = mode != StorageOpen::_READ;
    flags |= writable ? O_RDWR : O_RDONLY;
    if (mode == StorageOpen::_CREATE || mode == StorageOpen::_OPEN_OR_CREATE) {
        flags |= O_CREAT;
        std::size_t slash = native.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            std::string folder = native.substr(0, slash);
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
                CreateStorageFolder(StringEncoding::FromUtf8(folder));
        }
    }
    int fd = ::open(native.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Truncate only once the lock is held, so a file in use is never cut.
    if (mode == StorageOpen::_CREATE && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<PosixStorageFile>(fd, writable);
}

} // namespace Yalmo
