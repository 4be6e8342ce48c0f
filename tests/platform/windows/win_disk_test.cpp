// The Windows host's disk handle against the fake system layer: the direct pass-through block
// as the system reads it (the data buffer it points at, the sense it hands back), the volume
// control codes with their retries, and the geometry and layout records.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/windows/win_disk.h"
#include "platform/windows/win_errors.h"
#include "platform/windows/win_scsi.h"
#include "tests/platform/windows/fake_win_sys.h"

namespace {

using namespace rk::winhost;

// The bytes are joined with the lowest first, so 00 7E 00 00 gives 0x7E00. Each byte is widened to
// 32 bits before the shift, because a plain uint8_t would become a signed int and a top byte of
// 0x80 or more would run into its sign bit at shift 24. The caller must have four bytes from `at`
// on; the span's index is not checked.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

// The pointer is rebuilt from as many bytes as a pointer has in this build, lowest byte first. The
// tests follow it inside the ioctl handler, while the request that owns the buffer is still
// running.
std::uint8_t* DataBufferOf(std::span<std::uint8_t> block) {
    std::uintptr_t p = 0;
    for (std::size_t i = 0; i < sizeof(p); ++i) {
        p |= static_cast<std::uintptr_t>(block[kSptdDataBuffer + i]) << (8 * i);
    }
    return reinterpret_cast<std::uint8_t*>(p);
}

// The fixture and the disk handle share one fake system, so a test can install its ioctl handler
// after the handle has been built and still have it answer.
struct DiskFixture : ::testing::Test {
    std::shared_ptr<rktest::FakeWinSys> sys = std::make_shared<rktest::FakeWinSys>();
    std::unique_ptr<CRkWinDiskHandle> disk;

    void SetUp() override {
        sys->devices[L"\\\\.\\E:"] = {};
        RkWinHandle h = kRkWinInvalidHandle;
        ASSERT_EQ(sys->OpenDevice(L"\\\\.\\E:", RkWinOpen::kReadWrite, h), 0U);
        disk = std::make_unique<CRkWinDiskHandle>(sys, h);
        // The open above is logged too. Dropping it lets the tests compare the log with exact
        // lists and counts, or expect it to be empty.
        sys->calls.clear();
    }
};

// The handler plays the driver. The block is both request and answer, while the data itself
// travels through the buffer the block points at, so the test checks the two ways separately.
TEST_F(DiskFixture, ReadingCommandTravelsInTheSystemsBlockAndItsAnswerComesBack) {
    std::vector<std::uint8_t> seen;
    sys->onIoControl = [&](const std::wstring&, std::uint32_t code, std::span<const std::uint8_t>,
                           std::span<std::uint8_t> out, std::uint32_t& returned) {
        EXPECT_EQ(code, kIoctlScsiPassThroughDirect);
        // The copy is taken before the handler answers, so the checks on `seen` further down are
        // about the request as it was sent.
        seen.assign(out.begin(), out.end());
        // The driver writes the answer into the buffer the header points at.
        std::uint8_t* data = DataBufferOf(out);
        // A vector's storage carries no promise of page alignment, so this holds only if the
        // handle passes on an aligned buffer. The checks on `answer` then show that the bytes also
        // reach the caller's own memory.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 4096, 0U) << "aligned for the adapter";
        for (std::uint32_t i = 0; i < Le32(out, kSptdDataTransferLength); ++i) {
            data[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        returned = static_cast<std::uint32_t>(out.size());
        return 0U;
    };
    // An INQUIRY whose allocation length in byte 4 is 36, the same as the room given in `answer`.
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::vector<std::uint8_t> answer(36, 0);
    rk::RkScsiRequest request;
    request.cdb = cdb;
    request.direction = rk::RkScsiDirection::kIn;
    request.dataIn = answer;
    request.timeoutSec = 30;
    const rk::RkScsiResult result = disk->ExecuteScsi(request);

    ASSERT_EQ(result.systemError, rk::kSysOk);
    EXPECT_EQ(result.scsiStatus, 0);
    EXPECT_EQ(result.bytesTransferred, 36U);
    EXPECT_EQ(answer[0], 0xA0);
    EXPECT_EQ(answer[35], 0xA0 + 35);
    ASSERT_EQ(seen.size(), kSptdBlockSize);
    // The length field is 16 bits, lowest byte first: 56 | 0 << 8 is 56. The sense area is
    // expected at offset 64, that is, 8 bytes past the end of this header.
    EXPECT_EQ(seen[0] | seen[1] << 8, 56) << "the 64-bit header's own size";
    EXPECT_EQ(seen[kSptdCdbLength], 6);
    EXPECT_EQ(seen[kSptdSenseInfoLength], 18);
    EXPECT_EQ(seen[kSptdDataIn], 1);
    EXPECT_EQ(Le32(seen, kSptdDataTransferLength), 36U);
    EXPECT_EQ(Le32(seen, kSptdTimeOutValue), 30U);
    EXPECT_EQ(Le32(seen, kSptdSenseInfoOffset), 64U);
    EXPECT_EQ(Le32(seen, kSptdTotalSizeOffset), kSptdBlockSize);
    EXPECT_EQ(0, std::memcmp(seen.data() + kSptdCdb, cdb, 6));
    // The command has 6 bytes, so index 6 is the first one behind it. A leftover there would reach
    // the device as part of the command field.
    EXPECT_EQ(seen[kSptdCdb + 6], 0) << "the rest of the CDB field is zero";
}

// One handler serves both requests. `directions` grows with each call, while `received` holds the
// data of the latest one.
TEST_F(DiskFixture, WritingCommandHandsItsDataToTheDriverAndNoDataGoesAsAWriteOfNothing) {
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> directions;
    sys->onIoControl = [&](const std::wstring&, std::uint32_t, std::span<const std::uint8_t>,
                           std::span<std::uint8_t> out, std::uint32_t&) {
        directions.push_back(out[kSptdDataIn]);
        const std::uint32_t n = Le32(out, kSptdDataTransferLength);
        const std::uint8_t* data = DataBufferOf(out);
        // With a length of 0 the range is empty and assign clears the five bytes of the first
        // command, so the later check for emptiness cannot be met by old contents.
        received.assign(data, data + n);
        return 0U;
    };
    const std::uint8_t cdb[10] = {0xC1, 0x05};
    const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5};
    rk::RkScsiRequest write;
    write.cdb = cdb;
    write.direction = rk::RkScsiDirection::kOut;
    write.dataOut = payload;
    EXPECT_EQ(disk->ExecuteScsi(write).systemError, rk::kSysOk);
    EXPECT_EQ(received, payload);

    // Direction and data spans stay at their defaults here. The block must still carry a
    // direction, and the one expected is "out" with a length of 0.
    rk::RkScsiRequest none;
    none.cdb = cdb;
    EXPECT_EQ(disk->ExecuteScsi(none).systemError, rk::kSysOk);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(directions, (std::vector<std::uint8_t>{kSptdDataOut, kSptdDataOut}));
}

// Fixed sense (0x70) has the key in byte 2 and the two additional codes in bytes 12 and 13;
// descriptor sense (0x72) has them in bytes 1, 2 and 3. Callers read the result at the fixed
// places whichever form the device used.
TEST_F(DiskFixture, CheckConditionKeepsFixedSenseAndTurnsDescriptorSenseIntoIt) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> sense;
        std::uint8_t senseLength;  // as the driver reports it
        std::uint8_t key, asc, ascq;
        // The length expected in the result, which can differ from the one the driver reported.
        std::uint8_t kept;
    };
    // In the descriptor row 72 05 24 00 must come out with 05 at byte 2, 24 at byte 12 and 00 at
    // byte 13, and its reported 8 bytes become 18. In the last row the claim of 200 is cut to the
    // 18 bytes that were asked for.
    const std::vector<Case> cases = {
        {"fixed",
         {0x70, 0, 0x09, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x05, 0, 0, 0, 0},
         18,
         0x09,
         0x04,
         0x05,
         18},
        {"descriptor", {0x72, 0x05, 0x24, 0x00}, 8, 0x05, 0x24, 0x00, 18},
        {"driver claims more than the area",
         {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11},
         200,
         0x03,
         0x11,
         0x00,
         18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sys->onIoControl = [&](const std::wstring&, std::uint32_t, std::span<const std::uint8_t>,
                               std::span<std::uint8_t> out, std::uint32_t&) {
            // Status 2 is CHECK CONDITION. The handler still returns 0, since the system delivered
            // the command and the device refused it; that is why systemError stays kSysOk while
            // scsiStatus tells of the failure.
            out[kSptdScsiStatus] = 2;
            out[kSptdSenseInfoLength] = c.senseLength;
            // The third case writes 13 bytes, up to index 12. Its expected 0 at index 13 therefore
            // relies on the sense area having been zero when the block was sent.
            std::copy(c.sense.begin(), c.sense.end(), out.begin() + kSptdSenseOffset);
            return 0U;
        };
        const std::uint8_t cdb[6] = {0x00};
        rk::RkScsiRequest request;
        request.cdb = cdb;
        const rk::RkScsiResult r = disk->ExecuteScsi(request);
        EXPECT_EQ(r.systemError, rk::kSysOk);
        EXPECT_EQ(r.scsiStatus, 2);
        EXPECT_EQ(r.senseLength, c.kept);
        // Bit 7 of the first sense byte is a validity flag, not part of the response code, so it
        // is masked off before the comparison.
        EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
        EXPECT_EQ(r.sense[2], c.key);
        EXPECT_EQ(r.sense[12], c.asc);
        EXPECT_EQ(r.sense[13], c.ascq);
    }
}

// The one request is changed step by step: first two forms that must be turned down before the
// system is called, then a valid form that the system fails. The limit on the transferred length
// is checked last, directly on the block functions.
TEST_F(DiskFixture, RefusedRequestsAndSystemFailures) {
    sys->onIoControl = [&](const std::wstring&, std::uint32_t, std::span<const std::uint8_t>,
                           std::span<std::uint8_t> out, std::uint32_t&) {
        out[kSptdDataTransferLength] = 0xFF;  // a driver claiming more than was asked
        return kWinErrDeviceNotConnected;
    };
    // One byte more than the 16 the block's command field can hold.
    const std::uint8_t cdb[17] = {0x28};
    // The 0x55 filling would show any byte written into the caller's buffer.
    std::vector<std::uint8_t> answer(8, 0x55);
    rk::RkScsiRequest request;
    request.cdb = std::span<const std::uint8_t>(cdb, 17);
    request.direction = rk::RkScsiDirection::kIn;
    request.dataIn = answer;
    EXPECT_EQ(disk->ExecuteScsi(request).systemError, rk::kSysErrInvalid) << "a 17-byte CDB";
    request.cdb = std::span<const std::uint8_t>(cdb, 10);
    // dataIn still points at `answer`, so the request now contradicts itself: it offers room for
    // data but announces none.
    request.direction = rk::RkScsiDirection::kNone;
    EXPECT_EQ(disk->ExecuteScsi(request).systemError, rk::kSysErrInvalid)
        << "room for data on a command without data";
    EXPECT_TRUE(sys->calls.empty()) << "nothing was sent";

    // With 10 command bytes and the direction back to "in" the same request is valid and reaches
    // the handler, whose error has to win over the length it wrote into the block.
    request.direction = rk::RkScsiDirection::kIn;
    const rk::RkScsiResult gone = disk->ExecuteScsi(request);
    EXPECT_EQ(gone.systemError, rk::kSysErrNoDevice);
    EXPECT_EQ(answer, std::vector<std::uint8_t>(8, 0x55)) << "a failed read leaves the buffer";

    // The handler above always fails, so the limit for a successful answer is tested without it.
    // The two 0xFF bytes claim 65535 transferred bytes, and with 8 passed as the limit the result
    // must be 8.
    const std::vector<std::uint8_t> block = BuildPassThrough(request, answer);
    std::vector<std::uint8_t> back = block;
    back[kSptdDataTransferLength] = 0xFF;
    back[kSptdDataTransferLength + 1] = 0xFF;
    EXPECT_EQ(ReadPassThrough(back, 0, 8).bytesTransferred, 8U) << "never more than asked";
}

// A pause follows every refusal, even the tenth. Three refusals and a success make 4 calls and 3
// pauses; a code that is refused throughout makes 10 calls and 10 pauses.
TEST_F(DiskFixture, VolumeCodesAreTriedTenTimesWithAPauseAfterEachRefusal) {
    int lockRefusals = 3;
    sys->onIoControl = [&](const std::wstring&, std::uint32_t code, std::span<const std::uint8_t>,
                           std::span<std::uint8_t>, std::uint32_t&) -> std::uint32_t {
        if (code == kFsctlLockVolume) {
            // The counter is compared before it drops, so the values 3, 2 and 1 refuse and the
            // fourth call, at 0, succeeds.
            return lockRefusals-- > 0 ? kWinErrAccessDenied : 0U;
        }
        if (code == kFsctlDismountVolume) {
            return kWinErrAccessDenied;
        }
        if (code == kFsctlUnlockVolume) {
            return kWinErrNotReady;
        }
        return kWinErrInvalidFunction;
    };
    EXPECT_EQ(disk->Lock(), rk::kSysOk);
    // The fake logs control codes in hexadecimal without a prefix, and the match is on the start
    // of the entry.
    EXPECT_EQ(sys->CallsStartingWith("ioctl 90018").size(), 4U);
    EXPECT_EQ(sys->CallsStartingWith("pause 100").size(), 3U);

    sys->calls.clear();
    // For a volume code "access denied" is reported as busy, whereas opening a volume with the
    // same system error gives kSysErrAccess in the host tests.
    EXPECT_EQ(disk->Dismount(), rk::kSysErrBusy) << "held by someone else";
    EXPECT_EQ(sys->CallsStartingWith("ioctl 90020").size(), 10U);
    EXPECT_EQ(sys->CallsStartingWith("pause").size(), 10U);

    sys->calls.clear();
    // "Not ready" is retried like "access denied": the number of tries does not depend on which
    // error came back.
    EXPECT_EQ(disk->Unlock(), rk::kSysErrNoMedium);
    EXPECT_EQ(sys->CallsStartingWith("ioctl 9001c").size(), 10U);
}

TEST_F(DiskFixture, GeometryAndLayoutRecordsAndTheOrderOfReplacingTheTable) {
    std::vector<std::uint8_t> layoutSent;
    sys->onIoControl = [&](const std::wstring&, std::uint32_t code,
                           std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                           std::uint32_t& returned) -> std::uint32_t {
        if (code == kIoctlDiskGetDriveGeometry) {
            // The record is little-endian with an 8-byte cylinder count followed by four 32-bit
            // fields. 10 02 is 0x210 cylinders, and the last field, 00 02, is 512 bytes per
            // sector.
            const std::uint8_t g[24] = {0x10, 0x02, 0, 0, 0,  0, 0, 0, 11, 0, 0, 0,
                                        255,  0,    0, 0, 63, 0, 0, 0, 0,  2, 0, 0};
            std::copy(std::begin(g), std::end(g), out.begin());
            returned = 24;
            return 0;
        }
        if (code == kIoctlDiskGetDriveLayout) {
            // Four entries of which the first is a FAT32 partition at sector 63.
            std::vector<std::uint8_t> r(8 + 4 * 32, 0);
            // The record starts with the entry count at 0 and the signature at 4. Entries of 32
            // bytes follow from offset 8, so each index below is 8 plus the field's place in the
            // first entry.
            r[0] = 4;
            r[4] = 0x78;
            r[8 + 0] = 0x00;
            r[8 + 1] = 0x7E;  // 63 * 512 = 0x7E00
            r[8 + 9] = 0x10;  // length 0x1000
            // Within an entry the hidden sectors are at 16, the partition number at 20, the type
            // at 24 and the "recognized" flag at 26.
            r[8 + 16] = 63;
            r[8 + 20] = 1;
            r[8 + 24] = 0x0C;
            r[8 + 26] = 1;
            std::copy(r.begin(), r.end(), out.begin());
            returned = static_cast<std::uint32_t>(r.size());
            return 0;
        }
        if (code == kIoctlDiskSetDriveLayout) {
            layoutSent.assign(in.begin(), in.end());
        }
        return 0;
    };
    rk::RkDiskGeometry g;
    ASSERT_EQ(disk->GetGeometry(g), rk::kSysOk);
    EXPECT_EQ(g.cylinders, 0x210U);
    EXPECT_EQ(g.mediaType, 11U);
    EXPECT_EQ(g.tracksPerCylinder, 255U);
    EXPECT_EQ(g.sectorsPerTrack, 63U);
    EXPECT_EQ(g.bytesPerSector, 512U);

    rk::RkDriveLayout layout;
    ASSERT_EQ(disk->GetLayout(layout), rk::kSysOk);
    EXPECT_EQ(layout.partitionCount, 4U);
    EXPECT_EQ(layout.signature, 0x78U);
    EXPECT_EQ(layout.partitions[0].startingOffset, 0x7E00U);
    EXPECT_EQ(layout.partitions[0].length, 0x1000U);
    EXPECT_EQ(layout.partitions[0].hiddenSectors, 63U);
    EXPECT_EQ(layout.partitions[0].partitionType, 0x0C);
    EXPECT_TRUE(layout.partitions[0].recognized);

    sys->calls.clear();
    rk::RkDriveLayout one;
    one.partitionCount = 1;
    one.partitions[0] = {0x7E00, 0x1000, 63, 1, 0x06, false, true, true};
    ASSERT_EQ(disk->SetLayout(one), rk::kSysOk);
    // The whole log is compared, so this fixes the order of the three steps and also that there is
    // no further call between or after them.
    EXPECT_EQ(sys->calls,
              (std::vector<std::string>{
                  "ioctl 7c100 \\\\.\\E:", "ioctl 7c010 \\\\.\\E:", "ioctl 70140 \\\\.\\E:"}));
    // The layout names one partition, yet the record goes out with four entries: 8 + 4 * 32 = 136
    // bytes.
    ASSERT_EQ(layoutSent.size(), 8U + 4 * 32);
    EXPECT_EQ(Le32(layoutSent, 0), 4U);
    EXPECT_EQ(layoutSent[8 + 24], 0x06);
    // Entry 1 starts at 8 + 32 = 40, so its number is read at 60 and must be 2. Partition numbers
    // count from 1, hence i + 1.
    for (std::uint32_t i = 1; i < 4; ++i) {
        const std::size_t at = 8 + i * 32;
        EXPECT_EQ(Le32(layoutSent, at + 20), i + 1) << "unused entries keep their number";
        EXPECT_EQ(layoutSent[at + 24], 0);
        EXPECT_EQ(layoutSent[at + 27], 1) << "and are rewritten (cleared)";
    }

    // A record shorter than its own count is refused, not read past its end.
    std::vector<std::uint8_t> lying(8 + 32, 0);
    // The 40 bytes hold one entry, but a count of 9 would need 8 + 9 * 32 = 296.
    lying[0] = 9;
    EXPECT_FALSE(DecodeLayout(lying, layout));
}

TEST(WinErrors, CommonFailuresBecomeTheSeamsNumbersAndOthersKeepTheirs) {
    EXPECT_EQ(FromWinError(0), rk::kSysOk);
    EXPECT_EQ(FromWinError(kWinErrFileNotFound), rk::kSysErrNotFound);
    EXPECT_EQ(FromWinError(kWinErrSharingViolation), rk::kSysErrBusy);
    EXPECT_EQ(FromWinError(kWinErrSemTimeout), rk::kSysErrTimedOut);
    EXPECT_EQ(FromWinError(kWinErrDeviceNotConnected), rk::kSysErrNoDevice);
    // 1784 has no number of its own on the other side. It is kept with a flag added, so it can be
    // told from the mapped errors and the system's number can still be recovered.
    EXPECT_EQ(FromWinError(1784), kRkWinErrorFlag | 1784U);
}

}  // namespace
