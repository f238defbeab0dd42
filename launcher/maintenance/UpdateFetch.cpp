/*
 * Downloads small texts through one bounded retry loop, and remembers the last digest text so that
 * the next request for it can be conditional. Both public functions check the address first and
 * then enter the same loop, which leaves the last try's code, validator and retry delay in the
 * caller's status. The digest path reads the kept record before the request, turns its validator
 * into a header, and rewrites or deletes the record according to the answer.
 */
#include "maintenance/UpdateFetch.h"

#include "Common/Log.h"
#include "Common/MessageDigest.h"
#include "Common/NamedBuffer.h"
#include "Common/StringEncoding.h"
#include "Platform/FileSystem.h"
#include "Platform/WebAddress.h"
#include "Platform/WebTransfer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace Yalmo {

namespace {

constexpr _int kFetchTimeoutMs = 3000;
constexpr size_t kLongestText = 1024;

// One fetch with its tries; status tells how the last one ended.
bool FetchWithRetry(StringPtr address, ByteBuffer& body, WebConnection* connection, WebTransferStatus& status) {
    // The counter already includes the current try when it is compared below, so with 3 attempts
    // the third failure returns at once and at most two waits are slept.
    for (_dword failures = 1;; ++failures) {
        body.Clear();
        float progress = 0.0f;
        status.SetFile(-1, u"");
        StartDownload(address, &body, kFetchTimeoutMs, &progress, 0, -1, connection, nullptr, &status);
        // Success is judged by progress alone, not by the code. FetchUpdateDigest relies on a 304
        // staying below 1.0: it then leaves the loop as not worth repeating, with its code still
        // in status.
        if (ReadProgress(&progress) >= 1.0f) return true;
        body.Clear();
        const _int code = status.GetCode();
        if (!(code >= 500 && code <= 599) && !AsksToComeBackLater(code)) return false;
        if (static_cast<int>(failures) >= _UPDATE_FETCH_ATTEMPTS) return false;
        const _dword wait = _UPDATE_FETCH_RETRY.Wait(failures, status.GetRetryAfter());
        if (wait > _UPDATE_FETCH_LONGEST_WAIT) {
            Trace(u"[MC] %ls asks to come back in %u ms: not asked again now", AddressForLog(address), wait);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
}

String Text(const ByteBuffer& bytes) {
    return StringEncoding::FromUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes.Data()), std::min<size_t>(bytes.Size(), kLongestText)));
}

// The kept answer: the address's digest (the address may carry a session), validator and text.
struct KeptAnswer {
    std::string mAddress;
    std::string mValidator;
    std::string mText;
};

bool ReadKept(StringPtr file, KeptAnswer& kept) {
    NamedBuffer buffer;
    if (!ReadFile(buffer, file) || buffer.Size() > 4 * kLongestText) return false;
    const std::string text(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
    const size_t first = text.find('\n');
    // A missing newline is carried along as npos, so one check at the end covers all three;
    // without the guard npos + 1 would wrap to 0 and search from the start. For "d\nv\nt\n" the
    // newlines are at 1, 3 and 5, giving "d", "v" and "t".
    const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    const size_t third = second == std::string::npos ? second : text.find('\n', second + 1);
    if (third == std::string::npos) return false;
    kept.mAddress = text.substr(0, first);
    kept.mValidator = text.substr(first + 1, second - first - 1);
    kept.mText = text.substr(second + 1, third - second - 1);
    // An empty validator makes the record useless, and the caller reads its first character to
    // choose the header.
    return !kept.mValidator.empty();
}

} // namespace

bool FetchSmall(StringPtr address, ByteBuffer& body) {
    body.Clear();
    if (!IsWebAddress(address)) return false;
    WebTransferStatus status;
    return FetchWithRetry(address, body, nullptr, status);
}

String FetchUpdateDigest(StringPtr address, StringPtr keptFile) {
    if (!IsWebAddress(address)) return String();
    std::unique_ptr<WebConnection> connection(WebConnection::Create(false));
    if (connection == nullptr) return String();
    const std::string wanted =
        StringEncoding::ToUtf8(MessageDigest::Digest(address.Str(), address.Length() * sizeof(char16_t)).Text());
    KeptAnswer kept;
    // A record of another address must not count, or a 304 would return that address's text.
    const bool haveKept = ReadKept(keptFile, kept) && kept.mAddress == wanted;
    if (haveKept) {
        // A strong ETag is quoted; anything else the server gave is its Last-Modified date.
        const std::string header =
            (kept.mValidator[0] == '"' ? "If-None-Match: " : "If-Modified-Since: ") + kept.mValidator;
        connection->AddHeader(StringEncoding::FromUtf8(header));
    }
    ByteBuffer body;
    WebTransferStatus status;
    if (!FetchWithRetry(address, body, connection.get(), status)) {
        if (haveKept && status.GetCode() == 304) {
            Trace(u"[MC] Remote mc md5 unchanged");
            return StringEncoding::FromUtf8(kept.mText);
        }
        return String();
    }
    const String text = Text(body);
    const std::string validator = StringEncoding::ToUtf8(status.GetValidator());
    const std::string line = StringEncoding::ToUtf8(text);
    // Only what reads back as it was written is kept.
    if (!validator.empty() && validator.find('\n') == std::string::npos && line.find('\n') == std::string::npos &&
        line.find('\r') == std::string::npos) {
        const std::string record = wanted + "\n" + validator + "\n" + line + "\n";
        ReplaceFile(keptFile, record.data(), record.size(), 0644, false);
    } else if (haveKept) {
        // The new answer cannot be kept, so the older record is out of date and goes. A failed
        // fetch returns earlier and leaves the record for the next run.
        DeleteFile(keptFile);
    }
    return text;
}

} // namespace Yalmo
