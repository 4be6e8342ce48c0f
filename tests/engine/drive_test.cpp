// The drives against a scripted player: every count and size the player reports is checked
// before anything is written, and the chunking of each transfer.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/system_drive.h"
#include "firmware/resource_store.h"
#include "tests/engine/engine_support.h"
#include "tests/support/scripted_scsi.h"

namespace {

// This is byte 1 of a CDB and marks a sector write only beside kVendorWrite in byte 0, just as the
// value below needs kVendorRead, so both are matched through IsSub.
constexpr std::uint8_t kWriteSectorSub = 0x23;
constexpr std::uint8_t kReadSectorSub = 0x13;

// The sector count sits in CDB bytes 11 to 14, high byte first: 0, 0, 1, 0 gives 256. There is no
// length check here, so pass only exchanges already known to be sector transfers. The widening to
// 32 bits keeps the top byte from being shifted into the sign of an int.
std::uint32_t CountOf(const RkScriptedExchange& e) {
    return (std::uint32_t{e.cdb[11]} << 24) | (std::uint32_t{e.cdb[12]} << 16) |
           (std::uint32_t{e.cdb[13]} << 8) | e.cdb[14];
}

// The length test comes first so that a CDB shorter than two bytes is a plain mismatch instead of
// an index past its end.
bool IsSub(const RkScriptedExchange& e, std::uint8_t opcode, std::uint8_t sub) {
    return e.cdb.size() >= 2 && e.cdb[0] == opcode && e.cdb[1] == sub;
}

// Works on a copy of the sent list, so tests with their own player use it directly, while Writes
// and Reads below look at the fixture's transport alone.
std::size_t CountSub(const std::vector<RkScriptedExchange>& sent, std::uint8_t opcode,
                     std::uint8_t sub) {
    return static_cast<std::size_t>(
        std::count_if(sent.begin(), sent.end(),
                      [&](const RkScriptedExchange& e) { return IsSub(e, opcode, sub); }));
}

class DriveTest : public ::testing::Test {
protected:
    // The first application drive with the bound image, as the player's drive 2.
    void InitSystemDrive(CRkSystemDrive& drive) {
        // The table index is not the player's drive number: here index 3 goes with drive 2. Sector
        // commands and log lines carry the drive number, while progress calls carry the table
        // index.
        drive.SetTableIndex(3);
        drive.SetTag(kTagPrimaryImage);
        const AllocationEntry entry{2, System_t, kTagPrimaryImage, 4u << 20};
        ASSERT_EQ(drive.Initialize(&scsi, &fakes.engine, &entry), RKERR_SUCCESS);
    }
    // The licence store as the player's drive 3, allocated `bytes`.
    void InitJanus(CRkHiddenDataDrive& drive, std::uint64_t bytes) {
        drive.SetTableIndex(1);
        drive.SetTag(kTagJanus);
        const AllocationEntry entry{3, HiddenData_t, kTagJanus, bytes};
        ASSERT_EQ(drive.Initialize(&scsi, &fakes.engine, &entry), RKERR_SUCCESS);
    }
    // Unlike the two helpers above, this sets no index or tag on the drive object; the tag appears
    // only in the entry.
    void InitSettings(CRkDataDrive& drive) {
        const AllocationEntry entry{4, Data_t, kTagDataDrive, 1u << 20};
        ASSERT_EQ(drive.Initialize(&scsi, &fakes.engine, &entry), RKERR_SUCCESS);
    }
    std::size_t Writes() const { return CountSub(scsi.Sent(), kVendorWrite, kWriteSectorSub); }
    std::size_t Reads() const { return CountSub(scsi.Sent(), kVendorRead, kReadSectorSub); }
    // Every write accepted.
    void AcceptWrites(int n) {
        // Replies are handed out in the order they were queued, so call this after queuing the
        // answers to the questions that precede the first write.
        for (int i = 0; i < n; ++i) {
            scsi.Then(RkScriptedReply::Ok());
        }
    }

    // Must stay declared before the transport, whose initialiser calls fakes.TransportContext();
    // it is then also destroyed after it.
    RkEngineFakes fakes;
    CRkScriptedScsi scsi{fakes.TransportContext()};
};

}  // namespace

// Runs six sizes through four operations, 24 combinations, each with its own player, drive and
// error record so that no earlier refusal can satisfy a later check.
TEST_F(DriveTest, SectorSizesOutsidePowersOfTwoFrom512To65536AreRefusedBeforeAnyWrite) {
    enum class Op { kDownload, kJanus, kWriteAll, kReadAll };
    // The values cover different ways to be wrong: zero could end up as a divisor, 256 is a power
    // of two but too small, 768 and 1000 are in range but not powers of two, 131072 is a power of
    // two but too large, and 0x80000000 is one that turns negative in a signed 32-bit value.
    for (const std::uint32_t size : {0u, 256u, 768u, 1000u, 131072u, 0x80000000u}) {
        for (const Op op : {Op::kDownload, Op::kJanus, Op::kWriteAll, Op::kReadAll}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " op " << static_cast<int>(op));
            CRkScriptedScsi player(fakes.TransportContext());
            CRkError record;
            // A copy of the context, so that pointing it at this pass's record leaves the shared
            // engine and its error object alone.
            RkEngineContext engine = fakes.engine;
            engine.device.pError = &record;
            RkResult rc = RKERR_SUCCESS;
            CRkByteArray bytes(4096);
            // No valid step count is negative, so finding -1 afterwards shows that the download
            // did not set it. WriteAll and ReadAll never receive the pointer, so for them the
            // value simply stays.
            int steps = -1;
            if (op == Op::kDownload) {
                CRkSystemDrive drive(rk::kLangInvariant);
                drive.SetTableIndex(3);
                const AllocationEntry entry{2, System_t, kTagPrimaryImage, 4u << 20};
                ASSERT_EQ(drive.Initialize(&player, &engine, &entry), RKERR_SUCCESS);
                // Download sends the product and component versions before it asks for the sector
                // size, so two plain acceptances have to come first; otherwise the bad size would
                // answer the wrong command.
                player.Then(RkScriptedReply::Ok()).Then(RkScriptedReply::Ok());
                player.Then(RkScriptedReply::Ok(BigEndian(size, 4)));
                rc = drive.Download(&steps);
            } else if (op == Op::kJanus) {
                CRkHiddenDataDrive drive;
                drive.SetTag(kTagJanus);
                const AllocationEntry entry{3, HiddenData_t, kTagJanus, 1u << 20};
                ASSERT_EQ(drive.Initialize(&player, &engine, &entry), RKERR_SUCCESS);
                // The header write asks for the sector size first and the sector count second. The
                // data drive's transfers below ask the other way round, and the answer widths
                // differ too: four bytes for the size, eight for the count.
                player.Then(RkScriptedReply::Ok(BigEndian(size, 4)));
                player.Then(RkScriptedReply::Ok(BigEndian(16, 8)));
                rc = drive.WriteJanusHeader(&steps);
            } else {
                CRkDataDrive drive;
                const AllocationEntry entry{4, Data_t, kTagDataDrive, 1u << 20};
                ASSERT_EQ(drive.Initialize(&player, &engine, &entry), RKERR_SUCCESS);
                // Sixteen sectors is an acceptable count, which leaves the sector size as the one
                // reason to refuse.
                player.Then(RkScriptedReply::Ok(BigEndian(16, 8)));
                player.Then(RkScriptedReply::Ok(BigEndian(size, 4)));
                rc = op == Op::kWriteAll ? drive.WriteAll(bytes) : drive.ReadAll(bytes);
            }
            EXPECT_EQ(rc, RKERR_INVALID_DISK_INFO);
            EXPECT_EQ(record.GetCode(), RKERR_INVALID_DISK_INFO);
            EXPECT_EQ(steps, -1);  // refused before the steps are known
            EXPECT_EQ(CountSub(player.Sent(), kVendorWrite, kWriteSectorSub), 0u);
            EXPECT_EQ(CountSub(player.Sent(), kVendorRead, kReadSectorSub), 0u);
        }
    }
}

// The cases are an empty drive; 513 sectors, which at 2048 bytes make 1,050,624 bytes, one sector
// more than the 1,048,576 allocated; and 2^32 sectors, which fit the huge allocation (2^43 bytes)
// but not a 32-bit count, where they would be cut to 0.
TEST_F(DriveTest, JanusHeaderNeedsASectorCountWithinTheDrivesAllocation) {
    struct Case {
        std::uint64_t allocated;
        std::uint64_t sectors;
    };
    // 1 MiB is 512 sectors of 2048 bytes.
    for (const Case c : {Case{1u << 20, 0}, Case{1u << 20, 513}, Case{~0ull, 1ull << 32}}) {
        SCOPED_TRACE(c.sectors);
        CRkScriptedScsi player(fakes.TransportContext());
        CRkHiddenDataDrive drive;
        drive.SetTag(kTagJanus);
        const AllocationEntry entry{3, HiddenData_t, kTagJanus, c.allocated};
        ASSERT_EQ(drive.Initialize(&player, &fakes.engine, &entry), RKERR_SUCCESS);
        // A valid sector size, so the refusal must come from the count that follows it.
        player.Then(RkScriptedReply::Ok(BigEndian(2048, 4)));
        player.Then(RkScriptedReply::Ok(BigEndian(c.sectors, 8)));
        int steps = -1;
        EXPECT_EQ(drive.WriteJanusHeader(&steps), RKERR_INVALID_DISK_INFO);
        EXPECT_EQ(CountSub(player.Sent(), kVendorWrite, kWriteSectorSub), 0u);
        EXPECT_EQ(fakes.logger.Lines().back(), "   FAIL");
        // The header keeps no count the player lied about.
        EXPECT_EQ(drive.GetJanusHeader()[28], 0);
    }
}

TEST_F(DriveTest, JanusDriveOfOneHundredSectorsIsOneChunkWithTheHeaderFirst) {
    CRkHiddenDataDrive drive;
    // 100 sectors of 512 bytes are 51,200 bytes, below the 65,536 of a full chunk, so a single
    // write is enough and one step is reported.
    InitJanus(drive, 100 * 512);
    scsi.Then(RkScriptedReply::Ok(BigEndian(512, 4))).Then(RkScriptedReply::Ok(BigEndian(100, 8)));
    AcceptWrites(1);
    int steps = 0;
    ASSERT_EQ(drive.Download(&steps), RKERR_SUCCESS);  // slot 13 of the licence store
    EXPECT_EQ(steps, 1);
    const auto sent = scsi.Sent();
    ASSERT_EQ(Writes(), 1u);
    const RkScriptedExchange& w = sent.back();
    EXPECT_EQ(CountOf(w), 100u);
    ASSERT_EQ(w.dataOut.size(), 100u * 512u);
    // Bytes 28 to 31 hold the sector count with its low byte first, the reverse of the order in
    // the CDB. The count is the only part that depends on the drive.
    const Bytes header = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                          0,    0,    0,    0,    0,    0x19, 0x11, 0x07, 0x80, 0x79, 0x28,
                          0x08, 0x19, 0x00, 0x01, 0x14, 0x00, 100,  0,    0,    0};
    EXPECT_EQ(Bytes(w.dataOut.begin(), w.dataOut.begin() + 32), header);
    // The remaining 51,168 bytes are sent as 0xFF, so the whole drive is written and not just its
    // header.
    EXPECT_TRUE(std::all_of(w.dataOut.begin() + 32, w.dataOut.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    // The middle number is the single step and the last is table index 1, not the player's drive
    // number 3 that the log line names.
    EXPECT_EQ(fakes.StatusCalls(), (std::vector<std::string>{"drive 18/1/1"}));
    EXPECT_EQ(fakes.logger.Lines(),
              (std::vector<std::string>{" Writing JANUS header info to Logical Drive 3."}));
    // The count in the header is what the drive requests at its next initialisation.
    InitJanus(drive, 100 * 512);
    // The request takes the count itself, 100, and not the 51,200 bytes it stands for.
    EXPECT_EQ(drive.GetRequest().size, 100u);
}

TEST_F(DriveTest, WriteAllNeverReadsPastItsSourceAndPadsTheLastSector) {
    struct Case {
        std::uint32_t sourceBytes;
        std::uint64_t driveSectors;
        std::vector<std::uint32_t> writes;  // sectors per command
    };
    // At 512 bytes a sector, 1000 bytes round up to two sectors with 24 bytes of padding; 2048
    // bytes are cut to the 1024 the drive can hold; 66,048 bytes make 129 sectors, split as 128
    // and 1 because a chunk ends at 64 KiB.
    const std::vector<Case> cases = {
        {1000, 100, {2}},               // the drive reports far more than the source holds
        {2048, 2, {2}},                 // a source larger than the drive: only the drive's sectors
        {65536 + 512, 1000, {128, 1}},  // a whole chunk, then one sector
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceBytes);
        CRkScriptedScsi player(fakes.TransportContext());
        CRkDataDrive drive;
        const AllocationEntry entry{4, Data_t, kTagDataDrive, c.driveSectors * 512};
        ASSERT_EQ(drive.Initialize(&player, &fakes.engine, &entry), RKERR_SUCCESS);
        // WriteAll asks for the sector count before the sector size, and the replies must follow
        // that order.
        player.Then(RkScriptedReply::Ok(BigEndian(c.driveSectors, 8)));
        player.Then(RkScriptedReply::Ok(BigEndian(512, 4)));
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            player.Then(RkScriptedReply::Ok());
        }
        CRkByteArray source(c.sourceBytes);
        for (std::uint32_t i = 0; i < c.sourceBytes; ++i) {
            // Neighbouring bytes differ by 7 modulo 256, so data shifted by a byte would not
            // compare equal.
            source.Data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        ASSERT_EQ(drive.WriteAll(source), RKERR_SUCCESS);
        Bytes written;
        std::vector<std::uint32_t> counts;
        for (const RkScriptedExchange& e : player.Sent()) {
            if (IsSub(e, kVendorWrite, kWriteSectorSub)) {
                counts.push_back(CountOf(e));
                // Joining the data in sending order gives the stream as the drive would hold it,
                // so the checks below need not know where the chunks were split.
                written.insert(written.end(), e.dataOut.begin(), e.dataOut.end());
            }
        }
        EXPECT_EQ(counts, c.writes);
        // The smaller length separates source from padding: 1000 of 1024 bytes in the first case,
        // 1024 of 1024 in the second. Where nothing is left over, the padding check runs on an
        // empty range and passes.
        const std::size_t kept = std::min<std::size_t>(written.size(), c.sourceBytes);
        EXPECT_TRUE(std::equal(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(kept),
                               source.Data()));
        EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(kept), written.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
    }
}

TEST_F(DriveTest, ReadAllReadsInChunksAndNeverPastItsDestination) {
    struct Case {
        std::uint32_t destinationBytes;
        std::vector<std::uint32_t> reads;
    };
    // 1000 sectors of 512 bytes: seven reads of 128 and one of 104 fill 512 000 bytes; a
    // destination of 1000 bytes takes two sectors and keeps 1000 bytes of them.
    for (const Case& c :
         {Case{512000, {128, 128, 128, 128, 128, 128, 128, 104}}, Case{1000, {2}}}) {
        SCOPED_TRACE(c.destinationBytes);
        CRkScriptedScsi player(fakes.TransportContext());
        CRkDataDrive drive;
        const AllocationEntry entry{4, Data_t, kTagDataDrive, 512000};
        ASSERT_EQ(drive.Initialize(&player, &fakes.engine, &entry), RKERR_SUCCESS);
        player.Then(RkScriptedReply::Ok(BigEndian(1000, 8)));
        player.Then(RkScriptedReply::Ok(BigEndian(512, 4)));
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            // Each sector answers with its own number in every byte.
            player.Then([](const RkScriptedExchange& e) {
                // The first sector is a 64-bit number in CDB bytes 3 to 10, high byte first; each
                // pass moves the value up one byte and adds the next.
                std::uint64_t first = 0;
                for (std::size_t at = 3; at <= 10; ++at) {
                    first = (first << 8) | e.cdb[at];
                }
                Bytes data;
                for (std::uint32_t s = 0; s < CountOf(e); ++s) {
                    // The sector number is cut to a byte, so sector 300 answers with 44. The
                    // comparison at the end cuts its expected value in the same way.
                    data.insert(data.end(), 512, static_cast<std::uint8_t>(first + s));
                }
                return RkScriptedReply::Ok(data);
            });
        }
        CRkByteArray destination(c.destinationBytes);
        ASSERT_EQ(drive.ReadAll(destination), RKERR_SUCCESS);
        std::vector<std::uint32_t> counts;
        for (const RkScriptedExchange& e : player.Sent()) {
            if (IsSub(e, kVendorRead, kReadSectorSub)) {
                counts.push_back(CountOf(e));
            }
        }
        EXPECT_EQ(counts, c.reads);
        // A step of 509 is shorter than a sector, so on the large destination no sector is passed
        // over, and the sampled offset moves from sector to sector. Byte 1018, for example, lies
        // in sector 1 and must hold 1.
        for (std::uint32_t i = 0; i < c.destinationBytes; i += 509) {
            EXPECT_EQ(destination.Data()[i], static_cast<std::uint8_t>(i / 512)) << i;
        }
    }
}

TEST_F(DriveTest, ADriveWithoutSectorsCannotBeReadWhole) {
    CRkDataDrive drive;
    InitSettings(drive);
    // The sector size is valid, so the zero count alone causes the failure.
    scsi.Then(RkScriptedReply::Ok(BigEndian(0, 8))).Then(RkScriptedReply::Ok(BigEndian(512, 4)));
    CRkByteArray destination(512);
    // A drive without sectors gives the command error, not the RKERR_INVALID_DISK_INFO that a bad
    // sector size gives.
    EXPECT_EQ(drive.ReadAll(destination), RKERR_SCSI_COMMAND);
    EXPECT_EQ(Reads(), 0u);
}

TEST_F(DriveTest, DownloadSplitsTheImageIntoChunksOfTheSectorSize) {
    for (const std::uint32_t size : {512u, 2048u, 65536u}) {
        SCOPED_TRACE(size);
        CRkScriptedScsi player(fakes.TransportContext());
        CRkSystemDrive drive(rk::kLangInvariant);
        drive.SetTableIndex(3);
        const AllocationEntry entry{2, System_t, kTagPrimaryImage, 4u << 20};
        ASSERT_EQ(drive.Initialize(&player, &fakes.engine, &entry), RKERR_SUCCESS);
        const std::uint64_t image = drive.GetImageSize();
        // The check on the last written byte further down relies on this: with an image that
        // filled its last sector there would be no padding to find.
        ASSERT_GT(image % size, 0u);  // the last sector is part image, part padding
        // Rounds up: an image of 100,000 bytes would take 49 sectors of 2048 bytes, the last one
        // partly padding.
        const auto sectors = static_cast<std::uint32_t>((image + size - 1) / size);
        // Gives 128, 32 and 1 sectors for the three sizes. Together with the rounding below, 49
        // sectors in chunks of 32 would need 2 transfers.
        const std::uint32_t chunk = std::max(1u, 65536u / size);
        const std::uint32_t transfers = (sectors + chunk - 1) / chunk;
        player.Then(RkScriptedReply::Ok()).Then(RkScriptedReply::Ok());
        player.Then(RkScriptedReply::Ok(BigEndian(size, 4)));
        for (std::uint32_t i = 0; i < transfers; ++i) {
            player.Then(RkScriptedReply::Ok());
        }
        int steps = 0;
        ASSERT_EQ(drive.Download(&steps), RKERR_SUCCESS);
        EXPECT_EQ(steps, static_cast<int>(transfers));
        Bytes written;
        std::uint32_t expectedFirst = 0;
        for (const RkScriptedExchange& e : player.Sent()) {
            if (!IsSub(e, kVendorWrite, kWriteSectorSub)) {
                continue;
            }
            EXPECT_EQ(e.cdb[2], 2);                      // drive number
            // Only the low byte is compared here. The running total is kept in full and is checked
            // against the image's sector count after the loop.
            EXPECT_EQ(e.cdb[10], expectedFirst & 0xFF);  // first sector, low byte
            EXPECT_LE(CountOf(e), chunk);
            EXPECT_LE(e.dataOut.size(), 65536u);
            expectedFirst += CountOf(e);
            written.insert(written.end(), e.dataOut.begin(), e.dataOut.end());
        }
        EXPECT_EQ(expectedFirst, sectors);
        // ReadPadded fills a buffer of whole sectors from the drive's own component, which gives
        // the expected stream, padding included, without repeating the image in the test.
        CRkByteArray padded(static_cast<std::uint32_t>(sectors) * size);
        drive.GetComponent()->ReadPadded(0, padded.GetCount(), padded);
        EXPECT_EQ(written, Bytes(padded.Bytes().begin(), padded.Bytes().end()));
        EXPECT_EQ(written.back(), 0xFF);
        // The success line gives the count in hexadecimal and then in decimal, so 49 sectors read
        // as 0x31(49).
        EXPECT_EQ(
            fakes.logger.Lines().back(), "  (PASS) Wrote 0x" +
                                             [&] {
                                                 char hex[16];
                                                 std::snprintf(hex, sizeof hex, "%x", sectors);
                                                 return std::string(hex);
                                             }() +
                                             "(" + std::to_string(sectors) + ") sectors.");
    }
}

TEST_F(DriveTest, VersionsAreSentBeforeTheSectorSizeAndAFailureStopsTheDownload) {
    CRkSystemDrive drive(rk::kLangInvariant);
    InitSystemDrive(drive);
    // The second reply fails the component version. No sector size is queued, since the download
    // must end there.
    scsi.Then(RkScriptedReply::Ok()).Then(RkScriptedReply::DeviceError(0x0103));
    int steps = -1;
    EXPECT_EQ(drive.Download(&steps), RKERR_SCSI_COMMAND);
    const auto sent = scsi.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Product version (type 8) first, then the component version (type 7), each in the CDB.
    EXPECT_EQ(sent[0].cdb[0], 0xC1);
    EXPECT_EQ(sent[0].cdb[1], 0x20);
    // Byte 3 of the CDB tells the two version commands apart; they are otherwise checked only by
    // their order.
    EXPECT_EQ(sent[0].cdb[3], 8);
    EXPECT_EQ(sent[1].cdb[3], 7);
    EXPECT_EQ(steps, -1);
    const auto lines = fakes.logger.Lines();
    // The announcement is logged before the first command goes out, so it is present even though
    // the download never reaches a sector.
    EXPECT_EQ(lines.front(), " Writing firmware.sb to Logical Drive 2, tag: 0x50, type 1. ");
    EXPECT_EQ(lines.back(), "   FAIL");
}
