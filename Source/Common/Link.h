// Link<T>, an intrusive doubly linked list. T derives from LinkNode<T>, whose
// previous/next pointers are null while the node is in no list. Fields: head, tail, count. The
// list owns nothing: removing or clearing never deletes nodes. Not thread-safe.
#pragma once

#include "Common/Assert.h"
#include "Common/Types.h"

namespace Yalmo {

template <typename T>
class Link;

template <typename T>
class LinkNode {
public:
    LinkNode() = default;
    // A copy is a new node: it is in no list.
    LinkNode(const LinkNode&) {}
    LinkNode& operator=(const LinkNode&) { return *this; }

    T* LinkPrev() const { return mLinkPrev; }
    T* LinkNext() const { return mLinkNext; }
    bool IsLinked() const { return mLinkOwner != nullptr; }

private:
    friend class Link<T>;
    T* mLinkPrev = nullptr;
    T* mLinkNext = nullptr;
    const void* mLinkOwner = nullptr; // the list holding the node (guards Remove)
};

template <typename T>
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    // Unlinks the nodes (they are not deleted).
    ~Link() { Clear(); }

    // Checks "node != _null". With a position the node goes right after it (becoming the tail if
    // the position was the tail). With no position the node goes to the head (on an empty list:
    // head and tail), so the rest of the list is never orphaned. A node already in a list, or a
    // position that is not in this list, is reported and nothing changes. True when inserted.
    bool InsertAfter(T* node, T* position = nullptr) {
        if (!YALMO_ASSERT(node != _null)) return false;
        LinkNode<T>* n = node;
        if (!YALMO_ASSERT_TEXT(n->mLinkOwner == nullptr, u"node is not in a list")) return false;
        if (position != nullptr) {
            LinkNode<T>* p = position;
            if (!YALMO_ASSERT_TEXT(p->mLinkOwner == this, u"position is in this list")) return false;
            n->mLinkPrev = position;
            n->mLinkNext = p->mLinkNext;
            if (p->mLinkNext != nullptr)
                static_cast<LinkNode<T>*>(p->mLinkNext)->mLinkPrev = node;
            else
                mTail = node;
            p->mLinkNext = node;
        } else {
            n->mLinkPrev = nullptr;
            n->mLinkNext = mHead;
            if (mHead != nullptr)
                static_cast<LinkNode<T>*>(mHead)->mLinkPrev = node;
            else
                mTail = node;
            mHead = node;
        }
        n->mLinkOwner = this;
        ++mCount;
        return true;
    }
    // Appends at the tail.
    bool Append(T* node) { return InsertAfter(node, mTail); }

    // Checks "node != _null". Unlinks the node, moves head/tail when it was at an end, clears its
    // own pointers, decrements the count. A node that is not in this list is reported and left
    // alone (the count is not touched). True when removed.
    bool Remove(T* node) {
        if (!YALMO_ASSERT(node != _null)) return false;
        LinkNode<T>* n = node;
        if (!YALMO_ASSERT_TEXT(n->mLinkOwner == this, u"node is in this list")) return false;
        if (n->mLinkPrev != nullptr)
            static_cast<LinkNode<T>*>(n->mLinkPrev)->mLinkNext = n->mLinkNext;
        else
            mHead = n->mLinkNext;
        if (n->mLinkNext != nullptr)
            static_cast<LinkNode<T>*>(n->mLinkNext)->mLinkPrev = n->mLinkPrev;
        else
            mTail = n->mLinkPrev;
        n->mLinkPrev = n->mLinkNext = nullptr;
        n->mLinkOwner = nullptr;
        --mCount;
        return true;
    }

    // Unlinks every node (none is deleted).
    void Clear() {
        while (mHead != nullptr) Remove(mHead);
    }

    bool Contains(const T* node) const {
        return node != nullptr && static_cast<const LinkNode<T>*>(node)->mLinkOwner == this;
    }

    T* Head() const { return mHead; }
    T* Tail() const { return mTail; }
    int Count() const { return static_cast<int>(mCount); }
    bool IsEmpty() const { return mCount == 0; }

private:
    T* mHead = nullptr;
    T* mTail = nullptr;
    _dword mCount = 0;
};

} // namespace Yalmo
