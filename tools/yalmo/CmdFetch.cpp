// yalmo fetch: downloads an address through the engine's web transfer worker, resuming after
// dropped connections; OUT appears only when the download is complete.

#include "Command.h"

#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/WebTransfer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Yalmo;
using namespace YalmoTool;

namespace {

constexpr const char* kName = "fetch";
// Attempts in a row that may end without a new byte before the download is given up.
constexpr int kMaxIdleAttempts = 5;

struct Output {
    int mFd = -1;
    _qword mBase = 0;    // offset of this attempt's first byte in the file
    _qword mWritten = 0; // bytes in the file
    bool mFailed = false;
    bool mTerminal = false;
    int mLastShown = -1;
};

void Show(Output& out, float progress) {
    int percent = static_cast<int>(progress * 100.0f);
    if (out.mTerminal) {
        int filled = percent / 5;
        std::fprintf(stderr, "\r[%-20.*s] %3d%% %llu bytes", filled, "####################", percent,
                     static_cast<unsigned long long>(out.mWritten));
    } else if (percent / 10 != out.mLastShown / 10) {
        std::fprintf(stderr, "%d%% %llu bytes\n", percent, static_cast<unsigned long long>(out.mWritten));
    }
    out.mLastShown = percent;
}

void WritePiece(const void* data, _dword count, _qword before, void* user1, void* user2) {
    Output& out = *static_cast<Output*>(user1);
    const char* bytes = static_cast<const char*>(data);
    _qword at = out.mBase + before;
    _dword done = 0;
    while (done < count && !out.mFailed) {
        ssize_t put = ::pwrite(out.mFd, bytes + done, count - done, static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0)
            out.mFailed = true;
        else
            done += static_cast<_dword>(put);
    }
    if (at + done > out.mWritten) out.mWritten = at + done;
    Show(out, ReadProgress(static_cast<const float*>(user2)));
}

bool ParseRange(const char* text, _large& first, _large& end) {
    char* rest = nullptr;
    errno = 0;
    unsigned long long a = std::strtoull(text, &rest, 10);
    if (errno != 0 || rest == text || *rest != '-') return false;
    const char* second = rest + 1;
    unsigned long long b = std::strtoull(second, &rest, 10);
    if (errno != 0 || rest == second || *rest != 0 || b < a || b >= 0x7FFFFFFFFFFFFFFFull) return false;
    first = static_cast<_large>(a);
    end = static_cast<_large>(b) + 1;
    return true;
}

int Run(int argc, char** argv) {
    const char* usage = "usage: yalmo fetch URL OUT [--range FIRST-LAST] [--memory]";
    const char* url = nullptr;
    const char* target = nullptr;
    _large first = 0, end = -1;
    bool memory = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--range") && i + 1 < argc) {
            if (!ParseRange(argv[++i], first, end)) {
                PrintError(kName, "bad range (FIRST-LAST, bytes, inclusive)");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--memory")) {
            memory = true;
        } else if (url == nullptr) {
            url = argv[i];
        } else if (target == nullptr) {
            target = argv[i];
        } else {
            PrintError(kName, usage);
            return 2;
        }
    }
    if (url == nullptr || target == nullptr) {
        PrintError(kName, usage);
        return 2;
    }
    String address = StringEncoding::FromUtf8(url);
    String out = StringEncoding::FromUtf8(target);
    float progress = 0.0f;

    if (memory) {
        // The whole body in memory first (the way the launcher fetches its loader).
        ByteBuffer body;
        StartDownload(address, &body, _WEB_NO_TIMEOUT, &progress, first, end, nullptr, nullptr);
        if (ReadProgress(&progress) != 1.0f) {
            PrintError(kName, std::string("download failed: ") + url);
            return 1;
        }
        if (!ReplaceFile(out, body.Data(), body.Size())) {
            PrintError(kName, std::string("cannot write ") + target);
            return 1;
        }
        return 0;
    }

    CreateFileFolder(out);
    std::string partial = std::string(target) + ".part-XXXXXX";
    Output state;
    state.mFd = ::mkostemp(partial.data(), O_CLOEXEC);
    if (state.mFd < 0) {
        PrintError(kName, std::string("cannot write ") + target);
        return 1;
    }
    ::fchmod(state.mFd, 0644);
    state.mTerminal = ::isatty(2) != 0;
    int idle = 0;
    std::unique_ptr<WebConnection> connection(WebConnection::Create());
    while (idle < kMaxIdleAttempts && !state.mFailed) {
        _qword before = state.mWritten;
        state.mBase = before;
        progress = 0.0f;
        StartDownloadToCallback(address, &WritePiece, &state, &progress, _WEB_NO_TIMEOUT, &progress,
                                first + static_cast<_large>(before), end, connection.get(), nullptr);
        if (ReadProgress(&progress) == 1.0f) break;
        idle = state.mWritten > before ? 0 : idle + 1;
        if (idle > 0) ::sleep(1);
    }
    bool complete = ReadProgress(&progress) == 1.0f && !state.mFailed;
    if (state.mTerminal) std::fputc('\n', stderr);
    complete = ::fsync(state.mFd) == 0 && complete;
    complete = ::close(state.mFd) == 0 && complete;
    if (!complete || ::rename(partial.c_str(), target) != 0) {
        ::unlink(partial.c_str());
        PrintError(kName,
                   state.mFailed ? std::string("cannot write ") + target : std::string("download failed: ") + url);
        return 1;
    }
    return 0;
}

} // namespace

YALMO_COMMAND("fetch", "fetch URL OUT [--range FIRST-LAST]", "download an address (resuming) into a file", Run);
