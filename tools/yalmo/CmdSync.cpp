// yalmo sync: fetches the resources of a manifest (all, or those with a tag) from chunk-file
// sources into a hash archive through the resource downloader, verifying every digest. A source
// is an http(s) address or a local path; "?N" after it says the chunk file's region starts at
// byte N (a source without it is a folder holding one file per resource). Resources already in
// the archive are not fetched again, so an interrupted sync continues where it stopped. Only the
// archive counts: nothing is read from or written to the folder the sync runs in, and an archive
// without room for what is missing is first copied into a larger one.

#include "Command.h"

#include "Common/Log.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Storage/DownloadTask.h"
#include "Storage/Downloader.h"
#include "Storage/HashArchive.h"
#include "Storage/ResourceDownloader.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceManifest.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Yalmo;
using namespace YalmoTool;

namespace {

constexpr const char* kName = "sync";
constexpr const char* kUsage =
    "usage: yalmo sync --manifest NAME.yoc --source URL-or-path[?base] [--source ...] --into NAME.yod "
    "[--tag TAG] [--downloaders N] [--progress]";
// Most web downloaders per source.
constexpr long kMaxDownloaders = 16;
// A sync that receives nothing for this long gives up.
constexpr auto kIdleLimit = std::chrono::seconds(120);
// The end is noticed this soon after the last resource is stored.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// Failed requests in a row after which a source is given up (a few seconds of back-off).
constexpr _dword kFailureLimit = 5;

struct Options {
    std::string mManifest;
    std::vector<std::string> mSources;
    std::string mInto;
    std::string mTag;
    long mDownloaders = 1;
    bool mProgress = false;
};

int Usage(const std::string& message) {
    PrintError(kName, message);
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
}

int Fail(const std::string& message) {
    PrintError(kName, message);
    return 1;
}

String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

// Table records that can still take a resource: each resource stored takes one (one stored in a
// free chunk of exactly its size takes that chunk's record instead).
_dword SpareRecords(const HashArchive& archive) {
    _dword spare = 0;
    for (_dword i = 0; i < archive.GetItemCount(); ++i) spare += archive.GetRecord(i).IsAvailable() ? 1 : 0;
    return spare;
}

// Replaces the archive at path by a copy with room for `more` resources besides those it holds,
// made beside it and renamed over it while the archive is still open (and locked). archive is
// the reopened larger one afterwards, or null when the copy failed (the old file then stays).
bool GrowArchive(ResourceManager& manager, IDataArchive*& archive, const std::string& path, _dword more,
                 std::string& error) {
    const _qword held = archive->Enumerate(nullptr, nullptr, nullptr);
    // Some room to spare for the next version's new resources.
    const _qword capacity = std::min<_qword>(held + more + held / 8 + 64, _HASH_ARCHIVE_MAX_ITEMS);
    if (held + more > _HASH_ARCHIVE_MAX_ITEMS) {
        error = path + ": an archive holds at most " + std::to_string(_HASH_ARCHIVE_MAX_ITEMS) + " resources; " +
                std::to_string(held + more) + " needed";
        return false;
    }
    // A link stays a link: its target is replaced.
    char resolved[PATH_MAX];
    const std::string target = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    struct stat info;
    const bool made = fd >= 0 && ::stat(target.c_str(), &info) == 0 && ::fchmod(fd, info.st_mode & 07777) == 0;
    if (fd >= 0) ::close(fd);
    IDataArchive* larger = made ? manager.CreateHashArchive(u"", Wide(temp), static_cast<_dword>(capacity)) : nullptr;
    bool copied = larger != nullptr;
    if (copied) {
        larger->SetUserValue(archive->GetUserValue());
        manager.CopyArchive(archive, larger);
        copied = larger->Enumerate(nullptr, nullptr, nullptr) == held && !static_cast<HashArchive*>(larger)->IsDirty();
        manager.CloseArchive(larger);
    }
    copied = copied && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!copied) {
        if (fd >= 0) ::unlink(temp.c_str());
        error = path + ": cannot make room for " + std::to_string(more) + " more resources";
        return false;
    }
    manager.CloseArchive(archive);
    archive = manager.OpenHashArchive(u"", Wide(path), true, 0, 0);
    if (archive == nullptr) error = path + ": cannot open the archive";
    return archive != nullptr;
}

bool IsAddress(const std::string& source) {
    return source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
}

// Progress lines stay on stderr; trace lines of the engine are not shown, errors are.
void DiscardTrace(const char16_t*, void*, bool) {}

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    return text;
}

void ShowProgress(bool terminal, float progress, _qword bytes, float speedKb, int& lastDecile) {
    int percent = static_cast<int>(progress * 100.0f);
    if (terminal) {
        int filled = percent / 5;
        std::string eta = "--:--";
        if (speedKb > 0.0f && progress > 0.0f && progress < 1.0f) {
            double total = static_cast<double>(bytes) / progress;
            long seconds = static_cast<long>((total - static_cast<double>(bytes)) / (speedKb * 1024.0));
            char text[32];
            std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
            eta = text;
        }
        std::fprintf(stderr, "\r[%-20.*s] %3d%% %s %.1f MiB/s ETA %s   ", filled, "####################", percent,
                     Megabytes(static_cast<double>(bytes)).c_str(), speedKb / 1024.0f, eta.c_str());
    } else if (percent / 10 != lastDecile) {
        std::fprintf(stderr, "%d%% %s\n", percent, Megabytes(static_cast<double>(bytes)).c_str());
    }
    lastDecile = percent / 10;
}

int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--progress") {
            options.mProgress = true;
            continue;
        }
        if (i + 1 >= argc) return Usage(flag + ": value missing");
        std::string value = argv[++i];
        if (flag == "--manifest")
            options.mManifest = value;
        else if (flag == "--source")
            options.mSources.push_back(value);
        else if (flag == "--into")
            options.mInto = value;
        else if (flag == "--tag")
            options.mTag = value;
        else if (flag == "--downloaders") {
            char* end = nullptr;
            options.mDownloaders = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != 0 || options.mDownloaders < 1 || options.mDownloaders > kMaxDownloaders)
                return Usage("--downloaders: a number from 1 to " + std::to_string(kMaxDownloaders));
        } else
            return Usage(flag + ": unknown option");
    }
    if (options.mManifest.empty() || options.mSources.empty() || options.mInto.empty())
        return Usage("--manifest, --source and --into are required");
    return 0;
}

int RunSync(int argc, char** argv) {
    Options options;
    if (int status = ParseOptions(argc, argv, options); status != 0) return status;

    SetTraceSink(&DiscardTrace, nullptr);
    SetErrorSink(&DebuggerOutputSink, nullptr);

    NamedBuffer image;
    if (!ReadFile(image, Wide(options.mManifest))) return Fail(options.mManifest + ": cannot read");
    ResourceManifest manifest;
    if (!manifest.Load(image)) return Fail(options.mManifest + ": not a manifest");
    manifest.Install();

    ResourceManager manager;
    manager.SetArchivesOnly(true);
    String into = Wide(options.mInto);
    // A file a sync killed while creating it holds nothing yet: it is made again.
    const bool reuse = FileExists(into) && !HashArchive::WasCutShort(into);
    IDataArchive* archive = reuse ? manager.OpenHashArchive(u"", into, true, 0, 0)
                                  : manager.CreateHashArchive(u"", into, manifest.GetCount());
    if (archive == nullptr) return Fail(options.mInto + ": cannot open the archive");

    bool complete = false;
    _dword failed = 0, count = 0, finished = 0;
    {
        ResourceDownloader downloader;
        downloader.SetFailureLimit(kFailureLimit);
        downloader.StartChunkMode();
        // The task is filled before any downloader exists, so nothing touches the archive while
        // it may still be replaced by a larger one.
        IDownloadTask* task = downloader.CreateTask(2, 1);
        if (options.mTag.empty())
            task->AddAllResources();
        else
            task->AddTaggedResources(Wide(options.mTag));
        count = task->GetResourceCount();
        Array<String> missing;
        task->GetPendingNames(missing);
        const auto needed = static_cast<_dword>(missing.Length());
        std::string error;
        if (needed > SpareRecords(*static_cast<HashArchive*>(archive)) &&
            !GrowArchive(manager, archive, options.mInto, needed, error)) {
            downloader.DeleteTask(task);
            if (archive != nullptr) manager.CloseArchive(archive);
            return Fail(error);
        }
        std::vector<IDownloader*> sources;
        for (const std::string& source : options.mSources) {
            if (IsAddress(source)) {
                for (long i = 0; i < options.mDownloaders; ++i)
                    sources.push_back(downloader.AddWebDownloader(Wide(source), nullptr));
            } else {
                sources.push_back(downloader.AddCopyDownloader(Wide(source)));
            }
        }

        bool terminal = ::isatty(STDERR_FILENO) != 0;
        bool show = terminal || options.mProgress;
        std::vector<std::string> causes;
        int lastDecile = -1;
        _qword lastBytes = 0;
        auto lastChange = std::chrono::steady_clock::now();
        while (true) {
            // The task's progress is refreshed only every 100 ms; the names still pending are
            // current, and every one of them failed once nothing is left to come.
            Array<String> pending;
            task->GetPendingNames(pending);
            failed = task->GetFailedCount();
            const float progress = pending.IsEmpty() ? 1.0f : task->GetProgress();
            _qword bytes = downloader.GetTotalBytes();
            if (show) ShowProgress(terminal, progress, bytes, downloader.GetSpeed(3), lastDecile);
            if (progress >= 1.0f || static_cast<_dword>(pending.Length()) <= failed) break;
            // Every source gave up: nothing more can arrive.
            bool gaveUp = true;
            causes.clear();
            for (IDownloader* source : sources) {
                std::string cause = StringEncoding::ToUtf8(source->GetFailure());
                gaveUp = gaveUp && !cause.empty();
                if (!cause.empty() && std::find(causes.begin(), causes.end(), cause) == causes.end())
                    causes.push_back(cause);
            }
            if (gaveUp) break;
            causes.clear();
            auto now = std::chrono::steady_clock::now();
            if (bytes != lastBytes) {
                lastBytes = bytes;
                lastChange = now;
            } else if (now - lastChange > kIdleLimit) {
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        if (show && terminal) std::fprintf(stderr, "\n");
        for (const std::string& cause : causes) PrintError(kName, cause);
        Array<String> pending;
        task->GetPendingNames(pending);
        finished = count - static_cast<_dword>(pending.Length());
        complete = finished == count && failed == 0;
        for (const String& name : pending) PrintError(kName, StringEncoding::ToUtf8(name) + ": not stored");
        downloader.DeleteTask(task);
    }
    manager.CloseArchive(archive);
    if (!complete)
        return Fail(std::to_string(count - finished) + " of " + std::to_string(count) + " resources not stored");
    std::printf("%s: %u resources stored and verified\n", options.mInto.c_str(), count);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

YALMO_COMMAND_WITH_DETAILS(
    "sync", "sync --manifest M.yoc --source SRC[?base] --into A.yod [--progress]",
    "fetch a manifest's resources from chunk-file sources into a hash archive",
    "https sources: their certificates are verified as the launcher verifies them (the system's\n"
    "  trust store in /etc/ssl/certs, dates, host name); there is no option to skip that.",
    RunSync);
