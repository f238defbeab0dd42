/*
 * Implements UTF-16 text handling: null-tolerant buffer helpers, searches over a borrowed pointer,
 * and an owning string that edits its buffer in place when it fits. The owning type keeps three
 * fields in step: mSize 0 goes with mString on kEmptyString and mLength 0; otherwise mString is an
 * allocated buffer of mSize units that includes the terminator. Assign, Reserve and Insert fill a
 * new buffer before freeing the old one, so a failed allocation leaves the text as it was and a
 * source inside the old buffer stays readable during the copy. Trimming and replacing are built on
 * Remove and Insert.
 */
#include "Common/String.h"

#include <cstring>

#include "Common/Memory.h"

namespace Yalmo {

const char16_t kEmptyString[1] = {0};

namespace {

inline bool UnitsEqual(char16_t a, char16_t b, bool cs) {
    return cs ? a == b : FoldLower(a) == FoldLower(b);
}

bool InSet(char16_t ch, StringPtr set, bool cs) {
    for (const char16_t* p = set.Str(); *p != 0; ++p)
        if (UnitsEqual(*p, ch, cs)) return true;
    return false;
}

// Does [text, text + count) overlap the buffer [buffer, buffer + size)?
inline bool Aliases(const char16_t* text, const char16_t* buffer, _dword size) {
    if (size == 0 || text == nullptr) return false;
    auto t = reinterpret_cast<std::uintptr_t>(text);
    auto b = reinterpret_cast<std::uintptr_t>(buffer);
    return t >= b && t < b + size * sizeof(char16_t);
}

char16_t* AllocUnits(_qword units) {
    // A size that does not fit asks for the largest size, which the allocator refuses.
    const _qword bytes = units > 0x7FFFFFFFu ? 0xFFFFFFFFu : units * 2;
    return static_cast<char16_t*>(Alloc(static_cast<std::size_t>(bytes)));
}

} // namespace

// ---- character buffers ----

int StrLength(const char16_t* text) {
    if (text == nullptr) return 0;
    const char16_t* p = text;
    while (*p != 0) ++p;
    return static_cast<int>(p - text);
}

int StrLength(const char* text) {
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

char16_t* StrCopy(char16_t* dst, const char16_t* src, int count) {
    if (dst == nullptr) return dst;
    // An explicit count is taken as it is and does not stop at a terminator in src; only a
    // negative count measures the text. A null src leaves an empty string in dst.
    if (count < 0) count = StrLength(src);
    if (src == nullptr) count = 0;
    if (count > 0) std::memmove(dst, src, static_cast<std::size_t>(count) * sizeof(char16_t));
    dst[count] = 0;
    return dst;
}

char* StrCopy(char* dst, const char* src, int count) {
    if (dst == nullptr) return dst;
    if (count < 0) count = StrLength(src);
    if (src == nullptr) count = 0;
    if (count > 0) std::memmove(dst, src, static_cast<std::size_t>(count));
    dst[count] = 0;
    return dst;
}

int StrCopyTo(char16_t* dst, int capacity, const char16_t* src, int count) {
    if (dst == nullptr || capacity <= 0) return 0;
    int n = 0;
    if (src != nullptr) {
        while (n < capacity - 1 && (count < 0 || n < count) && src[n] != 0) ++n;
        std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(char16_t));
    }
    dst[n] = 0;
    return n;
}

char16_t* StrAppend(char16_t* dst, const char16_t* src, int count) {
    if (dst == nullptr) return dst;
    StrCopy(dst + StrLength(dst), src, count);
    return dst;
}

const char16_t* StrLowercase(char16_t* buffer) {
    if (buffer == nullptr) return kEmptyString;
    for (char16_t* p = buffer; *p != 0; ++p) *p = FoldLower(*p);
    return buffer;
}

void StrReplaceChar(char16_t* buffer, char16_t ch, char16_t with, bool cs) {
    if (buffer == nullptr) return;
    for (char16_t* p = buffer; *p != 0; ++p)
        if (UnitsEqual(*p, ch, cs)) *p = with;
}

int StrCompare(const char16_t* a, const char16_t* b, bool cs) {
    if (a == nullptr) a = kEmptyString;
    if (b == nullptr) b = kEmptyString;
    if (cs) {
        for (;; ++a, ++b) {
            // The difference is tested before the end, so a text that is a prefix of the other
            // sorts first: "ab" against "abc" compares 0 with 'c' and gives -1.
            if (*a != *b) return *a < *b ? -1 : 1;
            if (*a == 0) return 0;
        }
    }
    for (;; ++a, ++b) {
        const int x = FoldLower(*a), y = FoldLower(*b);
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
}

int StrCompare(const char* a, const char* b, bool cs) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    if (cs) {
        for (;; ++a, ++b) {
            // Plain char may be signed; the cast makes bytes from 128 up sort after ASCII.
            const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
            if (x != y) return x < y ? -1 : 1;
            if (x == 0) return 0;
        }
    }
    for (;; ++a, ++b) {
        const int x = static_cast<unsigned char>(FoldLower(*a)), y = static_cast<unsigned char>(FoldLower(*b));
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
}

// ---- StringPtr ----

int StringPtr::IndexOf(char16_t ch, bool cs) const {
    if (ch == 0) return -1;
    for (const char16_t* p = mString; *p != 0; ++p)
        if (UnitsEqual(*p, ch, cs)) return static_cast<int>(p - mString);
    return -1;
}

int StringPtr::LastIndexOf(char16_t ch, bool cs) const {
    if (ch == 0) return -1;
    int found = -1;
    // The length is not stored in a StringPtr, so one forward pass remembers the latest hit
    // instead of measuring first and scanning back.
    for (const char16_t* p = mString; *p != 0; ++p)
        if (UnitsEqual(*p, ch, cs)) found = static_cast<int>(p - mString);
    return found;
}

// Tries each start position in turn and compares unit by unit. An empty text is reported as not
// found.
int StringPtr::IndexOf(StringPtr text, bool cs) const {
    const char16_t* t = text.Str();
    if (t[0] == 0) return -1;
    for (const char16_t* p = mString; *p != 0; ++p) {
        int i = 0;
        while (t[i] != 0 && p[i] != 0 && UnitsEqual(p[i], t[i], cs)) ++i;
        // Must come before the p[i] test: when text matches at the very end, both strings are at
        // their terminators, and this is still a hit.
        if (t[i] == 0) return static_cast<int>(p - mString);
        if (p[i] == 0) return -1; // the rest is shorter than text
    }
    return -1;
}

bool StringPtr::StartsWith(StringPtr prefix, bool cs) const {
    const char16_t* t = prefix.Str();
    if (t[0] == 0) return false;
    for (int i = 0; t[i] != 0; ++i)
        if (mString[i] == 0 || !UnitsEqual(mString[i], t[i], cs)) return false;
    return true;
}

bool StringPtr::StartsWith(char16_t ch, bool cs) const {
    return ch != 0 && UnitsEqual(mString[0], ch, cs);
}

bool StringPtr::EndsWith(StringPtr suffix, bool cs) const {
    const int n = Length(), m = suffix.Length();
    if (m == 0 || m > n) return false;
    // Compares the last m units: with n = 5 and m = 2 it starts at unit 3.
    for (int i = 0; i < m; ++i)
        if (!UnitsEqual(mString[n - m + i], suffix[i], cs)) return false;
    return true;
}

// ---- String ----

String::String(String&& other) noexcept : StringPtr() {
    mString = other.mString;
    mLength = other.mLength;
    mSize = other.mSize;
    // The source gives up the buffer; with mSize 0 its destructor will not free what this String
    // now owns.
    other.mString = kEmptyString;
    other.mLength = other.mSize = 0;
}

String::~String() {
    if (mSize != 0) Free(const_cast<char16_t*>(mString));
}

String& String::operator=(const String& other) {
    if (this != &other) Assign(other.mString, static_cast<int>(other.mLength));
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        if (mSize != 0) Free(const_cast<char16_t*>(mString));
        mString = other.mString;
        mLength = other.mLength;
        mSize = other.mSize;
        other.mString = kEmptyString;
        other.mLength = other.mSize = 0;
    }
    return *this;
}

void String::SetEmpty() {
    if (mSize != 0) Free(const_cast<char16_t*>(mString));
    mString = kEmptyString;
    mLength = mSize = 0;
}

void String::Clear() {
    SetEmpty();
}

void String::UpdateLength() {
    if (mSize == 0) {
        mLength = 0;
        return;
    }
    _dword n = 0;
    while (n + 1 < mSize && mString[n] != 0) ++n;
    Buffer()[n] = 0;
    mLength = n;
}

bool String::Assign(const char16_t* text, int count) {
    if (text == nullptr) text = kEmptyString;
    if (count < 0) count = StrLength(text);
    // Assigning an empty text releases the buffer instead of keeping it for reuse.
    if (count == 0) {
        SetEmpty();
        return true;
    }
    const _dword units = static_cast<_dword>(count);
    if (mSize < units + 1) {
        // A new buffer: the old one (which text may point into) is freed after the copy.
        char16_t* buffer = AllocUnits(static_cast<_qword>(units) + 1);
        if (buffer == nullptr) return false;
        std::memcpy(buffer, text, static_cast<std::size_t>(units) * sizeof(char16_t));
        buffer[units] = 0;
        if (mSize != 0) Free(const_cast<char16_t*>(mString));
        mString = buffer;
        mSize = units + 1;
    } else {
        char16_t* buffer = Buffer();
        // text may overlap this buffer, for example when a String is assigned its own tail, so
        // memmove is required.
        std::memmove(buffer, text, static_cast<std::size_t>(units) * sizeof(char16_t));
        buffer[units] = 0;
    }
    // Measured again rather than set to units, because a counted source may hold a zero unit; the
    // length then ends at the first one.
    mLength = static_cast<_dword>(StrLength(mString));
    return true;
}

bool String::Reserve(int capacity) {
    if (capacity <= 0 || static_cast<_dword>(capacity) <= mSize) return true;
    char16_t* buffer = AllocUnits(static_cast<_qword>(capacity));
    if (buffer == nullptr) return false;
    // Copies the terminator too. It fits, since capacity is above mSize here, and a String without
    // a buffer copies just the one zero unit of kEmptyString.
    std::memcpy(buffer, mString, (static_cast<std::size_t>(mLength) + 1) * sizeof(char16_t));
    if (mSize != 0) Free(const_cast<char16_t*>(mString));
    mString = buffer;
    mSize = static_cast<_dword>(capacity);
    return true;
}

bool String::Insert(int index, const char16_t* text, int count) {
    if (index < 0 || static_cast<_dword>(index) > mLength) return false;
    if (text == nullptr) text = kEmptyString;
    if (count < 0) count = StrLength(text);
    if (count == 0) return true;
    const _dword at = static_cast<_dword>(index);
    const _qword newLength = static_cast<_qword>(mLength) + static_cast<_dword>(count);
    // Keeps the length and the capacity within int, which Length and Size return. The sum is
    // formed in 64 bits so that it cannot wrap before this test.
    if (newLength + 1 > 0x7FFFFFFFu) {
        AllocUnits(newLength + 1); // reported by the allocator as a failure
        return false;
    }
    const _dword n = static_cast<_dword>(count);
    if (mSize < newLength + 1) {
        char16_t* buffer = AllocUnits(newLength + 1);
        if (buffer == nullptr) return false;
        std::memcpy(buffer, mString, static_cast<std::size_t>(at) * sizeof(char16_t));
        // Head and tail go straight to their final places around a gap of n units: inserting "cd"
        // at 2 in "abef" puts "ab" at 0 and "ef" at 4, then fills 2 and 3.
        std::memcpy(buffer + at + n, mString + at, static_cast<std::size_t>(mLength - at) * sizeof(char16_t));
        // text is still valid: the old buffer is freed below.
        std::memcpy(buffer + at, text, static_cast<std::size_t>(n) * sizeof(char16_t));
        buffer[newLength] = 0;
        if (mSize != 0) Free(const_cast<char16_t*>(mString));
        mString = buffer;
        mSize = static_cast<_dword>(newLength + 1);
        mLength = static_cast<_dword>(newLength);
        return true;
    }
    char16_t* buffer = Buffer();
    if (Aliases(text, buffer, mSize)) {
        // The source is part of this String: copy it before moving the tail.
        String copy(text, static_cast<int>(n));
        if (copy.Length() != static_cast<int>(n)) return false;
        // The copy has its own buffer, so the nested call does not take this branch again and goes
        // on to the move below.
        return Insert(index, copy.Str(), static_cast<int>(n));
    }
    // Opens the gap in place. The two ranges can overlap, and the terminator is not moved with the
    // tail but written again at the new end.
    std::memmove(buffer + at + n, buffer + at, static_cast<std::size_t>(mLength - at) * sizeof(char16_t));
    std::memcpy(buffer + at, text, static_cast<std::size_t>(n) * sizeof(char16_t));
    mLength = static_cast<_dword>(newLength);
    buffer[mLength] = 0;
    return true;
}

bool String::Insert(int index, char16_t ch) {
    const char16_t unit[2] = {ch, 0};
    return Insert(index, unit, 1);
}

void String::Remove(int index, int count) {
    if (index < 0 || static_cast<_dword>(index) >= mLength) return;
    const _dword at = static_cast<_dword>(index);
    _dword n = (count < 0 || static_cast<_dword>(count) > mLength - at) ? mLength - at : static_cast<_dword>(count);
    if (n == 0) return;
    char16_t* buffer = Buffer();
    // The + 1 carries the terminator along. Removing 2 units at 1 from "abcdef" moves the 4 units
    // "def" plus terminator down to 1, giving "adef". The capacity stays as it was.
    std::memmove(buffer + at, buffer + at + n, static_cast<std::size_t>(mLength - at - n + 1) * sizeof(char16_t));
    mLength -= n;
}

String String::SubString(int start, int count) const {
    if (start < 0 || static_cast<_dword>(start) >= mLength) return String();
    const _dword s = static_cast<_dword>(start);
    _dword n = (count < 0 || static_cast<_qword>(s) + static_cast<_dword>(count) > mLength)
                   ? mLength - s
                   : static_cast<_dword>(count);
    return String(mString + s, static_cast<int>(n));
}

void String::TrimLeft(StringPtr set, bool cs) {
    _dword n = 0;
    while (n < mLength && InSet(mString[n], set, cs)) ++n;
    if (n > 0) Remove(0, static_cast<int>(n));
}

void String::TrimRight(StringPtr set, bool cs) {
    _dword n = 0;
    while (n < mLength && InSet(mString[mLength - 1 - n], set, cs)) ++n;
    if (n > 0) Remove(static_cast<int>(mLength - n), static_cast<int>(n));
}

void String::Trim(StringPtr set) {
    TrimLeft(set, true);
    TrimRight(set, true);
}

void String::TrimLeft(char16_t ch, bool cs) {
    const char16_t set[2] = {ch, 0};
    if (ch != 0) TrimLeft(StringPtr(set), cs);
}

void String::TrimRight(char16_t ch, bool cs) {
    const char16_t set[2] = {ch, 0};
    if (ch != 0) TrimRight(StringPtr(set), cs);
}

void String::Replace(StringPtr from, StringPtr to, bool cs) {
    if (from.IsEmpty() || mLength == 0) return;
    // from and to may live in this String's buffer, which the edits change: copy them first.
    String fromCopy, toCopy;
    if (Aliases(from.Str(), mString, mSize)) {
        fromCopy = from;
        from = fromCopy;
    }
    if (Aliases(to.Str(), mString, mSize)) {
        toCopy = to;
        to = toCopy;
    }
    const int fromLength = from.Length(), toLength = to.Length();
    _dword offset = 0;
    while (offset <= mLength) {
        // The view is rebuilt on each pass since Insert may have moved the text to another buffer.
        // At offset == mLength it sees only the terminator and the search ends.
        const int index = StringPtr(mString + offset).IndexOf(from, cs);
        if (index < 0) break;
        const _dword found = offset + static_cast<_dword>(index);
        Remove(static_cast<int>(found), fromLength);
        if (!Insert(static_cast<int>(found), to.Str(), toLength)) break;
        // Skipping the inserted text keeps the loop finite when to contains from. Replacing "a" by
        // "aa" in "aba" gives "aaba" with offset 2, then "aabaa" with offset 5, and stops.
        offset = found + static_cast<_dword>(toLength);
    }
}

void String::ReplaceChar(char16_t ch, char16_t with, bool cs) {
    if (mSize == 0) return;
    StrReplaceChar(Buffer(), ch, with, cs);
    // Writing zero units can cut the text short, so the length is brought back to the first of
    // them.
    if (with == 0) UpdateLength();
}

void String::Lowercase() {
    if (mSize != 0) StrLowercase(Buffer());
}

String operator+(StringPtr a, StringPtr b) {
    String result;
    const int n = a.Length(), m = b.Length();
    // One allocation sized for both texts and the terminator, so neither Append has to grow the
    // buffer. If it fails, the result is empty.
    if (result.Reserve(n + m + 1)) {
        result.Append(a.Str(), n);
        result.Append(b.Str(), m);
    }
    return result;
}

} // namespace Yalmo
