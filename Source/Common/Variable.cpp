/*
 * Implements a tree of named, typed values that is searched and extended by text paths. Numbers
 * live as 64-bit patterns in mValue, while strings, byte blocks and objects hang on mPointer; the
 * setters convert to the stored type and the As functions convert back. A Variable owns its
 * children, and an array also owns a count and, for tables, a template from which new elements are
 * copied. Failed lookups and additions return the shared Null() instead of a pointer, and the
 * modifying methods check IsShared so that this common object is not changed.
 */
#include "Common/Variable.h"

#include "Common/Assert.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Yalmo {

namespace {

// Looked up like any other name, so the path list# yields the element count of list.
constexpr char16_t kCountName[] = u"#";

bool IsFloatType(_dword type) {
    return type == Variable::_TYPE_FLOAT || type == Variable::_TYPE_DOUBLE;
}

bool IsIntegerType(_dword type) {
    // Works by range, so the integer types must stay contiguous from _TYPE_BOOL to _TYPE_UINT64.
    return type >= Variable::_TYPE_BOOL && type <= Variable::_TYPE_UINT64;
}

// Keeps the bits a type stores, sign- or zero-extended to 64 bits.
_qword Normalize(_dword type, _qword bits) {
    // Storing 300 as _TYPE_UINT8 keeps 44, and 0xFF as _TYPE_INT8 becomes -1 across all 64 bits.
    // AsInt64 relies on this extension and returns mValue without looking at the width.
    switch (type) {
    case Variable::_TYPE_BOOL: return bits != 0 ? 1 : 0;
    case Variable::_TYPE_WCHAR:
    case Variable::_TYPE_UINT16: return static_cast<_word>(bits);
    case Variable::_TYPE_INT8: return static_cast<_qword>(static_cast<_large>(static_cast<std::int8_t>(bits)));
    case Variable::_TYPE_INT16: return static_cast<_qword>(static_cast<_large>(static_cast<std::int16_t>(bits)));
    case Variable::_TYPE_INT32: return static_cast<_qword>(static_cast<_large>(static_cast<_int>(bits)));
    case Variable::_TYPE_UINT8: return static_cast<_byte>(bits);
    case Variable::_TYPE_UINT32: return static_cast<_dword>(bits);
    default: return bits;
    }
}

bool IsSignedType(_dword type) {
    return type >= Variable::_TYPE_INT8 && type <= Variable::_TYPE_INT64;
}

// Defined double -> integer conversions: NaN gives 0, values out of range saturate.
template <typename Int>
Int Saturate(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
    // 2^digits: exact as a double, one above the largest value.
    constexpr double kHigh = static_cast<double>(Int(1) << (std::numeric_limits<Int>::digits - 1)) * 2.0;
    // Both bounds are tested before the cast, because casting an out-of-range double to an integer
    // is undefined.
    if (value <= kLow) return std::numeric_limits<Int>::min();
    // The bound itself is already too large: for a 32-bit int kHigh is 2147483648.0, while
    // 2147483647.5 passes and truncates to the maximum.
    if (value >= kHigh) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

_qword DoubleToUInt64(double value) {
    // A negative number wraps like the signed 64-bit integer (-1 reads as all ones).
    if (value < 0) return static_cast<_qword>(Saturate<_large>(value));
    return Saturate<_qword>(value);
}

// Parses "[digits]" at the start of a segment; -1 when it is not an index.
int ParseIndex(const char16_t* segment, size_t length) {
    // The shortest index is three units, as in [7]; empty brackets are rejected here.
    if (length < 3 || segment[0] != u'[' || segment[length - 1] != u']') return -1;
    _qword value = 0;
    for (size_t i = 1; i + 1 < length; ++i) {
        if (segment[i] < u'0' || segment[i] > u'9') return -1;
        value = value * 10 + (segment[i] - u'0');
        // Checking after each digit keeps value within the int range before the next
        // multiplication, so the 64-bit arithmetic cannot wrap however many digits follow.
        if (value > static_cast<_qword>(std::numeric_limits<int>::max())) return -1;
    }
    return static_cast<int>(value);
}

bool NameEquals(StringPtr name, const char16_t* segment, size_t length) {
    // The segment is a slice of a longer path without its own terminator, so the comparison goes
    // by length.
    std::u16string_view view = name.View();
    return view == std::u16string_view(segment, length);
}

} // namespace

Variable::Variable(StringPtr name, _dword type) {
    Construct(name, type);
}

Variable::Variable(const Variable& other) {
    CopyFrom(other);
}

Variable& Variable::operator=(const Variable& other) {
    if (this != &other && !IsShared()) {
        // The source may be a descendant of this Variable, which Clear deletes, so it is copied
        // completely beforehand.
        Variable copy(other);
        Clear();
        CopyFrom(copy);
    }
    return *this;
}

Variable::~Variable() {
    FreeValue();
    for (Variable* child : mChildren) delete child;
    delete mTemplate;
    delete mCount;
}

Variable& Variable::Null() {
    static Variable sNull;
    return sNull;
}

Variable& Variable::NoResult() {
    static Variable sNoResult(u"", _TYPE_NORESULT);
    return sNoResult;
}

bool Variable::IsShared() const {
    // Identity is compared, not content: a copy of Null() is an ordinary Variable that can be
    // changed.
    return this == &Null() || this == &NoResult();
}

// Runs while NoResult() is still building its static, so it must not call IsShared, which would
// enter that initialisation again.
void Variable::Construct(StringPtr name, _dword type) {
    mName = name;
    mType = type;
    if (IsArray()) {
        mCount = new (std::nothrow) Variable(kCountName, _TYPE_UINT32);
        // The template's children are the declared members of every element; arrays of simple
        // values need only the element type.
        if ((type & _TYPE_MASK) == _TYPE_TABLE) mTemplate = new (std::nothrow) Variable(u"", _TYPE_TABLE);
    }
}

// Expects a freshly constructed or cleared target, because the owned pointers are overwritten and
// the children appended without freeing anything.
void Variable::CopyFrom(const Variable& other) {
    mName = other.mName;
    mType = other.mType;
    mValue = other.mValue;
    mNumericKey = other.mNumericKey;
    mHasNumericKey = other.mHasNumericKey;
    // mType must be set by now, since SetBytes and SetString ignore a Variable of another type.
    // Strings and byte blocks are duplicated, whereas an object pointer is shared by both copies.
    if (other.ValueType() == _TYPE_BYTES && other.mPointer != nullptr)
        SetBytes(other.mPointer, other.BytesLength());
    else if (other.ValueType() == _TYPE_STRING && other.mPointer != nullptr)
        SetString(static_cast<const char16_t*>(other.mPointer));
    else if (other.ValueType() == _TYPE_OBJECT)
        mPointer = other.mPointer;
    if (other.mTemplate != nullptr) mTemplate = new (std::nothrow) Variable(*other.mTemplate);
    if (other.mCount != nullptr) mCount = new (std::nothrow) Variable(*other.mCount);
    mChildren.Reserve(other.mChildren.Length());
    for (const Variable* child : other.mChildren) {
        Variable* copy = new (std::nothrow) Variable(*child);
        // A child that could not be appended has no owner yet and is deleted here.
        if (copy != nullptr && mChildren.Append(copy) < 0) delete copy;
    }
}

void Variable::FreeValue() {
    // Only strings and byte blocks own their memory; an object pointer is merely dropped.
    if (ValueType() == _TYPE_BYTES || ValueType() == _TYPE_STRING) Free(mPointer);
    mPointer = nullptr;
    mValue = 0;
}

void Variable::Clear() {
    if (IsShared()) return;
    // Must come before mType is reset, because the type decides whether mPointer is freed.
    FreeValue();
    for (Variable* child : mChildren) delete child;
    mChildren.Clear();
    delete mTemplate;
    delete mCount;
    mTemplate = nullptr;
    mCount = nullptr;
    mName.Clear();
    mType = _TYPE_NONE;
    mNumericKey = 0;
    mHasNumericKey = 0;
}

void Variable::Reset(StringPtr name, _dword type) {
    if (IsShared()) return;
    String keep(name); // name may belong to this Variable
    Clear();
    Construct(keep, type);
}

void Variable::SetName(StringPtr name) {
    if (!IsShared()) mName = name;
}

void Variable::SetNumericKey(double key) {
    if (IsShared()) return;
    mNumericKey = key;
    mHasNumericKey = 1;
}

Variable& Variable::ChildAt(int index) const {
    return mChildren.IsIndexValid(index) ? *mChildren[index] : Null();
}

Variable& Variable::Find(StringPtr path) const {
    return FindSegments(path.Str());
}

// Resolves one segment and recurses with the rest. For list[2].x the segments are list, [2] and x:
// a '.' is dropped from the rest, while '[' and '#' stay as the start of the next segment. An
// exhausted path returns the Variable reached.
Variable& Variable::FindSegments(const char16_t* path) const {
    if (path[0] == 0) return const_cast<Variable&>(*this);
    // A segment ends before '.', or before a '[' or '#' that is not its first unit.
    size_t length = 1;
    while (path[length] != 0 && path[length] != u'.' && path[length] != u'[' && path[length] != u'#') ++length;
    if (path[0] == u'.') length = 0; // an empty segment (".x" or "a..b") matches nothing but the empty name
    const char16_t* rest = path + length + (path[length] == u'.' ? 1 : 0);

    // The index goes directly to the element, so [007] finds element 7 although its name is [7].
    // Anything that is not a valid index falls through to the name searches.
    if (IsArray() && path[0] == u'[') {
        const int index = ParseIndex(path, length);
        if (mChildren.IsIndexValid(index)) return mChildren[index]->FindSegments(rest);
    }
    for (const Variable* child : mChildren) {
        // The first match is final: if the rest is not found below it, later children of the same
        // name are not tried.
        if (NameEquals(child->mName, path, length)) return child->FindSegments(rest);
    }
    // A member path without an index, such as list.x, reaches the template's member rather than
    // that of an element.
    if (mTemplate != nullptr) {
        for (const Variable* member : mTemplate->mChildren) {
            if (NameEquals(member->mName, path, length)) return member->FindSegments(rest);
        }
    }
    if (mCount != nullptr && NameEquals(mCount->mName, path, length)) return mCount->FindSegments(rest);
    return Null();
}

// Takes ownership of child in every case: it is deleted when it cannot be appended, so callers
// have nothing to clean up.
Variable& Variable::AppendNew(Variable* child) {
    if (child == nullptr) return Null();
    if (mChildren.Append(child) < 0) {
        delete child;
        return Null();
    }
    return *child;
}

Variable& Variable::AddChild(StringPtr name, _dword type) {
    if (IsShared()) return Null();
    // Existing names are not checked, so duplicates are possible here, unlike in Declare.
    return AppendNew(new (std::nothrow) Variable(name, type));
}

Variable& Variable::Declare(StringPtr path, _dword type) {
    if (IsShared()) return Null();
    // For a.b.c the parent path is a.b and the leaf c; without a dot the parent path is empty and
    // Find returns this Variable.
    const int dot = path.LastIndexOf(u'.');
    const String parentPath = dot >= 0 ? String(path.Str(), dot) : String();
    const String leaf(path.Str() + (dot >= 0 ? dot + 1 : 0));

    Variable* parent = &Find(parentPath);
    // Missing parents are created as tables from the outside in. The recursion ends because each
    // parent path is shorter, and if a parent cannot be made, Declare on the returned Null() gives
    // Null() again.
    if (parent->IsShared() && !parentPath.IsEmpty()) return Declare(parentPath, _TYPE_TABLE).Declare(leaf, type);

    Variable* container;
    if (parent->mType == _TYPE_TABLE)
        container = parent;
    else if (parent->mType == (_TYPE_TABLE | _TYPE_ARRAY)) {
        Variable* subvar = parent;
        if (!YALMO_ASSERT(subvar->mTemplate != _null)) return Null();
        container = subvar->mTemplate;
    } else {
        return Null();
    }

    Variable* result = nullptr;
    for (Variable* child : container->mChildren) {
        // An existing member is returned as it is, even when its type differs from the requested
        // one.
        if (child->mName == leaf) {
            result = child;
            break;
        }
    }
    if (result == nullptr) result = &container->AppendNew(new (std::nothrow) Variable(leaf, type));
    // Elements added earlier receive the member here, later ones through the template copy. The
    // reference returned is the template's member.
    if (parent->IsArray()) {
        // Every element keeps the template's shape.
        for (Variable* element : parent->mChildren) element->Declare(leaf, type);
    }
    return *result;
}

void Variable::AddElements(int n) {
    if (IsShared() || !IsArray() || n <= 0) return;
    for (int i = 0; i < n; ++i) {
        // The name is the index the element is about to get: with two elements present the new one
        // is [2].
        const String name = StringFormatter::FormatString(u"[%d]", mChildren.Length());
        Variable* element = mTemplate != nullptr ? new (std::nothrow) Variable(*mTemplate)
                                                 : new (std::nothrow) Variable(name, ValueType());
        if (element == nullptr) break;
        // A copy of the template carries the template's name, so the index name is set afterwards.
        element->mName = name;
        // A shared result means that the append failed and AppendNew has already deleted the
        // element.
        if (AppendNew(element).IsShared()) break;
        // Updated after each element, so the count is still right when a later allocation ends the
        // loop early.
        if (mCount != nullptr && (mCount->mType == _TYPE_INT32 || mCount->mType == _TYPE_UINT32))
            mCount->mValue = Normalize(mCount->mType, static_cast<_qword>(mChildren.Length()));
    }
}

void Variable::StoreBits(_qword bits) {
    if (!IsShared() && !IsArray() && IsIntegerType(mType)) mValue = Normalize(mType, bits);
}

void Variable::SetInt64(_large value) {
    // Floating-point types need a conversion of the value; StoreBits would ignore them.
    if (!IsArray() && IsFloatType(mType))
        SetDouble(static_cast<double>(value));
    else
        StoreBits(static_cast<_qword>(value));
}

void Variable::SetUInt64(_qword value) {
    // Converted from the unsigned value, so the largest one becomes about 1.8e19 in a double and
    // not -1.
    if (!IsArray() && IsFloatType(mType))
        SetDouble(static_cast<double>(value));
    else
        StoreBits(value);
}

void Variable::SetDouble(double value) {
    if (IsShared() || IsArray()) return;
    // A float's bits occupy the low 32 bits of mValue. The narrower integers saturate only at 64
    // bits and are then cut by Normalize, so 300.7 stored as _TYPE_UINT8 gives 44, not 255.
    if (mType == _TYPE_DOUBLE)
        mValue = std::bit_cast<_qword>(value);
    else if (mType == _TYPE_FLOAT)
        mValue = std::bit_cast<_dword>(static_cast<float>(value));
    else if (mType == _TYPE_BOOL)
        mValue = value != 0 ? 1 : 0;
    else if (IsSignedType(mType) || mType == _TYPE_WCHAR || mType == _TYPE_UINT8 || mType == _TYPE_UINT16 ||
             mType == _TYPE_UINT32)
        StoreBits(static_cast<_qword>(Saturate<_large>(value)));
    else if (mType == _TYPE_UINT64)
        mValue = DoubleToUInt64(value);
}

void Variable::SetString(StringPtr text) {
    if (IsShared() || mType != _TYPE_STRING) return;
    Free(mPointer);
    mPointer = nullptr;
    const int length = text.Length();
    // Empty text is kept as a null pointer, without an allocation.
    if (length == 0) return;
    auto* copy = static_cast<char16_t*>(Alloc((static_cast<size_t>(length) + 1) * sizeof(char16_t)));
    if (copy != nullptr) std::memcpy(copy, text.Str(), (static_cast<size_t>(length) + 1) * sizeof(char16_t));
    mPointer = copy;
}

void Variable::SetBytes(const void* data, std::size_t length) {
    if (IsShared() || mType != _TYPE_BYTES) return;
    Free(mPointer);
    mPointer = nullptr;
    mValue = 0;
    // The length must fit in the upper 32 bits of mValue. On this and the next early return mValue
    // stays 0, so the length never describes a missing block.
    if (data == nullptr || length == 0 || length > 0xFFFFFFFFu) return;
    void* copy = Alloc(length);
    if (copy == nullptr) return;
    std::memcpy(copy, data, length);
    mPointer = copy;
    // The length sits in the high word, as the value of a byte block always did.
    mValue = static_cast<_qword>(length) << 32;
}

void Variable::SetObject(void* object) {
    if (!IsShared() && mType == _TYPE_OBJECT) mPointer = object;
}

void Variable::SetReference(int reference) {
    // Sign extension lets a negative reference come back unchanged from AsInt64.
    if (!IsShared() && mType == _TYPE_FUNCTION) mValue = static_cast<_qword>(static_cast<_large>(reference));
}

_large Variable::AsInt64() const {
    switch (mType) {
    case _TYPE_FLOAT: return Saturate<_large>(std::bit_cast<float>(static_cast<_dword>(mValue)));
    case _TYPE_DOUBLE: return Saturate<_large>(std::bit_cast<double>(mValue));
    case _TYPE_STRING:
    case _TYPE_OBJECT:
    case _TYPE_TABLE: return 0;
    // Integers were already extended when stored. A byte block shows its length in the high word
    // here, so 16 bytes read as 16 * 2^32.
    default: return static_cast<_large>(mValue);
    }
}

_int Variable::AsInt32() const {
    switch (mType) {
    // Saturating directly to 32 bits turns 3e9 into 2147483647; going through AsInt64 would
    // truncate it to -1294967296.
    case _TYPE_FLOAT: return Saturate<_int>(std::bit_cast<float>(static_cast<_dword>(mValue)));
    case _TYPE_DOUBLE: return Saturate<_int>(std::bit_cast<double>(mValue));
    default: return static_cast<_int>(AsInt64());
    }
}

_qword Variable::AsUInt64() const {
    switch (mType) {
    // Positive values use the full unsigned range: 1e19 survives here, while AsInt64 would cap it
    // at 2^63 - 1.
    case _TYPE_FLOAT: return DoubleToUInt64(std::bit_cast<float>(static_cast<_dword>(mValue)));
    case _TYPE_DOUBLE: return DoubleToUInt64(std::bit_cast<double>(mValue));
    default: return static_cast<_qword>(AsInt64());
    }
}

double Variable::AsDouble() const {
    switch (mType) {
    case _TYPE_FLOAT: return std::bit_cast<float>(static_cast<_dword>(mValue));
    case _TYPE_DOUBLE: return std::bit_cast<double>(mValue);
    // Through AsInt64, values from 2^63 upwards would turn negative.
    case _TYPE_UINT64: return static_cast<double>(mValue);
    default: return static_cast<double>(AsInt64());
    }
}

StringPtr Variable::GetString() const {
    // The view points into this Variable's own block and lasts only until the string is replaced,
    // cleared or destroyed.
    return mType == _TYPE_STRING ? StringPtr(static_cast<const char16_t*>(mPointer)) : StringPtr();
}

const _byte* Variable::Bytes() const {
    return mType == _TYPE_BYTES ? static_cast<const _byte*>(mPointer) : nullptr;
}

std::size_t Variable::BytesLength() const {
    // Undoes the shift made by SetBytes.
    return mType == _TYPE_BYTES && mPointer != nullptr ? static_cast<std::size_t>(mValue >> 32) : 0;
}

void* Variable::Object() const {
    return mType == _TYPE_OBJECT ? mPointer : nullptr;
}

} // namespace Yalmo
