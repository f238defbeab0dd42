// StringPtr (a never-null view of a NUL-terminated UTF-16 text), String (an owning
// UTF-16 string that grows to the exact size needed) and the plain character-buffer helpers.
//
// Case-insensitive operations fold only 'A'-'Z' to 'a'-'z'. Indexes and counts are 32-bit; a
// count of -1 means "up to the terminator"; a search that finds nothing returns -1.
#pragma once

#include <string_view>

#include "Common/StringHash.h"
#include "Common/Types.h"

namespace Yalmo {

// The one shared, read-only empty string. Never write to it or free it.
extern const char16_t kEmptyString[1];

// ---------------------------------------------------------------------------------------------
// Plain character-buffer functions (caller-owned buffers).
// ---------------------------------------------------------------------------------------------

// Length of a possibly-null string (null: 0).
int StrLength(const char16_t* text);
int StrLength(const char* text);
// Copies count units (-1: up to the terminator) and writes a terminator after them. Returns dst.
// The caller guarantees room for count + 1 units. Overlapping source and destination are allowed.
char16_t* StrCopy(char16_t* dst, const char16_t* src, int count = -1);
char* StrCopy(char* dst, const char* src, int count = -1);
// Bounded copy: copies at most capacity - 1 units of src (count -1: up to the terminator) and
// terminates. Returns the number of units copied. Nothing is written when capacity <= 0.
int StrCopyTo(char16_t* dst, int capacity, const char16_t* src, int count = -1);
// Appends count units (-1: all) of src after the text in dst. Returns dst.
char16_t* StrAppend(char16_t* dst, const char16_t* src, int count = -1);
// Lower-cases 'A'-'Z' in place; a null buffer yields the shared empty string.
const char16_t* StrLowercase(char16_t* buffer);
// Replaces in place every unit equal to ch (cs false: A-Z folded) by with. Null is ignored.
void StrReplaceChar(char16_t* buffer, char16_t ch, char16_t with, bool cs = true);
// cs true: unsigned unit comparison, -1/0/1. cs false: difference of the first differing pair
// after folding A-Z to a-z, 0 when none differ. Null compares as the empty string.
int StrCompare(const char16_t* a, const char16_t* b, bool cs = true);
// 8-bit: cs true compares bytes as unsigned values and returns -1/0/1; cs false returns the
// difference of the first differing pair of bytes after folding A-Z to a-z.
int StrCompare(const char* a, const char* b, bool cs = true);

// Folds 'A'-'Z' to 'a'-'z', leaves every other unit alone.
constexpr char16_t FoldLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
constexpr char FoldLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

class String;

// ---------------------------------------------------------------------------------------------
// StringPtr: one pointer to a NUL-terminated UTF-16 text, never null. Passed by value. Owns
// nothing; the text must outlive it. Reading operations never allocate.
// ---------------------------------------------------------------------------------------------
class StringPtr {
public:
    StringPtr() : mString(kEmptyString) {}
    StringPtr(const char16_t* text) : mString(text != nullptr ? text : kEmptyString) {}
    StringPtr(std::nullptr_t) : mString(kEmptyString) {}

    // The text (never null).
    const char16_t* Str() const { return mString; }
    const char16_t* c_str() const { return mString; }
    std::u16string_view View() const { return std::u16string_view(mString, Length()); }

    // Unit at index (no check: index must be within 0..Length).
    char16_t operator[](int index) const { return mString[index]; }

    int Length() const { return StrLength(mString); }
    bool IsEmpty() const { return mString[0] == 0; }
    // (Length + 1) * 2.
    int SizeOfBytes() const { return (Length() + 1) * 2; }

    int Compare(StringPtr other, bool cs = true) const { return StrCompare(mString, other.mString, cs); }

    int IndexOf(char16_t ch, bool cs = true) const;
    int LastIndexOf(char16_t ch, bool cs = true) const;
    int IndexOf(StringPtr text, bool cs = true) const;
    bool StartsWith(StringPtr prefix, bool cs = true) const;
    bool StartsWith(char16_t ch, bool cs = true) const;
    bool EndsWith(StringPtr suffix, bool cs = true) const;

    _dword BucketHash() const { return Yalmo::BucketHash(mString); }
    _dword PolyHash() const { return Yalmo::PolyHash(mString); }
    _dword ByteSumHash() const { return Yalmo::ByteSumHash(mString); }

protected:
    const char16_t* mString;
};

// Equality: Compare with cs true. Also works between String, StringPtr and u"..." literals.
inline bool operator==(StringPtr a, StringPtr b) {
    return a.Compare(b, true) == 0;
}
inline bool operator!=(StringPtr a, StringPtr b) {
    return a.Compare(b, true) != 0;
}
// Ordering (case-sensitive, unsigned units), for sorted containers.
inline bool operator<(StringPtr a, StringPtr b) {
    return a.Compare(b, true) < 0;
}

// ---------------------------------------------------------------------------------------------
// String: owns its buffer (deep copies, no sharing). Fields in order: mString, mLength, mSize.
// mSize 0 means no buffer (mString is the shared empty string). Buffers come from Alloc/Free.
// Writes return false (and leave the String unchanged) when an allocation fails.
// ---------------------------------------------------------------------------------------------
class String : public StringPtr {
public:
    String() = default;
    String(const char16_t* text, int count = -1) : StringPtr() { Assign(text, count); }
    String(StringPtr text) : StringPtr() { Assign(text.Str(), -1); }
    String(std::u16string_view text) : StringPtr() { Assign(text.data(), static_cast<int>(text.size())); }
    String(const String& other) : StringPtr() { Assign(other.mString, static_cast<int>(other.mLength)); }
    String(String&& other) noexcept;
    ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(StringPtr text) {
        Assign(text.Str(), -1);
        return *this;
    }
    String& operator=(const char16_t* text) {
        Assign(text, -1);
        return *this;
    }

    // Assignment: reuse a large-enough buffer, else allocate exactly count + 1. The source may point into this String's own buffer.
    bool Assign(const char16_t* text, int count = -1);

    int Length() const { return static_cast<int>(mLength); }
    // Capacity in units, terminator included (0: owns no buffer).
    int Size() const { return static_cast<int>(mSize); }
    int SizeOfBytes() const { return (static_cast<int>(mLength) + 1) * 2; }
    bool IsEmpty() const { return mLength == 0; }

    // Writable buffer, or null when the String owns none. Whoever writes into it must keep the
    // terminator inside the capacity and call UpdateLength afterwards.
    char16_t* Buffer() { return mSize != 0 ? const_cast<char16_t*>(mString) : nullptr; }
    // Recomputes the length by scanning for the first zero unit.
    void UpdateLength();
    // Makes sure the capacity is at least capacity units (terminator included), keeping the
    // text; exact size, never shrinks. False on allocation failure.
    bool Reserve(int capacity);

    // Inserts text (count -1: all) before index; nothing when index > Length. The text may point
    // into this String.
    bool Insert(int index, const char16_t* text, int count = -1);
    bool Insert(int index, StringPtr text) { return Insert(index, text.Str(), -1); }
    bool Insert(int index, char16_t ch);
    bool Append(const char16_t* text, int count = -1) { return Insert(Length(), text, count); }

    String& operator+=(StringPtr text) {
        Insert(Length(), text.Str(), -1);
        return *this;
    }
    String& operator+=(const String& text) {
        Insert(Length(), text.Str(), text.Length());
        return *this;
    }
    String& operator+=(const char16_t* text) {
        Insert(Length(), text, -1);
        return *this;
    }
    String& operator+=(char16_t ch) {
        Insert(Length(), ch);
        return *this;
    }

    // Removes count units from index (-1 or too large: to the end); nothing when index >= Length.
    void Remove(int index, int count = -1);
    // count units from start (to the end when start + count > Length); empty when start >= Length.
    String SubString(int start, int count = -1) const;

    // Remove leading / trailing units that occur in set (cs rule).
    void TrimLeft(StringPtr set, bool cs = true);
    void TrimRight(StringPtr set, bool cs = true);
    // TrimLeft then TrimRight, case-sensitive.
    void Trim(StringPtr set = u" \t\r\n");
    void TrimLeft(char16_t ch, bool cs = true);
    void TrimRight(char16_t ch, bool cs = true);

    // Replaces every occurrence of from by to; the search resumes after the inserted text.
    // from and to may point into this String.
    void Replace(StringPtr from, StringPtr to, bool cs = true);
    // In place: every unit equal to ch (cs rule) becomes with.
    void ReplaceChar(char16_t ch, char16_t with, bool cs = true);
    // 'A'-'Z' to 'a'-'z', in place.
    void Lowercase();

    // Frees the buffer; back to the shared empty string.
    void Clear();

private:
    void SetEmpty();

    _dword mLength = 0;
    _dword mSize = 0;
};

// A new String holding both texts (String + StringPtr, StringPtr + String, String + String).
String operator+(StringPtr a, StringPtr b);

} // namespace Yalmo
