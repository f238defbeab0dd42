// Hash<T>, a chained hash table that also keeps its nodes in insertion order.
// Fields in order: head, tail, count, divisor, buckets (allocated on the first insertion).
// Each node: the element, previous/next in insertion order, previous/next in its bucket chain,
// the key's 32-bit hash. Chains are sorted by ascending hash; among equal hashes older nodes come
// first. Duplicate keys are allowed (Insert never detects them). Not thread-safe.
//
// Keys: an element's key is found by KeyOf (default HashKeyOf<T>):
//   - T has a member HashKey() returning a String/StringPtr (by reference or view) or an integer;
//   - T itself converts to StringPtr (String, StringPtr) or is an integer.
// A string key hashes with BucketHash (A-Z folded); an integer key is its own hash. Keys match
// exactly (case-sensitive), so two keys differing only in case share a bucket and both stay.
//
//   Hash<KeyValue<String, int>> table;            // divisor 397
//   table.Insert({u"name", 1});
//   if (auto it = table.Find(u"name")) use(it->mValue);
#pragma once

#include <type_traits>

#include "Common/ContainerSupport.h"
#include "Common/String.h"

namespace Yalmo {

// The divisor of every table in this system.
inline constexpr _dword kHashDivisor = 397;

// A key with a value, usable as a Hash element.
template <typename K, typename V>
struct KeyValue {
    K mKey{};
    V mValue{};
    const K& HashKey() const { return mKey; }
};

template <typename T>
struct HashKeyOf {
    decltype(auto) operator()(const T& value) const {
        if constexpr (requires { value.HashKey(); }) {
            return value.HashKey();
        } else if constexpr (std::is_convertible_v<const T&, StringPtr>) {
            return static_cast<StringPtr>(value);
        } else {
            static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                          "Hash<T>: T needs a HashKey() member, a string or an integer");
            return static_cast<_dword>(value);
        }
    }
};

namespace Detail {
inline _dword HashOfKey(StringPtr key) {
    return key.BucketHash();
}
inline _dword HashOfKey(_dword key) {
    return key;
}
inline bool KeysEqual(StringPtr a, StringPtr b) {
    return a == b;
}
inline bool KeysEqual(_dword a, _dword b) {
    return a == b;
}
} // namespace Detail

template <typename T, typename KeyOf = HashKeyOf<T>>
class Hash {
    using RawKey = std::remove_cvref_t<decltype(KeyOf{}(std::declval<const T&>()))>;
    static_assert(!std::is_same_v<decltype(KeyOf{}(std::declval<const T&>())), String>,
                  "HashKey() must return a reference or a view, not a String by value");

public:
    // StringPtr for string keys, _dword for integer keys.
    using Key = std::conditional_t<std::is_convertible_v<RawKey, StringPtr>, StringPtr, _dword>;

private:
    struct Node {
        template <typename... A>
        explicit Node(A&&... args) : mElement(std::forward<A>(args)...) {}
        T mElement;
        Node* mPrev = nullptr;
        Node* mNext = nullptr;
        Node* mBucketPrev = nullptr;
        Node* mBucketNext = nullptr;
        _dword mHash = 0xFFFFFFFFu;
    };

public:
    // An iterator carries the node and its neighbours, so the node it points at may be removed
    // (Remove(it)) and the iteration continues with ++.
    template <bool Const>
    class IteratorT {
    public:
        using Ref = std::conditional_t<Const, const T&, T&>;
        using Ptr = std::conditional_t<Const, const T*, T*>;
        IteratorT() = default;
        explicit IteratorT(Node* node) { Set(node); }
        template <bool C = Const, typename = std::enable_if_t<C>>
        IteratorT(const IteratorT<false>& other) : mNode(other.mNode), mPrev(other.mPrev), mNext(other.mNext) {}

        explicit operator bool() const { return mNode != nullptr; }
        bool IsValid() const { return mNode != nullptr; }
        Ref operator*() const { return mNode->mElement; }
        Ptr operator->() const { return &mNode->mElement; }
        Ptr Get() const { return mNode != nullptr ? &mNode->mElement : nullptr; }
        IteratorT& operator++() {
            Set(mNext);
            return *this;
        }
        IteratorT& operator--() {
            Set(mPrev);
            return *this;
        }
        bool operator==(const IteratorT& other) const { return mNode == other.mNode; }
        bool operator!=(const IteratorT& other) const { return mNode != other.mNode; }

    private:
        friend class Hash;
        template <bool>
        friend class IteratorT;
        void Set(Node* node) {
            mNode = node;
            mPrev = node != nullptr ? node->mPrev : nullptr;
            mNext = node != nullptr ? node->mNext : nullptr;
        }
        Node* mNode = nullptr;
        Node* mPrev = nullptr;
        Node* mNext = nullptr;
    };
    using Iterator = IteratorT<false>;
    using ConstIterator = IteratorT<true>;

    // Checks "divisor > 0" (a zero divisor becomes 1). No buckets until the first insertion.
    explicit Hash(_dword divisor = kHashDivisor) : mDivisor(divisor) {
        if (!YALMO_ASSERT(divisor > 0)) mDivisor = 1;
    }
    Hash(const Hash& other) : mDivisor(other.mDivisor) { CopyFrom(other); }
    Hash& operator=(const Hash& other) {
        if (this != &other) {
            Hash copy(other);
            Swap(copy);
        }
        return *this;
    }
    Hash(Hash&& other) noexcept : mDivisor(other.mDivisor) { Swap(other); }
    Hash& operator=(Hash&& other) noexcept {
        if (this != &other) {
            Hash moved(std::move(other));
            Swap(moved);
        }
        return *this;
    }
    ~Hash() { Clear(); }

    void Swap(Hash& other) noexcept {
        std::swap(mHead, other.mHead);
        std::swap(mTail, other.mTail);
        std::swap(mCount, other.mCount);
        std::swap(mDivisor, other.mDivisor);
        std::swap(mBuckets, other.mBuckets);
    }

    // Always adds a node (duplicates allowed). Returns an iterator to it, or an empty iterator
    // when an allocation failed (the table is unchanged).
    Iterator Insert(const T& value) { return Add(value); }
    Iterator Insert(T&& value) { return Add(std::move(value)); }
    template <typename... A>
    Iterator Emplace(A&&... args) {
        return Add(std::forward<A>(args)...);
    }

    // The first node whose key equals key (exactly), or an empty iterator.
    Iterator Find(Key key) { return Iterator(FindNode(key)); }
    ConstIterator Find(Key key) const { return ConstIterator(const_cast<Hash*>(this)->FindNode(key)); }
    // The next node after it with the same key (duplicates in insertion order), or empty.
    Iterator FindNext(const Iterator& it) { return Iterator(FindNextNode(it.mNode)); }
    ConstIterator FindNext(const ConstIterator& it) const {
        return ConstIterator(const_cast<Hash*>(this)->FindNextNode(it.mNode));
    }
    bool Contains(Key key) const { return const_cast<Hash*>(this)->FindNode(key) != nullptr; }
    // Number of nodes with this key.
    int CountOf(Key key) const {
        int n = 0;
        for (Node* node = const_cast<Hash*>(this)->FindNode(key); node != nullptr;
             node = const_cast<Hash*>(this)->FindNextNode(node))
            ++n;
        return n;
    }

    // Removes the first node whose key equals key; false when there is none.
    bool Remove(Key key) {
        Node* node = FindNode(key);
        if (node == nullptr) return false;
        Unlink(node);
        return true;
    }
    // Removes the node of an iterator of this table (the iterator can still advance with ++).
    bool Remove(const Iterator& it) {
        if (it.mNode == nullptr) return false;
        Unlink(it.mNode);
        return true;
    }

    // Frees every node and the bucket array.
    void Clear() {
        Node* node = mHead;
        while (node != nullptr) {
            Node* next = node->mNext;
            node->~Node();
            Free(node);
            node = next;
        }
        mHead = mTail = nullptr;
        mCount = 0;
        Free(mBuckets);
        mBuckets = nullptr;
    }

    int Count() const { return static_cast<int>(mCount); }
    int Length() const { return static_cast<int>(mCount); }
    bool IsEmpty() const { return mCount == 0; }
    _dword Divisor() const { return mDivisor; }
    bool HasBuckets() const { return mBuckets != nullptr; }

    // Insertion order, head to tail.
    Iterator begin() { return Iterator(mHead); }
    Iterator end() { return Iterator(); }
    ConstIterator begin() const { return ConstIterator(mHead); }
    ConstIterator end() const { return ConstIterator(); }
    Iterator Head() { return Iterator(mHead); }
    Iterator Tail() { return Iterator(mTail); }

    static _dword HashOf(Key key) { return Detail::HashOfKey(key); }

private:
    static Key KeyOfElement(const T& value) { return Key(KeyOf{}(value)); }

    void CopyFrom(const Hash& other) {
        for (Node* node = other.mHead; node != nullptr; node = node->mNext) Add(node->mElement);
    }

    template <typename... A>
    Iterator Add(A&&... args) {
        if (mBuckets == nullptr) {
            Node** buckets = Detail::AllocSlots<Node*>(mDivisor);
            if (buckets == nullptr) return Iterator();
            for (_dword i = 0; i < mDivisor; ++i) buckets[i] = nullptr;
            mBuckets = buckets;
        }
        void* memory = Alloc(sizeof(Node));
        if (memory == nullptr) return Iterator();
        Node* node = new (memory) Node(std::forward<A>(args)...);
        const _dword h = HashOf(KeyOfElement(node->mElement));
        node->mHash = h;
        // Bucket chain: past every node whose hash is <= h.
        Node** slot = &mBuckets[h % mDivisor];
        Node* prev = nullptr;
        while (*slot != nullptr && (*slot)->mHash <= h) {
            prev = *slot;
            slot = &(*slot)->mBucketNext;
        }
        node->mBucketPrev = prev;
        node->mBucketNext = *slot;
        if (*slot != nullptr) (*slot)->mBucketPrev = node;
        *slot = node;
        // Insertion order.
        node->mPrev = mTail;
        if (mTail != nullptr)
            mTail->mNext = node;
        else
            mHead = node;
        mTail = node;
        ++mCount;
        return Iterator(node);
    }

    Node* FindNode(Key key) {
        if (mBuckets == nullptr) return nullptr;
        const _dword h = HashOf(key);
        for (Node* node = mBuckets[h % mDivisor]; node != nullptr && node->mHash <= h; node = node->mBucketNext)
            if (node->mHash == h && Detail::KeysEqual(KeyOfElement(node->mElement), key)) return node;
        return nullptr;
    }
    Node* FindNextNode(Node* from) {
        if (from == nullptr) return nullptr;
        const Key key = KeyOfElement(from->mElement);
        for (Node* node = from->mBucketNext; node != nullptr && node->mHash <= from->mHash; node = node->mBucketNext)
            if (node->mHash == from->mHash && Detail::KeysEqual(KeyOfElement(node->mElement), key)) return node;
        return nullptr;
    }

    void Unlink(Node* node) {
        if (node->mBucketPrev != nullptr)
            node->mBucketPrev->mBucketNext = node->mBucketNext;
        else
            mBuckets[node->mHash % mDivisor] = node->mBucketNext;
        if (node->mBucketNext != nullptr) node->mBucketNext->mBucketPrev = node->mBucketPrev;
        if (node->mPrev != nullptr)
            node->mPrev->mNext = node->mNext;
        else
            mHead = node->mNext;
        if (node->mNext != nullptr)
            node->mNext->mPrev = node->mPrev;
        else
            mTail = node->mPrev;
        --mCount;
        node->~Node();
        Free(node);
    }

    Node* mHead = nullptr;
    Node* mTail = nullptr;
    _dword mCount = 0;
    _dword mDivisor = kHashDivisor;
    Node** mBuckets = nullptr;
};

} // namespace Yalmo
