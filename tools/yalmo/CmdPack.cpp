// yalmo pack [--method zip|7z] IN OUT / yalmo unpack IN OUT: packed-data files.

#include "Command.h"
#include "ToolFile.h"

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

// Packing loads the whole input into memory, compresses it in place and writes the result;
// unpacking checks the header and then streams the data from the input descriptor to the output
// through two callbacks. Both write through an OutputFile and call Commit only once all the data
// has been written. Exit status is 2 for wrong usage and 1 for a failure while working.
std::string Reason(int error) {
    return std::strerror(error);
}

// Reads until length bytes have arrived or the file ends, since one read may return less than
// asked. A short file is still a success: 3 bytes for a request of 8 gives true with *got at 3, so
// callers must look at *got. On false, errno holds the cause.
bool ReadAll(int fd, void* buffer, size_t length, size_t* got) {
    *got = 0;
    while (*got < length) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + *got, length - *got);
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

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
        // With the option, argv is pack, --method, zip, IN, OUT, so IN is argv[3]; without it, IN
        // is argv[1].
        first = 3;
    } else if (argc != 3) {
        PrintError("pack", "usage: yalmo pack [--method zip|7z] IN OUT");
        return 2;
    }
    const char* in = argv[first];
    const char* out = argv[first + 1];

    Yalmo::ByteBuffer buffer;
    std::string error;
    if (!ReadInputFile(in, buffer, error)) {
        PrintError("pack", error);
        return 1;
    }
    // Input that already looks packed is refused, so running the command twice does not wrap the
    // data in a second layer.
    if (Yalmo::Compression::IsPacked(buffer.Data(), buffer.Size())) {
        PrintError("pack", std::string(in) + ": already packed");
        return 1;
    }
    if (!Yalmo::Compression::Pack(buffer, mode)) {
        PrintError("pack", std::string(in) + ": compression failed");
        return 1;
    }
    OutputFile output(out);
    // The steps stop at the first failure, and its text is then taken from output.Error().
    if (!output.IsOpen() || !output.Write(buffer.Data(), buffer.Size()) || !output.Commit()) {
        PrintError("pack", output.Error());
        return 1;
    }
    return 0;
}

// Lets UnpackStream pull its input from a descriptor. On entry *length is the room in the buffer,
// on return the number of bytes read, which is 0 at the end of the file. The errno of a failed
// read is kept in mError, because later calls may overwrite errno before RunUnpack reports it.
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
    return static_cast<OutputFile*>(self)->Write(buffer, *length);
}

int RunUnpack(int argc, char** argv) {
    if (argc != 3) {
        PrintError("unpack", "usage: yalmo unpack IN OUT");
        return 2;
    }
    const char* in = argv[1];
    const char* out = argv[2];
    InputFile input(in);
    if (!input.IsOpen()) {
        PrintError("unpack", input.Error());
        return 1;
    }
    unsigned char header[Yalmo::Compression::_PACK_HEADER_SIZE];
    size_t got = 0;
    if (!ReadAll(input.Descriptor(), header, sizeof header, &got)) {
        PrintError("unpack", std::string(in) + ": " + Reason(errno));
        return 1;
    }
    // Passes got rather than the size of the array, so the unset bytes after a short read are not
    // taken for file contents.
    if (!Yalmo::Compression::IsPacked(header, got)) {
        PrintError("unpack", std::string(in) + ": not packed data");
        return 1;
    }
    // The check above consumed the header, and the stream must start with it, so go back to the
    // beginning.
    if (::lseek(input.Descriptor(), 0, SEEK_SET) != 0) {
        PrintError("unpack", std::string(in) + ": " + Reason(errno));
        return 1;
    }
    OutputFile output(out);
    if (!output.IsOpen()) {
        PrintError("unpack", output.Error());
        return 1;
    }
    Reader reader{input.Descriptor()};
    if (!Yalmo::Compression::UnpackStream(Reader::Read, &reader, WriteOutput, &output)) {
        // UnpackStream only says that it failed. A saved read error is the first cause to test,
        // then an error text from the output; with neither, the data itself is to blame.
        if (reader.mError != 0)
            PrintError("unpack", std::string(in) + ": " + Reason(reader.mError));
        else if (!output.Error().empty())
            PrintError("unpack", output.Error());
        else
            PrintError("unpack", std::string(in) + ": truncated or corrupt packed data");
        return 1;
    }
    if (!output.Commit()) {
        PrintError("unpack", output.Error());
        return 1;
    }
    return 0;
}

} // namespace

YALMO_COMMAND("pack", "pack [--method zip|7z] IN OUT", "pack a file (default method 7z)", RunPack);
YALMO_COMMAND("unpack", "unpack IN OUT", "unpack a packed file", RunUnpack);
