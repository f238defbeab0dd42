// A downloader over HTTP. A source "URL?N" is a chunk file whose region starts at byte N of the
// file at URL: range jobs fetch [start + N, end + N) by HTTP range. A source without a base offset
// is a folder: file jobs fetch source + "/" + name; an empty source fetches the job's name as a
// full URL. Only bodies the transfer worker accepted (a 2xx answer, for a range exactly the part
// asked for) are delivered.
#pragma once

#include "Storage/Downloader.h"

namespace Yalmo {

class WebConnection;

class WebDownloader final : public Downloader {
public:
    // connection: used for every transfer (not owned); null: a connection of its own is made.
    WebDownloader(Lock* lock, StringPtr source, _dword number, WebConnection* connection);
    ~WebDownloader() override;

    bool Download(DownloadJob* job) override;
    bool ServesRanges() const override { return mBaseOffset != -1; }

private:
    struct FileBody;
    static void OnRangeData(const void* data, _dword count, _qword deliveredBefore, void* user1, void* user2);
    static void OnFileData(const void* data, _dword count, _qword deliveredBefore, void* user1, void* user2);
    bool DownloadFile(DownloadJob* job);
    bool DownloadRange(DownloadJob* job);

    WebConnection* mConnection;
    bool mOwnsConnection;
};

} // namespace Yalmo
