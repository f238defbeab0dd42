// Shared pieces of the downloader tests: a chunk-file region with a manifest describing it, a
// resource manager storing into memory, a test clock, and a scripted downloader that serves the
// region (or files by name) and can be told to misbehave.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/Clock.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Storage/Downloader.h"
#include "Storage/ResourceDownloader.h"
#include "Storage/ResourceManager.h"
#include "Storage/ResourceManifest.h"
#include "Storage/StorageTestSupport.h"

namespace YalmoTest {

// Deterministic region bytes.
inline std::string MakeRegion(size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(value >> 16);
    }
    return bytes;
}

struct ManifestEntry {
    std::string mName;
    int mOffset; // -1: not in the chunk file
    int mSize;
    std::string mTag;
    bool mBadDigest = false;
};

// The manifest text of entries over region (digest of the entry's bytes, or of other bytes).
inline std::string ManifestText(const std::vector<ManifestEntry>& entries, const std::string& region,
                                const std::map<std::string, std::string>& files = {}) {
    std::string text = "v1|#\r\n";
    for (const ManifestEntry& e : entries) {
        std::string bytes = e.mOffset >= 0 ? region.substr(e.mOffset, e.mSize)
                                           : (files.count(e.mName) ? files.at(e.mName) : std::string());
        if (e.mBadDigest) bytes += "x";
        char digest[33];
        Yalmo::MessageDigest::Digest(bytes.data(), bytes.size()).TextUtf8(digest);
        text += e.mName + "|" + digest + "|";
        if (e.mOffset >= 0) text += "#" + std::to_string(e.mOffset) + "|";
        text += std::to_string(e.mSize) + "|" + (e.mTag.empty() ? "*" : e.mTag) + "\r\n";
    }
    return text;
}

// Lines (of a LogCapture channel) that contain text.
inline int CountContaining(const std::vector<std::u16string>& lines, const std::u16string& text) {
    int count = 0;
    for (const std::u16string& line : lines) count += line.find(text) != std::u16string::npos;
    return count;
}

// A downloader driven by the test (its worker is never started: tests call Work).
class ScriptedDownloader final : public Yalmo::Downloader {
public:
    struct Request {
        int mStart;
        int mEnd;
        std::string mName;
    };
    // Returns whether the job was delivered; the default serves it whole.
    using Hook = std::function<bool(ScriptedDownloader&, Yalmo::DownloadJob*)>;

    // ranges: serves the region (source "scripted?0"); otherwise serves files (source "scripted").
    ScriptedDownloader(Yalmo::Lock* lock, const std::string* region, bool ranges)
        : Downloader(lock, ranges ? u"scripted?0" : u"scripted", 0), mRegion(region) {}
    ~ScriptedDownloader() override { StopWorker(); }

    bool ServesRanges() const override { return mBaseOffset != -1; }
    bool Download(Yalmo::DownloadJob* job) override {
        mRequests.push_back({job->mStart, job->mEnd, Yalmo::StringEncoding::ToUtf8(job->mName)});
        if (mHook) return mHook(*this, job);
        return Serve(job, 0, job->IsFileJob() ? 0 : static_cast<int>(job->RangeLength()));
    }
    // Delivers bytes [from, to) of a range job, or the named file of a file job.
    bool Serve(Yalmo::DownloadJob* job, int from, int to) {
        if (job->IsFileJob()) {
            auto it = mFiles.find(Yalmo::StringEncoding::ToUtf8(job->mName));
            if (it == mFiles.end()) return false;
            OnData(job, reinterpret_cast<const Yalmo::_byte*>(it->second.data()),
                   static_cast<Yalmo::_dword>(it->second.size()), 0);
            return true;
        }
        OnData(job, reinterpret_cast<const Yalmo::_byte*>(mRegion->data()) + job->mStart + from,
               static_cast<Yalmo::_dword>(to - from), static_cast<Yalmo::_dword>(from));
        return true;
    }

    // The answer to the job being downloaded asked for no new request before ms.
    void AskToComeBackAfter(int ms) { SetRetryAfter(ms); }

    const std::string* mRegion;
    std::map<std::string, std::string> mFiles;
    std::vector<Request> mRequests;
    Hook mHook;
};

// A resource downloader over a region and a memory-backed resource manager, on a test clock
// (unit tests) or the real one (tests with threads and real peers).
template <typename Base, bool TestClock>
class DownloadFixtureBase : public Base {
protected:
    DownloadFixtureBase() {
        sNow = 1000000;
        if (TestClock) Yalmo::SetTickSource(&Now);
        mManager.CreateMemoryArchive(u"loose", u"");
        mManager.CreateMemoryArchive(u"", u"");
        mDownloader = std::make_unique<Yalmo::ResourceDownloader>();
    }
    ~DownloadFixtureBase() override {
        mDownloader.reset();
        if (TestClock) Yalmo::SetTickSource(nullptr);
    }

    static Yalmo::_dword Now() { return sNow.load(); }
    static void Advance(Yalmo::_dword ms) { sNow += ms; }

    void Install(const std::vector<ManifestEntry>& entries, size_t regionSize,
                 const std::map<std::string, std::string>& files = {}) {
        mRegion = MakeRegion(regionSize);
        std::string text = ManifestText(entries, mRegion, files);
        Yalmo::ByteBuffer buffer;
        buffer.Attach(text.data(), text.size());
        ASSERT_TRUE(mManifest.Load(buffer));
        mManifest.Install();
    }
    ScriptedDownloader* AddScripted(bool ranges) {
        auto* downloader = new ScriptedDownloader(mDownloader->GetLock(), &mRegion, ranges);
        mDownloader->AddDownloader(downloader, false);
        return downloader;
    }
    // Runs passes of the downloader, stepping the clock past any back-off between them.
    void Pump(ScriptedDownloader* downloader, int passes = 1) {
        for (int i = 0; i < passes; ++i) {
            downloader->Work();
            Advance(Yalmo::Downloader::_BACKOFF_MAX + 1);
        }
    }
    // The stored bytes of a resource, "<missing>" when absent.
    std::string Stored(const std::string& name) {
        Yalmo::NamedBuffer buffer;
        if (!mManager.LoadResource(U16(name), buffer, true)) return "<missing>";
        return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
    }
    std::string Bytes(int offset, int size) const { return mRegion.substr(offset, size); }

    static inline std::atomic<Yalmo::_dword> sNow{0};
    Yalmo::ResourceManager mManager;
    Yalmo::ResourceManifest mManifest;
    std::string mRegion;
    std::unique_ptr<Yalmo::ResourceDownloader> mDownloader;
};

using DownloadFixture = DownloadFixtureBase<::testing::Test, true>;

// Waits (at most timeout) until a loading task over every manifest resource has its results.
class LoadingWaiter {
public:
    static void OnLoaded(Yalmo::IDownloadTask*, void* data) {
        auto& self = *static_cast<LoadingWaiter*>(data);
        std::lock_guard<std::mutex> guard(self.mMutex);
        self.mLoaded = true;
        self.mChanged.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(mMutex);
        return mChanged.wait_for(guard, timeout, [this] { return mLoaded; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mLoaded = false;
};

} // namespace YalmoTest
