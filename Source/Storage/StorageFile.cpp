#include "Storage/StorageFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"

namespace Yalmo {

namespace {

// Read-only files of this size or more (archives) are read through a mapping: a copy from
// mapped pages skips the system call and the page cache lookup of every read.
constexpr _qword kMapThreshold = 1 << 20;
// Bytes written between two flushes started in the background.
constexpr _qword kFlushStep = 32 << 20;

// Touching a mapped page past the end of the file raises SIGBUS. Writers of ours cannot cut a
// file while we hold its shared lock, but a process that ignores the lock can, at any moment,
// even during a copy. A copy out of a mapping therefore runs under a jump point that the SIGBUS
// handler returns to, and the read fails instead of the process dying. Other SIGBUS signals go
// to the disposition that was there before.
thread_local sigjmp_buf* tMappedCopy = nullptr;
struct sigaction sPreviousBusAction;

void OnBusError(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = tMappedCopy) {
        tMappedCopy = nullptr;
        siglongjmp(*jump, 1);
    }
    if ((sPreviousBusAction.sa_flags & SA_SIGINFO) != 0 && sPreviousBusAction.sa_sigaction != nullptr) {
        sPreviousBusAction.sa_sigaction(signal, info, context);
    } else if (sPreviousBusAction.sa_handler != SIG_DFL && sPreviousBusAction.sa_handler != SIG_IGN) {
        sPreviousBusAction.sa_handler(signal);
    } else {
        // Returning retries the faulting access, which now meets the default action.
        ::signal(SIGBUS, SIG_DFL);
    }
}

bool InstallBusHandler() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = &OnBusError;
        // Not blocked while it runs: the jump leaves the handler without restoring the mask.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, &sPreviousBusAction) == 0;
    });
    return installed;
}

// Copies from a mapping; false when the pages are gone (file cut).
bool CopyFromMapping(void* buffer, const _byte* from, _qword length) {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) return false;
    // The fences keep the compiler from moving the stores across the copy, which it may do as
    // memcpy does not read them; only the signal handler does.
    tMappedCopy = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(buffer, from, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tMappedCopy = nullptr;
    return true;
}

class PosixStorageFile final : public IStorageFile {
public:
    PosixStorageFile(int fd, bool writable, _qword size) : mFd(fd), mWritable(writable) {
        if (writable || size < kMapThreshold || !InstallBusHandler()) return;
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) return;
        mMap = static_cast<const _byte*>(map);
        mMapSize = size;
    }
    ~PosixStorageFile() override {
        if (mFlusher.joinable()) {
            {
                std::lock_guard<std::mutex> guard(mFlushMutex);
                mFlushStop = true;
            }
            mFlushWanted.notify_one();
            mFlusher.join();
        }
        if (mMap != nullptr) ::munmap(const_cast<_byte*>(mMap), mMapSize);
        ::close(mFd);
    }

    bool ReadAt(void* buffer, _qword length, _qword position) override {
        // Pages cut off the file fault; the copy then fails (see CopyFromMapping). Bytes of a
        // cut last page past the new end read as zeros, as any change made to the file by a
        // process that ignores the lock reads as whatever it wrote.
        if (mMap != nullptr && position <= mMapSize && length <= mMapSize - position)
            return length != 0 ? CopyFromMapping(buffer, mMap + position, length) : position <= GetSize();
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
        const _qword total = length;
        const auto* in = static_cast<const char*>(data);
        while (length > 0) {
            ssize_t put = ::pwrite(mFd, in, length, static_cast<off_t>(position));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            in += put;
            length -= static_cast<_qword>(put);
            position += static_cast<_qword>(put);
        }
        if (mFlushing.load() && mUnflushed.fetch_add(total) + total >= kFlushStep) {
            mUnflushed.store(0);
            StartFlush();
        }
        return true;
    }
    _qword GetSize() override {
        struct stat info;
        return ::fstat(mFd, &info) == 0 ? static_cast<_qword>(info.st_size) : 0;
    }
    bool Truncate(_qword length) override { return ::ftruncate(mFd, static_cast<off_t>(length)) == 0; }
    bool Sync() override {
        mFlushing.store(true);
        return ::fdatasync(mFd) == 0;
    }
    bool IsWritable() const override { return mWritable; }

private:
    // A disk may keep what it was sent in a cache that only a flush empties, and emptying it
    // takes as long as writing it: a large file flushed once, on close, makes its writer wait for
    // all of it. Once its writer has flushed it (archives do before their first change), a
    // thread of the file's own flushes whenever enough was written, so the closing flush finds
    // little left and the writers never wait for the disk. Early flushes only make durable
    // sooner what a crash could have left on disk anyway. Files never flushed stay unflushed.
    void StartFlush() {
        std::lock_guard<std::mutex> guard(mFlushMutex);
        mFlushRequested = true;
        if (!mFlusher.joinable()) {
            try {
                mFlusher = std::thread([this] { RunFlusher(); });
            } catch (...) {
                return; // the closing flush does it all
            }
        }
        mFlushWanted.notify_one();
    }
    void RunFlusher() {
        std::unique_lock<std::mutex> guard(mFlushMutex);
        for (;;) {
            mFlushWanted.wait(guard, [this] { return mFlushRequested || mFlushStop; });
            if (mFlushStop) return;
            mFlushRequested = false;
            guard.unlock();
            ::fdatasync(mFd);
            guard.lock();
        }
    }

    int mFd;
    bool mWritable;
    std::atomic<bool> mFlushing{false};
    std::atomic<_qword> mUnflushed{0};
    std::mutex mFlushMutex;
    std::condition_variable mFlushWanted;
    bool mFlushRequested = false;
    bool mFlushStop = false;
    std::thread mFlusher;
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
