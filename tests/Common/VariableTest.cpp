/*
 * Checks a tree of typed values that is reached by text paths: a dot steps into a member, [n] into
 * an array element, and # gives the number of elements. Declare creates what a path lacks, while
 * Find only looks, and both return references into the tree. Failure is not an error but a shared
 * Variable that ignores writes, so the tests check IsShared before they rely on a result. The
 * later tests cover number conversion, integer widths and deep copies.
 */
#include "Common/Variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace Yalmo;

TEST(VariableTest, DeclareCreatesMissingTablesAndFindWalksPaths) {
    Variable root(u"root", Variable::_TYPE_TABLE);
    Variable& c = root.Declare(u"a.b.c", Variable::_TYPE_INT32);
    // A shared result would swallow the SetInt64 below without a word, so the test stops here
    // instead.
    ASSERT_FALSE(c.IsShared());
    c.SetInt64(42);
    EXPECT_EQ(root.Find(u"a").Type(), Variable::_TYPE_TABLE);
    EXPECT_EQ(root.Find(u"a.b").Type(), Variable::_TYPE_TABLE);
    EXPECT_EQ(&root.Find(u"a.b.c"), &c);
    EXPECT_EQ(root.Find(u"a.b.c").AsInt32(), 42);
    EXPECT_EQ(&root.Declare(u"a.b.c", Variable::_TYPE_INT32), &c); // found, not duplicated
    EXPECT_EQ(root.Find(u"a").ChildCount(), 1);
    EXPECT_TRUE(root.Find(u"a.x").IsShared());
    EXPECT_TRUE(root.Find(u"A.b.c").IsShared()); // names are case-sensitive
    EXPECT_EQ(&root.Find(u""), &root);
    // Declaring below a non-table gives the null Variable.
    EXPECT_TRUE(root.Declare(u"a.b.c.d", Variable::_TYPE_INT32).IsShared());
}

TEST(VariableTest, ArraysOfTablesKeepTheTemplateShape) {
    Variable root(u"", Variable::_TYPE_TABLE);
    // The array flag is combined with the element type. For an array of tables, the template holds
    // the members that each new element receives.
    Variable& list = root.Declare(u"list", Variable::_TYPE_TABLE | Variable::_TYPE_ARRAY);
    ASSERT_NE(list.Template(), nullptr);
    ASSERT_NE(list.CountChild(), nullptr);
    list.Declare(u"name", Variable::_TYPE_STRING);
    list.AddElements(3);
    ASSERT_EQ(list.ChildCount(), 3);
    EXPECT_EQ(list.ChildAt(2).Name(), u"[2]");
    // The count is a Variable of its own that follows AddElements: 3 here, 4 after one more
    // element.
    EXPECT_EQ(root.Find(u"list#").AsInt32(), 3);
    EXPECT_EQ(root.Find(u"list#").Type(), Variable::_TYPE_UINT32);

    Variable& name2 = root.Find(u"list[2].name");
    ASSERT_FALSE(name2.IsShared());
    EXPECT_EQ(&name2, &list.ChildAt(2).Find(u"name"));
    name2.SetString(u"third");
    EXPECT_EQ(root.Find(u"list[2].name").GetString(), u"third");
    EXPECT_TRUE(root.Find(u"list[1].name").GetString().IsEmpty());
    // Three elements have the indexes 0 to 2, so [3] is past the end, and [x] is no number; both
    // give a shared Variable.
    EXPECT_TRUE(root.Find(u"list[3].name").IsShared());
    EXPECT_TRUE(root.Find(u"list[x]").IsShared());
    // A member of the template is found through the array itself.
    EXPECT_EQ(&root.Find(u"list.name"), &list.Template()->Find(u"name"));

    // A member declared later reaches every existing element and the template.
    list.Declare(u"id", Variable::_TYPE_INT32);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list.ChildAt(i).Find(u"id").Type(), Variable::_TYPE_INT32);
    list.AddElements(1);
    // The new element is number 3 and has "id" from the template, though "id" was declared after
    // the first three were made.
    EXPECT_EQ(root.Find(u"list[3].id").Type(), Variable::_TYPE_INT32);
    EXPECT_EQ(root.Find(u"list#").AsInt32(), 4);
}

TEST(VariableTest, AddElementsOnScalarArrays) {
    Variable list(u"list", Variable::_TYPE_INT32 | Variable::_TYPE_ARRAY);
    // Zero and negative counts add nothing and leave the array usable.
    list.AddElements(0);
    list.AddElements(-1);
    EXPECT_EQ(list.ChildCount(), 0);
    list.AddElements(3);
    ASSERT_EQ(list.ChildCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.ChildAt(i).Type(), Variable::_TYPE_INT32);
        EXPECT_EQ(list.ChildAt(i).Name(), i == 0 ? u"[0]" : i == 1 ? u"[1]" : u"[2]");
    }
    // A path starts below the Variable it is called on, so the count is "#" here, without the
    // array's name.
    EXPECT_EQ(list.Find(u"#").AsInt32(), 3);
    EXPECT_TRUE(list.ChildAt(3).IsShared());
    Variable scalar(u"n", Variable::_TYPE_INT32);
    // Without the array flag the call has no effect.
    scalar.AddElements(2);
    EXPECT_EQ(scalar.ChildCount(), 0);
}

TEST(VariableTest, SharedVariablesIgnoreWrites) {
    Variable root(u"", Variable::_TYPE_TABLE);
    Variable& missing = root.Find(u"nothing.here");
    // Each failed Find hands out this same object, so one write that got through would show up in
    // every later lookup. That is why all the ways to change it are tried below.
    ASSERT_EQ(&missing, &Variable::Null());
    missing.SetName(u"oops");
    missing.Reset(u"oops", Variable::_TYPE_INT32);
    missing.SetInt64(7);
    missing = Variable(u"other", Variable::_TYPE_TABLE);
    EXPECT_TRUE(missing.Declare(u"x", Variable::_TYPE_INT32).IsShared());
    EXPECT_TRUE(missing.AddChild(u"y", Variable::_TYPE_INT32).IsShared());
    EXPECT_EQ(Variable::Null().Type(), Variable::_TYPE_NONE);
    EXPECT_TRUE(Variable::Null().Name().IsEmpty());
    EXPECT_EQ(Variable::Null().ChildCount(), 0);
    EXPECT_EQ(Variable::Null().AsInt64(), 0);

    // A second shared object, told apart from the null one by its type, which Reset must not
    // change.
    Variable::NoResult().Reset(u"", Variable::_TYPE_TABLE);
    EXPECT_EQ(Variable::NoResult().Type(), Variable::_TYPE_NORESULT);

    // A copy of the null Variable is an ordinary, writable one.
    Variable copy(Variable::Null());
    copy.Reset(u"mine", Variable::_TYPE_INT32);
    EXPECT_EQ(copy.Type(), Variable::_TYPE_INT32);
}

TEST(VariableTest, NumberConversionsAreDefined) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut towards zero, values out of range stop at the nearest limit, and NaN gives
    // 0. So 4294967296 (2^32) reads as INT32_MAX and does not wrap to 0, while 2^63 is too large
    // for int64_t but exact in uint64_t. Negative values reach uint64_t through int64_t: -1.0
    // becomes UINT64_MAX.
    struct Case {
        double value;
        int32_t i32;
        int64_t i64;
        uint64_t u64;
    } cases[] = {
        {3.9, 3, 3, 3},
        {-3.9, -3, -3, static_cast<uint64_t>(-3)},
        {nan, 0, 0, 0},
        {1e300, INT32_MAX, INT64_MAX, UINT64_MAX},
        {-1e300, INT32_MIN, INT64_MIN, static_cast<uint64_t>(INT64_MIN)},
        {inf, INT32_MAX, INT64_MAX, UINT64_MAX},
        {-1.0, -1, -1, UINT64_MAX},
        {4294967296.0, INT32_MAX, 4294967296LL, 4294967296ULL},
        {9223372036854775808.0, INT32_MAX, INT64_MAX, 9223372036854775808ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Variable d(u"d", Variable::_TYPE_DOUBLE);
        d.SetDouble(c.value);
        EXPECT_EQ(d.AsInt32(), c.i32);
        EXPECT_EQ(d.AsInt64(), c.i64);
        EXPECT_EQ(d.AsUInt64(), c.u64);
        Variable f(u"f", Variable::_TYPE_FLOAT);
        // 1e300 is beyond the range of a float, yet the result must still be the int32_t limit.
        f.SetDouble(c.value);
        EXPECT_EQ(f.AsInt32(), c.i32);
        Variable i(u"i", Variable::_TYPE_INT64);
        // The same limits must hold when a double is set on an integer type.
        i.SetDouble(c.value);
        EXPECT_EQ(i.AsInt64(), c.i64);
    }
}

TEST(VariableTest, IntegersKeepTheirWidth) {
    // Unlike doubles, integers keep their low bits: 511 is 0x1FF, of which a UINT8 keeps 0xFF, or
    // 255, and 0x18000 leaves 0x8000, which is -32768 as an INT16. A BOOL turns any value but zero
    // into 1. Strings and tables ignore the number and read as 0.
    struct Case {
        uint32_t type;
        int64_t set;
        int64_t asInt64;
    } cases[] = {
        {Variable::_TYPE_INT8, -1, -1},
        {Variable::_TYPE_UINT8, 511, 255},
        {Variable::_TYPE_INT16, 0x18000, -32768},
        {Variable::_TYPE_WCHAR, 0x1FFFF, 0xFFFF},
        {Variable::_TYPE_INT32, 0x1FFFFFFFFLL, -1},
        {Variable::_TYPE_UINT32, -1, 0xFFFFFFFFLL},
        {Variable::_TYPE_BOOL, 5, 1},
        {Variable::_TYPE_STRING, 5, 0},
        {Variable::_TYPE_TABLE, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Variable v(u"v", c.type);
        v.SetInt64(c.set);
        EXPECT_EQ(v.AsInt64(), c.asInt64);
        EXPECT_EQ(v.AsDouble(), static_cast<double>(c.asInt64));
    }
    Variable big(u"u", Variable::_TYPE_UINT64);
    big.SetUInt64(UINT64_MAX);
    EXPECT_EQ(big.AsUInt64(), UINT64_MAX);
    // A double can't hold 2^64 - 1; both sides round to 2^64 and so compare equal.
    EXPECT_EQ(big.AsDouble(), 18446744073709551615.0);
}

TEST(VariableTest, OwnedDataIsCopiedDeeply) {
    Variable root(u"root", Variable::_TYPE_TABLE);
    root.Declare(u"text", Variable::_TYPE_STRING).SetString(u"hello");
    // The zero in the middle shows that the given length counts and that the data doesn't end at a
    // zero.
    const unsigned char bytes[] = {1, 2, 3, 0, 5};
    root.Declare(u"blob", Variable::_TYPE_BYTES).SetBytes(bytes, sizeof bytes);
    // An object pointer keeps all its bits.
    void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7ABCDEF012345678ULL & UINTPTR_MAX));
    root.Declare(u"obj", Variable::_TYPE_OBJECT).SetObject(object);
    root.Declare(u"list", Variable::_TYPE_TABLE | Variable::_TYPE_ARRAY).AddElements(2);

    // The copy is made before the source changes, so any storage the two shared would show in the
    // checks below.
    Variable copy(root);
    root.Find(u"text").SetString(u"changed");
    root.Find(u"blob").SetBytes("x", 1);
    EXPECT_EQ(copy.Find(u"text").GetString(), u"hello");
    // The length has to match first, or memcmp could read past the copied bytes.
    ASSERT_EQ(copy.Find(u"blob").BytesLength(), sizeof bytes);
    EXPECT_EQ(std::memcmp(copy.Find(u"blob").Bytes(), bytes, sizeof bytes), 0);
    EXPECT_EQ(copy.Find(u"obj").Object(), object);
    EXPECT_EQ(copy.Find(u"list#").AsInt32(), 2);
    EXPECT_NE(&copy.Find(u"list[1]"), &root.Find(u"list[1]"));

    Variable& text = copy.Find(u"text");
    text.SetString(u"");
    EXPECT_TRUE(text.GetString().IsEmpty());
    // Setters of another type are ignored.
    text.SetBytes(bytes, sizeof bytes);
    EXPECT_EQ(text.Bytes(), nullptr);

    copy.Clear();
    EXPECT_EQ(copy.Type(), Variable::_TYPE_NONE);
    EXPECT_EQ(copy.ChildCount(), 0);
    EXPECT_TRUE(copy.Name().IsEmpty());
}
