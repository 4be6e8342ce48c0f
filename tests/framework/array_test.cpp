/*
 * Checks the framework's arrays of plain values, of pointers and of owned objects. They report
 * failure through result codes, refuse an index at or beyond the count, and are left empty with
 * the error kept when an allocation is refused. The owning arrays are filled with Tracked
 * elements, whose static counters reveal a leak or a double delete. OwningArrayTest resets those
 * counters before each of its tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/array.h"
#include "framework/ptr_array.h"

TEST(ArrayTest, EmptyArrayRefusesEveryAccess) {
    CRkIntArray a(0, "CRkArray");
    EXPECT_EQ(a.GetErrorCode(), 0);
    EXPECT_EQ(a.GetCount(), 0u);
    std::int32_t v = 7;
    EXPECT_EQ(a.GetAt(0, &v), RKERR_INVALID_POSITION);
    // A refused read leaves the caller's variable as it was.
    EXPECT_EQ(v, 7);
    EXPECT_EQ(a.SetAt(0, 1), RKERR_INVALID_POSITION);
    EXPECT_EQ(a.GetPtrAt(0), nullptr);
    EXPECT_EQ(a.Reverse(), 0);
    EXPECT_EQ(a.GetObjectName(), "CRkArray");
}

TEST(ArrayTest, OperationsOnElements) {
    CRkIntArray a(4, "CRkIntArray");
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::int32_t v = -1;
        ASSERT_EQ(a.GetAt(i, &v), 0);
        EXPECT_EQ(v, 0) << "new elements are zero";
        ASSERT_EQ(a.SetAt(i, static_cast<std::int32_t>(i + 1)), 0);
    }
    EXPECT_EQ(a.SetAt(4, 9), RKERR_INVALID_POSITION);
    // The highest index is tried as well because adding 1 to it in 32 bits gives 0, which would
    // slip past a check written that way.
    EXPECT_EQ(a.SetAt(0xFFFFFFFFu, 9), RKERR_INVALID_POSITION);
    EXPECT_EQ(a.Reverse(), 0);
    EXPECT_EQ(std::vector<std::int32_t>(a.Data(), a.Data() + 4),
              (std::vector<std::int32_t>{4, 3, 2, 1}));
    ASSERT_NE(a.GetPtrAt(3), nullptr);
    EXPECT_EQ(*a.GetPtrAt(3), 1);
    EXPECT_EQ(a.Fill(5), 0);
    EXPECT_EQ(*a.GetPtrAt(2), 5);
    EXPECT_EQ(a.ZeroAll(), 0);
    EXPECT_EQ(*a.GetPtrAt(2), 0);
    EXPECT_EQ(a.SetSize(2), 0);
    EXPECT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(*a.GetPtrAt(1), 0);
    EXPECT_EQ(a.RemoveAll(), 0);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetPtrAt(0), nullptr);
}

TEST(ArrayTest, CountsWhoseByteSizeDoesNotFitAreRefused) {
    // 0x40000000 elements of 4 bytes are 0x100000000 bytes, which wraps to 0 in 32 bits; without a
    // check the array would claim elements it has no memory for.
    CRkIntArray a(0x40000000u, "CRkIntArray");
    EXPECT_EQ(a.GetErrorCode(), RKERR_NO_MEMORY);
    EXPECT_EQ(a.GetCount(), 0u);
    std::int32_t v = 0;
    EXPECT_EQ(a.GetAt(0, &v), RKERR_INVALID_POSITION);

    CRkIntArray b(3, "CRkIntArray");
    // A refused resize does not keep the old contents: the three elements are gone and the count
    // is 0.
    EXPECT_EQ(b.SetSize(0x40000000u), RKERR_NO_MEMORY);
    EXPECT_EQ(b.GetErrorCode(), RKERR_NO_MEMORY);
    EXPECT_EQ(b.GetCount(), 0u);

    CRkPtrArray<int> p(0x40000000u, "CRkArray");
    EXPECT_EQ(p.GetErrorCode(), RKERR_NO_MEMORY);
    EXPECT_EQ(p.GetCount(), 0u);
}

// Stand-in element that counts how often it is created and destroyed.
struct Tracked {
    static inline int alive = 0;
    static inline int destroyed = 0;
    explicit Tracked(int v = 0) : value(v) { ++alive; }
    ~Tracked() {
        --alive;
        ++destroyed;
    }
    int value;
};

class OwningArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are static and outlive a test, so leftovers from one would distort the
        // next.
        Tracked::alive = 0;
        Tracked::destroyed = 0;
    }
};

TEST_F(OwningArrayTest, CreatesElementsAndDeletesThemOnce) {
    {
        // The last argument goes to the constructor of each element, which is why slot 2 holds 42
        // below.
        CRkOwningArray<Tracked> a(3, "CRkVersionInfoPtrArray", 42);
        EXPECT_EQ(Tracked::alive, 3);
        Tracked* t = nullptr;
        ASSERT_EQ(a.GetAt(2, &t), 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->value, 42);
        EXPECT_EQ(a.GetAt(3, &t), RKERR_INVALID_POSITION);
        EXPECT_EQ(a.GetPtrAt(3), nullptr);
        // Replacing a slot deletes what it held.
        ASSERT_EQ(a.SetAt(0, std::make_unique<Tracked>(7)), 0);
        EXPECT_EQ(Tracked::alive, 3);
        EXPECT_EQ(Tracked::destroyed, 1);
        EXPECT_EQ(a.Reverse(), 0);
        // Reversing three slots moves the replacement from slot 0 to slot 2.
        EXPECT_EQ(a.GetPtrAt(2)->value, 7);
    }
    EXPECT_EQ(Tracked::alive, 0);
    // Three original elements plus one replacement, each destroyed once.
    EXPECT_EQ(Tracked::destroyed, 4);
}

TEST_F(OwningArrayTest, RemoveAllReleasesEverything) {
    CRkOwningArray<Tracked> a(2, "CRkLinePtrArray");
    EXPECT_EQ(a.RemoveAll(), 0);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(Tracked::alive, 0);
    // Unlike the constructor, SetSize creates no elements, so callers must expect null slots
    // afterwards.
    EXPECT_EQ(a.SetSize(2), 0);
    EXPECT_EQ(a.GetPtrAt(1), nullptr) << "SetSize gives empty slots";
    EXPECT_EQ(a.ZeroAll(), 0);
}

TEST_F(OwningArrayTest, SlotKeepingRemoveAllKeepsCountAndDeletesNothingTwice) {
    {
        CRkSlotKeepingArray<Tracked> a(3, "CRkDataDrivePtrArray");
        // RemoveAll returns the slot count here, not a result code, so a non-zero value is no
        // error. The elements are deleted and their slots set to null.
        EXPECT_EQ(a.RemoveAll(), 3) << "returns the count";
        EXPECT_EQ(a.GetCount(), 3u);
        EXPECT_EQ(Tracked::alive, 0);
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(a.GetPtrAt(i), nullptr);
        }
        ASSERT_EQ(a.SetAt(1, std::make_unique<Tracked>()), 0);
        EXPECT_EQ(a.RemoveAll(), 3);
        // The second call deletes only the refilled slot: 3 + 1 = 4. The destructor then finds
        // null slots and adds nothing.
        EXPECT_EQ(Tracked::destroyed, 4);
    }
    EXPECT_EQ(Tracked::destroyed, 4);
    EXPECT_EQ(Tracked::alive, 0);
}
