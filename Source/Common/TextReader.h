#pragma once

// A forward-only tokenising reader over a text buffer. The encoding (system code page,
// UTF-16LE or UTF-8) is detected from the first bytes on first use, and a byte-order mark is
// skipped. Pieces are returned as UTF-16 Strings.

#include "Common/NamedBuffer.h"
#include "Common/String.h"
#include "Common/Types.h"

#include <cstddef>

namespace Yalmo {

class TextReader : public NamedBuffer {
public:
    enum : _int {
        _ENCODING_UNKNOWN = -1,
        _ENCODING_ANSI = 0,
        _ENCODING_UTF16LE = 1,
        _ENCODING_UTF8 = 2,
    };

    TextReader() = default;
    explicit TextReader(StringPtr name) : NamedBuffer(name) {}

    // The detected encoding (detects it when not done yet).
    _int Encoding();
    // Bytes of byte-order mark at the start of the data: 0, 2 or 3.
    _dword BomSize() const { return mBomSize; }

    // Replaces the word separators (",;|\t " by default).
    void SetSeparators(StringPtr text) { mSeparators = text; }
    StringPtr Separators() const { return mSeparators; }
    // When set, skipping blank space stops right after the first line feed.
    void SetSingleLine(bool singleLine) { mSingleLine = singleLine ? 1 : 0; }

    // True when there is no data, the cursor is at the end, or only CR, LF and separators remain.
    bool IsEnd();
    // Skips separators on the current line, then reads up to the next CR, LF or separator.
    bool ReadWord(String& out);
    // Skips separators and line ends, then reads up to the next CR, LF or separator.
    bool ReadToken(String& out);
    // Skips separators and line ends, then reads up to the next CR or LF.
    bool ReadLine(String& out);
    // Everything from the cursor to the end.
    bool ReadRest(String& out);
    // Each read returns false at the end of the data (out emptied) and for an empty piece (out
    // unchanged); the cursor then stands on the unit that ended the piece.

private:
    size_t UnitSize() const { return mEncoding == _ENCODING_UTF16LE ? 2 : 1; }
    // Offset just past the last whole unit (an odd trailing byte of UTF-16 data is not read).
    size_t DataEnd() const;
    char16_t UnitAt(size_t offset) const;
    bool IsSeparator(char16_t unit) const;
    void SkipBlank(bool lineEnds);
    bool ReadPiece(String& out, bool stopAtSeparators);
    bool Convert(size_t start, size_t end, String& out) const;

    _int mEncoding = _ENCODING_UNKNOWN;
    _dword mBomSize = 0;
    _dword mSingleLine = 0;
    String mSeparators{u",;|\t "};
};

} // namespace Yalmo
