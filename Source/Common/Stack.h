// Stack<T>. Fields in order: mSize, mLength, mElements; the top is mElements[mLength-1].
// Grows like Array (16, 32, 64, ...), never shrinks. Not thread-safe.
#pragma once

#include "Common/Array.h"

namespace Yalmo {

template <typename T>
class Stack {
public:
    // Grows when full; false (unchanged) when the storage could not grow. value may be an
    // element of this Stack.
    bool Push(const T& value) { return mArray.Append(value) >= 0; }
    bool Push(T&& value) { return mArray.Append(std::move(value)) >= 0; }
    // Checks "mLength > 0".
    T& Top() {
        if (!YALMO_ASSERT_TEXT(mArray.Length() > 0, u"mLength > 0")) return Detail::InvalidElement<T>();
        return mArray[mArray.Length() - 1];
    }
    const T& Top() const { return const_cast<Stack*>(this)->Top(); }
    // Reads the top after the same check, then removes it when there is one.
    T Pop() {
        if (!YALMO_ASSERT_TEXT(mArray.Length() > 0, u"mLength > 0")) return T{};
        T value(std::move(mArray[mArray.Length() - 1]));
        mArray.RemoveAt(mArray.Length() - 1);
        return value;
    }
    // Checks "IsIndexValid( index )" (0 is the bottom).
    T& operator[](int index) { return mArray[index]; }
    const T& operator[](int index) const { return mArray[index]; }
    int Length() const { return mArray.Length(); }
    int Size() const { return mArray.Size(); }
    bool IsEmpty() const { return mArray.IsEmpty(); }
    void Clear() { mArray.Clear(); }

private:
    Array<T> mArray;
};

} // namespace Yalmo
