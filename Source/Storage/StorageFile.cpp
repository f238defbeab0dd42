#include "Storage/StorageFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"

namespace Yalmo {

namespace {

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

std::shared_ptr<IStorageFile> OpenStorageFile(StringPtr path, StorageOpen mode) {
    std::string native = ToSystemPath(path);
    if (native.empty()) return nullptr;
    int flags = O_CLOEXEC;
    bool writable = mode != StorageOpen::_READ;
    flags |= writable ? O_RDWR : O_RDONLY;
    if (mode == StorageOpen::_CREATE || mode == StorageOpen::_OPEN_OR_CREATE) {
        flags |= O_CREAT;
        CreateFileFolder(path);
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
