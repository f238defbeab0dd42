#pragma once

// Variable: the typed value tree that scripts and native code exchange. A Variable owns its
// children, its element template, its count child and the copies behind byte blocks and texts.
// Failed look-ups return the shared null Variable, which ignores every write.

#include "Common/Array.h"
#include "Common/String.h"
#include "Common/Types.h"

#include <cstddef>

namespace Yalmo {

class Variable {
public:
    // Value types (low byte of the type).
    enum : _dword {
        _TYPE_NONE = 0,
        _TYPE_NORESULT = 1,
        _TYPE_BOOL = 2,
        _TYPE_WCHAR = 3,
        _TYPE_INT8 = 4,
        _TYPE_INT16 = 5,
        _TYPE_INT32 = 6,
        _TYPE_INT64 = 7,
        _TYPE_UINT8 = 8,
        _TYPE_UINT16 = 9,
        _TYPE_UINT32 = 10,
        _TYPE_UINT64 = 11,
        _TYPE_FLOAT = 12,
        _TYPE_DOUBLE = 13,
        _TYPE_BYTES = 14,
        _TYPE_STRING = 15,
        _TYPE_OBJECT = 16,
        _TYPE_FUNCTION = 17,
        _TYPE_TABLE = 128,
        _TYPE_MASK = 0xFF,
        // Array of values of the low byte's type.
        _TYPE_ARRAY = 0x100,
    };

    Variable() = default;
    // Arrays get the "#" count child; arrays of tables also an empty table template.
    Variable(StringPtr name, _dword type);
    Variable(const Variable& other);
    Variable& operator=(const Variable& other);
    ~Variable();

    // The shared immutable Variables: null (type 0, every failed look-up) and no result (type 1).
    static Variable& Null();
    static Variable& NoResult();
    // True for the shared Variables, which ignore every write.
    bool IsShared() const;
    bool IsNull() const { return mType == _TYPE_NONE; }

    // Clear, then as construction.
    void Reset(StringPtr name, _dword type);
    // Frees owned data and all children; name empty, type 0.
    void Clear();

    StringPtr Name() const { return mName; }
    void SetName(StringPtr name);
    _dword Type() const { return mType; }
    _dword ValueType() const { return mType & _TYPE_MASK; }
    bool IsArray() const { return (mType & _TYPE_ARRAY) != 0; }
    bool IsTable() const { return mType == _TYPE_TABLE; }

    // Key recorded when the value came from a numeric script table key.
    bool HasNumericKey() const { return mHasNumericKey != 0; }
    double NumericKey() const { return mNumericKey; }
    void SetNumericKey(double key);

    // ---- Tree ----
    int ChildCount() const { return mChildren.Length(); }
    // The child, or the null Variable when index is out of range.
    Variable& ChildAt(int index) const;
    // Arrays of tables: the element prototype (null otherwise).
    Variable* Template() const { return mTemplate; }
    // Arrays: the "#" count child (null otherwise).
    Variable* CountChild() const { return mCount; }
    // Path look-up: "list[2].name", "list#", "a.b.c". The null Variable when nothing matches.
    Variable& Find(StringPtr path) const;
    // Finds or creates the member at path (missing parents become tables). The null Variable
    // when the container is not a table.
    Variable& Declare(StringPtr path, _dword type);
    // Appends a child with this exact name (no path parsing), e.g. a script table's key.
    Variable& AddChild(StringPtr name, _dword type);
    // Arrays: appends n elements named "[index]" (copies of the template when there is one).
    void AddElements(int n);

    // ---- Values ----
    // Stores a number converted to this Variable's value type (integers keep their width,
    // floats convert numerically). Ignored by non-numeric types.
    void SetBool(bool value) { SetInt64(value ? 1 : 0); }
    void SetInt64(_large value);
    void SetUInt64(_qword value);
    void SetDouble(double value);
    // Type 15 only: replaces the owned copy (the empty text stores nothing).
    void SetString(StringPtr text);
    // Type 14 only: replaces the owned copy.
    void SetBytes(const void* data, std::size_t length);
    // Type 16 only: the object (not owned).
    void SetObject(void* object);
    // Type 17 only: the script engine's registry reference.
    void SetReference(int reference);

    // Converted values: floats convert numerically (NaN gives 0, values out of range saturate;
    // a negative value read as unsigned wraps like the signed 64-bit integer); types 15, 16 and
    // 128 give 0; the others give the stored value.
    _int AsInt32() const;
    _large AsInt64() const;
    _qword AsUInt64() const;
    double AsDouble() const;
    bool AsBool() const { return AsInt64() != 0; }

    // Type 15: the text (empty otherwise).
    StringPtr GetString() const;
    // Type 14: the bytes (null and 0 otherwise).
    const _byte* Bytes() const;
    std::size_t BytesLength() const;
    // Type 16: the object (null otherwise).
    void* Object() const;

private:
    void Construct(StringPtr name, _dword type);
    void CopyFrom(const Variable& other);
    void FreeValue();
    void StoreBits(_qword bits);
    Variable& FindSegments(const char16_t* path) const;
    Variable& AppendNew(Variable* child);

    String mName;
    _dword mType = _TYPE_NONE;
    // Scalars (sign- or zero-extended to 64 bits), float bits, the reference, or the byte length.
    _qword mValue = 0;
    // Byte block, text or object: a pointer-sized field of its own.
    void* mPointer = nullptr;
    double mNumericKey = 0;
    _dword mHasNumericKey = 0;
    Variable* mTemplate = nullptr;
    Variable* mCount = nullptr;
    Array<Variable*> mChildren;
};

} // namespace Yalmo
