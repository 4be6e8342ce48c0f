/*
 * Checks a version made of three 16-bit numbers: its text forms, ordering, packed decimal input
 * and copying, and an array that creates such records itself. The tests share no state; each
 * builds its own records and compares them with literal values.
 */
#include <gtest/gtest.h>

#include "framework/version_info.h"

TEST(VersionInfoTest, TextForms) {
    struct Case {
        std::uint16_t major, minor, revision;
        const char* full;
        const char* shortText;
    };
    // The full form pads to three digits and lets longer numbers run on. The short form keeps the
    // last digit of the major and the last two of the minor, so 12 and 345 give 2.45.
    const Case cases[] = {
        {1, 2, 3, "001.002.003", "1.02"},
        {12, 345, 6, "012.345.006", "2.45"},
        {0, 0, 0, "000.000.000", "0.00"},
        {1234, 5, 65535, "1234.005.65535", "4.05"},
    };
    for (const Case& c : cases) {
        const CRkVersionInfo v(c.major, c.minor, c.revision);
        EXPECT_EQ(v.ToString(), c.full);
        EXPECT_EQ(v.ToShortString(), c.shortText);
    }
}

TEST(VersionInfoTest, Comparison) {
    struct Case {
        CRkVersionInfo a, b;
        bool newer;
    };
    // The major decides first, then the minor, then the revision: 1.3.0 beats 1.2.9 despite its
    // lower revision. Equal versions are not newer.
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 3}, false},
        {{1, 3, 0}, {1, 2, 9}, true},
        {{0, 9, 9}, {1, 0, 0}, false},
        {{1, 0, 0}, {0, 9, 9}, true},
        {{1, 2, 4}, {1, 2, 3}, true},
        {{40000, 0, 0}, {1, 0, 0}, true},  // unsigned, not signed, comparison
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.IsNewerThan(c.b), c.newer) << c.a.ToString() << " vs " << c.b.ToString();
    }
}

TEST(VersionInfoTest, BcdAndPlainSetters) {
    CRkVersionInfo v;
    EXPECT_EQ(v.GetObjectName(), "CRkVersionInfo");
    EXPECT_FALSE(v.IsBound());
    // In BCD the low byte holds the leading digits: 0x12 gives 12 and 0x34 gives 34, together 12 *
    // 100 + 34 = 1234.
    v.SetMajor(0x3412, true);
    EXPECT_EQ(v.GetMajor(), 1234);
    v.SetMajor(0x3412, false);
    EXPECT_EQ(v.GetMajor(), 13330);
    v.SetMinor(0x2301, true);  // stored bytes 01 23
    EXPECT_EQ(v.GetMinor(), 123);
    v.SetRevision(0x0100, true);  // stored bytes 00 01
    EXPECT_EQ(v.GetRevision(), 1);
    v.SetRevision(0xABCD0005, false);  // only the low 16 bits count
    EXPECT_EQ(v.GetRevision(), 5);
    // The low byte 0xFF counts as 15 * 10 + 15 = 165, and 165 * 100 is 16500; the high byte adds
    // 0.
    EXPECT_EQ(CRkVersionInfo::DecodeBcd(0x00FF), 16500) << "nibbles above 9 enter the sum";
}

TEST(VersionInfoTest, CopyKeepsEveryField) {
    CRkVersionInfo v(5, 0, 968);
    v.SetBound(true);
    const CRkVersionInfo copy = v;
    EXPECT_EQ(copy, v);
    EXPECT_TRUE(copy.IsBound());
    EXPECT_EQ(copy.GetObjectName(), "CRkVersionInfo");
}

TEST(VersionInfoTest, PointerArrayCreatesNamedRecords) {
    CRkVersionInfoPtrArray a(3, "CRkVersionInfoPtrArray");
    ASSERT_EQ(a.GetCount(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_NE(a.GetPtrAt(i), nullptr);
        EXPECT_EQ(a.GetPtrAt(i)->GetObjectName(), "CRkVersionInfo");
        EXPECT_EQ(a.GetPtrAt(i)->ToString(), "000.000.000");
    }
}
