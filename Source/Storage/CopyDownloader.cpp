/*
 * Answers download jobs by reading local files. The constructor probes the source once and so
 * fixes the mode: an opened file takes range jobs, an existing folder takes file jobs, and a
 * source that is neither refuses both. Download only dispatches on that mode. Either path reads
 * its bytes whole into memory and hands them to OnData in a single call at piece offset 0.
 */
#include "Storage/CopyDownloader.h"

#include "Common/ByteBuffer.h"
#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"
#include "Storage/ResourceName.h"

#include <vector>

namespace Yalmo {

CopyDownloader::CopyDownloader(Lock* lock, StringPtr source, _dword number) : Downloader(lock, source, number) {
    // A leading '/' makes the path absolute, so only the end is trimmed.
    mSource.TrimRight(u"\\/?");
    if (mSource.IsEmpty()) return;
    if (FileExists(mSource))
        mFile.OpenRead(mSource);
    else
        mFolder = FolderExists(mSource);
}

CopyDownloader::~CopyDownloader() {
    // The worker thread reads through mFile, which is destroyed right after this body, so the
    // thread has to end first.
    StopWorker();
}

bool CopyDownloader::Download(DownloadJob* job) {
    if (mFile.IsOpen()) return !job->IsFileJob() && DownloadRange(job);
    return job->IsFileJob() && DownloadFile(job);
}

bool CopyDownloader::DownloadRange(DownloadJob* job) {
    if (job->mEnd <= job->mStart) return false;
    // A base offset of -1 adds nothing. With base 512, a job starting at 65536 reads from 66048;
    // the sum is 64-bit so that it cannot wrap.
    _qword position = static_cast<_qword>(job->mStart) + (mBaseOffset != -1 ? static_cast<_qword>(mBaseOffset) : 0);
    std::vector<_byte> bytes(job->RangeLength());
    // The file handle is this worker's alone: only its thread reads through it.
    if (!mFile.Seek(position) || !mFile.Read(bytes.data(), bytes.size())) {
        SetCause(StringFormatter::FormatString(u"%ls: cannot read bytes %llu to %llu", mSource, position,
                                               position + bytes.size()));
        return false;
    }
    OnData(job, bytes.data(), static_cast<_dword>(bytes.size()), 0);
    return true;
}

bool CopyDownloader::DownloadFile(DownloadJob* job) {
    // A name that climbs out of the folder is never read.
    if (!mFolder || job->mName.IsEmpty() || !IsSafeResourceName(job->mName)) return false;
    String path = mSource;
    path += u"\\";
    path += job->mName;
    File file;
    if (!file.OpenRead(path) || file.GetSize() > GetFileLimit()) {
        SetCause(StringFormatter::FormatString(u"%ls: cannot read, or larger than the size limit", path));
        return false;
    }
    ByteBuffer bytes;
    if (!file.ReadAll(bytes)) return false;
    OnData(job, bytes.Data(), static_cast<_dword>(bytes.Size()), 0);
    return true;
}

} // namespace Yalmo
