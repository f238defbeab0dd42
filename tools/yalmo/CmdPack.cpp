// yalmo pack [--method zip|7z] IN OUT / yalmo unpack IN OUT: packed-data files.

#include "Command.h"

#include "Common/ByteBuffer.h"
#include "Common/Compression.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace YalmoTool;

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

bool ReadAll(int fd, void* buffer, size_t length, size_t* got) {
    *got = 0;
    while (*got < length) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + *got, length - *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The output goes to a temporary file beside OUT and replaces OUT only when complete.
class Output {
public:
    explicit Output(const std::string& path) : mPath(path), mTemp(path + ".XXXXXX") {
        mFd = ::mkstemp(mTemp.data());
        mCreated = mFd >= 0;
        if (!mCreated) mError = errno;
    }
    ~Output() {
        if (mFd >= 0) ::close(mFd);
        if (mCreated && !mDone) ::unlink(mTemp.c_str());
    }
    bool IsOpen() const { return mFd >= 0; }
    int Error() const { return mError; }
    int Descriptor() const { return mFd; }
    bool Write(const void* data, size_t length) {
        if (WriteAll(mFd, data, length)) return true;
        mError = errno;
        return false;
    }
    bool Commit() {
        // Same permissions a plainly created file would get.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(mFd, 0666 & ~mask) != 0 || ::fsync(mFd) != 0 || ::close(mFd) != 0) {
            mError = errno;
            mFd = -1;
            return false;
        }
        mFd = -1;
        if (::rename(mTemp.c_str(), mPath.c_str()) != 0) {
            mError = errno;
            return false;
        }
        mDone = true;
        return true;
    }

private:
    std::string mPath;
    std::string mTemp;
    int mFd = -1;
    int mError = 0;
    bool mCreated = false;
    bool mDone = false;
};

class Input {
public:
    explicit Input(const char* path) : mFd(::open(path, O_RDONLY | O_CLOEXEC)) { mError = mFd < 0 ? errno : 0; }
    ~Input() {
        if (mFd >= 0) ::close(mFd);
    }
    bool IsOpen() const { return mFd >= 0; }
    int Error() const { return mError; }
    int Descriptor() const { return mFd; }

private:
    int mFd;
    int mError;
};

int RunPack(int argc, char** argv) {
    Yalmo::PackMode mode = Yalmo::_PACK_7Z;
    int first = 1;
    if (argc == 5 && std::strcmp(argv[1], "--method") == 0) {
        if (std::strcmp(argv[2], "zip") == 0)
            mode = Yalmo::_PACK_ZIP;
        else if (std::strcmp(argv[2], "7z") != 0) {
            PrintError("pack", std::string("unknown method \"") + argv[2] + "\" (zip or 7z)");
            return 2;
        }
        first = 3;
    } else if (argc != 3) {
        PrintError("pack", "usage: yalmo pack [--method zip|7z] IN OUT");
        return 2;
    }
    const char* in = argv[first];
    const char* out = argv[first + 1];

    Input input(in);
    struct stat info;
    if (!input.IsOpen() || ::fstat(input.Descriptor(), &info) != 0) {
        PrintError("pack", std::string(in) + ": " + Reason(input.IsOpen() ? errno : input.Error()));
        return 1;
    }
    Yalmo::ByteBuffer buffer;
    if (!S_ISREG(info.st_mode) || !buffer.Allocate(static_cast<size_t>(info.st_size))) {
        PrintError("pack",
                   std::string(in) + ": " + (S_ISREG(info.st_mode) ? "too large to pack" : "not a regular file"));
        return 1;
    }
    size_t got = 0;
    if (!ReadAll(input.Descriptor(), buffer.Data(), buffer.Size(), &got) || got != buffer.Size()) {
        PrintError("pack",
                   std::string(in) + ": " + (got != buffer.Size() ? "file changed while reading" : Reason(errno)));
        return 1;
    }
    if (Yalmo::Compression::IsPacked(buffer.Data(), buffer.Size())) {
        PrintError("pack", std::string(in) + ": already packed");
        return 1;
    }
    if (!Yalmo::Compression::Pack(buffer, mode)) {
        PrintError("pack", std::string(in) + ": compression failed");
        return 1;
    }
    Output output(out);
    if (!output.IsOpen() || !output.Write(buffer.Data(), buffer.Size()) || !output.Commit()) {
        PrintError("pack", std::string(out) + ": " + Reason(output.Error()));
        return 1;
    }
    return 0;
}

struct Reader {
    int mFd;
    int mError = 0;
    static bool Read(void* self, void* buffer, size_t* length) {
        auto* r = static_cast<Reader*>(self);
        if (ReadAll(r->mFd, buffer, *length, length)) return true;
        r->mError = errno;
        return false;
    }
};

bool WriteOutput(void* self, const void* buffer, size_t* length) {
    return static_cast<Output*>(self)->Write(buffer, *length);
}

int RunUnpack(int argc, char** argv) {
    if (argc != 3) {
        PrintError("unpack", "usage: yalmo unpack IN OUT");
        return 2;
    }
    const char* in = argv[1];
    const char* out = argv[2];
    Input input(in);
    if (!input.IsOpen()) {
        PrintError("unpack", std::string(in) + ": " + Reason(input.Error()));
        return 1;
    }
    unsigned char header[Yalmo::Compression::_PACK_HEADER_SIZE];
    size_t got = 0;
    if (!ReadAll(input.Descriptor(), header, sizeof header, &got)) {
        PrintError("unpack", std::string(in) + ": " + Reason(errno));
        return 1;
    }
    if (!Yalmo::Compression::IsPacked(header, got)) {
        PrintError("unpack", std::string(in) + ": not packed data");
        return 1;
    }
    if (::lseek(input.Descriptor(), 0, SEEK_SET) != 0) {
        PrintError("unpack", std::string(in) + ": " + Reason(errno));
        return 1;
    }
    Output output(out);
    if (!output.IsOpen()) {
        PrintError("unpack", std::string(out) + ": " + Reason(output.Error()));
        return 1;
    }
    Reader reader{input.Descriptor()};
    if (!Yalmo::Compression::UnpackStream(Reader::Read, &reader, WriteOutput, &output)) {
        if (reader.mError != 0)
            PrintError("unpack", std::string(in) + ": " + Reason(reader.mError));
        else if (output.Error() != 0)
            PrintError("unpack", std::string(out) + ": " + Reason(output.Error()));
        else
            PrintError("unpack", std::string(in) + ": truncated or corrupt packed data");
        return 1;
    }
    if (!output.Commit()) {
        PrintError("unpack", std::string(out) + ": " + Reason(output.Error()));
        return 1;
    }
    return 0;
}

} // namespace

YALMO_COMMAND("pack", "pack [--method zip|7z] IN OUT", "pack a file (default method 7z)", RunPack);
YALMO_COMMAND("unpack", "unpack IN OUT", "unpack a packed file", RunUnpack);
