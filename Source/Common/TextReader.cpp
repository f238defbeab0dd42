/*
 * Cuts a byte buffer into words, tokens, lines or the remaining text and returns them as UTF-16.
 * Every read calls Encoding first, because unit size, data end and decoding all depend on
 * mEncoding. SkipBlank then moves the cursor past blank units, ReadPiece scans to a stop unit and
 * Convert decodes the bytes between; ReadRest goes straight to Convert. The cursor is the only
 * reading position, so each read goes on where the last one stopped.
 */
#include "Common/TextReader.h"

#include "Common/StringEncoding.h"

#include <limits>

namespace Yalmo {

namespace {

constexpr char16_t kCR = 13;
constexpr char16_t kLF = 10;

} // namespace

_int TextReader::Encoding() {
    if (mEncoding != _ENCODING_UNKNOWN) return mEncoding;
    const _byte* data = Data();
    const size_t size = Size();
    mEncoding = _ENCODING_ANSI;
    mBomSize = 0;
    if (size >= 2) {
        if (data[0] == 0xFF && data[1] == 0xFE) {
            mEncoding = _ENCODING_UTF16LE;
            mBomSize = 2;
        } else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
            mEncoding = _ENCODING_UTF8;
            mBomSize = 3;
        } else if (data[0] != 0 && data[1] == 0) {
            // Without a mark, a first unit such as 'A' stored as 41 00 is taken for UTF-16LE;
            // mBomSize stays 0, so no data is skipped.
            mEncoding = _ENCODING_UTF16LE;
        }
    }
    // A cursor that was already moved keeps its place.
    if (Offset() == 0) Seek(mBomSize);
    return mEncoding;
}

size_t TextReader::DataEnd() const {
    const size_t size = Size();
    if (mEncoding != _ENCODING_UTF16LE) return size;
    // Rounds down to whole units after the mark: 7 bytes with a 2-byte mark end at 2 + 5 / 2 * 2 =
    // 6, so UnitAt never reads half a unit.
    return mBomSize + (size - mBomSize) / 2 * 2;
}

char16_t TextReader::UnitAt(size_t offset) const {
    const _byte* data = Data();
    if (mEncoding == _ENCODING_UTF16LE) return static_cast<char16_t>(data[offset] | data[offset + 1] << 8);
    return data[offset];
}

bool TextReader::IsSeparator(char16_t unit) const {
    return unit != 0 && mSeparators.IndexOf(unit) >= 0;
}

bool TextReader::IsEnd() {
    Encoding();
    const size_t end = DataEnd();
    for (size_t at = Offset(); at < end; at += UnitSize()) {
        const char16_t unit = UnitAt(at);
        if (unit != kCR && unit != kLF && !IsSeparator(unit)) return false;
    }
    return true;
}

void TextReader::SkipBlank(bool lineEnds) {
    const size_t end = DataEnd();
    size_t at = Offset();
    while (at < end) {
        const char16_t unit = UnitAt(at);
        if (IsSeparator(unit)) {
            at += UnitSize();
        } else if (lineEnds && (unit == kCR || unit == kLF)) {
            at += UnitSize();
            // Stopping after one line feed leaves a following empty line for the next read.
            if (unit == kLF && mSingleLine != 0) break;
        } else {
            break;
        }
    }
    Seek(at);
}

bool TextReader::Convert(size_t start, size_t end, String& out) const {
    const size_t bytes = end - start;
    const _byte* data = Data() + start;
    if (mEncoding == _ENCODING_UTF16LE) {
        const size_t units = bytes / 2;
        // Reserve takes an int, and units + 1 for the terminator must still fit in it.
        if (units >= static_cast<size_t>(std::numeric_limits<int>::max())) return false;
        String text;
        if (!text.Reserve(static_cast<int>(units + 1))) return false;
        char16_t* buffer = text.Buffer();
        for (size_t i = 0; i < units; ++i) buffer[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
        buffer[units] = 0;
        text.UpdateLength();
        out = std::move(text);
        return true;
    }
    out = StringEncoding::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), bytes));
    return true;
}

bool TextReader::ReadPiece(String& out, bool stopAtSeparators) {
    const size_t end = DataEnd();
    const size_t start = Offset();
    if (start >= end) {
        out.Clear();
        return false;
    }
    size_t at = start;
    while (at < end) {
        const char16_t unit = UnitAt(at);
        if (unit == kCR || unit == kLF || (stopAtSeparators && IsSeparator(unit))) break;
        at += UnitSize();
    }
    Seek(at);
    if (at == start) return false;
    return Convert(start, at, out);
}

bool TextReader::ReadWord(String& out) {
    Encoding();
    // Line ends are not skipped, so at a CR or LF ReadPiece finds an empty piece and further
    // ReadWord calls stay there until ReadToken or ReadLine moves on.
    SkipBlank(false);
    return ReadPiece(out, true);
}

bool TextReader::ReadToken(String& out) {
    Encoding();
    SkipBlank(true);
    return ReadPiece(out, true);
}

bool TextReader::ReadLine(String& out) {
    Encoding();
    SkipBlank(true);
    return ReadPiece(out, false);
}

bool TextReader::ReadRest(String& out) {
    Encoding();
    const size_t end = DataEnd();
    const size_t start = Offset();
    if (start >= end) {
        out.Clear();
        return false;
    }
    // The cursor goes to the end even when Convert then fails.
    Seek(end);
    return Convert(start, end, out);
}

} // namespace Yalmo
