// What each command puts on the wire: CDB bytes, direction, data phase, response length,
// timeout and object name.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "protocol/commands.h"
#include "tests/protocol/bytes.h"

namespace {

// One row of the table: how to make a command and what it must then report. It holds a factory and
// not a command, so each run builds a fresh object, and different command classes fit in one list
// through their common base.
struct WireCase {
    std::string label;
    std::function<std::unique_ptr<CRkDdiApi>()> make;
    Bytes cdb;
    bool isWrite;
    std::uint32_t responseLength;
    std::uint32_t timeout;
    Bytes dataOut;  // expected bytes behind the CDB
    std::string objName;
};

template <class C, class... A>
std::function<std::unique_ptr<CRkDdiApi>()> Make(A... args) {
    // The arguments are captured by value, so the factory can outlive the call that made it. They
    // are turned into the constructor's parameter types only when the factory runs. A string
    // literal is captured as a pointer, which stays valid because literals last for the whole
    // program.
    return [=] { return std::make_unique<C>(args...); };
}

AllocationTable TwoEntryTable() {
    AllocationTable t;
    t.count = 2;
    // In the expected data each entry takes ten bytes: type, tag, then the size as 64 bits with
    // the high byte first. This one gives 01 50 and then 0x00200000. The drive number is not sent.
    t.entries[0] = {1, System_t, 0x50, 0x00200000};
    // Drive number 2 with type Data_t shows which field is on the wire: the expected entry starts
    // with 00, the type, and not with 02. Two entries of ten bytes and two closing zero bytes make
    // 22 bytes of data, while an empty table sends no data at all.
    t.entries[1] = {2, Data_t, 0x0A, 0x10000000};
    return t;
}

// The vendor commands have 16-byte blocks that start with 0xC0 when they read and 0xC1 when they
// write; the four plain SCSI commands have blocks of 6 or 10 bytes. A command can count as a write
// without a data phase, as the resets do, so the direction cannot be worked out from the data
// length. Timeouts are 600 for allocating, for erasing the media and for the two initialise
// commands, and 120 for the rest.
std::vector<WireCase> Cases() {
    const Bytes none;
    // Response lengths follow from the arguments: a table for 20 entries needs 2 + 11 * 20 = 222
    // bytes, and 4 sectors of 2048 bytes need 8192. In the sector commands the 64-bit address
    // fills bytes 3 to 10 and the 32-bit count bytes 11 to 14, both with the high byte first. That
    // is why the sector 0x100000000 puts its 01 in byte 6 and the count 4 lands in byte 14.
    return {
        {"protocol version", Make<CRkGetProtocolVersion>(), Cdb16({0xC0, 0x00}), false, 2, 120,
         none, "CRkGetProtocolVersion"},
        {"chip id", Make<CRkGetChipMajorRevId>(), Cdb16({0xC0, 0x30}), false, 2, 120, none,
         "CRkGetChipMajorRevId"},
        {"rom revision", Make<CRkGetROMRevId>(), Cdb16({0xC0, 0x37}), false, 2, 120, none,
         "CRkGetROMRevId"},
        {"media capacity", Make<CRkGetLogicalMediaInfo>(1u), Cdb16({0xC0, 0x02, 0x01}), false, 8,
         120, none, "CRkGetLogicalMediaInfo"},
        {"media info of a given length", Make<CRkGetLogicalMediaInfo>(8u, 33u),
         Cdb16({0xC0, 0x02, 0x08}), false, 33, 120, none, "CRkGetLogicalMediaInfo"},
        {"drive component version", Make<CRkGetLogicalDriveInfo>(std::uint8_t{3}, 7u),
         Cdb16({0xC0, 0x12, 0x03, 0x07}), false, 52, 120, none, "CRkGetLogicalDriveInfo"},
        {"drive info of a given length", Make<CRkGetLogicalDriveInfo>(std::uint8_t{1}, 11u, 70u),
         Cdb16({0xC0, 0x12, 0x01, 0x0B}), false, 70, 120, none, "CRkGetLogicalDriveInfo"},
        {"allocation table for 20", Make<CRkGetLogicalTable>(std::uint8_t{20}),
         Cdb16({0xC0, 0x05, 0x14}), false, 222, 120, none, "CRkGetLogicalTable"},
        {"allocate two entries", Make<CRkAllocateLogicalMedia>(TwoEntryTable()),
         Cdb16({0xC1, 0x06, 0x02}), true, 0, 600,
         Bytes{0x01, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00,  // entry 0
               0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,  // entry 1
               0x00, 0x00},
         "CRkAllocateLogicalMedia"},
        {"allocate nothing", Make<CRkAllocateLogicalMedia>(AllocationTable{}),
         Cdb16({0xC1, 0x06, 0x00}), true, 0, 600, none, "CRkAllocateLogicalMedia"},
        {"erase media keeping licences", Make<CRkEraseLogicalMedia>(std::uint8_t{1}),
         Cdb16({0xC1, 0x07, 0x01}), true, 0, 600, none, "CRkEraseLogicalMedia"},
        {"read sectors past 4 G",
         Make<CRkReadLogicalDriveSector>(std::uint8_t{3}, 2048u, std::uint64_t{0x100000000}, 4u),
         Bytes{0xC0, 0x13, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x04, 0x00},
         false, 8192, 120, none, "CRkReadLogicalDriveSector"},
        {"write sectors",
         Make<CRkWriteLogicalDriveSector>(std::uint8_t{2}, 4u, std::uint64_t{0x0102030405060708},
                                          0x00000102u),
         Bytes{0xC1, 0x23, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x01,
               0x02, 0x00},
         true, 0, 120, Bytes(4u * 0x102u, 0), "CRkWriteLogicalDriveSector"},
        {"set product version",
         Make<CRkSetLogicalDriveInfo>(std::uint8_t{2}, 8u, CRkVersionInfo(1, 2, 3)),
         Bytes{0xC1, 0x20, 0x02, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00},
         true, 0, 120, none, "CRkSetLogicalDriveInfo"},
        {"set component version",
         Make<CRkSetLogicalDriveInfo>(std::uint8_t{4}, 7u, CRkVersionInfo(0x1234, 0xABCD, 9)),
         Cdb16({0xC1, 0x20, 0x04, 0x07, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x09}), true, 0, 120, none,
         "CRkSetLogicalDriveInfo"},
        {"set other drive info carries no version",
         Make<CRkSetLogicalDriveInfo>(std::uint8_t{4}, 6u, CRkVersionInfo(1, 2, 3)),
         Cdb16({0xC1, 0x20, 0x04, 0x06}), true, 0, 120, none, "CRkSetLogicalDriveInfo"},
        {"erase drive", Make<CRkEraseLogicalDrive>(std::uint8_t{5}), Cdb16({0xC1, 0x2F, 0x05}),
         true, 0, 120, none, "CRkEraseLogicalDrive"},
        {"inquiry", Make<CRkScsiInquiry>(), Bytes{0x12, 0x00, 0x00, 0x00, 0x60, 0x00}, false, 96,
         120, none, "CRkScsiInquiry"},
        {"read capacity", Make<CRkReadCapacity>(), Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 8,
         120, none, "CRkReadCapacity"},
        {"read(10)", Make<CRkRead>(0x01020304u, std::uint16_t{0x0506}, 512u),
         Bytes{0x28, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x05, 0x06, 0x00}, false, 0x506 * 512, 120,
         none, "CRkRead"},
        {"write(10)", Make<CRkWrite>(0xA0B0C0D0u, std::uint16_t{2}, 512u),
         Bytes{0x2A, 0x00, 0xA0, 0xB0, 0xC0, 0xD0, 0x00, 0x00, 0x02, 0x00}, true, 0, 120,
         Bytes(1024, 0), "CRkWrite"},
        {"chip reset", Make<CRkChipReset>(), Cdb16({0xC1, 0x31}), true, 0, 120, none,
         "CRkChipReset"},
        {"reset to recovery", Make<CRkResetToRecovery>(), Cdb16({0xC1, 0x42}), true, 0, 120, none,
         "CRkResetToRecovery"},
        {"reset to updater", Make<CRkResetToUpdater>(0u), Cdb16({0xC1, 0x44}), true, 0, 120, none,
         "CRkResetToUpdater"},
        {"reset to updater with a parameter", Make<CRkResetToUpdater>(0xA1B2C3D4u),
         Cdb16({0xC1, 0x44, 0xA1, 0xB2, 0xC3, 0xD4}), true, 0, 120, none, "CRkResetToUpdater"},
        {"initialise licence store", Make<CRkInitializeJanus>(), Cdb16({0xC1, 0x41}), true, 0, 600,
         none, "CRkInitializeJanus"},
        {"licence store status", Make<CRkGetJanusStatus>(), Cdb16({0xC0, 0x40}), false, 1, 120,
         none, "CRkGetJanusStatus"},
        {"initialise data store 3", Make<CRkInitializeDataStore>(std::uint8_t{3}),
         Cdb16({0xC1, 0x43, 0x03}), true, 0, 600, none, "CRkInitializeDataStore"},
        {"device property 1 as the device names it",
         Make<CRkGetDeviceProperties>(std::uint8_t{1}, "CRkGetDeviceInfo"),
         Cdb16({0xC0, 0x45, 0x01}), false, 4, 120, none, "CRkGetDeviceInfo"},
        {"device property 2 expects nothing", Make<CRkGetDeviceProperties>(std::uint8_t{2}),
         Cdb16({0xC0, 0x45, 0x02}), false, 0, 120, none, "CRkGetDeviceProperties"},
        {"serial number size", Make<CRkGetChipSerialNumber>(0u), Cdb16({0xC0, 0x32, 0x00}), false,
         2, 120, none, "CRkGetChipSerialNumber"},
        {"serial number", Make<CRkGetChipSerialNumber>(1u, 12u), Cdb16({0xC0, 0x32, 0x01}), false,
         12, 120, none, "CRkGetChipSerialNumber"},
    };
}

}  // namespace

TEST(CommandWireTest, EveryCommandBuildsItsExactBlock) {
    for (const WireCase& c : Cases()) {
        SCOPED_TRACE(c.label);
        const std::unique_ptr<CRkDdiApi> command = c.make();
        // A constructor reports refused arguments through this code, so it is checked before the
        // block is built.
        ASSERT_EQ(command->GetErrorCode(), RKERR_SUCCESS);
        ASSERT_EQ(command->BuildCdb(), RKERR_SUCCESS);
        const Bytes block = ToVector(command->GetCdb());
        // This has to be an ASSERT: the slices below step cdb.size() bytes into the block, which
        // would run past the end of a shorter one.
        ASSERT_EQ(block.size(), c.cdb.size() + c.dataOut.size());
        EXPECT_EQ(command->GetCdbLength(), c.cdb.size());
        EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<long>(c.cdb.size())), c.cdb);
        EXPECT_EQ(Bytes(block.begin() + static_cast<long>(c.cdb.size()), block.end()), c.dataOut);
        // GetCdb returns the block and the data in one array, and the two lengths say where to
        // split it. For the two-entry allocation that is 16 and 22 bytes of 38.
        EXPECT_EQ(command->GetDataOutLength(), c.dataOut.size());
        EXPECT_EQ(command->IsWrite(), c.isWrite);
        EXPECT_EQ(command->GetResponseLength(), c.responseLength);
        EXPECT_EQ(command->GetTimeout(), c.timeout);
        EXPECT_EQ(command->GetObjectName(), c.objName);
        // Building again gives the same bytes.
        ASSERT_EQ(command->BuildCdb(), RKERR_SUCCESS);
        // A second build must replace the first one. If it appended the data again, or changed a
        // field in place, the block would differ here.
        EXPECT_EQ(ToVector(command->GetCdb()), block);
    }
}

TEST(CommandWireTest, EraseFlagCanBeChangedAfterConstruction) {
    CRkEraseLogicalMedia erase(1);
    // The flag given to the constructor is not final: the third byte of the block must be 00 after
    // this call, not the 01 it was made with.
    erase.SetEraseFlag(0);
    ASSERT_EQ(erase.BuildCdb(), RKERR_SUCCESS);
    EXPECT_EQ(ToVector(erase.GetCdb()), Cdb16({0xC1, 0x07, 0x00}));
}

TEST(CommandWireTest, MediaInfoResponseLengthsByType) {
    // Pairs of request type and the length expected when none is given. Types 2, 3, 4 and 10 are
    // left out because the constructor refuses them, as a later test checks. Type 8 appears in the
    // wire table with a length passed in.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 2}, {1, 8}, {5, 1}, {6, 4}, {7, 4}, {9, 1}, {11, 4}, {12, 4}, {13, 8}, {14, 4},
    };
    for (const auto& [type, length] : cases) {
        CRkGetLogicalMediaInfo command(type);
        EXPECT_EQ(command.GetErrorCode(), RKERR_SUCCESS) << type;
        EXPECT_EQ(command.GetResponseLength(), length) << type;
    }
}

TEST(CommandWireTest, DriveInfoResponseLengthsByType) {
    // Types 0 to 10 without a gap. The two version types, 7 and 8, ask for 52 bytes although the
    // version itself is only the first six. Type 11 is accepted too, but the wire table gives it
    // an explicit length, and 12 is the first one refused.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 4}, {1, 4}, {2, 8}, {3, 4}, {4, 8}, {5, 4}, {6, 1}, {7, 52}, {8, 52}, {9, 1}, {10, 2},
    };
    for (const auto& [type, length] : cases) {
        CRkGetLogicalDriveInfo command(0, type);
        EXPECT_EQ(command.GetErrorCode(), RKERR_SUCCESS) << type;
        EXPECT_EQ(command.GetResponseLength(), length) << type;
    }
}

TEST(CommandWireTest, ConstructionRefusesWhatCannotBeSent) {
    AllocationTable tooMany;
    // One more than a table can hold. Only the count is set, since the count alone must be enough
    // for the refusal.
    tooMany.count = AllocationTable::kMaxEntries + 1;
    const std::pair<std::string, std::function<std::unique_ptr<CRkDdiApi>()>> refusedMedia[] = {
        {"media type 2", Make<CRkGetLogicalMediaInfo>(2u)},
        {"media type 3", Make<CRkGetLogicalMediaInfo>(3u)},
        {"media type 4", Make<CRkGetLogicalMediaInfo>(4u)},
        {"media type 10", Make<CRkGetLogicalMediaInfo>(10u)},
        {"media type 15", Make<CRkGetLogicalMediaInfo>(15u)},
        {"media type 0x101 (not truncated to a byte)", Make<CRkGetLogicalMediaInfo>(0x101u)},
        {"serial request type 2", Make<CRkGetChipSerialNumber>(2u)},
    };
    // A refused command is still a whole object that can be asked for its error, and it expects no
    // response bytes. The label is printed on failure because the rows share these two checks.
    for (const auto& [label, make] : refusedMedia) {
        const auto command = make();
        EXPECT_EQ(command->GetErrorCode(), RKERR_INVALID_MEDIA_INFO) << label;
        EXPECT_EQ(command->GetResponseLength(), 0u) << label;
    }
    // Drive info has its own error code, used by both the get and the set command. 0x100 would
    // become the valid type 0 if it were cut to a byte before the check.
    const std::pair<std::string, std::function<std::unique_ptr<CRkDdiApi>()>> refusedOther[] = {
        {"drive type 12", Make<CRkGetLogicalDriveInfo>(std::uint8_t{0}, 12u)},
        {"drive type 0x100", Make<CRkGetLogicalDriveInfo>(std::uint8_t{0}, 0x100u)},
        {"set drive type 12", Make<CRkSetLogicalDriveInfo>(std::uint8_t{0}, 12u, CRkVersionInfo())},
    };
    for (const auto& [label, make] : refusedOther) {
        const auto command = make();
        EXPECT_EQ(command->GetErrorCode(), RKERR_INVALID_DRIVE_INFO) << label;
        EXPECT_EQ(command->GetResponseLength(), 0u) << label;
    }
    // Transfers whose size does not fit 32 bits, and tables larger than the program keeps.
    EXPECT_EQ(CRkReadLogicalDriveSector(0, 0x10000, 0, 0x10000).GetErrorCode(),
              RKERR_DATA_TOO_LARGE);
    // 0x10000 sectors of 0x10000 bytes are 2^32 bytes, which wraps to 0 in 32 bits. Without a
    // wider check the command would seem to have no data at all.
    EXPECT_EQ(CRkWriteLogicalDriveSector(0, 0x10000, 0, 0x10000).GetErrorCode(),
              RKERR_DATA_TOO_LARGE);
    // 0xFFFF blocks of 0x10001 bytes come to 0xFFFFFFFF, the largest 32-bit value itself, and that
    // is expected to be refused as well.
    EXPECT_EQ(CRkRead(0, 0xFFFF, 0x10001).GetErrorCode(), RKERR_DATA_TOO_LARGE);
    EXPECT_EQ(CRkWrite(0, 0xFFFF, 0x10001).GetErrorCode(), RKERR_DATA_TOO_LARGE);
    // The count is refused at construction, before entries past the end of the array could be read
    // for the data phase.
    EXPECT_EQ(CRkAllocateLogicalMedia(tooMany).GetErrorCode(), RKERR_INVALID_REQUEST);
}

TEST(CommandWireTest, WriteDataGoesBehindTheCdbAndMustFit) {
    // The arguments are drive, sector size, first sector and sector count, so the data phase is 4
    // * 2 bytes.
    CRkWriteLogicalDriveSector write(1, 4, 0, 2);  // 8-byte data phase
    const CRkByteArray data = ToArray({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(write.SetData(data), RKERR_SUCCESS);
    ASSERT_EQ(write.BuildCdb(), RKERR_SUCCESS);
    const Bytes block = ToVector(write.GetCdb());
    // Sixteen is the length of the vendor block; the data must start right behind it, in the order
    // it was given.
    EXPECT_EQ(Bytes(block.begin() + 16, block.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    const CRkByteArray tooLarge = ToArray(Bytes(9, 0xEE));
    EXPECT_EQ(write.SetData(tooLarge), RKERR_DATA_TOO_LARGE);
    // The command is not built again before this check, so it sees the array just as the refused
    // call left it. The nine bytes must not be cut down to eight and copied.
    EXPECT_EQ(ToVector(write.GetCdb()), block);  // nothing copied

    // Address 7, one block of 4 bytes. The refused call comes first here, and the command must
    // still take data that fits afterwards.
    CRkWrite write10(7, 1, 4);
    EXPECT_EQ(write10.SetData(tooLarge), RKERR_DATA_TOO_LARGE);
    ASSERT_EQ(write10.SetData(ToArray({9, 8, 7, 6})), RKERR_SUCCESS);
    ASSERT_EQ(write10.BuildCdb(), RKERR_SUCCESS);
    const Bytes block10 = ToVector(write10.GetCdb());
    // The data starts at byte 10 here, as this command's block is ten bytes long and not sixteen.
    EXPECT_EQ(Bytes(block10.begin() + 10, block10.end()), (Bytes{9, 8, 7, 6}));

    // The sector write's data phase is not cleared when it is made: what the data does not
    // cover still goes out as zeros.
    CRkWriteLogicalDriveSector partial(1, 512, 0, 128);
    // Only 100 of the 65536 bytes are supplied. SetData sets an upper limit on the size and does
    // not ask for an exact match.
    ASSERT_EQ(partial.SetData(ToArray(Bytes(100, 0xAB))), RKERR_SUCCESS);
    ASSERT_EQ(partial.BuildCdb(), RKERR_SUCCESS);
    const Bytes partialBlock = ToVector(partial.GetCdb());
    ASSERT_EQ(partialBlock.size(), 16u + 512u * 128u);
    // The data lies at 16 to 115, behind the block. The count over the rest must then find 65436
    // zeros, so one leftover byte anywhere up to the end fails the test.
    EXPECT_EQ(std::count(partialBlock.begin() + 16, partialBlock.begin() + 116, 0xAB), 100);
    EXPECT_EQ(std::count(partialBlock.begin() + 116, partialBlock.end(), 0),
              static_cast<std::ptrdiff_t>(512u * 128u - 100u));
}
