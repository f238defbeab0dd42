// A downloader from the local file system. A source naming a file is a chunk file (range jobs,
// read at start + the base offset of a "path?N" source); a source naming a folder serves file
// jobs, each resource being the file folder + "\" + name.
#pragma once

#include "Platform/File.h"
#include "Storage/Downloader.h"

namespace Yalmo {

class CopyDownloader final : public Downloader {
public:
    CopyDownloader(Lock* lock, StringPtr source, _dword number);
    ~CopyDownloader() override;

    bool Download(DownloadJob* job) override;
    bool ServesRanges() const override { return mFile.IsOpen(); }

private:
    bool DownloadRange(DownloadJob* job);
    bool DownloadFile(DownloadJob* job);

    File mFile;
    bool mFolder = false;
};

} // namespace Yalmo
