// Several web downloaders and a copy downloader on one chunk file while the host thread creates,
// pauses, re-prioritises and deletes tasks, pauses the downloaders and replaces one of them.
// Meant to run under ThreadSanitizer as well.
#include "Storage/DownloadTestSupport.h"

#include "Common/LogCapture.h"
#include "Support/NginxFixture.h"

#include <random>
#include <thread>

using namespace Yalmo;
using namespace YalmoTest;

namespace {

// Runs 400 host operations against downloaders working on their own threads, then checks that one
// final task over the whole manifest still gets the right bytes. The operations share one list of
// live tasks, and each round of six adds two tasks and deletes one, so the list keeps growing.
// Loading tasks report through a static callback, whose counter is atomic because it is not
// confined to the host thread.
struct LoadedCounter {
    std::atomic<int> mCalls{0};
    static void OnLoaded(IDownloadTask* task, void* data) {
        // Reading the task here races with the host deleting it: the task must stay alive.
        if (task->GetResourceCount() != 0 && task->GetStream(0) != nullptr)
            static_cast<LoadedCounter*>(data)->mCalls.fetch_add(1);
    }
};

} // namespace

// False keeps the real tick source, because nothing here steps a test clock for the threads.
class DownloadStress : public DownloadFixtureBase<NginxFixture, false> {};

TEST_F(DownloadStress, HostChurnWhileDownloadersWork) {
    std::vector<ManifestEntry> entries;
    // The fixed seed repeats the sizes and the host's choices on each run; only the thread timing
    // varies.
    std::mt19937 random(42);
    int offset = 0;
    for (int i = 0; i < 80; ++i) {
        int size = static_cast<int>(random() % 90000) + 1;
        entries.push_back({"s/r" + std::to_string(i) + ".bin", offset, size, "t"});
        offset += size;
    }
    Install(entries, offset);
    // The 512 filler bytes must match the "?512" in both sources, which makes region offset 0 byte
    // 512 of the file.
    PutFile("game.yob", std::string(512, 'H') + mRegion);
    LogCapture log;
    _dword asserts = AssertReportCount();
    mDownloader->StartChunkMode();
    std::string source = Url("/game.yob") + "?512";
    for (int i = 0; i < 3; ++i) mDownloader->AddWebDownloader(U16(source), nullptr);
    mDownloader->AddCopyDownloader(U16(Root() + "/game.yob?512"));

    LoadedCounter loaded;
    std::vector<IDownloadTask*> tasks;
    auto name = [&] { return U16(entries[random() % entries.size()].mName); };
    for (int i = 0; i < 400; ++i) {
        switch (i % 6) {
        case 0: {
            // Priorities run from -2 to 4, past both ends of the 0 to 3 range.
            IDownloadTask* task = mDownloader->CreateTask(static_cast<_int>(random() % 7) - 2, i + 1);
            for (int k = 0; k < 3; ++k) task->AddResource(name());
            tasks.push_back(task);
            break;
        }
        case 1:
            if (!tasks.empty()) tasks[random() % tasks.size()]->SetPriority(static_cast<_int>(random() % 4));
            break;
        case 2:
            if (!tasks.empty()) {
                IDownloadTask* task = tasks[random() % tasks.size()];
                if (task->IsPaused())
                    task->Resume();
                else
                    task->Pause();
            }
            break;
        case 3:
            if (!tasks.empty()) {
                size_t at = random() % tasks.size();
                mDownloader->DeleteTask(tasks[at]);
                // DeleteTask sets the pointer it is given to null, so the slot has to go before a
                // later step picks it.
                tasks.erase(tasks.begin() + static_cast<long>(at));
            }
            break;
        case 4: {
            IDownloadTask* task = mDownloader->CreateLoadingTask(2, i + 1, &LoadedCounter::OnLoaded, &loaded);
            task->AddResource(name());
            // A loading task starts paused, so its resource is in place before it can run.
            task->Resume();
            tasks.push_back(task);
            break;
        }
        case 5:
            for (IDownloadTask* task : tasks) task->GetProgress();
            mDownloader->ReportProgress([](StringPtr, _int, _int, _dword, _dword, void*) {}, nullptr);
            mDownloader->GetSpeed(3);
            break;
        }
        if (i % 100 == 50) {
            mDownloader->PauseDownloaders();
            EXPECT_TRUE(mDownloader->AreDownloadersPaused());
            mDownloader->ResumeDownloaders();
        }
        // One out and one in keeps four downloaders; this happens at steps 99, 199, 299 and 399.
        if (i % 100 == 99) {
            IDownloader* first = mDownloader->GetDownloader(0);
            mDownloader->RemoveDownloader(first);
            mDownloader->AddWebDownloader(U16(source), nullptr);
        }
        // Pacing, so the downloaders make progress between host operations.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (IDownloadTask*& task : tasks) mDownloader->DeleteTask(task);

    // Everything still arrives, exactly.
    LoadingWaiter waiter;
    IDownloadTask* all = mDownloader->CreateLoadingTask(3, 1, &LoadingWaiter::OnLoaded, &waiter);
    all->AddAllResources();
    all->Resume();
    ASSERT_TRUE(waiter.Wait(std::chrono::seconds(300)));
    // Comparing inside EXPECT_TRUE prints the resource name on a mismatch instead of up to 90000
    // raw bytes.
    for (const ManifestEntry& e : entries) EXPECT_TRUE(Stored(e.mName) == Bytes(e.mOffset, e.mSize)) << e.mName;
    EXPECT_EQ(all->GetFailedCount(), 0u);
    mDownloader->DeleteTask(all);
    // The leak report is written on destruction, so every task must be deleted before this and the
    // log read after it.
    mDownloader.reset();
    EXPECT_EQ(CountContaining(log.Messages(0), u"[RD] Congratulations! No resource loader leaks!"), 1);
    EXPECT_EQ(AssertReportCount(), asserts) << "no broken precondition on any thread";
    // Repeats the text of captured assertions, since the count above does not tell which one
    // fired.
    for (const std::u16string& line : log.Messages(1))
        if (line.find(u"Assertion Failed") != std::u16string::npos)
            ADD_FAILURE() << StringEncoding::ToUtf8(String(line.c_str()));
}
