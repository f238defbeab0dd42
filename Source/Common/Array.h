// Array<T>, a growable array of values. Fields in order: mSize (capacity), mLength
// (element count), mElements. Grows by doubling from 16 (16, 32, 64, ...), never shrinks.
// Elements are moved with move construction when the storage grows; only the first mLength slots
// hold constructed elements. Element pointers (e.g. Array<Foo*>) are not deleted: owners delete
// them first. Not thread-safe.
#pragma once

#include "Common/ContainerSupport.h"

namespace Yalmo {

template <typename T>
class Array {
public:
    Array() = default;
    Array(const Array& other) { CopyFrom(other); }
    Array(Array&& other) noexcept : mSize(other.mSize), mLength(other.mLength), mElements(other.mElements) {
        other.mSize = other.mLength = 0;
        other.mElements = nullptr;
    }
    Array& operator=(const Array& other) {
        if (this != &other) {
            Array copy(other);
            Swap(copy);
        }
        return *this;
    }
    Array& operator=(Array&& other) noexcept {
        if (this != &other) {
            Array moved(std::move(other));
            Swap(moved);
        }
        return *this;
    }
    ~Array() {
        Clear();
        Free(mElements);
    }

    void Swap(Array& other) noexcept {
        std::swap(mSize, other.mSize);
        std::swap(mLength, other.mLength);
        std::swap(mElements, other.mElements);
    }

    int Length() const { return static_cast<int>(mLength); }
    // Capacity in elements.
    int Size() const { return static_cast<int>(mSize); }
    bool IsEmpty() const { return mLength == 0; }
    bool IsIndexValid(int index) const { return index >= 0 && static_cast<_dword>(index) < mLength; }

    // Stores value at the end (growing when full). Returns the new element's index, or -1 when
    // the storage could not grow (the Array is unchanged). value may be an element of this Array.
    int Append(const T& value) {
        return Emplace(static_cast<int>(mLength), value) ? static_cast<int>(mLength) - 1 : -1;
    }
    int Append(T&& value) {
        return Emplace(static_cast<int>(mLength), std::move(value)) ? static_cast<int>(mLength) - 1 : -1;
    }

    // index == Length: Append; index < Length: shift the tail up and store; index > Length (or
    // negative): nothing, false. False also when the storage could not grow.
    bool Insert(const T& value, int index) { return Emplace(index, value); }
    bool Insert(T&& value, int index) { return Emplace(index, std::move(value)); }

    // False when index is out of range; otherwise shifts the tail down by one.
    bool RemoveAt(int index) {
        if (!IsIndexValid(index)) return false;
        for (_dword i = static_cast<_dword>(index); i + 1 < mLength; ++i) mElements[i] = std::move(mElements[i + 1]);
        --mLength;
        mElements[mLength].~T();
        return true;
    }
    // RemoveAt of the first element equal to value; false when there is none.
    bool Remove(const T& value) {
        int index = IndexOf(value);
        return index >= 0 && RemoveAt(index);
    }
    // Index of the first element equal to value, or -1.
    int IndexOf(const T& value) const {
        for (_dword i = 0; i < mLength; ++i)
            if (mElements[i] == value) return static_cast<int>(i);
        return -1;
    }
    bool Contains(const T& value) const { return IndexOf(value) >= 0; }

    // Checks "IsIndexValid( index )"; an invalid index yields a default element.
    T& operator[](int index) {
        if (!YALMO_ASSERT_TEXT(IsIndexValid(index), u"IsIndexValid( index )")) return Detail::InvalidElement<T>();
        return mElements[index];
    }
    const T& operator[](int index) const { return const_cast<Array*>(this)->operator[](index); }
    // Checks "mLength > 0".
    T& Last() {
        if (!YALMO_ASSERT_TEXT(mLength > 0, u"mLength > 0")) return Detail::InvalidElement<T>();
        return mElements[mLength - 1];
    }
    const T& Last() const { return const_cast<Array*>(this)->Last(); }

    // Destroys the elements; Length 0, storage kept.
    void Clear() {
        for (_dword i = 0; i < mLength; ++i) mElements[i].~T();
        mLength = 0;
    }
    // Makes the capacity at least capacity (exactly that when it grows). False on failure.
    bool Reserve(int capacity) {
        return capacity <= static_cast<int>(mSize) || Reallocate(static_cast<_dword>(capacity));
    }

    T* Data() { return mElements; }
    const T* Data() const { return mElements; }
    T* begin() { return mElements; }
    T* end() { return mElements + mLength; }
    const T* begin() const { return mElements; }
    const T* end() const { return mElements + mLength; }

private:
    void CopyFrom(const Array& other) {
        if (other.mLength == 0) return;
        T* block = Detail::AllocSlots<T>(other.mLength);
        if (block == nullptr) return;
        for (_dword i = 0; i < other.mLength; ++i) new (block + i) T(other.mElements[i]);
        mElements = block;
        mSize = mLength = other.mLength;
    }

    // Moves the elements into a new block of newSize slots, leaving a hole at holeIndex that
    // make() fills first (so a value referring into the old block is read before the old block
    // goes away); the tail goes after the hole.
    template <typename Make>
    bool ReallocateWith(_dword newSize, _dword holeIndex, Make&& make) {
        T* block = Detail::AllocSlots<T>(newSize);
        if (block == nullptr) return false;
        make(block + holeIndex);
        for (_dword i = 0; i < holeIndex; ++i) {
            new (block + i) T(std::move(mElements[i]));
            mElements[i].~T();
        }
        for (_dword i = holeIndex; i < mLength; ++i) {
            new (block + i + 1) T(std::move(mElements[i]));
            mElements[i].~T();
        }
        Free(mElements);
        mElements = block;
        mSize = newSize;
        ++mLength;
        return true;
    }
    bool Reallocate(_dword newSize) {
        T* block = Detail::AllocSlots<T>(newSize);
        if (block == nullptr) return false;
        for (_dword i = 0; i < mLength; ++i) {
            new (block + i) T(std::move(mElements[i]));
            mElements[i].~T();
        }
        Free(mElements);
        mElements = block;
        mSize = newSize;
        return true;
    }

    template <typename V>
    bool Emplace(int index, V&& value) {
        if (index < 0 || static_cast<_dword>(index) > mLength) return false;
        const _dword at = static_cast<_dword>(index);
        if (mLength == mSize) {
            const _dword grown = Detail::GrownCapacity(mSize);
            if (grown == 0) return false;
            return ReallocateWith(grown, at, [&](T* slot) { new (slot) T(std::forward<V>(value)); });
        }
        if (at == mLength) {
            new (mElements + mLength) T(std::forward<V>(value));
            ++mLength;
            return true;
        }
        // value may be one of the elements about to be shifted: take it first.
        T copy(std::forward<V>(value));
        new (mElements + mLength) T(std::move(mElements[mLength - 1]));
        for (_dword i = mLength - 1; i > at; --i) mElements[i] = std::move(mElements[i - 1]);
        mElements[at] = std::move(copy);
        ++mLength;
        return true;
    }

    _dword mSize = 0;
    _dword mLength = 0;
    T* mElements = nullptr;
};

} // namespace Yalmo
