/*
 * Converts text between UTF-16 and UTF-8 with one core routine per direction, which writes into a
 * given buffer or, when that buffer is null, only measures the output. The public functions check
 * the pointer, find where the input ends and hand the units to a core. Those that return an owned
 * buffer or a string run the core twice over the same input, first to measure and then to write,
 * so both passes must reach the same length. Malformed input does not fail a call: it is passed
 * through, skipped or dropped.
 */
#include "Common/StringEncoding.h"

#include "Common/Assert.h"

#include <cstdint>
#include <limits>
#include <new>

namespace Yalmo {

namespace {

constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

// Units before the terminator, at most count of them (count < 0: no limit).
template <typename Unit>
size_t InputLength(const Unit* str, ptrdiff_t count) {
    size_t n = 0;
    // A negative count leaves only a 0 unit to end the scan. The loop tests the limit before it
    // reads str[n], so counted input needs no terminator, and with a count of 0 the pointer is not
    // read.
    size_t limit = count < 0 ? kUnlimited : static_cast<size_t>(count);
    while (n < limit && str[n] != 0) ++n;
    return n;
}

// Room for units, terminator excluded; a null buffer only measures.
size_t OutputLimit(const void* buffer, size_t capacity) {
    if (buffer == nullptr) return kUnlimited;
    // Capacities 0 and 1 both give a limit of 0; they differ in that the cores write a terminator
    // only when capacity is not 0.
    return capacity != 0 ? capacity - 1 : 0;
}

size_t WideCore(char* out, size_t capacity, const char16_t* str, size_t n, bool* truncated) {
    const size_t limit = OutputLimit(out, capacity);
    size_t length = 0;
    bool cut = false;
    for (size_t i = 0; i < n;) {
        uint32_t c = str[i];
        size_t units = 1;
        // Three bytes is the default: it covers the rest of the 16-bit range and also surrogates
        // that fail the pair test below.
        size_t bytes = 3;
        if (c < 0x80) {
            bytes = 1;
        } else if (c < 0x800) {
            bytes = 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && str[i + 1] >= 0xDC00 && str[i + 1] <= 0xDFFF) {
            // Each half carries 10 bits above 0x10000. For D83D DE00: 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (str[i + 1] - 0xDC00u);
            units = 2;
            bytes = 4;
        }
        // length never exceeds limit, so the subtraction cannot wrap, while length + bytes might.
        // With capacity 4 (limit 3), two ASCII units and then a 3-byte character stop here at
        // length 2, since 3 > 1. Nothing after the first sequence that does not fit is tried.
        if (bytes > limit - length) {
            cut = true;
            break;
        }
        if (out != nullptr) {
            char* p = out + length;
            switch (bytes) {
            case 1: p[0] = static_cast<char>(c); break;
            case 2:
                p[0] = static_cast<char>(0xC0 | (c >> 6));
                p[1] = static_cast<char>(0x80 | (c & 0x3F));
                break;
            case 3:
                p[0] = static_cast<char>(0xE0 | (c >> 12));
                p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                p[2] = static_cast<char>(0x80 | (c & 0x3F));
                break;
            // Six payload bits per byte after the lead: 0x1F600 becomes F0 9F 98 80.
            default:
                p[0] = static_cast<char>(0xF0 | (c >> 18));
                p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                p[3] = static_cast<char>(0x80 | (c & 0x3F));
                break;
            }
        }
        length += bytes;
        i += units;
    }
    // length is at most capacity - 1 here, so the terminator lands inside the buffer.
    if (out != nullptr && capacity != 0) out[length] = 0;
    if (truncated != nullptr) *truncated = cut;
    return length;
}

size_t Utf8Core(char16_t* out, size_t capacity, const char* str, size_t n, bool* truncated) {
    // char may be signed; without the unsigned view, bytes from 0x80 up would turn into huge
    // values and pass for neither lead nor ASCII.
    const auto* in = reinterpret_cast<const uint8_t*>(str);
    const size_t limit = OutputLimit(out, capacity);
    size_t length = 0;
    bool cut = false;
    for (size_t i = 0; i < n;) {
        const uint32_t b0 = in[i];
        size_t need;
        if (b0 < 0x80)
            need = 1;
        else if ((b0 & 0xE0) == 0xC0)
            need = 2;
        else if ((b0 & 0xF0) == 0xE0)
            need = 3;
        else if ((b0 & 0xF8) == 0xF0)
            need = 4;
        else {
            ++i; // stray continuation byte or invalid lead
            continue;
        }
        // Must come before the bytes after the lead are read. It leaves cut false, because
        // truncated reports a lack of output room, not incomplete input.
        if (need > n - i) break; // cut by the end of the input
        uint32_t c;
        switch (need) {
        case 1: c = b0; break;
        case 2: c = (b0 & 0x1F) << 6 | (in[i + 1] & 0x3F); break;
        case 3: c = (b0 & 0x0F) << 12 | (in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F); break;
        default: c = (b0 & 0x07) << 18 | (in[i + 1] & 0x3F) << 12 | (in[i + 2] & 0x3F) << 6 | (in[i + 3] & 0x3F); break;
        }
        // The 21 payload bits of a 4-byte sequence reach 0x1FFFFF, but a surrogate pair can
        // express no more than 0x10FFFF.
        if (c > 0x10FFFF) {
            i += need; // beyond Unicode: produces nothing
            continue;
        }
        const size_t units = c >= 0x10000 ? 2 : 1;
        if (units > limit - length) {
            cut = true;
            break;
        }
        if (out != nullptr) {
            if (units == 2) {
                // The reverse of the pairing in WideCore: 0x1F600 - 0x10000 = 0xF600, which splits
                // into D83D (0xF600 >> 10 = 0x3D) and DE00 (low bits 0x200).
                out[length] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[length + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                out[length] = static_cast<char16_t>(c);
            }
        }
        length += units;
        i += need;
    }
    if (out != nullptr && capacity != 0) out[length] = 0;
    if (truncated != nullptr) *truncated = cut;
    return length;
}

template <typename Out, typename In, typename Core>
std::unique_ptr<Out[]> Allocating(const In* str, ptrdiff_t count, size_t* length, Core core) {
    // Cleared first, so a failed allocation leaves a length of 0 beside the null result.
    if (length != nullptr) *length = 0;
    const size_t n = InputLength(str, count);
    const size_t needed = core(nullptr, 0, str, n, nullptr);
    // The measured length excludes the terminator, hence the extra unit. The nothrow form turns
    // lack of memory into a null return instead of an exception.
    std::unique_ptr<Out[]> out(new (std::nothrow) Out[needed + 1]);
    if (out == nullptr) return nullptr;
    core(out.get(), needed + 1, str, n, nullptr);
    if (length != nullptr) *length = needed;
    return out;
}

} // namespace

size_t StringEncoding::WideToUtf8(char* buffer, size_t capacity, const char16_t* str, ptrdiff_t count,
                                  bool* truncated) {
    // The macro's result picks the branch, so a null input still leaves defined outputs: an empty
    // string and no truncation.
    if (!YALMO_ASSERT(str != _null)) {
        if (buffer != nullptr && capacity != 0) buffer[0] = 0;
        if (truncated != nullptr) *truncated = false;
        return 0;
    }
    return WideCore(buffer, capacity, str, InputLength(str, count), truncated);
}

size_t StringEncoding::Utf8ToWide(char16_t* buffer, size_t capacity, const char* str, ptrdiff_t count,
                                  bool* truncated) {
    if (!YALMO_ASSERT(str != _null)) {
        if (buffer != nullptr && capacity != 0) buffer[0] = 0;
        if (truncated != nullptr) *truncated = false;
        return 0;
    }
    return Utf8Core(buffer, capacity, str, InputLength(str, count), truncated);
}

size_t StringEncoding::WideToAnsi(char* buffer, size_t capacity, const char16_t* str, ptrdiff_t count) {
    return WideToUtf8(buffer, capacity, str, count, nullptr);
}

size_t StringEncoding::AnsiToWide(char16_t* buffer, size_t capacity, const char* str, ptrdiff_t count) {
    return Utf8ToWide(buffer, capacity, str, count, nullptr);
}

std::unique_ptr<char[]> StringEncoding::WideToUtf8(const char16_t* str, ptrdiff_t count, size_t* length) {
    if (!YALMO_ASSERT(str != _null)) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    return Allocating<char>(str, count, length, WideCore);
}

std::unique_ptr<char16_t[]> StringEncoding::Utf8ToWide(const char* str, ptrdiff_t count, size_t* length) {
    if (!YALMO_ASSERT(str != _null)) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    return Allocating<char16_t>(str, count, length, Utf8Core);
}

std::unique_ptr<char[]> StringEncoding::WideToAnsi(const char16_t* str, ptrdiff_t count, size_t* length) {
    return WideToUtf8(str, count, length);
}

std::unique_ptr<char16_t[]> StringEncoding::AnsiToWide(const char* str, ptrdiff_t count, size_t* length) {
    return Utf8ToWide(str, count, length);
}

std::string StringEncoding::ToUtf8(StringPtr text) {
    const size_t n = InputLength(text.Str(), -1);
    // The measuring pass sets the exact size, so the writing pass has nothing to cut.
    std::string out(WideCore(nullptr, 0, text.Str(), n, nullptr), '\0');
    // The string keeps room for its terminator at data()[size()], which receives the 0.
    WideCore(out.data(), out.size() + 1, text.Str(), n, nullptr);
    return out;
}

String StringEncoding::FromUtf8(std::string_view text) {
    // A string_view need not be terminated, so its size must bound the scan; a NUL inside the view
    // still ends the text early.
    const size_t n = InputLength(text.data(), static_cast<ptrdiff_t>(text.size()));
    const size_t needed = Utf8Core(nullptr, 0, text.data(), n, nullptr);
    String out;
    // Reserve takes an int, so needed + 1 must fit in one. An empty, oversized or unreservable
    // result comes back as an empty string, not as part of the text.
    if (needed == 0 || needed >= static_cast<size_t>(std::numeric_limits<int>::max()) ||
        !out.Reserve(static_cast<int>(needed + 1)))
        return out;
    Utf8Core(out.Buffer(), needed + 1, text.data(), n, nullptr);
    // The core wrote straight into the buffer, so the string has to take its length from the
    // content.
    out.UpdateLength();
    return out;
}

} // namespace Yalmo
