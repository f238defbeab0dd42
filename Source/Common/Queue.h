// Queue<T>, a FIFO ring. Fields in order: mSize (capacity), mLength, mFront (index of
// the first element), mBack (next free slot), mElements (mSize + 1 slots; the ring always keeps
// one slot free). Grows like Array (16, 32, 64, ...), never shrinks. Not thread-safe.
#pragma once

#include "Common/ContainerSupport.h"

namespace Yalmo {

template <typename T>
class Queue {
public:
    Queue() = default;
    Queue(const Queue& other) {
        for (_dword i = 0, at = other.mFront; i < other.mLength; ++i, at = other.Next(at)) Enqueue(other.mElements[at]);
    }
    Queue& operator=(const Queue& other) {
        if (this != &other) {
            Queue copy(other);
            Swap(copy);
        }
        return *this;
    }
    Queue(Queue&& other) noexcept { Swap(other); }
    Queue& operator=(Queue&& other) noexcept {
        if (this != &other) {
            Queue moved(std::move(other));
            Swap(moved);
        }
        return *this;
    }
    ~Queue() {
        Clear();
        Free(mElements);
    }
    void Swap(Queue& other) noexcept {
        std::swap(mSize, other.mSize);
        std::swap(mLength, other.mLength);
        std::swap(mFront, other.mFront);
        std::swap(mBack, other.mBack);
        std::swap(mElements, other.mElements);
    }

    // Grows when mLength == mSize, stores at mBack, advances mBack. False (unchanged) when the
    // storage could not grow. value may be an element of this Queue.
    bool Enqueue(const T& value) { return Put(value); }
    bool Enqueue(T&& value) { return Put(std::move(value)); }

    // Checks "IsIndexValid( mFront )"; returns the first element.
    T& Front() {
        if (!YALMO_ASSERT_TEXT(IsIndexValid(mFront), u"IsIndexValid( mFront )")) return Detail::InvalidElement<T>();
        return mElements[mFront];
    }
    const T& Front() const { return const_cast<Queue*>(this)->Front(); }

    // When not empty: removes the first element. False when the Queue was empty.
    bool Dequeue() {
        if (mLength == 0) return false;
        mElements[mFront].~T();
        mFront = Next(mFront);
        --mLength;
        return true;
    }

    // i-th element from the front (0 = Front), checks "IsIndexValid( index )".
    T& operator[](int index) {
        if (!YALMO_ASSERT_TEXT(index >= 0 && static_cast<_dword>(index) < mLength, u"IsIndexValid( index )"))
            return Detail::InvalidElement<T>();
        return mElements[(mFront + static_cast<_dword>(index)) % (mSize + 1)];
    }

    int Length() const { return static_cast<int>(mLength); }
    int Size() const { return static_cast<int>(mSize); }
    bool IsEmpty() const { return mLength == 0; }
    // Destroys all elements; storage kept, front and back back to 0.
    void Clear() {
        while (Dequeue()) {}
        mFront = mBack = 0;
    }

    // Valid: mBack < mFront and (i < mBack or mFront <= i <= mSize), or mBack >= mFront and
    // mFront <= i < mBack.
    bool IsIndexValid(_dword i) const {
        if (mElements == nullptr) return false;
        if (mBack < mFront) return i < mBack || (mFront <= i && i <= mSize);
        return mFront <= i && i < mBack;
    }

private:
    _dword Next(_dword i) const { return (i + 1) % (mSize + 1); }

    template <typename V>
    bool Put(V&& value) {
        if (mLength == mSize) {
            const _dword grown = Detail::GrownCapacity(mSize);
            if (grown == 0) return false;
            T* block = Detail::AllocSlots<T>(static_cast<_qword>(grown) + 1);
            if (block == nullptr) return false;
            // The new element first: value may live in the old block.
            new (block + mLength) T(std::forward<V>(value));
            for (_dword i = 0, at = mFront; i < mLength; ++i, at = Next(at)) {
                new (block + i) T(std::move(mElements[at]));
                mElements[at].~T();
            }
            Free(mElements);
            mElements = block;
            mSize = grown;
            mFront = 0;
            ++mLength;
            mBack = mLength;
            return true;
        }
        new (mElements + mBack) T(std::forward<V>(value));
        mBack = Next(mBack);
        ++mLength;
        return true;
    }

    _dword mSize = 0;
    _dword mLength = 0;
    _dword mFront = 0;
    _dword mBack = 0;
    T* mElements = nullptr;
};

} // namespace Yalmo
