// The allocation table as it comes from the player: decoding, and what a lying count does.
#include <gtest/gtest.h>

#include "protocol/allocation_commands.h"
#include "tests/protocol/bytes.h"

namespace {

// A table response: the count, then the given entries, padded with zeros to `length` bytes.
Bytes TableAnswer(std::uint16_t count, const std::vector<AllocationEntry>& entries,
                  std::size_t length = 222) {
    Bytes b = {static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    for (const AllocationEntry& e : entries) {
        b.push_back(e.driveNumber);
        b.push_back(e.type);
        b.push_back(e.tag);
        for (int shift = 56; shift >= 0; shift -= 8) {
            b.push_back(static_cast<std::uint8_t>(e.size >> shift));
        }
    }
    b.resize(std::max(length, b.size()), 0);
    return b;
}

AllocationTable Marked() {
    AllocationTable t;
    t.count = 0xEEEE;
    for (auto& e : t.entries) {
        e = {0xEE, 0xEE, 0xEE, 0xEEEEEEEEEEEEEEEEull};
    }
    return t;
}

std::vector<AllocationEntry> Entries(std::size_t n) {
    std::vector<AllocationEntry> v;
    for (std::size_t i = 0; i < n; ++i) {
        v.push_back({static_cast<std::uint8_t>(i), System_t, static_cast<std::uint8_t>(0x50 + i),
                     0x0102030405060708ull + i});
    }
    return v;
}

}  // namespace

TEST(AllocationTableTest, ThreeEntriesDecodeAndTheRestAreCleared) {
    const std::vector<AllocationEntry> three = {
        {0, Data_t, 0x0A, 0x1DCD65000ull},
        {1, HiddenData_t, 0x0B, 0x100000},
        {2, System_t, 0x50, 0x00200000},
    };
    CRkGetLogicalTable command(20);
    ASSERT_EQ(command.ProcessResponse(ToArray(TableAnswer(3, three))), RKERR_SUCCESS);
    AllocationTable table = Marked();
    ASSERT_EQ(command.GetTable(&table), RKERR_SUCCESS);
    EXPECT_EQ(table.count, 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table.entries[i], three[i]) << i;
    }
    // Nothing of what the caller's table held before survives past the count.
    for (std::size_t i = 3; i < AllocationTable::kMaxEntries; ++i) {
        EXPECT_EQ(table.entries[i], AllocationEntry{}) << i;
    }
}

TEST(AllocationTableTest, AShorterAnswerLeavesNoStaleEntriesAndARefusedOneNoTable) {
    // The same command object decodes a five-entry answer, then a two-entry one: the third
    // entry of the first must not show through.
    CRkGetLogicalTable command(20);
    ASSERT_EQ(command.ProcessResponse(ToArray(TableAnswer(5, Entries(5)))), RKERR_SUCCESS);
    ASSERT_EQ(command.ProcessResponse(ToArray(TableAnswer(2, Entries(2)))), RKERR_SUCCESS);
    AllocationTable table = Marked();
    ASSERT_EQ(command.GetTable(&table), RKERR_SUCCESS);
    EXPECT_EQ(table.count, 2);
    EXPECT_EQ(table.entries[2], AllocationEntry{});

    // A refused answer on a fresh command gives no table at all.
    CRkGetLogicalTable refused(20);
    EXPECT_EQ(refused.ProcessResponse(ToArray(TableAnswer(21, Entries(20)))),
              RKERR_INVALID_REQUEST);
    table = Marked();
    EXPECT_EQ(refused.GetTable(&table), RKERR_INVALID_REQUEST);
    EXPECT_EQ(table, Marked());
}

TEST(AllocationTableTest, CountsTheTableCannotKeepAreRefused) {
    // 20 entries fit exactly; 21 or 0xFFFF claimed against a 222-byte answer are refused and
    // leave no table behind.
    for (const std::uint16_t claimed :
         {std::uint16_t{20}, std::uint16_t{21}, std::uint16_t{0xFFFF}}) {
        SCOPED_TRACE(claimed);
        CRkGetLogicalTable command(20);
        const RkResult rc = command.ProcessResponse(ToArray(TableAnswer(claimed, Entries(20))));
        AllocationTable table = Marked();
        if (claimed == 20) {
            EXPECT_EQ(rc, RKERR_SUCCESS);
            ASSERT_EQ(command.GetTable(&table), RKERR_SUCCESS);
            EXPECT_EQ(table.count, AllocationTable::kMaxEntries);
            EXPECT_EQ(table.entries[19], Entries(20)[19]);
        } else {
            EXPECT_EQ(rc, RKERR_INVALID_REQUEST);
            EXPECT_EQ(command.GetTable(&table), RKERR_INVALID_REQUEST);
            EXPECT_EQ(table, Marked());
        }
    }
    // A larger request whose answer really holds 25 entries: more than a table keeps.
    CRkGetLogicalTable wide(25);
    EXPECT_EQ(wide.GetResponseLength(), 2u + 11u * 25u);
    EXPECT_EQ(wide.ProcessResponse(ToArray(TableAnswer(25, Entries(25), 277))),
              RKERR_INVALID_REQUEST);
    AllocationTable table;
    EXPECT_EQ(wide.GetTable(&table), RKERR_INVALID_REQUEST);
}

TEST(AllocationTableTest, AnswersShorterThanTheirCountAreRefused) {
    // Count 3, but only two whole entries (and a piece of the third) arrived.
    Bytes answer = TableAnswer(3, Entries(3), 0);
    answer.resize(2 + 11 * 2 + 5);
    CRkGetLogicalTable command(20);
    EXPECT_EQ(command.ProcessResponse(ToArray(answer)), RKERR_INVALID_REQUEST);

    // Not even the count.
    CRkGetLogicalTable empty(20);
    EXPECT_EQ(empty.ProcessResponse(ToArray({0x00})), RKERR_INVALID_REQUEST);
    AllocationTable table = Marked();
    EXPECT_EQ(empty.GetTable(&table), RKERR_INVALID_REQUEST);
    EXPECT_EQ(table, Marked());
}

TEST(AllocationTableTest, KeptCountBoundsHandFilledTables) {
    AllocationTable t;
    t.count = 300;
    EXPECT_EQ(t.KeptCount(), AllocationTable::kMaxEntries);
    t.count = 6;
    EXPECT_EQ(t.KeptCount(), 6);
}
