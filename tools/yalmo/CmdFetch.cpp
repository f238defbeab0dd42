// yalmo fetch: downloads an address through the engine's web transfer worker, resuming after
// dropped connections; OUT appears only when the download is complete. Until then the bytes live
// in OUT.part, and OUT.part.info names the file they belong to (address, range, total size and
// validator), so a fetch that was killed resumes on the next run, from the same version of the
// file only. https servers are checked as the launcher checks them: the system's trust store,
// the certificate's dates and host name, and with --pin the publisher's key; a certificate
// that fails ends the fetch at once, and nothing of that server is written.

#include "Command.h"
#include "ToolFile.h"

#include "Common/StringEncoding.h"
#include "Platform/File.h"
#include "Platform/FileSystem.h"
#include "Platform/PublicKeyPin.h"
#include "Platform/WebTransfer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

using namespace Yalmo;
using namespace YalmoTool;

namespace {

constexpr const char* kName = "fetch";
// Attempts in a row that may end without a new byte before the download is given up.
constexpr int kMaxIdleAttempts = 5;
// Times the file may change on the server during one fetch before it is given up.
constexpr int kMaxRestarts = 3;
constexpr const char* kChanged = "the file changed on the server";

// What OUT.part holds: which file, and which part of it.
struct PartInfo {
    std::string mUrl;
    long long mFirst = 0;
    long long mEnd = -1;
    long long mTotal = -1;
    std::string mValidator;

    std::string Text() const {
        return "yalmo-partial 1\n" + mUrl + "\n" + std::to_string(mFirst) + " " + std::to_string(mEnd) + "\n" +
               std::to_string(mTotal) + "\n" + mValidator + "\n";
    }
    bool Parse(const std::string& text) {
        std::vector<std::string> lines;
        for (size_t at = 0, next; at < text.size(); at = next + 1) {
            next = text.find('\n', at);
            if (next == std::string::npos) return false;
            lines.push_back(text.substr(at, next - at));
        }
        return lines.size() == 5 && lines[0] == "yalmo-partial 1" &&
               std::sscanf(lines[2].c_str(), "%lld %lld", &mFirst, &mEnd) == 2 &&
               std::sscanf(lines[3].c_str(), "%lld", &mTotal) == 1 && (mUrl = lines[1], mValidator = lines[4], true);
    }
    bool Names(const PartInfo& other) const {
        return mUrl == other.mUrl && mFirst == other.mFirst && mEnd == other.mEnd;
    }
};

struct Output {
    int mFd = -1;
    _qword mBase = 0;    // offset of this attempt's first byte in the file
    _qword mWritten = 0; // bytes in the file
    bool mFailed = false;
    bool mTerminal = false;
    bool mShow = false;
    int mLastShown = -1;
    // Which file the bytes come from, written to OUT.part.info before the first byte of each
    // attempt lands, so a kill at any moment leaves a part whose file is known.
    WebTransferStatus* mStatus = nullptr;
    PartInfo mWanted;
    PartInfo mKept;
    std::string mInfoPath;
    bool mInfoSaved = false;
};

void SaveInfo(Output& out) {
    PartInfo now = out.mWanted;
    now.mTotal = out.mStatus->GetTotal();
    now.mValidator = StringEncoding::ToUtf8(out.mStatus->GetValidator());
    if ((now.mTotal == -1 && now.mValidator.empty()) || now.mValidator.find('\n') != std::string::npos ||
        now.Text() == out.mKept.Text())
        return;
    std::string error;
    if (WriteOutputFile(out.mInfoPath, now.Text().data(), now.Text().size(), error)) out.mKept = now;
}

// A failure that trying again cannot mend: the address is wrong or the server cannot serve the
// range (it ignores ranges, or answers with another part than the one asked for).
bool IsFinal(const std::string& cause) {
    if (cause.rfind("HTTP 4", 0) == 0) return cause != "HTTP 408" && cause != "HTTP 429";
    return cause.find("ignores the requested range") != std::string::npos ||
           cause.find("does not fit the requested range") != std::string::npos ||
           cause.find("redirect") != std::string::npos || cause.rfind("certificate refused", 0) == 0;
}

void Show(Output& out, float progress) {
    if (!out.mShow) return;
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
    if (!out.mInfoSaved) {
        SaveInfo(out);
        out.mInfoSaved = true;
    }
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
    const char* usage = "usage: yalmo fetch URL OUT [--range FIRST-LAST] [--memory] [--progress] [--pin HASHES]";
    const char* url = nullptr;
    const char* target = nullptr;
    _large first = 0, end = -1;
    bool memory = false;
    bool progressLines = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--range") && i + 1 < argc) {
            if (!ParseRange(argv[++i], first, end)) {
                PrintError(kName, "bad range (FIRST-LAST, bytes, inclusive)");
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--pin") && i + 1 < argc) {
            if (!PublicKeyPin::IsValid(StringEncoding::FromUtf8(argv[++i]))) {
                PrintError(kName, "bad pin (sha256//BASE64, several separated by \";\")");
                return 2;
            }
            PublicKeyPin::Set(StringEncoding::FromUtf8(argv[i]));
        } else if (!std::strcmp(argv[i], "--memory")) {
            memory = true;
        } else if (!std::strcmp(argv[i], "--progress")) {
            progressLines = true;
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
    float progress = 0.0f;
    WebTransferStatus status;
    auto failed = [&](const std::string& cause) {
        PrintError(kName, std::string("download failed: ") + url + (cause.empty() ? "" : " (" + cause + ")"));
        return 1;
    };

    if (memory || !std::strcmp(target, "-")) {
        // The whole body in memory first (the way the launcher fetches its loader).
        ByteBuffer body;
        StartDownload(address, &body, _WEB_NO_TIMEOUT, &progress, first, end, nullptr, nullptr, &status);
        if (ReadProgress(&progress) != 1.0f) return failed(StringEncoding::ToUtf8(status.GetText()));
        std::string error;
        if (!WriteOutputFile(target, body.Data(), body.Size(), error)) {
            PrintError(kName, error);
            return 1;
        }
        return 0;
    }

    // The file that is replaced at the end: a link's own target; never a device or a folder.
    std::string final = target;
    struct stat info;
    if (::lstat(target, &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* real = ::realpath(target, nullptr)) {
            final = real;
            std::free(real);
        }
    }
    if (::stat(final.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        PrintError(kName, std::string(target) + ": not a regular file");
        return 1;
    }
    CreateFileFolder(StringEncoding::FromUtf8(final));
    const std::string partial = final + ".part";
    const std::string infoPath = partial + ".info";
    Output state;
    state.mFd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (state.mFd < 0 || ::fstat(state.mFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        PrintError(kName, partial + ": cannot write" + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
        if (state.mFd >= 0) ::close(state.mFd);
        return 1;
    }
    if (::flock(state.mFd, LOCK_EX | LOCK_NB) != 0) {
        PrintError(kName, partial + ": in use by another fetch");
        ::close(state.mFd);
        return 1;
    }
    // Bytes left by an earlier run count only when it is known which file they came from.
    const PartInfo wanted{url, static_cast<long long>(first), static_cast<long long>(end), -1, ""};
    PartInfo& kept = state.mKept;
    state.mWanted = wanted;
    state.mInfoPath = infoPath;
    state.mStatus = &status;
    ByteBuffer infoBytes;
    std::string error;
    bool resumable = info.st_size > 0 && ReadInputFile(infoPath, infoBytes, error) &&
                     kept.Parse(std::string(reinterpret_cast<const char*>(infoBytes.Data()), infoBytes.Size())) &&
                     kept.Names(wanted) && (kept.mTotal != -1 || !kept.mValidator.empty()) &&
                     (kept.mTotal == -1 || info.st_size <= kept.mTotal - kept.mFirst);
    auto startOver = [&] {
        ::unlink(infoPath.c_str());
        state.mWritten = 0;
        kept = wanted;
        return ::ftruncate(state.mFd, 0) == 0;
    };
    if (resumable) {
        state.mWritten = static_cast<_qword>(info.st_size);
        status.SetFile(kept.mTotal, StringEncoding::FromUtf8(kept.mValidator));
    } else if (!startOver()) {
        state.mFailed = true;
    }
    state.mTerminal = ::isatty(2) != 0;
    state.mShow = state.mTerminal || progressLines;
    int idle = 0, restarts = 0;
    std::string cause;
    std::unique_ptr<WebConnection> connection(WebConnection::Create());
    while (idle < kMaxIdleAttempts && !state.mFailed) {
        _qword before = state.mWritten;
        state.mBase = before;
        progress = 0.0f;
        if (before == 0) status.SetFile(-1, nullptr);
        state.mInfoSaved = false;
        StartDownloadToCallback(address, &WritePiece, &state, &progress, _WEB_NO_TIMEOUT, &progress,
                                first + static_cast<_large>(before), end, connection.get(), nullptr, &status);
        SaveInfo(state);
        if (ReadProgress(&progress) == 1.0f) break;
        cause = StringEncoding::ToUtf8(status.GetText());
        if (cause == kChanged) {
            if (++restarts > kMaxRestarts || !startOver()) break;
            continue;
        }
        if (IsFinal(cause)) break;
        idle = state.mWritten > before ? 0 : idle + 1;
        if (idle > 0) ::sleep(1);
    }
    bool complete = ReadProgress(&progress) == 1.0f && !state.mFailed;
    // A known total tells how much must be there.
    if (complete && kept.mTotal != -1) {
        long long last = end == -1 || end > kept.mTotal ? kept.mTotal : end;
        if (static_cast<long long>(state.mWritten) != last - first) {
            complete = false;
            cause = "the size differs from the one the server announced";
        }
    }
    if (complete) Show(state, 1.0f);
    if (state.mShow && state.mTerminal) std::fputc('\n', stderr);
    complete = ::fsync(state.mFd) == 0 && complete;
    const bool empty = state.mWritten == 0;
    complete = ::close(state.mFd) == 0 && complete;
    if (complete && ::rename(partial.c_str(), final.c_str()) == 0) {
        ::unlink(infoPath.c_str());
        return 0;
    }
    if (empty || (state.mFailed && !complete)) {
        ::unlink(partial.c_str());
        ::unlink(infoPath.c_str());
    }
    if (state.mFailed || complete) {
        PrintError(kName, std::string("cannot write ") + target);
        return 1;
    }
    failed(cause);
    if (!empty) PrintError(kName, "the part received stays in " + partial + "; the same command resumes it");
    return 1;
}

} // namespace

YALMO_COMMAND_WITH_DETAILS(
    "fetch", "fetch URL OUT [--range FIRST-LAST] [--memory] [--progress] [--pin HASHES]",
    "download an address (resuming, also after a killed run) into a file",
    "https: the server's certificate is verified as the launcher verifies it (the system's trust store\n"
    "  in /etc/ssl/certs, its dates, the address's host name); there is no option to skip that. A\n"
    "  refused certificate ends the fetch with status 1 and writes nothing.\n"
    "  --pin HASHES  also require one of these public keys (the launcher's branding setting \"pin\":\n"
    "                sha256//BASE64 of the SubjectPublicKeyInfo, several separated by \";\")",
    Run);
