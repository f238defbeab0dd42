/*
 * Checks the containers' growth, order, copying and failure behaviour: Array, Stack, Queue, Hash,
 * the intrusive Link and Singleton. Many cases use strings too long for inline storage, so a
 * mishandled element shows up when storage moves. Queue and Hash also run long random sequences
 * beside standard containers that serve as the reference. Cases that expect a failed assertion set
 * up a LogCapture and an AssertCounter first, then make the bad call and check its harmless
 * result, the count and the message. The allocation failure countdown is shared state, so the
 * cases that arm it return it to 0.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Common/Link.h"
#include "Common/Memory.h"
#include "Common/Queue.h"
#include "Common/Singleton.h"
#include "Common/Stack.h"
#include "LogCapture.h"

using namespace Yalmo;
using YalmoTest::AssertCounter;
using YalmoTest::LogCapture;
using YalmoTest::U;

// ---------------------------------------------------------------- Array

TEST(Array, GrowthPolicy) {
    Array<int> a;
    EXPECT_EQ(a.Size(), 0);
    EXPECT_EQ(a.Data(), nullptr);
    // Append returns the index of the new element. Size is the capacity and Length the number of
    // elements: the first append reserves 16.
    EXPECT_EQ(a.Append(1), 0);
    EXPECT_EQ(a.Size(), 16);
    for (int i = 2; i <= 16; ++i) a.Append(i);
    EXPECT_EQ(a.Size(), 16);
    // The 17th element finds the array full and doubles it to 32; the 33rd doubles it to 64.
    EXPECT_EQ(a.Append(17), 16);
    EXPECT_EQ(a.Size(), 32);
    for (int i = 18; i <= 33; ++i) a.Append(i);
    EXPECT_EQ(a.Size(), 64);
    a.Clear();
    EXPECT_EQ(a.Length(), 0);
    EXPECT_EQ(a.Size(), 64); // storage kept
}

TEST(Array, InsertRemove) {
    Array<int> a;
    // Index 1 in an empty array would leave a gap; an index equal to Length is allowed and
    // appends.
    EXPECT_FALSE(a.Insert(5, 1)); // index > Length: nothing
    EXPECT_EQ(a.Length(), 0);
    EXPECT_TRUE(a.Insert(5, 0));
    EXPECT_TRUE(a.Insert(7, 1));
    // The contents go from 5, 7 to 5, 6, 7 and then 4, 5, 6, 7, so element i is 4 + i.
    EXPECT_TRUE(a.Insert(6, 1));
    EXPECT_TRUE(a.Insert(4, 0));
    EXPECT_EQ(a.Length(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], 4 + i);
    EXPECT_FALSE(a.Insert(9, 5));
    EXPECT_FALSE(a.RemoveAt(a.Length()));
    EXPECT_FALSE(a.RemoveAt(-1));
    // Takes out the 5 and leaves 4, 6, 7. Removing by value below then leaves 4, 6.
    EXPECT_TRUE(a.RemoveAt(1));
    EXPECT_EQ(a[1], 6);
    EXPECT_TRUE(a.Remove(7));
    EXPECT_FALSE(a.Remove(42));
    EXPECT_EQ(a.Length(), 2);
    EXPECT_EQ(a.Last(), 6);
    EXPECT_EQ(a.IndexOf(6), 1);
}

TEST(Array, InvalidAccessIsReportedAndSafe) {
    LogCapture capture;
    AssertCounter asserts;
    Array<String> a;
    String& bad = a[0];
    EXPECT_EQ(bad.Length(), 0);
    EXPECT_EQ(asserts.Count(), 1u);
    a.Append(String(u"x"));
    EXPECT_EQ(a[-1].Length(), 0);
    EXPECT_EQ(U(a[0]), u"x");
    Array<int> empty;
    // The third report, after the two bad indexes; the valid a[0] in between adds none.
    EXPECT_EQ(empty.Last(), 0);
    EXPECT_EQ(asserts.Count(), 3u);
    auto errors = capture.Messages(1);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find(u"Assertion Failed : IsIndexValid( index )"), std::u16string::npos);
    EXPECT_NE(errors.back().find(u"Assertion Failed : mLength > 0"), std::u16string::npos);
}

TEST(Array, NonTrivialElementsSurviveGrowth) {
    Array<std::string> a;
    // Forty characters need heap memory, so each element must be transferred properly as the
    // capacity goes 16, 32, 64, 128.
    for (int i = 0; i < 100; ++i) a.Append(std::string(40, static_cast<char>('a' + i % 26)));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a[i], std::string(40, static_cast<char>('a' + i % 26)));
    a.Insert(std::string("front"), 0);
    EXPECT_EQ(a[0], "front");
    EXPECT_EQ(a[1], std::string(40, 'a'));
    a.RemoveAt(0);
    Array<std::string> copy(a);
    EXPECT_EQ(copy.Length(), 100);
    Array<std::string> moved(std::move(copy));
    EXPECT_EQ(moved.Length(), 100);
    // A moved-from array is empty but usable, as the assignment below shows.
    EXPECT_EQ(copy.Length(), 0);
    copy = moved;
    EXPECT_EQ(copy[99], moved[99]);
}

TEST(Array, AppendOwnElementWhenFull) {
    Array<std::string> a;
    for (int i = 0; i < 16; ++i) a.Append(std::string(30, static_cast<char>('A' + i)));
    ASSERT_EQ(a.Length(), a.Size());
    a.Append(a[0]); // must copy the value before the storage moves
    EXPECT_EQ(a[16], std::string(30, 'A'));
    while (a.Length() < a.Size()) a.Append("x");
    a.Insert(a[3], 1); // full again: insert with growth
    EXPECT_EQ(a[1], std::string(30, 'D'));
    // The array holds 33 elements, so the value sits in slot 32, which the shift itself moves to
    // slot 33.
    a.Insert(a[a.Length() - 1], 0); // not full: shift with an aliased value
    EXPECT_EQ(a[0], "x");
    Array<String> s;
    s.Append(String(u"abc"));
    for (int i = 0; i < 40; ++i) s.Append(s[0]);
    for (int i = 0; i < s.Length(); ++i) EXPECT_EQ(U(s[i]), u"abc");
}

TEST(Array, FailedGrowthLeavesArrayUnchanged) {
    LogCapture capture;
    Array<int> a;
    for (int i = 0; i < 16; ++i) a.Append(i);
    SetAllocFailureCountdown(1);
    // The 17th element needs more storage and cannot get it: -1 takes the place of an index, and
    // the old 16 elements stay readable.
    EXPECT_EQ(a.Append(16), -1);
    EXPECT_EQ(a.Length(), 16);
    EXPECT_EQ(a.Size(), 16);
    EXPECT_EQ(a[15], 15);
    EXPECT_TRUE(a.Insert(99, 0)); // only one failure was asked for
    SetAllocFailureCountdown(0);
    EXPECT_EQ(a.Length(), 17);
    EXPECT_EQ(a[0], 99);
}

TEST(Array, RangeFor) {
    Array<int> a;
    for (int i = 0; i < 5; ++i) a.Append(i);
    int sum = 0;
    for (int v : a) sum += v;
    EXPECT_EQ(sum, 10);
}

// ---------------------------------------------------------------- Stack

TEST(Stack, PushPopTop) {
    LogCapture capture;
    AssertCounter asserts;
    Stack<String> s;
    s.Push(String(u"a"));
    s.Push(String(u"b"));
    EXPECT_EQ(s.Size(), 16);
    EXPECT_EQ(U(s.Top()), u"b");
    EXPECT_EQ(U(s[0]), u"a");
    EXPECT_EQ(U(s.Pop()), u"b");
    EXPECT_EQ(U(s.Pop()), u"a");
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(asserts.Count(), 0u);
    // On an empty stack Pop and Top each report once and give an empty string. The length must
    // stay 0 and not drop to -1, or the pushes below would start at a wrong slot.
    EXPECT_EQ(U(s.Pop()), u"");
    EXPECT_EQ(U(s.Top()), u"");
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(s.Length(), 0);
    for (int i = 0; i < 16; ++i) s.Push(String(u"z"));
    s.Push(s.Top()); // full: copy before growing
    EXPECT_EQ(U(s.Top()), u"z");
    EXPECT_EQ(s.Size(), 32);
}

// ---------------------------------------------------------------- Queue

TEST(Queue, WrapAroundKeepsOrderWhenGrowing) {
    Queue<int> q;
    for (int i = 1; i <= 16; ++i) q.Enqueue(i);
    EXPECT_EQ(q.Size(), 16);
    for (int i = 0; i < 3; ++i) q.Dequeue();
    // Values 17 to 19 wrap into the three freed slots, and 20 finds the queue full. Growing must
    // unroll the ring: a plain copy of the slots would put 17 to 19 ahead of 4.
    for (int i = 17; i <= 20; ++i) q.Enqueue(i);
    EXPECT_EQ(q.Size(), 32);
    std::vector<int> got;
    while (q.Length() > 0) {
        got.push_back(q.Front());
        q.Dequeue();
    }
    std::vector<int> want;
    for (int i = 4; i <= 20; ++i) want.push_back(i);
    EXPECT_EQ(got, want);
}

TEST(Queue, FrontOfEmptyIsReported) {
    LogCapture capture;
    AssertCounter asserts;
    Queue<String> q;
    EXPECT_EQ(q.Front().Length(), 0);
    // Dequeue on an empty queue just returns false; the single assertion counted below comes from
    // Front.
    EXPECT_FALSE(q.Dequeue());
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_NE(capture.Messages(1).at(0).find(u"IsIndexValid( mFront )"), std::u16string::npos);
}

TEST(Queue, EnqueueOwnFrontWhenFull) {
    Queue<std::string> q;
    for (int i = 0; i < 16; ++i) q.Enqueue(std::string(32, static_cast<char>('a' + i)));
    // The argument refers to a slot in the storage that growing replaces, so the value has to be
    // copied first.
    q.Enqueue(q.Front());
    EXPECT_EQ(q.Length(), 17);
    EXPECT_EQ(q[16], std::string(32, 'a'));
}

TEST(Queue, RandomisedAgainstStdDeque) {
    std::mt19937 rng(12345);
    Queue<std::string> q;
    std::deque<std::string> ref;
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        // Six in ten steps enqueue and three dequeue, so the queue grows over time while its front
        // keeps moving, and wrapped contents meet reallocation.
        if (op < 6) {
            // Lengths vary from a single digit to over 30 characters, covering both inline and
            // heap strings.
            std::string v = std::to_string(rng()) + std::string(rng() % 24, 'x');
            ASSERT_TRUE(q.Enqueue(v));
            ref.push_back(v);
        } else if (op < 9) {
            // Compared before the reference is popped, since the result depends on the state
            // before the call.
            EXPECT_EQ(q.Dequeue(), !ref.empty());
            if (!ref.empty()) ref.pop_front();
        } else if (!ref.empty()) {
            ASSERT_EQ(q.Front(), ref.front());
        }
        ASSERT_EQ(q.Length(), static_cast<int>(ref.size()));
        // A full comparison visits every element, so it runs once per 1000 steps; length is
        // checked on each step.
        if (step % 1000 == 0) {
            for (int i = 0; i < q.Length(); ++i) {
                ASSERT_EQ(q[i], ref[static_cast<std::size_t>(i)]);
            }
            // The copy may start from a queue whose front is in mid-storage and must still begin
            // with the same element.
            Queue<std::string> copy(q);
            ASSERT_EQ(copy.Length(), q.Length());
            if (q.Length() > 0) {
                ASSERT_EQ(copy.Front(), q.Front());
            }
        }
    }
}

// ---------------------------------------------------------------- Hash

TEST(Hash, LazyBucketsAndInsertionOrder) {
    Hash<String> h;
    EXPECT_EQ(h.Divisor(), 397u);
    // The bucket array is created by the first insert, so Find has to cope with its absence.
    EXPECT_FALSE(h.HasBuckets());
    EXPECT_FALSE(h.Find(u"x"));
    h.Insert(String(u"one"));
    EXPECT_TRUE(h.HasBuckets());
    h.Insert(String(u"two"));
    h.Insert(String(u"three"));
    std::vector<std::u16string> order;
    // Iteration follows the order of insertion, not that of the buckets.
    for (const String& s : h) order.push_back(U(s));
    EXPECT_EQ(order, (std::vector<std::u16string>{u"one", u"two", u"three"}));
    EXPECT_TRUE(h.Find(u"two"));
    EXPECT_TRUE(h.Remove(u"two"));
    EXPECT_FALSE(h.Remove(u"two"));
    EXPECT_EQ(h.Count(), 2);
    h.Clear();
    // Unlike Array::Clear, which keeps its storage, this gives the bucket array back.
    EXPECT_FALSE(h.HasBuckets());
    EXPECT_EQ(h.Count(), 0);
}

TEST(Hash, CaseVariantsAreDistinctKeysInOneBucket) {
    Hash<KeyValue<String, int>> h;
    h.Insert({String(u"Key"), 1});
    h.Insert({String(u"KEY"), 2});
    h.Insert({String(u"key"), 3});
    EXPECT_EQ(h.Count(), 3);
    EXPECT_EQ(h.Find(u"Key")->mValue, 1);
    EXPECT_EQ(h.Find(u"KEY")->mValue, 2);
    EXPECT_EQ(h.Find(u"key")->mValue, 3);
    // A spelling that was never inserted must not match one of the three that differ only in case.
    EXPECT_FALSE(h.Find(u"kEY"));
    int order = 1;
    for (auto& kv : h) EXPECT_EQ(kv.mValue, order++);
}

TEST(Hash, DuplicateKeys) {
    Hash<KeyValue<String, int>> h;
    h.Insert({String(u"a"), 1});
    h.Insert({String(u"b"), 2});
    h.Insert({String(u"a"), 3});
    EXPECT_EQ(h.CountOf(u"a"), 2);
    auto it = h.Find(u"a");
    EXPECT_EQ(it->mValue, 1); // older first
    // Continues after the given match, so repeated calls visit equal keys from oldest to newest
    // and end with an empty iterator.
    it = h.FindNext(it);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->mValue, 3);
    EXPECT_FALSE(h.FindNext(it));
    // Removes only the oldest of the equal keys, which leaves the value 3.
    EXPECT_TRUE(h.Remove(u"a"));
    EXPECT_EQ(h.Find(u"a")->mValue, 3);
}

TEST(Hash, IntegerKeysAndRemovalDuringIteration) {
    Hash<KeyValue<_dword, int>> h;
    for (_dword i = 0; i < 2000; ++i) h.Insert({i * 397u, static_cast<int>(i)}); // all in bucket 0
    for (_dword i = 0; i < 2000; i += 7) EXPECT_EQ(h.Find(i * 397u)->mValue, static_cast<int>(i));
    // The iterator is passed to Remove and then incremented, so Remove has to leave it in a state
    // where the step neither fails nor skips a node.
    for (auto it = h.begin(); it; ++it)
        if (it->mValue % 2 == 0) h.Remove(it);
    EXPECT_EQ(h.Count(), 1000);
    // Key 0 carries the even value 0 and is gone; key 397 carries 1 and stays.
    EXPECT_FALSE(h.Find(0));
    EXPECT_TRUE(h.Find(397));
    Hash<int> plain;
    plain.Insert(5);
    EXPECT_TRUE(plain.Find(5));
}

TEST(Hash, ZeroDivisorIsReported) {
    LogCapture capture;
    AssertCounter asserts;
    // Zero cannot be used to reduce a hash to a bucket index. The constructor reports it once and
    // the table must still be usable afterwards.
    Hash<String> h(0);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_NE(capture.Messages(1).at(0).find(u"divisor > 0"), std::u16string::npos);
    h.Insert(String(u"still works"));
    EXPECT_TRUE(h.Find(u"still works"));
}

TEST(Hash, CopyAndMove) {
    Hash<KeyValue<String, std::string>> h;
    h.Insert({String(u"a"), "1"});
    h.Insert({String(u"b"), "2"});
    auto copy = h;
    EXPECT_EQ(copy.Find(u"b")->mValue, "2");
    auto moved = std::move(copy);
    EXPECT_EQ(moved.Count(), 2);
    EXPECT_EQ(copy.Count(), 0);
    // Looking up a key in the moved-from table must be harmless and find nothing.
    EXPECT_FALSE(copy.Find(u"a"));
}

TEST(Hash, FailedInsertLeavesTableUnchanged) {
    LogCapture capture;
    Hash<String> h;
    // Built before the countdown is armed, so that an allocation by the string itself cannot use
    // up the failure meant for the table.
    const String x(u"x");
    SetAllocFailureCountdown(1);
    EXPECT_FALSE(h.Insert(x)); // the bucket array fails
    SetAllocFailureCountdown(0);
    EXPECT_EQ(h.Count(), 0);
    EXPECT_FALSE(h.HasBuckets());
    // This insert creates the bucket array, so the next failure can only hit the node.
    h.Insert(String(u"y"));
    SetAllocFailureCountdown(1);
    EXPECT_FALSE(h.Insert(x)); // the node fails
    SetAllocFailureCountdown(0);
    EXPECT_EQ(h.Count(), 1);
    EXPECT_FALSE(h.Find(u"x"));
}

TEST(Hash, RandomisedAgainstStdUnorderedMultimap) {
    std::mt19937 rng(4242);
    Hash<KeyValue<String, int>> h;
    std::unordered_multimap<std::u16string, int> ref;
    // The multimap gives no order, so this vector records which of several equal keys is the
    // oldest and how iteration must run.
    std::vector<std::pair<std::u16string, int>> order; // insertion order reference
    auto key = [&]() {
        std::u16string k;
        const int n = 1 + static_cast<int>(rng() % 3);
        // One to three letters out of six give 6 + 36 + 216 = 258 possible keys, so 20000 steps
        // produce many duplicates and keys that differ only in case.
        for (int i = 0; i < n; ++i) k += static_cast<char16_t>(u"aAbBcC"[rng() % 6]);
        return k;
    };
    for (int step = 0; step < 20000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        std::u16string k = key();
        if (op < 5) {
            const int v = static_cast<int>(rng());
            h.Insert({String(k.c_str()), v});
            ref.emplace(k, v);
            order.emplace_back(k, v);
        } else if (op < 8) {
            // Read before the removal, because the table and the reference must agree on the state
            // before it.
            const bool had = ref.count(k) != 0;
            ASSERT_EQ(h.Remove(k.c_str()), had);
            if (had) {
                // Remove the oldest node with that key.
                for (auto it = order.begin(); it != order.end(); ++it)
                    if (it->first == k) {
                        // Equal keys come in no promised order here, so the entry is picked by the
                        // oldest node's value. If two entries share key and value, either one will
                        // do.
                        auto range = ref.equal_range(k);
                        for (auto r = range.first; r != range.second; ++r)
                            if (r->second == it->second) {
                                ref.erase(r);
                                break;
                            }
                        order.erase(it);
                        break;
                    }
            }
        } else {
            ASSERT_EQ(h.CountOf(k.c_str()), static_cast<int>(ref.count(k)));
            auto it = h.Find(k.c_str());
            if (it) {
                // The first entry with this key in insertion order is the one Find has to return.
                for (auto& o : order)
                    if (o.first == k) {
                        ASSERT_EQ(it->mValue, o.second);
                        break;
                    }
            }
        }
        ASSERT_EQ(h.Count(), static_cast<int>(ref.size()));
    }
    std::size_t i = 0;
    for (auto& kv : h) {
        // Stops before an extra node would index past the reference; the final count check catches
        // nodes that are missing.
        ASSERT_LT(i, order.size());
        EXPECT_EQ(U(kv.mKey), order[i].first);
        EXPECT_EQ(kv.mValue, order[i].second);
        ++i;
    }
    EXPECT_EQ(i, order.size());
}

// ---------------------------------------------------------------- Link

struct Item : LinkNode<Item> {
    explicit Item(int v) : mValue(v) {}
    int mValue;
};

// Walks the list forwards and backwards and demands the same sequence and count, so a broken back
// link or a stale tail shows even when the forward walk looks right.
static std::vector<int> Values(const Link<Item>& l) {
    std::vector<int> v;
    for (Item* i = l.Head(); i != nullptr; i = i->LinkNext()) v.push_back(i->mValue);
    std::vector<int> back;
    for (Item* i = l.Tail(); i != nullptr; i = i->LinkPrev()) back.insert(back.begin(), i->mValue);
    EXPECT_EQ(v, back);
    EXPECT_EQ(static_cast<int>(v.size()), l.Count());
    return v;
}

TEST(Link, InsertAfterAndRemove) {
    // The items live on the stack and are declared before the list, so they outlive it; the list
    // links them but must not delete them.
    Item a(1), b(2), c(3), d(4);
    Link<Item> l;
    EXPECT_TRUE(l.InsertAfter(&a));
    EXPECT_EQ(l.Head(), &a);
    EXPECT_EQ(l.Tail(), &a);
    EXPECT_TRUE(l.InsertAfter(&c, &a));
    EXPECT_EQ(l.Tail(), &c);
    // An insert between two nodes has to mend the links on both sides and leave the tail at c.
    EXPECT_TRUE(l.InsertAfter(&b, &a));
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2, 3}));
    // No position on a non-empty list: goes to the head, nothing is orphaned.
    EXPECT_TRUE(l.InsertAfter(&d));
    EXPECT_EQ(Values(l), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_TRUE(l.Remove(&d));
    // Cleared links mark the node as free, so it can join a list again.
    EXPECT_EQ(d.LinkNext(), nullptr);
    EXPECT_EQ(d.LinkPrev(), nullptr);
    EXPECT_TRUE(l.Remove(&c));
    EXPECT_EQ(l.Tail(), &b);
    EXPECT_TRUE(l.Remove(&a));
    EXPECT_EQ(l.Head(), &b);
    EXPECT_EQ(Values(l), (std::vector<int>{2}));
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    // Clear has to unlink the remaining node too, not just reset the head, tail and count.
    EXPECT_FALSE(b.IsLinked());
}

TEST(Link, BadRemovalsAreReportedAndHarmless) {
    LogCapture capture;
    AssertCounter asserts;
    Item a(1), b(2), stray(3);
    Link<Item> l, other;
    l.Append(&a);
    l.Append(&b);
    EXPECT_FALSE(l.Remove(&stray)); // not in any list
    EXPECT_FALSE(l.Remove(nullptr));
    other.Append(&stray);
    // The node is linked, but elsewhere. Unlinking it here would spoil the other list's ends and
    // this list's count.
    EXPECT_FALSE(l.Remove(&stray));  // in another list
    EXPECT_FALSE(l.InsertAfter(&a)); // already linked
    EXPECT_FALSE(l.InsertAfter(nullptr, &a));
    // One report for each of the five refused calls above; both lists must come out unchanged.
    EXPECT_EQ(asserts.Count(), 5u);
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2}));
    EXPECT_EQ(other.Count(), 1);
    // Index 1 is the second report, which came from removing null.
    EXPECT_NE(capture.Messages(1).at(1).find(u"node != _null"), std::u16string::npos);
}

// ---------------------------------------------------------------- Singleton

struct Manager : Singleton<Manager> {};

TEST(Singleton, SecondInstanceReportsAndDestructorsClearOnlyThemselves) {
    LogCapture capture;
    AssertCounter asserts;
    EXPECT_EQ(Manager::GetSingleton(), nullptr);
    {
        Manager first;
        EXPECT_EQ(Manager::GetSingleton(), &first);
        {
            auto* second = new Manager;
            EXPECT_EQ(asserts.Count(), 1u);
            EXPECT_NE(capture.Messages(1).at(0).find(u"Assertion Failed : sSingleton == _null"), std::u16string::npos);
            // The newer instance takes over the pointer even though its creation was reported.
            EXPECT_EQ(Manager::GetSingleton(), second);
            delete second;
            // Deleting the current instance leaves null; the pointer does not go back to first,
            // which is still alive.
            EXPECT_EQ(Manager::GetSingleton(), nullptr);
        }
        // The pointer is null at this point, so this instance registers as if it were the only
        // one. When first is destroyed later, it finds that the pointer is not its own.
        Manager* replaced = new Manager;
        delete replaced;
    }
    EXPECT_EQ(Manager::GetSingleton(), nullptr);
    Manager* a = new Manager;
    Manager* b = new Manager; // reported, replaces a
    // The destructor may clear the pointer only if it still refers to the object being destroyed.
    delete a;                 // must not clear b's pointer
    EXPECT_EQ(Manager::GetSingleton(), b);
    delete b;
    EXPECT_EQ(Manager::GetSingleton(), nullptr);
}
