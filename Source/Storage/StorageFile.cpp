#include "Storage/StorageFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"

namespace Yalmo {

namespace {

// Read-only files of this size or more (archives) are read through a mapping: a copy from
// mapped pages skips the system call and the page cache lookup of every read.
constexpr _qword kMapThreshold = 1 << 20;

class PosixStorageFile final : public IStorageFile {
public:
    PosixStorageFile(int fd, bool writable, _qword size) : mFd(fd), mWritable(writable) {
        if (writable || size < kMapThreshold) return;
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) return;
        mMap = static_cast<const _byte*>(map);
        mMapSize = size;
    }
    ~PosixStorageFile() override {
        if (mMap != nullptr) ::munmap(const_cast<_byte*>(mMap), mMapSize);
        ::close(mFd);
    }

    bool ReadAt(void* buffer, _qword length, _qword position) override {
        // Touching a mapped page past the end of the file raises SIGBUS, so the bytes must lie
        // inside the file as it is now. Writers of ours cannot cut the file while we hold its
        // shared lock; the check covers a file cut earlier by a process that ignores the lock
        // (such a process cutting it during the copy itself is not covered).
        if (mMap != nullptr && position <= mMapSize && length <= mMapSize - position) {
            if (position + length > GetSize()) return false;
            std::memcpy(buffer, mMap + position, length);
            return true;
        }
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
    const _byte* mMap = nullptr; // read-only files only
    _qword mMapSize = 0;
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
    // Non-blocking, so a FIFO in the archive's place cannot stall the open; refused just below.
    int fd = ::open(native.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Truncate only once the lock is held, so a file in use is never cut.
    if (mode == StorageOpen::_CREATE && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<PosixStorageFile>(fd, writable, static_cast<_qword>(info.st_size));
}

} // namespace Yalmo
