/*
 * Checks the byte array's typed reads and writes, its comparison and hex text, and copying between
 * arrays. Fields are addressed by byte offset, and an access succeeds only if the whole field lies
 * inside the array; otherwise it returns RKERR_INVALID_REQUEST and changes neither the array nor
 * the output. Make and Bytes convert from and to vectors, so contents can be compared as a whole.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "framework/byte_array.h"

namespace {

// The array is sized to the input first, because WriteBytes does not grow it; the write then has
// to fit exactly.
CRkByteArray Make(std::vector<std::uint8_t> bytes) {
    CRkByteArray a(static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(a.WriteBytes(bytes, 0), 0);
    return a;
}

std::vector<std::uint8_t> Bytes(const CRkByteArray& a) {
    return {a.Data(), a.Data() + a.GetCount()};
}

}  // namespace

TEST(ByteArrayTest, ReadsBothByteOrders) {
    const CRkByteArray a = Make({0x12, 0x34, 0x56, 0x78});
    std::uint32_t v = 0;
    ASSERT_EQ(a.ReadUInt32BE(&v, 0), 0);
    EXPECT_EQ(v, 0x12345678u);
    ASSERT_EQ(a.ReadUInt32LE(&v, 0), 0);
    EXPECT_EQ(v, 0x78563412u);
    std::uint16_t w = 0;
    // Offset 2 selects the bytes 0x56 and 0x78.
    ASSERT_EQ(a.ReadUInt16BE(&w, 2), 0);
    EXPECT_EQ(w, 0x5678);
    bool b = false;
    // The byte is 0x78, so a non-zero value other than 1 also reads as true.
    ASSERT_EQ(a.ReadBool(&b, 3), 0);
    EXPECT_TRUE(b);
}

TEST(ByteArrayTest, WritesBigEndian) {
    CRkByteArray a(10);
    // Starting at offset 1 shows that fields need no alignment and that the bytes on either side
    // stay zero.
    ASSERT_EQ(a.WriteUInt64BE(0x0102030405060708ull, 1), 0);
    EXPECT_EQ(Bytes(a), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
    std::uint64_t v = 0;
    ASSERT_EQ(a.ReadUInt64BE(&v, 1), 0);
    EXPECT_EQ(v, 0x0102030405060708ull);
    // Offset 6 plus 4 bytes ends exactly at the count of 10, the last place where this field fits.
    ASSERT_EQ(a.WriteUInt32BE(0xAABBCCDD, 6), 0);
    ASSERT_EQ(a.WriteUInt16BE(0xEEFF, 0), 0);
    EXPECT_EQ(Bytes(a),
              (std::vector<std::uint8_t>{0xEE, 0xFF, 2, 3, 4, 5, 0xAA, 0xBB, 0xCC, 0xDD}));
}

// Every accessor refuses a field that does not lie wholly inside the array and touches nothing.
TEST(ByteArrayTest, FieldsOutsideTheArrayAreRefused) {
    // The expected result of each field width at one offset. The two highest offsets guard against
    // wrapping: 0xFFFFFFFE + 2 is 0 in 32 bits, which a plain "offset + width <= count" test would
    // accept.
    struct Case {
        std::uint32_t offset;
        RkResult u16, u32, u64;
    };
    // Count 8: u16 fits up to offset 6, u32 up to 4, u64 only at 0.
    const Case cases[] = {
        {0, 0, 0, 0},
        {4, 0, 0, RKERR_INVALID_REQUEST},
        {5, 0, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST},
        {6, 0, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST},
        {7, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST},
        {8, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST},
        {0xFFFFFFFE, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST},
        {0xFFFFFFFF, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST, RKERR_INVALID_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // A fresh zeroed array for each case, so that a write from an earlier offset cannot hide a
        // stray one.
        CRkByteArray a(8);
        std::uint16_t w = 0x1111;
        std::uint32_t v = 0x22222222;
        std::uint64_t q = 0x3333;
        EXPECT_EQ(a.ReadUInt16BE(&w, c.offset), c.u16);
        EXPECT_EQ(a.ReadUInt32BE(&v, c.offset), c.u32);
        EXPECT_EQ(a.ReadUInt32LE(&v, c.offset), c.u32);
        EXPECT_EQ(a.ReadUInt64BE(&q, c.offset), c.u64);
        // Both 32-bit reads share v, so it still holds its starting value only if the two were
        // refused without storing anything.
        if (c.u32 != 0) {
            EXPECT_EQ(v, 0x22222222u) << "a refused read leaves its output alone";
        }
        EXPECT_EQ(a.WriteUInt16BE(0xFFFF, c.offset), c.u16);
        EXPECT_EQ(a.WriteUInt32BE(0xFFFFFFFF, c.offset), c.u32);
        EXPECT_EQ(a.WriteUInt64BE(~0ull, c.offset), c.u64);
        // If the narrowest field is refused, the wider ones are too, so no write may have changed
        // the array.
        if (c.u16 != 0) {
            EXPECT_EQ(Bytes(a), std::vector<std::uint8_t>(8, 0)) << "refused writes change nothing";
        }
        std::array<std::uint8_t, 3> three{};
        // Three bytes fit into eight up to offset 5.
        EXPECT_EQ(a.ReadBytes(three, c.offset), c.offset <= 5 ? 0 : RKERR_INVALID_REQUEST);
        EXPECT_EQ(a.WriteBytes(three, c.offset), c.offset <= 5 ? 0 : RKERR_INVALID_REQUEST);
    }
}

TEST(ByteArrayTest, LastFourBytesReadAtCountMinusFour) {
    const CRkByteArray a = Make({0, 0, 0, 1, 2, 3, 4});
    std::uint32_t v = 0;
    // With seven bytes the last 32-bit field starts at 7 - 4 = 3; one further on, only three bytes
    // remain.
    EXPECT_EQ(a.ReadUInt32BE(&v, 3), 0);
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(a.ReadUInt32BE(&v, 4), RKERR_INVALID_REQUEST);
}

TEST(ByteArrayTest, HexTextEqualityAndCopies) {
    EXPECT_EQ(CRkByteArray(0).ToHexString(), "");
    // The digits are lower case and not padded to two, so a zero byte gives 0x0.
    EXPECT_EQ(Make({0x00, 0xAB}).ToHexString(), "0x0, 0xab");
    EXPECT_EQ(Make({0x10}).ToHexString(), "0x10");

    EXPECT_TRUE(Make({1, 2}).IsEqual(Make({1, 2})));
    EXPECT_TRUE(Make({1, 2}).IsNotEqual(Make({1, 3})));
    // Arrays of different length are unequal even if the shorter one matches the start of the
    // longer.
    EXPECT_TRUE(Make({1, 2}).IsNotEqual(Make({1, 2, 0})));
    EXPECT_TRUE(CRkByteArray(0).IsEqual(CRkByteArray(0)));

    const CRkByteArray src = Make({7, 8, 9});
    CRkByteArray dst(5);
    EXPECT_EQ(src.CopyTo(dst, 2), 0);
    EXPECT_EQ(Bytes(dst), (std::vector<std::uint8_t>{0, 0, 7, 8, 9}));
    // 3 + 3 exceeds the 5 bytes of the target. Nothing is copied, not even the two bytes that
    // would fit.
    EXPECT_EQ(src.CopyTo(dst, 3), RKERR_INVALID_REQUEST);
    EXPECT_EQ(Bytes(dst), (std::vector<std::uint8_t>{0, 0, 7, 8, 9}));
}

TEST(ByteArrayTest, CopyBytesRefusesRunsOutsideEitherArray) {
    const CRkByteArray src = Make({1, 2, 3, 4});
    struct Case {
        std::uint32_t srcOff, dstOff, count;
        RkResult expected;
    };
    // An empty run is allowed at the very end of an array (offset 4 of 4) but not beyond it
    // (offset 5). In the last two cases offset and count are near the 32-bit limit: 0xFFFFFFFF + 2
    // would wrap to 1 and look as if it fitted.
    const Case cases[] = {
        {0, 0, 4, 0},
        {1, 0, 3, 0},
        {0, 0, 0, 0},
        {4, 4, 0, 0},
        {1, 0, 4, RKERR_INVALID_REQUEST},
        {0, 1, 4, RKERR_INVALID_REQUEST},
        {5, 0, 0, RKERR_INVALID_REQUEST},
        {0xFFFFFFFF, 0, 2, RKERR_INVALID_REQUEST},
        {0, 0, 0xFFFFFFFF, RKERR_INVALID_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcOff << "," << c.dstOff << "," << c.count);
        CRkByteArray dst(4);
        EXPECT_EQ(CopyBytes(src, c.srcOff, dst, c.dstOff, c.count), c.expected);
        // A refused copy must leave the target at its initial zeros.
        if (c.expected != 0) {
            EXPECT_EQ(Bytes(dst), std::vector<std::uint8_t>(4, 0));
        }
    }
    CRkByteArray dst(4);
    // Bytes 1 to 3 of the source land at the start, and the target's fourth byte stays untouched.
    ASSERT_EQ(CopyBytes(src, 1, dst, 0, 3), 0);
    EXPECT_EQ(Bytes(dst), (std::vector<std::uint8_t>{2, 3, 4, 0}));
}
