// One unit of work queued on a downloader: a byte range of the source's chunk-file region
// (range job) or one whole file (file job).
#pragma once

#include "Common/String.h"

namespace Yalmo {

class DownloadRes;

struct DownloadJob {
    // File job: the resource name or full URL to fetch; range job: empty.
    String mName;
    // Sent as the HTTP cookie of the request (web downloader); may be empty.
    String mCookie;
    // The resource the bytes belong to (file jobs; the job holds one reference), null for ranges.
    DownloadRes* mId = nullptr;
    // [mStart, mEnd) inside the source's region; both -1 for file jobs.
    _int mStart = -1;
    _int mEnd = -1;
    // Bytes delivered so far by the current attempt, and how far from the range's start they
    // reach without a gap (where a retry of a short range starts).
    _dword mReceived = 0;
    _dword mPrefix = 0;
    // Attempts that came back short (range jobs are retried a few times, then dropped).
    _dword mAttempts = 0;

    bool IsFileJob() const { return mStart == -1; }
    _dword RangeLength() const { return static_cast<_dword>(mEnd - mStart); }
};

} // namespace Yalmo
