// How commands decode the player's answers: right type, enough bytes, big-endian fields (one
// little-endian), and the ROM revision override.
#include <gtest/gtest.h>

#include "framework/process_values.h"
#include "protocol/commands.h"
#include "tests/protocol/bytes.h"

namespace {

// Feeds the response to the command and hands the same object back by reference, so a getter can
// be chained onto the call. The reference is to the caller's command and lives only as long as
// that does. The check is an EXPECT because a gtest ASSERT can only stand in a function that
// returns void; a refused response therefore marks the test failed but lets it run on.
template <class C>
C& Answer(C& command, const Bytes& response) {
    EXPECT_EQ(command.ProcessResponse(ToArray(response)), RKERR_SUCCESS);
    return command;
}

// Restores the process-wide ROM revision override when a test ends.
class RomIdOverrideGuard {
  public:
    explicit RomIdOverrideGuard(std::int32_t value) { rk::RomIdOverride() = value; }
    // Sets the override back to 0 and not to the value found at construction, so two guards must
    // not be nested: the inner one would end the outer one's override early.
    ~RomIdOverrideGuard() { rk::RomIdOverride() = 0; }
};

}  // namespace

TEST(CommandDecodeTest, ProcessResponseKeepsACopyOfWhatArrived) {
    CRkGetJanusStatus command;
    // Null means that no response has come yet. An empty response, further down, gives an object
    // with a count of 0 instead, so the two states can be told apart.
    EXPECT_EQ(command.GetResponse(), nullptr);
    CRkByteArray response = ToArray({0x01});
    ASSERT_EQ(command.ProcessResponse(response), RKERR_SUCCESS);
    response.Fill(0);  // the command's copy is its own
    bool flag = false;
    EXPECT_EQ(command.GetStatus(&flag), RKERR_SUCCESS);
    EXPECT_TRUE(flag);

    // An empty response is kept as an empty response.
    CRkGetDeviceProperties property(7);
    // ProcessResponse accepts the empty answer; it is GetValue that finds too few bytes and
    // refuses, leaving the 77 as it was.
    ASSERT_EQ(property.ProcessResponse(CRkByteArray(0)), RKERR_SUCCESS);
    ASSERT_NE(property.GetResponse(), nullptr);
    EXPECT_EQ(property.GetResponse()->GetCount(), 0u);
    EXPECT_EQ(property.GetResponseLength(), 0u);
    std::uint32_t value = 77;
    EXPECT_EQ(property.GetValue(&value), RKERR_INVALID_REQUEST);
    EXPECT_EQ(value, 77u);
}

TEST(CommandDecodeTest, SmallFactsAreBigEndianExceptDeviceProperties) {
    CRkGetProtocolVersion version;
    // One response carries both fields: byte 0 is the major number and byte 1 the minor.
    Answer(version, {0x05, 0x02});
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    EXPECT_EQ(version.GetMajor(&major), RKERR_SUCCESS);
    EXPECT_EQ(version.GetMinor(&minor), RKERR_SUCCESS);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 2);

    CRkGetChipMajorRevId chip;
    std::uint16_t chipId = 0;
    EXPECT_EQ(Answer(chip, {0x37, 0x80}).GetChipId(&chipId), RKERR_SUCCESS);
    EXPECT_EQ(chipId, 0x3780);

    CRkGetDeviceProperties property(0);
    std::uint32_t value = 0;
    // The least significant byte comes first here: 78 56 34 12 reads as 0x12345678. The other
    // values in this test have their most significant byte first.
    EXPECT_EQ(Answer(property, {0x78, 0x56, 0x34, 0x12}).GetValue(&value), RKERR_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);

    CRkReadCapacity capacity;
    // The first field is the address of the last block, not the number of blocks: 0x1E0FF is
    // 123135, so the medium has 123136 blocks of 512 bytes.
    Answer(capacity, {0x00, 0x01, 0xE0, 0xFF, 0x00, 0x00, 0x02, 0x00});
    std::uint32_t last = 0;
    std::uint32_t blockLength = 0;
    EXPECT_EQ(capacity.GetLastBlockAddress(&last), RKERR_SUCCESS);
    EXPECT_EQ(capacity.GetBlockLength(&blockLength), RKERR_SUCCESS);
    EXPECT_EQ(last, 0x0001E0FFu);
    EXPECT_EQ(blockLength, 512u);
}

TEST(CommandDecodeTest, ShortResponsesGiveInvalidRequestAndLeaveTheOutputAlone) {
    CRkGetProtocolVersion version;
    // The one byte is enough for the major number but not for the minor. Answer still expects
    // success, because the length is checked by the getter that needs the bytes. The outputs in
    // this test start with marker values so that a write on the refused path would show.
    Answer(version, {0x05});
    std::uint8_t minor = 0xAA;
    EXPECT_EQ(version.GetMinor(&minor), RKERR_INVALID_REQUEST);
    EXPECT_EQ(minor, 0xAA);

    CRkGetChipMajorRevId chip;
    std::uint16_t chipId = 0xBEEF;
    EXPECT_EQ(Answer(chip, {0x37}).GetChipId(&chipId), RKERR_INVALID_REQUEST);
    EXPECT_EQ(chipId, 0xBEEF);

    CRkReadCapacity capacity;
    std::uint32_t blockLength = 9;
    // Seven of the eight bytes arrived. The block length takes bytes 4 to 7, so it lacks its last
    // byte, though the address in front of it is complete.
    EXPECT_EQ(Answer(capacity, {0, 0, 0, 1, 0, 0, 2}).GetBlockLength(&blockLength),
              RKERR_INVALID_REQUEST);
    EXPECT_EQ(blockLength, 9u);

    CRkGetLogicalDriveInfo info(1, kDriveInfoProductVersion);
    CRkVersionInfo v(7, 7, 7);
    // A version is three 16-bit numbers, six bytes in all; with five, the first two numbers are
    // whole, yet none of them may reach the output.
    EXPECT_EQ(Answer(info, {0, 1, 0, 2, 0}).GetProductVersion(&v), RKERR_INVALID_REQUEST);
    EXPECT_EQ(v, CRkVersionInfo(7, 7, 7));

    // A getter before any response.
    CRkGetJanusStatus status;
    // Starts as true, since a getter that wrote a default of false could not be noticed otherwise.
    bool flag = true;
    EXPECT_EQ(status.GetStatus(&flag), RKERR_INVALID_REQUEST);
    EXPECT_TRUE(flag);
}

TEST(CommandDecodeTest, MediaInfoGettersDecodeOnlyTheirOwnType) {
    const Bytes eight = {0x00, 0x00, 0x00, 0x01, 0xDC, 0xD6, 0x50, 0x00};
    CRkGetLogicalMediaInfo capacity(kMediaInfoCapacity);
    Answer(capacity, eight);
    std::uint64_t bytes = 0;
    EXPECT_EQ(capacity.GetMediaCapacity(&bytes), RKERR_SUCCESS);
    EXPECT_EQ(bytes, 0x1DCD65000ull);
    std::uint32_t pageSize = 5;
    // Eight bytes are stored, more than a page size needs, so the refusal comes from the request
    // type and not from the length.
    EXPECT_EQ(capacity.GetPageSize(&pageSize), RKERR_INVALID_MEDIA_INFO);
    EXPECT_EQ(pageSize, 5u);

    CRkGetLogicalMediaInfo mediaType(kMediaInfoMediaType);
    std::uint8_t type = 0xFF;
    // The value is the first byte alone; the three bytes after it must not change the result, nor
    // make the answer too long.
    EXPECT_EQ(Answer(mediaType, {0x02, 0x11, 0x22, 0x33}).GetMediaType(&type), RKERR_SUCCESS);
    EXPECT_EQ(type, 2);

    CRkGetLogicalMediaInfo capable(kMediaInfoUpdateCapable);
    bool flag = false;
    // 0x80 has its lowest bit clear and is not 1, so the getter may neither mask with 1 nor
    // compare with 1.
    EXPECT_EQ(Answer(capable, {0x80}).GetUpdateCapable(&flag), RKERR_SUCCESS);
    EXPECT_TRUE(flag);
    EXPECT_EQ(capable.GetMediaCapacity(&bytes), RKERR_INVALID_MEDIA_INFO);

    // Pairs a request type with the getter that belongs to it, as a pointer to member, so the
    // loops below can try each getter on each type.
    struct U32Case {
        std::uint32_t type;
        RkResult (CRkGetLogicalMediaInfo::*getter)(std::uint32_t*) const;
    };
    const U32Case u32Cases[] = {
        {kMediaInfoPageSize, &CRkGetLogicalMediaInfo::GetPageSize},
        {kMediaInfoNandMakerId, &CRkGetLogicalMediaInfo::GetNandManufacturerId},
        {kMediaInfoChipSelects, &CRkGetLogicalMediaInfo::GetChipSelectCount},
    };
    // Nine pairs are tried, each on a fresh command with the same four bytes. In the three
    // matching pairs 00 00 08 00 gives 0x800; in the other six the getter reports the wrong type
    // and leaves the 1 in place.
    for (const U32Case& c : u32Cases) {
        for (const U32Case& other : u32Cases) {
            CRkGetLogicalMediaInfo command(c.type);
            Answer(command, {0x00, 0x00, 0x08, 0x00});
            std::uint32_t out = 1;
            if (other.type == c.type) {
                EXPECT_EQ((command.*other.getter)(&out), RKERR_SUCCESS) << c.type;
                EXPECT_EQ(out, 0x800u);
            } else {
                EXPECT_EQ((command.*other.getter)(&out), RKERR_INVALID_MEDIA_INFO) << c.type;
                EXPECT_EQ(out, 1u);
            }
        }
    }

    CRkGetLogicalMediaInfo nandId(kMediaInfoNandId);
    std::array<std::uint8_t, 8> id{};
    // The zeros before the final 0x01 show that the id is copied as eight raw bytes and does not
    // end at the first zero.
    EXPECT_EQ(Answer(nandId, {0xEC, 0xD7, 0x55, 0xB6, 0x78, 0x00, 0x00, 0x01}).GetNandId(&id),
              RKERR_SUCCESS);
    EXPECT_EQ(id, (std::array<std::uint8_t, 8>{0xEC, 0xD7, 0x55, 0xB6, 0x78, 0x00, 0x00, 0x01}));
}

TEST(CommandDecodeTest, DriveInfoGettersDecodeOnlyTheirOwnType) {
    CRkGetLogicalDriveInfo size(2, kDriveInfoSectorSize);
    std::uint32_t sectorSize = 0;
    EXPECT_EQ(Answer(size, {0x00, 0x00, 0x08, 0x00}).GetSectorSize(&sectorSize), RKERR_SUCCESS);
    EXPECT_EQ(sectorSize, 2048u);
    std::uint64_t sectorCount = 3;
    EXPECT_EQ(size.GetSectorCount(&sectorCount), RKERR_INVALID_MEDIA_INFO);
    EXPECT_EQ(sectorCount, 3u);

    CRkGetLogicalDriveInfo count(2, kDriveInfoSectorCount);
    // The upper half counts too: 1 in the high word and 5 in the low one make 0x100000005. A
    // 32-bit read would give 1 or 5.
    EXPECT_EQ(Answer(count, {0, 0, 0, 1, 0, 0, 0, 5}).GetSectorCount(&sectorCount), RKERR_SUCCESS);
    EXPECT_EQ(sectorCount, 0x100000005ull);

    // Versions: three 16-bit numbers at the start of 52 bytes, taken as they are (not BCD).
    Bytes versionAnswer(52, 0xFF);
    // The other 46 bytes stay 0xFF, so a number read from the wrong offset would stand out. Bytes
    // 00 12 give 0x12, which is 18; read as BCD they would give 12.
    versionAnswer[0] = 0x00;
    versionAnswer[1] = 0x12;
    versionAnswer[2] = 0x01;
    versionAnswer[3] = 0x00;
    versionAnswer[4] = 0x00;
    versionAnswer[5] = 0x09;
    CRkGetLogicalDriveInfo component(2, kDriveInfoComponentVersion);
    CRkVersionInfo v;
    EXPECT_EQ(Answer(component, versionAnswer).GetComponentVersion(&v), RKERR_SUCCESS);
    EXPECT_EQ(v, CRkVersionInfo(0x12, 0x100, 9));
    EXPECT_EQ(component.GetProductVersion(&v), RKERR_INVALID_MEDIA_INFO);

    CRkGetLogicalDriveInfo product(2, kDriveInfoProductVersion);
    EXPECT_EQ(Answer(product, versionAnswer).GetProductVersion(&v), RKERR_SUCCESS);
    EXPECT_EQ(v, CRkVersionInfo(0x12, 0x100, 9));
    EXPECT_EQ(product.GetComponentVersion(&v), RKERR_INVALID_MEDIA_INFO);
}

TEST(CommandDecodeTest, SerialNumberGettersMatchTheirRequestType) {
    CRkGetChipSerialNumber sizeRequest(CRkGetChipSerialNumber::kSizeRequest);
    Answer(sizeRequest, {0x00, 0x0C});
    std::uint16_t length = 0;
    EXPECT_EQ(sizeRequest.GetSerialNumberSize(&length), RKERR_SUCCESS);
    EXPECT_EQ(length, 12);
    CRkByteArray serial(4);
    EXPECT_EQ(sizeRequest.GetSerialNumber(&serial), RKERR_INVALID_MEDIA_INFO);

    CRkGetChipSerialNumber numberRequest(CRkGetChipSerialNumber::kNumberRequest, 4);
    // The command has no answer yet, but the wrong getter still reports the wrong type, while the
    // right getter on the next line reports the missing answer. The type is thus checked first.
    EXPECT_EQ(numberRequest.GetSerialNumberSize(&length), RKERR_INVALID_MEDIA_INFO);
    EXPECT_EQ(numberRequest.GetSerialNumber(&serial), RKERR_INVALID_REQUEST);  // no answer yet
    Answer(numberRequest, {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(numberRequest.GetSerialNumber(&serial), RKERR_SUCCESS);
    EXPECT_EQ(ToVector(serial), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    // Fewer bytes than asked for, or a destination too small for them: refused.
    CRkGetChipSerialNumber shortAnswer(CRkGetChipSerialNumber::kNumberRequest, 4);
    Answer(shortAnswer, {0x01, 0x02});
    EXPECT_EQ(shortAnswer.GetSerialNumber(&serial), RKERR_INVALID_REQUEST);
    CRkByteArray small(3);
    // numberRequest still holds its full four-byte answer, so it is the three-byte destination
    // that is refused.
    EXPECT_EQ(numberRequest.GetSerialNumber(&small), RKERR_INVALID_REQUEST);
}

TEST(CommandDecodeTest, RomRevisionOverrideReplacesTheAnswer) {
    CRkGetROMRevId rom;
    Answer(rom, {0x00, 0x03});
    std::uint16_t revision = 0;
    EXPECT_EQ(rom.GetRomRevision(&revision), RKERR_SUCCESS);
    EXPECT_EQ(revision, 3);
    {
        // The command got its answer before the override was set, so the getter must look at the
        // override when it is called. The stored answer stays untouched and gives 3 again once the
        // guard is gone.
        const RomIdOverrideGuard guard(0x12345);
        EXPECT_EQ(rom.GetRomRevision(&revision), RKERR_SUCCESS);
        EXPECT_EQ(revision, 0x2345);  // low 16 bits
    }
    EXPECT_EQ(rom.GetRomRevision(&revision), RKERR_SUCCESS);
    EXPECT_EQ(revision, 3);
}

TEST(CommandDecodeTest, DataCommandsHandOverExactlyTheTransfer) {
    // Sector size 4 times 2 sectors makes a transfer of 8 bytes. The destination may be larger
    // than that, but not smaller.
    CRkReadLogicalDriveSector read(1, 4, 0, 2);
    Answer(read, {1, 2, 3, 4, 5, 6, 7, 8});
    CRkByteArray larger(10);
    EXPECT_EQ(read.GetData(&larger), RKERR_SUCCESS);
    EXPECT_EQ(ToVector(larger), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
    CRkByteArray smaller(7);
    EXPECT_EQ(read.GetData(&smaller), RKERR_INVALID_REQUEST);

    CRkReadLogicalDriveSector shortRead(1, 4, 0, 2);
    // Only four of the eight bytes came. GetData copies nothing rather than the part it has, so
    // the output stays zero.
    Answer(shortRead, {1, 2, 3, 4});
    CRkByteArray out(8);
    EXPECT_EQ(shortRead.GetData(&out), RKERR_INVALID_REQUEST);
    EXPECT_EQ(ToVector(out), Bytes(8, 0));

    // The arguments are in another order than for the sector read: address, block count, block
    // length. One block of 4 bytes is asked for.
    CRkRead read10(0, 1, 4);
    Answer(read10, {9, 9, 9, 9});
    CRkByteArray four(4);
    EXPECT_EQ(read10.GetData(&four), RKERR_SUCCESS);
    EXPECT_EQ(ToVector(four), (Bytes{9, 9, 9, 9}));
    CRkRead shortRead10(0, 1, 4);
    Answer(shortRead10, {9});
    EXPECT_EQ(shortRead10.GetData(&four), RKERR_INVALID_REQUEST);
}

TEST(CommandDecodeTest, InquiryDataIsPaddedWhenTheDeviceAnswersLess) {
    // Gives 36 of the 96 bytes that the command asks for. Unlike the data reads above, a short
    // answer is accepted here.
    Bytes standard(36, 0x20);
    standard[0] = 0x00;  // direct-access device
    standard[8] = 'Z';
    CRkScsiInquiry inquiry;
    Answer(inquiry, standard);
    std::array<std::uint8_t, kInquiryLength> data;
    // With 0xEE in place beforehand, the zeros found at 36 and 95, the first and last padded
    // bytes, can only have been written by the getter.
    data.fill(0xEE);
    EXPECT_EQ(inquiry.GetInquiryData(&data), RKERR_SUCCESS);
    EXPECT_EQ(data[8], 'Z');
    EXPECT_EQ(data[35], 0x20);
    EXPECT_EQ(data[36], 0x00);
    EXPECT_EQ(data[95], 0x00);
}
