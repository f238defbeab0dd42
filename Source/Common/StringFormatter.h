// StringFormatter, a type-safe printf over char16_t, and the path
// and list functions.
//
// Directives: %[flags][width][.precision][length]conversion with flags - + space # 0, width and
// precision as digits or '*' (taken from an int argument), length modifiers h hh l ll L q j z t
// I I32 I64 (accepted and ignored: the real C++ argument type decides how a number prints), and
// the conversions d i u x X o c s S p f F e E g G a A and %%. %n writes nothing.
//   - integers print by their real type: %x of int -1 is ffffffff, of int64 -1 sixteen f's;
//     %u/%x/%o of a signed value show its bits at its own width;
//   - %s / %ls / %S accept const char16_t*, String, StringPtr, std::u16string(_view) (UTF-16) and
//     const char*, std::string(_view) (UTF-8; invalid bytes become U+FFFD); a null pointer prints
//     as the empty text; precision limits the units taken;
//   - a number given to %s prints as with %d (%f for floating point); text given to a numeric
//     conversion prints as text; a missing argument prints nothing; extra ones are ignored.
// Nothing here allocates except FormatString's result; the output is locale-independent.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "Common/Array.h"
#include "Common/String.h"

namespace Yalmo {

// One formatting argument, type-erased (see StringFormatter::FormatBufferV).
struct FormatArg {
    enum class Kind : _byte { None, Signed, Unsigned, Float, Char, Text16, Text8, Pointer };
    Kind mKind = Kind::None;
    _byte mBits = 0; // integer width in bits (8, 16, 32, 64)
    union {
        _large mSigned;
        _qword mUnsigned;
        double mFloat;
        const void* mPointer;
        const char16_t* mText16;
        const char* mText8;
    };
    std::size_t mTextLength = static_cast<std::size_t>(-1); // -1: up to the terminator

    FormatArg() : mUnsigned(0) {}
};

namespace Detail {
template <typename T>
FormatArg MakeFormatArg(const T& value) {
    FormatArg a;
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        a.mKind = FormatArg::Kind::Unsigned;
        a.mBits = 8;
        a.mUnsigned = value ? 1 : 0;
    } else if constexpr (std::is_same_v<U, char16_t> || std::is_same_v<U, char> || std::is_same_v<U, wchar_t> ||
                         std::is_same_v<U, char32_t> || std::is_same_v<U, char8_t>) {
        a.mKind = FormatArg::Kind::Char;
        a.mBits = static_cast<_byte>(sizeof(U) * 8);
        a.mUnsigned = static_cast<_qword>(static_cast<std::make_unsigned_t<U>>(value));
    } else if constexpr (std::is_enum_v<U>) {
        return MakeFormatArg(static_cast<std::underlying_type_t<U>>(value));
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        a.mKind = FormatArg::Kind::Signed;
        a.mBits = static_cast<_byte>(sizeof(U) * 8);
        a.mSigned = static_cast<_large>(value);
    } else if constexpr (std::is_integral_v<U>) {
        a.mKind = FormatArg::Kind::Unsigned;
        a.mBits = static_cast<_byte>(sizeof(U) * 8);
        a.mUnsigned = static_cast<_qword>(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        a.mKind = FormatArg::Kind::Float;
        a.mFloat = static_cast<double>(value);
    } else if constexpr (std::is_convertible_v<const U&, StringPtr>) {
        // String, StringPtr, const char16_t*, char16_t arrays (null prints as empty).
        a.mKind = FormatArg::Kind::Text16;
        a.mText16 = StringPtr(value).Str();
    } else if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
        a.mKind = FormatArg::Kind::Text16;
        a.mText16 = value.data();
        a.mTextLength = value.size();
    } else if constexpr (std::is_convertible_v<const U&, const char*>) {
        a.mKind = FormatArg::Kind::Text8;
        a.mText8 = static_cast<const char*>(value);
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        a.mKind = FormatArg::Kind::Text8;
        a.mText8 = value.data();
        a.mTextLength = value.size();
    } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
        a.mKind = FormatArg::Kind::Pointer;
        a.mPointer = static_cast<const void*>(value);
    } else {
        static_assert(sizeof(U) == 0, "StringFormatter: unsupported argument type");
    }
    return a;
}
} // namespace Detail

class StringFormatter {
public:
    // Size of FormatString's buffer (the result is cut to kFormatStringLength - 1 units).
    static constexpr int kFormatStringLength = 8192;

    // Formats into an 8192-unit buffer (cut to 8191 units). Reports "format != _null" for a null
    // format (the result is then empty).
    template <typename... A>
    static String FormatString(const char16_t* format, const A&... args) {
        const FormatArg list[sizeof...(A) + 1] = {Detail::MakeFormatArg(args)..., FormatArg()};
        return FormatStringV(format, list, static_cast<int>(sizeof...(A)));
    }
    template <typename... A>
    static String FormatString(StringPtr format, const A&... args) {
        return FormatString(format.Str(), args...);
    }

    // Formats into buffer (length units), always terminated at index <= length - 1. Reports
    // "buffer != _null && length != 0 && format != _null"; with a null buffer or length 0 nothing
    // is written (the result is then the empty string). Returns a view of buffer.
    template <typename... A>
    static StringPtr FormatBuffer(char16_t* buffer, std::size_t length, const char16_t* format, const A&... args) {
        const FormatArg list[sizeof...(A) + 1] = {Detail::MakeFormatArg(args)..., FormatArg()};
        return FormatBufferV(buffer, length, format, list, static_cast<int>(sizeof...(A)));
    }

    // The same with an argument list (count entries). Reports
    // "buffer != _null && length != 0 && format != _null && arguments != _null".
    static StringPtr FormatBufferV(char16_t* buffer, std::size_t length, const char16_t* format,
                                   const FormatArg* arguments, int count);
    static String FormatStringV(const char16_t* format, const FormatArg* arguments, int count);

    // ---- Numbers ----

    // Signed decimal: an optional sign, then digits up to the first other unit; 0 without
    // digits; values beyond the int range saturate.
    static int ParseDecimal(StringPtr text);

    // ---- Paths (separators '\', '/' and ':') ----

    // Starts with two backslashes, with a letter A-Z/a-z followed by ':', or with '/'.
    static bool IsAbsolutePath(StringPtr text);
    // In place: '/' becomes '\'; a run of '\' at the very end is removed; a leading ".\" is
    // removed (the rest moves to the start of buffer). Null is ignored. Returns a view of buffer.
    static StringPtr NormalizeSlashes(char16_t* buffer);
    static void NormalizeSlashes(String& text);
    // Copies text into buffer (capacity units; cut to capacity - 1), lower-cases A-Z, then
    // NormalizeSlashes. Returns a view of buffer.
    static StringPtr LowerNormalizeSlashes(char16_t* buffer, std::size_t capacity, StringPtr text);
    static String LowerNormalizeSlashes(StringPtr text);
    // The text before the last '.', or the whole text.
    static String StripExtension(StringPtr text);
    // The text after the last '.', or empty.
    static String GetExtension(StringPtr text);
    // The text before the first (fromEnd: the last) '\'; when there is none, before '/'; when
    // there is none, before ':'; empty when none of them occurs.
    static String GetDirectory(StringPtr text, bool fromEnd);
    // Starts after the last separator ('\', else '/', else ':') unless keepDirectory; ends at the
    // last '.' after that start unless keepExtension.
    static String GetFileName(StringPtr text, bool keepExtension = false, bool keepDirectory = false);

    // ---- Lists (out is cleared first) ----

    // Splits at spaces and tabs outside double quotes; a double quote toggles quoting and is
    // dropped; empty pieces are not added.
    static void SplitCommandLine(StringPtr text, Array<String>& out);
    // Split: pieces between separators (exact units), each trimmed with
    // trimSet; "a,,b" gives a, "", b; a last piece that trims to nothing is dropped; an empty
    // text gives one empty piece. Reports "division != L\"\"" for empty separators (out empty).
    static void Split(StringPtr text, Array<String>& out, StringPtr separators, StringPtr trimSet);
};

} // namespace Yalmo
