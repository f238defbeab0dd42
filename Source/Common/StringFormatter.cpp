/*
 * Formats UTF-16 text in printf style from arguments that carry their own type, and also cuts up
 * and normalizes paths, numbers and command lines. Format walks the format text, fills a Spec per
 * directive and hands it with the next argument to PutArgument, which chooses the writer from the
 * conversion and the argument's kind. The writers share one Output, which drops what does not fit,
 * so a long result is cut, not refused. The entry points hold back one unit and write the
 * terminator there once Format returns. The path functions work on the text alone and do not
 * consult the file system.
 */
#include "Common/StringFormatter.h"

#include <charconv>
#include <cstring>

#include "Common/Assert.h"
#include "Common/StringEncoding.h"

namespace Yalmo {

namespace {

// Output into a caller buffer: at most mCapacity units, a terminator always fits after them.
struct Output {
    char16_t* mBuffer;
    std::size_t mCapacity; // usable units (buffer length - 1)
    // Stays between 0 and mCapacity, so mBuffer[mPosition] is a valid place for the terminator at
    // any moment.
    std::size_t mPosition = 0;

    void Put(char16_t c) {
        // Units past the capacity vanish without a signal; the writers therefore need no room
        // checks of their own.
        if (mPosition < mCapacity) mBuffer[mPosition++] = c;
    }
    void Put(const char16_t* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) Put(text[i]);
    }
    void PutAscii(const char* text, std::size_t n) {
        // Through unsigned char, so that a byte from 0x80 up is not sign-extended into 0xFFxx.
        for (std::size_t i = 0; i < n; ++i) Put(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
    }
    void Fill(char16_t c, int n) {
        for (int i = 0; i < n; ++i) Put(c);
    }
    void PutCodePoint(_dword cp) {
        // Values beyond Unicode have no UTF-16 form and become the replacement character U+FFFD.
        if (cp > 0x10FFFF) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            Put(static_cast<char16_t>(cp));
        }
    }
};

// One parsed directive. PutArgument takes it by value because it may rewrite the conversion before
// printing.
struct Spec {
    bool mLeft = false, mPlus = false, mSpace = false, mAlternate = false, mZero = false;
    int mWidth = 0;
    int mPrecision = -1; // -1: none
    char16_t mConversion = 0;
};

// Keeps a negative value at the width of its own type: -1 with 8 bits gives 0xFF, not sixteen F
// digits. 64 bits are handled apart because shifting a 64-bit value by 64 is undefined.
_qword Mask(_qword value, int bits) {
    return bits >= 64 || bits <= 0 ? value : (value & ((_qword(1) << bits) - 1));
}

// Integer in C printf style: sign/prefix, precision = minimum digits, width padding.
void PutInteger(Output& out, const Spec& spec, bool negative, _qword magnitude, int base, bool upper, bool isSigned) {
    // Digits are stored lowest first. The longest case, 64 bits in octal, takes 22; zeros asked
    // for by the precision are written later and never stored here, so the array does not depend
    // on the format.
    char digits[72];
    int n = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // As in C, the value 0 with precision 0 produces no digits at all.
    if (!(spec.mPrecision == 0 && magnitude == 0)) {
        do {
            digits[n++] = alphabet[magnitude % static_cast<_qword>(base)];
            magnitude /= static_cast<_qword>(base);
        } while (magnitude != 0);
    }
    char prefix[3];
    int p = 0;
    if (negative)
        prefix[p++] = '-';
    else if (isSigned && spec.mPlus)
        prefix[p++] = '+';
    else if (isSigned && spec.mSpace)
        prefix[p++] = ' ';
    // Zero gets no 0x, whether it printed as a single 0 or as nothing.
    if (spec.mAlternate && base == 16 && n > 0 && !(n == 1 && digits[0] == '0')) {
        prefix[p++] = '0';
        prefix[p++] = upper ? 'X' : 'x';
    }
    int zeros = spec.mPrecision > n ? spec.mPrecision - n : 0;
    // Alternate octal needs a leading 0: the value 8 prints as 010. Zeros from the precision or a
    // result of plain 0 already satisfy that.
    if (spec.mAlternate && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != '0')) zeros = 1;
    int total = p + zeros + n;
    int pad = spec.mWidth > total ? spec.mWidth - total : 0;
    // The 0 flag moves the padding behind the sign or prefix, and yields to left alignment or a
    // given precision. For %+06d with 42: prefix 1 + digits 2 = 3, pad 3, all of it turned to
    // zeros, giving +00042.
    if (!spec.mLeft && spec.mZero && spec.mPrecision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!spec.mLeft) out.Fill(u' ', pad);
    out.PutAscii(prefix, static_cast<std::size_t>(p));
    out.Fill(u'0', zeros);
    for (int i = n - 1; i >= 0; --i) out.Put(static_cast<char16_t>(digits[i]));
    if (spec.mLeft) out.Fill(u' ', pad);
}

void PutFloat(Output& out, const Spec& spec, double value) {
    char text[1100];
    char* begin = text;
    char* end = text;
    // The cap keeps fixed notation inside text: the largest double has 309 digits before the
    // point, so with a sign, the point and 500 decimals it takes 811 characters.
    int precision = spec.mPrecision < 0 ? 6 : (spec.mPrecision > 500 ? 500 : spec.mPrecision);
    const char16_t c = spec.mConversion;
    const bool upper = c == u'F' || c == u'E' || c == u'G' || c == u'A';
    std::to_chars_result r{};
    if (c == u'e' || c == u'E')
        r = std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific, precision);
    else if (c == u'g' || c == u'G')
        r = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, precision == 0 ? 1 : precision);
    else if (c == u'a' || c == u'A') {
        r = spec.mPrecision < 0 ? std::to_chars(text, text + sizeof(text), value, std::chars_format::hex)
                                : std::to_chars(text, text + sizeof(text), value, std::chars_format::hex, precision);
    } else
        r = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, precision);
    if (r.ec != std::errc())
        r = std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific, precision);
    end = r.ptr;
    // The sign moves from the text to the prefix so that zeros can go between it and the digits:
    // -1.5 with %07.2f has prefix 1, text 4 and pad 2, giving -001.50.
    bool negative = false;
    if (begin < end && *begin == '-') {
        negative = true;
        ++begin;
    }
    // Infinity and NaN begin with a letter; they are padded with spaces even under the 0 flag.
    const bool finite = begin < end && *begin >= '0' && *begin <= '9';
    char prefix[4];
    int p = 0;
    if (negative)
        prefix[p++] = '-';
    else if (spec.mPlus)
        prefix[p++] = '+';
    else if (spec.mSpace)
        prefix[p++] = ' ';
    if (c == u'a' || c == u'A') {
        prefix[p++] = '0';
        prefix[p++] = 'x';
    }
    const int n = static_cast<int>(end - begin);
    int pad = spec.mWidth > p + n ? spec.mWidth - p - n : 0;
    int zeros = 0;
    if (!spec.mLeft && spec.mZero && finite) {
        zeros = pad;
        pad = 0;
    }
    if (!spec.mLeft) out.Fill(u' ', pad);
    for (int i = 0; i < p; ++i)
        out.Put(static_cast<char16_t>(upper ? (prefix[i] == 'x' ? 'X' : prefix[i]) : prefix[i]));
    out.Fill(u'0', zeros);
    for (char* q = begin; q < end; ++q) {
        char ch = *q;
        // to_chars writes lower case, so exponent letters, hex digits, inf and nan are raised here
        // for the upper-case conversions.
        if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        out.Put(static_cast<char16_t>(ch));
    }
    if (spec.mLeft) out.Fill(u' ', pad);
}

// Right- or left-aligns text already written at [start, out.mPosition) within the width.
void AlignWritten(Output& out, const Spec& spec, std::size_t start) {
    // Padding comes after writing because the length in units is known only once the text has been
    // converted. The width counts UTF-16 units.
    const std::size_t n = out.mPosition - start;
    if (spec.mWidth <= 0 || n >= static_cast<std::size_t>(spec.mWidth)) return;
    const std::size_t pad = static_cast<std::size_t>(spec.mWidth) - n;
    if (spec.mLeft) {
        out.Fill(u' ', static_cast<int>(pad));
        return;
    }
    // Move the text right by pad (what no longer fits is cut), then fill the gap.
    const std::size_t room = out.mCapacity - start;
    // With capacity 10, start 6, three units written and width 5: pad 2, room 4, shift 2, keep 2,
    // so the last unit is lost and the position ends at 10. The ranges may overlap, which is why
    // memmove is needed.
    const std::size_t shift = pad < room ? pad : room;
    const std::size_t keep = n < room - shift ? n : room - shift;
    std::memmove(out.mBuffer + start + shift, out.mBuffer + start, keep * sizeof(char16_t));
    for (std::size_t i = 0; i < shift; ++i) out.mBuffer[start + i] = u' ';
    out.mPosition = start + shift + keep;
}

void PutText16(Output& out, const Spec& spec, const char16_t* text, std::size_t length) {
    // A null text prints as an empty one, and the width still pads it.
    if (text == nullptr) text = kEmptyString;
    std::size_t n = 0;
    // The precision is tested before a unit is read, so text without a terminator can be printed
    // if the precision stays within it.
    const std::size_t limit =
        spec.mPrecision >= 0 ? static_cast<std::size_t>(spec.mPrecision) : static_cast<std::size_t>(-1);
    while (n < limit && n < length && text[n] != 0) ++n;
    const std::size_t start = out.mPosition;
    out.Put(text, n);
    AlignWritten(out, spec, start);
}

void PutText8(Output& out, const Spec& spec, const char* text, std::size_t length) {
    if (text == nullptr) text = "";
    const std::size_t start = out.mPosition;
    // The text is decoded straight into the output, so the precision here limits the UTF-16 units
    // produced, not the UTF-8 bytes read.
    std::size_t room = out.mCapacity - out.mPosition;
    if (spec.mPrecision >= 0 && static_cast<std::size_t>(spec.mPrecision) < room)
        room = static_cast<std::size_t>(spec.mPrecision);
    // A length with all bits set marks terminated text and maps to the -1 that Utf8ToWide reads as
    // "up to the terminator".
    const std::ptrdiff_t count = length == static_cast<std::size_t>(-1) ? -1 : static_cast<std::ptrdiff_t>(length);
    // Utf8ToWide writes its terminator at out.mBuffer[start + n] <= out.mBuffer[mCapacity]: inside.
    const std::size_t n = StringEncoding::Utf8ToWide(out.mBuffer + start, room + 1, text, count, nullptr);
    out.mPosition = start + (n < room ? n : room);
    AlignWritten(out, spec, start);
}

void PutChar(Output& out, const Spec& spec, const FormatArg& arg) {
    const std::size_t start = out.mPosition;
    _dword cp = static_cast<_dword>(arg.mUnsigned);
    // Cut to the argument's own width first: a 16-bit -1 becomes 0xFFFF, whereas the extended
    // 0xFFFFFFFF would be replaced by U+FFFD.
    if (arg.mKind == FormatArg::Kind::Signed)
        cp = static_cast<_dword>(Mask(static_cast<_qword>(arg.mSigned), arg.mBits));
    if (arg.mKind == FormatArg::Kind::Char && arg.mBits == 8 && cp >= 0x80) cp = 0xFFFD; // a lone UTF-8 byte
    out.PutCodePoint(cp);
    AlignWritten(out, spec, start);
}

// Dispatches on the conversion and the argument's real kind, so a mismatch between the two is
// resolved by value instead of misreading memory. Where it calls itself, the conversion has been
// rewritten to a numeric one and the kind is not text, so the second call does not recurse again.
void PutArgument(Output& out, Spec spec, const FormatArg* arg) {
    if (arg == nullptr) return; // missing argument: nothing
    const char16_t c = spec.mConversion;
    using K = FormatArg::Kind;
    // A text argument prints as text under every conversion, %d included.
    const bool isText = arg->mKind == K::Text16 || arg->mKind == K::Text8;
    if (c == u's' || c == u'S' || isText) {
        switch (arg->mKind) {
        case K::Text16: PutText16(out, spec, arg->mText16, arg->mTextLength); return;
        case K::Text8: PutText8(out, spec, arg->mText8, arg->mTextLength); return;
        case K::Char: PutChar(out, spec, *arg); return;
        case K::Float: spec.mConversion = u'f'; break;
        case K::Pointer: spec.mConversion = u'p'; break;
        default:
            // A number under %s prints in decimal. The precision is dropped because it meant a
            // maximum text length, while for integers it would mean a minimum digit count.
            spec.mConversion = u'd';
            spec.mPrecision = -1;
            break;
        }
        PutArgument(out, spec, arg);
        return;
    }
    if (c == u'c') {
        if (arg->mKind == K::Float) {
            Spec s = spec;
            s.mConversion = u'f';
            PutArgument(out, s, arg);
            return;
        }
        PutChar(out, spec, *arg);
        return;
    }
    if (c == u'f' || c == u'F' || c == u'e' || c == u'E' || c == u'g' || c == u'G' || c == u'a' || c == u'A') {
        // Integers are converted by value, not by bit pattern: 3 under %f prints 3.000000.
        double v = 0;
        switch (arg->mKind) {
        case K::Float: v = arg->mFloat; break;
        case K::Signed: v = static_cast<double>(arg->mSigned); break;
        default: v = static_cast<double>(arg->mUnsigned); break;
        }
        PutFloat(out, spec, v);
        return;
    }
    if (c == u'p') {
        Spec s = spec;
        s.mAlternate = false;
        s.mPlus = s.mSpace = false;
        const _qword v = reinterpret_cast<std::uintptr_t>(arg->mPointer);
        const std::size_t start = out.mPosition;
        out.Put(u'0');
        out.Put(u'x');
        // inner carries no width, so PutInteger adds no padding; AlignWritten then pads 0x and the
        // digits as one piece, with spaces even under the 0 flag.
        Spec inner;
        inner.mPrecision = s.mPrecision;
        PutInteger(out, inner, false, v, 16, false, false);
        AlignWritten(out, s, start);
        return;
    }
    // Integer conversions: d i u x X o (and anything else numeric).
    int base = 10;
    bool upper = false;
    if (c == u'x')
        base = 16;
    else if (c == u'X')
        base = 16, upper = true;
    else if (c == u'o')
        base = 8;
    const bool signedConversion = c == u'd' || c == u'i';
    bool negative = false;
    _qword magnitude = 0;
    bool isSigned = false;
    switch (arg->mKind) {
    case K::Signed:
        if (signedConversion) {
            isSigned = true;
            negative = arg->mSigned < 0;
            // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose signed
            // negation would overflow.
            magnitude = negative ? (~static_cast<_qword>(arg->mSigned) + 1) : static_cast<_qword>(arg->mSigned);
        } else {
            // Unsigned conversions show the bits at the argument's width: a 32-bit -1 under %x
            // prints ffffffff.
            magnitude = Mask(static_cast<_qword>(arg->mSigned), arg->mBits);
        }
        break;
    case K::Float: {
        // A floating-point value given to an integer conversion: truncated toward zero.
        const double v = arg->mFloat;
        // Only NaN differs from itself; it prints as 0.
        if (!(v == v))
            magnitude = 0;
        else if (v < 0) {
            negative = signedConversion;
            isSigned = signedConversion;
            // Converting a double outside the integer's range is undefined, so values near the
            // edge saturate. The bounds sit just inside 2^63 (about 9.22e18) here and 2^64 (about
            // 1.84e19) below.
            magnitude = v <= -9.2e18 ? 0x8000000000000000ull : static_cast<_qword>(-v);
        } else
            magnitude = v >= 1.8e19 ? ~_qword(0) : static_cast<_qword>(v);
        if (!signedConversion && negative) negative = false;
        break;
    }
    case K::Pointer: magnitude = reinterpret_cast<std::uintptr_t>(arg->mPointer); break;
    default:
        magnitude = arg->mUnsigned;
        isSigned = signedConversion;
        break;
    }
    PutInteger(out, spec, negative, magnitude, base, upper, isSigned);
}

// Reads a width or precision given as *. The result is clamped to plus or minus 0x7FFFFFFF,
// leaving out the lowest int so that Format can negate it. A missing argument, or one of a kind
// that is not an integer or character, counts as 0.
int ReadInt(const FormatArg* arg) {
    if (arg == nullptr) return 0;
    if (arg->mKind == FormatArg::Kind::Signed) {
        const _large v = arg->mSigned;
        return v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int>(v));
    }
    if (arg->mKind == FormatArg::Kind::Unsigned || arg->mKind == FormatArg::Kind::Char)
        return arg->mUnsigned > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(arg->mUnsigned);
    return 0;
}

void Format(Output& out, const char16_t* f, const FormatArg* args, int count) {
    int next = 0;
    // Arguments are taken strictly in order, those for * before the value itself. Past the end it
    // gives null, which PutArgument prints as nothing and ReadInt reads as 0.
    auto take = [&]() -> const FormatArg* { return (args != nullptr && next < count) ? &args[next++] : nullptr; };
    // Stops as soon as the output is full; the rest of the format is not parsed.
    while (*f != 0 && out.mPosition < out.mCapacity) {
        if (*f != u'%') {
            out.Put(*f++);
            continue;
        }
        // Remembers the percent sign so that an unknown directive can be copied whole.
        const char16_t* directive = f++;
        if (*f == u'%') {
            out.Put(u'%');
            ++f;
            continue;
        }
        Spec spec;
        // Flags may come in any order and repeat. A leading 0 is taken here before the width is
        // read, so %08d means zero padding and width 8.
        for (;; ++f) {
            if (*f == u'-')
                spec.mLeft = true;
            else if (*f == u'+')
                spec.mPlus = true;
            else if (*f == u' ')
                spec.mSpace = true;
            else if (*f == u'#')
                spec.mAlternate = true;
            else if (*f == u'0')
                spec.mZero = true;
            else
                break;
        }
        if (*f == u'*') {
            ++f;
            const int w = ReadInt(take());
            // As in C, a negative * width means left alignment with its absolute value.
            if (w < 0) {
                spec.mLeft = true;
                spec.mWidth = -w;
            } else
                spec.mWidth = w;
        } else {
            while (*f >= u'0' && *f <= u'9') {
                // Further digits are consumed but ignored once the value reaches 100000, so it
                // stays below 1000000 and cannot overflow.
                if (spec.mWidth < 100000) spec.mWidth = spec.mWidth * 10 + (*f - u'0');
                ++f;
            }
        }
        if (*f == u'.') {
            ++f;
            // A point without digits means precision 0, not "none".
            spec.mPrecision = 0;
            if (*f == u'*') {
                ++f;
                const int p = ReadInt(take());
                // A negative * precision counts as if none had been given.
                spec.mPrecision = p < 0 ? -1 : p;
            } else {
                while (*f >= u'0' && *f <= u'9') {
                    if (spec.mPrecision < 100000) spec.mPrecision = spec.mPrecision * 10 + (*f - u'0');
                    ++f;
                }
            }
        }
        // Length modifiers: accepted and ignored (the argument's real type decides).
        for (;;) {
            if (*f == u'h' || *f == u'l' || *f == u'L' || *f == u'q' || *f == u'j' || *f == u'z' || *f == u't')
                ++f;
            else if (*f == u'I') {
                ++f;
                if ((f[0] == u'6' && f[1] == u'4') || (f[0] == u'3' && f[1] == u'2')) f += 2;
            } else
                break;
        }
        const char16_t c = *f;
        switch (c) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o':
        case u'c':
        case u's':
        case u'S':
        case u'p':
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            ++f;
            spec.mConversion = c;
            PutArgument(out, spec, take());
            break;
        case u'C':
            ++f;
            spec.mConversion = u'c';
            PutArgument(out, spec, take());
            break;
        case u'n':
            ++f;
            // The argument is still consumed, so the directives that follow keep their own.
            take(); // never written
            break;
        default:
            // Unknown or unfinished directive: copied as it stands.
            if (c != 0) ++f;
            // f is past the unknown unit, or on the terminator if the format ended, so %5! and a
            // trailing %5 both appear unchanged. Arguments already taken for * stay consumed.
            out.Put(directive, static_cast<std::size_t>(f - directive));
            break;
        }
    }
}

} // namespace

StringPtr StringFormatter::FormatBufferV(char16_t* buffer, std::size_t length, const char16_t* format,
                                         const FormatArg* arguments, int count) {
    // With a usable buffer, a failed check still leaves it terminated and empty. A length of 0
    // must not get past this point, since length - 1 would wrap.
    if (!YALMO_ASSERT(buffer != _null && length != 0 && format != _null && arguments != _null)) {
        if (buffer != nullptr && length != 0) buffer[0] = 0;
        return StringPtr(buffer);
    }
    Output out{buffer, length - 1};
    Format(out, format, arguments, count);
    buffer[out.mPosition] = 0;
    return StringPtr(buffer);
}

String StringFormatter::FormatStringV(const char16_t* format, const FormatArg* arguments, int count) {
    if (!YALMO_ASSERT(format != _null)) return String();
    // Formats on the stack and copies once at the end, so results are cut at kFormatStringLength -
    // 1 units.
    char16_t buffer[kFormatStringLength];
    // Stands in for a null argument list; the count of 0 passed with it keeps it from being read.
    const FormatArg none;
    Output out{buffer, kFormatStringLength - 1};
    Format(out, format, arguments != nullptr ? arguments : &none, arguments != nullptr ? count : 0);
    buffer[out.mPosition] = 0;
    return String(buffer, static_cast<int>(out.mPosition));
}

// ---- paths ----

namespace {
inline bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Index of the last separator ('\', else '/', else ':'), or -1.
int LastSeparator(StringPtr text) {
    // The kinds are tried in turn, so this is not the rightmost separator of any kind: a\b/c gives
    // 1, not 3.
    int i = text.LastIndexOf(u'\\');
    if (i < 0) i = text.LastIndexOf(u'/');
    if (i < 0) i = text.LastIndexOf(u':');
    return i;
}
} // namespace

bool StringFormatter::IsAbsolutePath(StringPtr text) {
    const char16_t* t = text.Str();
    // Each second unit is read only after the first has matched, so empty text is not read past
    // its terminator.
    if (t[0] == u'\\' && t[1] == u'\\') return true;
    if (IsLetter(t[0]) && t[1] == u':') return true;
    return t[0] == u'/';
}

StringPtr StringFormatter::NormalizeSlashes(char16_t* buffer) {
    if (buffer == nullptr) return StringPtr();
    int n = 0;
    for (; buffer[n] != 0; ++n)
        if (buffer[n] == u'/') buffer[n] = u'\\';
    while (n > 0 && buffer[n - 1] == u'\\') buffer[--n] = 0;
    if (n >= 2 && buffer[0] == u'.' && buffer[1] == u'\\')
        std::memmove(buffer, buffer + 2, static_cast<std::size_t>(n - 2 + 1) * sizeof(char16_t));
    return StringPtr(buffer);
}

void StringFormatter::NormalizeSlashes(String& text) {
    if (text.Buffer() == nullptr) return;
    NormalizeSlashes(text.Buffer());
    // The in-place edit may have shortened the text, so the string must measure itself again.
    text.UpdateLength();
}

StringPtr StringFormatter::LowerNormalizeSlashes(char16_t* buffer, std::size_t capacity, StringPtr text) {
    if (buffer == nullptr || capacity == 0) return StringPtr();
    // StrCopyTo is given an int capacity; larger sizes are clamped so the conversion cannot turn
    // negative.
    const int cap = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
    StrCopyTo(buffer, cap, text.Str());
    StrLowercase(buffer);
    return NormalizeSlashes(buffer);
}

String StringFormatter::LowerNormalizeSlashes(StringPtr text) {
    String result(text);
    result.Lowercase();
    NormalizeSlashes(result);
    return result;
}

String StringFormatter::StripExtension(StringPtr text) {
    // The last dot decides and is itself removed: a.tar.gz becomes a.tar, while GetExtension gives
    // gz. Without a dot this returns the whole text and GetExtension an empty one.
    const int dot = text.LastIndexOf(u'.');
    return dot < 0 ? String(text) : String(text.Str(), dot);
}

String StringFormatter::GetExtension(StringPtr text) {
    const int dot = text.LastIndexOf(u'.');
    return dot < 0 ? String() : String(text.Str() + dot + 1);
}

// Tries the separators by kind, like LastSeparator, and leaves the one it finds out of the result.
// For a\b\c it returns a\b when fromEnd is set and a otherwise.
String StringFormatter::GetDirectory(StringPtr text, bool fromEnd) {
    for (char16_t separator : {u'\\', u'/', u':'}) {
        const int i = fromEnd ? text.LastIndexOf(separator) : text.IndexOf(separator);
        if (i >= 0) return String(text.Str(), i);
    }
    return String();
}

String StringFormatter::GetFileName(StringPtr text, bool keepExtension, bool keepDirectory) {
    // LastSeparator gives -1 when there is none, so adding 1 starts at the beginning of the text.
    const int start = keepDirectory ? 0 : LastSeparator(text) + 1;
    StringPtr rest(text.Str() + start);
    int n = rest.Length();
    if (!keepExtension) {
        // Searched only from start on, so once the directory is dropped its dots do not count:
        // dir.x\name keeps name whole.
        const int dot = rest.LastIndexOf(u'.');
        if (dot >= 0) n = dot;
    }
    return String(rest.Str(), n);
}

// Reads an optional sign and then digits up to the first other unit; text without digits gives 0.
int StringFormatter::ParseDecimal(StringPtr text) {
    int i = 0;
    const bool negative = text[0] == u'-';
    if (text[0] == u'-' || text[0] == u'+') ++i;
    long long value = 0;
    for (; text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Clamping in each round keeps value far from overflow however many digits follow. The
        // bound is 2^31, one above the largest int, so that -2147483648 survives negation; a
        // positive value is lowered to 0x7FFFFFFF afterwards.
        if (value > 0x80000000LL) value = 0x80000000LL;
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<int>(value);
}

void StringFormatter::SplitCommandLine(StringPtr text, Array<String>& out) {
    out.Clear();
    String piece;
    bool quoted = false;
    // The loop has no end condition because the terminator must first flush the last piece.
    for (const char16_t* p = text.Str();; ++p) {
        const char16_t c = *p;
        if (c == 0 || (!quoted && (c == u' ' || c == u'\t'))) {
            if (!piece.IsEmpty()) {
                out.Append(std::move(piece));
                piece = String();
            }
            if (c == 0) break;
        } else if (c == u'"') {
            // Quotes switch the mode and are not stored, so they may stand inside a piece: a "b
            // c"d gives a and b cd. An empty pair adds no piece, and an unclosed quote runs to the
            // end of the text.
            quoted = !quoted;
        } else {
            piece += c;
        }
    }
}

void StringFormatter::Split(StringPtr text, Array<String>& out, StringPtr separators, StringPtr trimSet) {
    out.Clear();
    // out has already been cleared, so a call without separators leaves it empty.
    if (!YALMO_ASSERT_TEXT(!separators.IsEmpty(), u"division != L\"\"")) return;
    const char16_t* t = text.Str();
    // Index of the current piece's first unit, or -1 when none has been seen since the last
    // separator. That is how a,,b split at commas yields an empty middle piece.
    int start = -1;
    int i = 0;
    for (; t[i] != 0; ++i) {
        if (separators.IndexOf(t[i], true) >= 0) {
            if (start < 0) {
                out.Append(String());
            } else {
                String piece(t + start, i - start);
                piece.Trim(trimSet);
                out.Append(std::move(piece));
                start = -1;
            }
        } else if (start < 0) {
            start = i;
        }
    }
    // Text that is empty or ends in a separator adds one empty piece: a, split at commas gives a
    // and an empty string.
    if (start < 0) {
        out.Append(String());
    } else {
        String piece(t + start, i - start);
        piece.Trim(trimSet);
        // Only the final piece is dropped when trimming empties it; one followed by a separator is
        // kept, so positions before it stay stable.
        if (!piece.IsEmpty()) out.Append(std::move(piece));
    }
}

} // namespace Yalmo
