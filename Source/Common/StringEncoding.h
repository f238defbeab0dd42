#pragma once

// Conversions between the engine's UTF-16 text and UTF-8 (scripts, network, file names).
// The system code page ("ANSI") is UTF-8 on Linux, so the Ansi functions share the UTF-8 core.

#include "Common/String.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Yalmo {

class StringEncoding {
public:
    // Buffer forms. `count` is the number of input units (bytes for UTF-8), -1 for "up to the
    // terminator"; the input also ends at its first NUL. At most `capacity` units are written, the terminator included; the output is
    // terminated whenever capacity is not 0. A sequence that would leave no room for the
    // terminator is not written and sets *truncated. Returns the output length without the
    // terminator. A null `str` is reported and gives 0.
    //
    // UTF-16 -> UTF-8: surrogate pairs become one 4-byte sequence; a lone surrogate is written
    // as its own 3-byte sequence.
    static size_t WideToUtf8(char* buffer, size_t capacity, const char16_t* str, ptrdiff_t count = -1,
                             bool* truncated = nullptr);
    // UTF-8 -> UTF-16: continuation bytes are not validated. 4-byte sequences become surrogate
    // pairs (never split by truncation); stray continuation bytes and invalid leads are skipped;
    // a sequence cut by the end of the input is dropped.
    static size_t Utf8ToWide(char16_t* buffer, size_t capacity, const char* str, ptrdiff_t count = -1,
                             bool* truncated = nullptr);
    static size_t WideToAnsi(char* buffer, size_t capacity, const char16_t* str, ptrdiff_t count = -1);
    static size_t AnsiToWide(char16_t* buffer, size_t capacity, const char* str, ptrdiff_t count = -1);

    // Allocating forms: a terminated buffer of exactly the needed size, owned by the caller;
    // *length (when given) receives the length without the terminator. A null `str` gives null.
    static std::unique_ptr<char[]> WideToUtf8(const char16_t* str, ptrdiff_t count = -1, size_t* length = nullptr);
    static std::unique_ptr<char16_t[]> Utf8ToWide(const char* str, ptrdiff_t count = -1, size_t* length = nullptr);
    static std::unique_ptr<char[]> WideToAnsi(const char16_t* str, ptrdiff_t count = -1, size_t* length = nullptr);
    static std::unique_ptr<char16_t[]> AnsiToWide(const char* str, ptrdiff_t count = -1, size_t* length = nullptr);

    // Conveniences for the operating-system boundary (file names, environment, console, libraries).
    static std::string ToUtf8(StringPtr text);
    static String FromUtf8(std::string_view text);
};

} // namespace Yalmo
