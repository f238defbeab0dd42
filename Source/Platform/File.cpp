/*
 * Each transfer passes an explicit offset taken from a position the object keeps itself, so the
 * descriptor's own offset plays no part and Seek only stores a number. Create, OpenRead and
 * OpenReadWrite differ only in what they pass to Open, which closes the previous descriptor and
 * stores the new one once its checks have passed. ReadAll and WriteText build on Read and Write.
 * Position and descriptor are kept without a lock, so threads sharing one object need their own
 * ordering.
 */
#include "Platform/File.h"

#include "Common/Assert.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Platform/SystemPath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace Yalmo {

// Largest single read or write handed to the system (keeps ssize_t results positive).
static constexpr _qword kMaxTransfer = 0x40000000;

// Adds owner write permission to an existing regular file that lacks it, for example 0444 becomes
// 0644. A missing path or a failed chmod is passed over, since the open that follows reports the
// outcome.
static void MakeOwnerWritable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

File::~File() {
    Close();
}

bool File::Open(StringPtr path, int flags, bool makeWritable, bool createFolder) {
    // Closing first means a failed open leaves the object closed, not attached to its earlier
    // file.
    Close();
    if (path.Length() == 0) return false;
    if (createFolder) CreateFileFolder(path);
    std::string name = ToSystemPath(path);
    if (makeWritable) MakeOwnerWritable(name);
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    // Opening a folder read-only succeeds on POSIX systems, so the type is tested, and on the
    // descriptor itself, which cannot change to another file in between.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    mHandle = fd;
    mPosition = 0;
    return true;
}

bool File::Create(StringPtr path) {
    return Open(path, O_RDWR | O_CREAT | O_TRUNC, true, true);
}

bool File::OpenRead(StringPtr path) {
    return Open(path, O_RDONLY, false, false);
}

bool File::OpenReadWrite(StringPtr path) {
    return Open(path, O_RDWR, true, false);
}

void File::Close() {
    if (mHandle >= 0) ::close(mHandle);
    mHandle = -1;
    mPosition = 0;
}

bool File::Read(void* buffer, _qword count, _qword* read) {
    if (read != nullptr) *read = 0;
    if (count == 0) return true;
    if (!YALMO_ASSERT(buffer != _null) || mHandle < 0) return false;
    _qword done = 0;
    bool failed = false;
    while (done < count) {
        _qword piece = count - done < kMaxTransfer ? count - done : kMaxTransfer;
        ssize_t got = ::pread(mHandle, static_cast<char*>(buffer) + done, piece, static_cast<off_t>(mPosition));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means end of file and ends the loop without counting as a failure; an
        // interrupted call has already gone back to try again.
        failed = got < 0;
        if (got <= 0) break;
        done += static_cast<_qword>(got);
        mPosition += static_cast<_qword>(got);
    }
    if (read != nullptr) {
        // A short read at the end of the file is a success when the caller takes the count.
        *read = done;
        return !failed;
    }
    return done == count;
}

bool File::Write(const void* buffer, _qword count, _qword* written) {
    if (written != nullptr) *written = 0;
    if (count == 0) return true;
    if (!YALMO_ASSERT(buffer != _null) || mHandle < 0) return false;
    _qword done = 0;
    while (done < count) {
        _qword piece = count - done < kMaxTransfer ? count - done : kMaxTransfer;
        ssize_t put = ::pwrite(mHandle, static_cast<const char*>(buffer) + done, piece, static_cast<off_t>(mPosition));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<_qword>(put);
        mPosition += static_cast<_qword>(put);
    }
    if (written != nullptr) *written = done;
    return done == count;
}

bool File::Seek(_qword position) {
    // Larger values would turn negative when cast to off_t in Read and Write.
    if (mHandle < 0 || position > static_cast<_qword>(INT64_MAX)) return false;
    mPosition = position;
    return true;
}

_qword File::Tell() const {
    return mHandle >= 0 ? mPosition : 0;
}

_qword File::GetSize() const {
    struct stat st;
    if (mHandle < 0 || ::fstat(mHandle, &st) != 0) return 0;
    return static_cast<_qword>(st.st_size);
}

bool File::Truncate(_qword length) {
    if (mHandle < 0 || length > static_cast<_qword>(INT64_MAX)) return false;
    int result;
    do {
        result = ::ftruncate(mHandle, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool File::ReadAll(ByteBuffer& buffer) {
    if (mHandle < 0) return false;
    _qword size = GetSize();
    if (size >= 0x80000000ull) return false;
    if (!buffer.Allocate(static_cast<std::size_t>(size))) return false;
    // Starts from the beginning whatever was read before; on success the position is left at size.
    mPosition = 0;
    if (Read(buffer.Data(), size)) return true;
    buffer.Clear();
    return false;
}

bool File::WriteText(StringPtr text) {
    int length = text.Length();
    if (length == 0) return true;
    if (mTextEncoding == _ENCODING_UTF16LE) {
        std::u16string units(text.Str(), static_cast<size_t>(length));
        std::string bytes;
        bytes.reserve(units.size() * 2);
        for (char16_t unit : units) {
            // Low byte first: unit 0x20AC is stored as AC 20. No byte order mark is added.
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
        return Write(bytes.data(), bytes.size());
    }
    // UTF-8 and the system code page are the same on this platform.
    std::string bytes = StringEncoding::ToUtf8(text);
    return Write(bytes.data(), bytes.size());
}

} // namespace Yalmo
