// The transport's command path: what SendCommand hands to ExecuteCdb, how answers, refusals and
// host failures come back, the sense text, and sector access through READ(10) / WRITE(10).
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "framework/resource.h"
#include "protocol/commands.h"
#include "tests/protocol/bytes.h"
#include "tests/support/fakes.h"
#include "tests/support/scripted_scsi.h"

namespace {

// Drives a scripted transport through SendCommand, the protocol getters and sector access, with no
// hardware behind it. A test queues replies with Then, makes the call, and compares the returned
// code with what Sent recorded and with what the fakes collected. The transport writes failures
// into the shared error object and then clears its own code, so tests look for details in the
// error object and for a clean state in the transport. Replies are used up in the order they were
// queued, and a call made with none left counts as a disconnected device.
class ScsiTest : public ::testing::Test {
protected:
    RkDeviceContext Context() { return {&error, &resource, &logger, &progress, &clock}; }

    CRkError error;
    CRkFakeResource resource;
    CRkRecordingLogger logger;
    CRkRecordingProgress progress;
    CRkFakeClock clock;
    // Must stay the last member. Initialisers run in declaration order, so the five objects whose
    // addresses Context() hands over already exist here, and on destruction the transport goes
    // before them.
    CRkScriptedScsi scsi{Context()};
};

}  // namespace

TEST_F(ScsiTest, ReadingCommandTravelsWithItsResponseSizeAndIsDecoded) {
    // The answer is read high byte first: 00 01 00 00 00 00 00 40 becomes 0x0001000000000040. With
    // bits set in both halves, a swapped byte order or a cut to 32 bits would show.
    scsi.Then(RkScriptedReply::Ok({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}));
    CRkGetLogicalDriveInfo command(3, kDriveInfoSectorCount);
    ASSERT_EQ(scsi.SendCommand(command), RKERR_SUCCESS);

    const auto sent = scsi.Sent();
    // An ASSERT, because the lines below index sent[0], which would be out of range if nothing had
    // been sent.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb, Cdb16({0xC0, 0x12, 0x03, 0x04}));
    EXPECT_TRUE(sent[0].dataOut.empty());
    EXPECT_FALSE(sent[0].writing);
    // The length comes from the response the command expects, as no data goes out with it.
    EXPECT_EQ(sent[0].transferLength, 8u);
    EXPECT_EQ(sent[0].timeoutSeconds, 120u);
    std::uint64_t count = 0;
    EXPECT_EQ(command.GetSectorCount(&count), RKERR_SUCCESS);
    EXPECT_EQ(count, 0x0001000000000040ull);
    // Comparing the whole list also proves that one command logs one line. The logged command is
    // CDB byte 1 (0x12) and the type is byte 2 (0x03).
    EXPECT_EQ(logger.Lines(),
              std::vector<std::string>{"    Sending Vendor-Specific SCSI Read cmd: 0x12(18), "
                                       "type: 0x03(3), timeout: 120 seconds."});
}

TEST_F(ScsiTest, WritingCommandsSendTheirDataAndIgnoreAnyAnswer) {
    AllocationTable table;
    table.count = 1;
    table.entries[0] = {0, Data_t, 0x0A, 0x400};
    // Both replies carry bytes that neither command wants, so a transport that stored them would
    // give a non-null response below.
    scsi.Then(RkScriptedReply::Ok({1, 2, 3})).Then(RkScriptedReply::Ok({1, 2, 3}));

    CRkAllocateLogicalMedia allocate(table);
    ASSERT_EQ(scsi.SendCommand(allocate), RKERR_SUCCESS);
    CRkChipReset reset;
    ASSERT_EQ(scsi.SendCommand(reset), RKERR_SUCCESS);

    const auto sent = scsi.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].writing);
    EXPECT_EQ(sent[0].transferLength, 11u);
    EXPECT_EQ(sent[0].timeoutSeconds, 600u);
    // Big-endian layout: 0x00 for Data_t, tag 0x0A, then 0x400 in eight bytes. That makes ten
    // bytes, and one zero byte fills the eleventh. The entry's leading number is not sent.
    EXPECT_EQ(sent[0].dataOut, (Bytes{0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0x04, 0x00, 0x00}));
    EXPECT_EQ(allocate.GetResponse(), nullptr);
    // No data at all: transfer length 0, still "writing" (no data to the host).
    EXPECT_TRUE(sent[1].writing);
    EXPECT_EQ(sent[1].transferLength, 0u);
    EXPECT_EQ(reset.GetResponse(), nullptr);
    // Index 1 is the second command's line, since each send adds one. A reset has no third CDB
    // byte set, so its type is logged as 0.
    EXPECT_EQ(logger.Lines()[1],
              "    Sending Vendor-Specific SCSI Write cmd: 0x31(49), type: 0x00(0), timeout: 120 "
              "seconds.");
}

TEST_F(ScsiTest, ReadingCommandWithoutResponseGetsAnEmptyOne) {
    scsi.Then(RkScriptedReply::Ok({0xAA, 0xBB}));  // more than asked for: dropped
    CRkGetDeviceProperties property(5);
    ASSERT_EQ(scsi.SendCommand(property), RKERR_SUCCESS);
    EXPECT_EQ(scsi.Sent()[0].transferLength, 0u);
    EXPECT_FALSE(scsi.Sent()[0].writing);
    // An empty response is not a missing one: a reading command ends with an object of zero bytes,
    // while a writing command ends with null. Callers can tell the two apart.
    ASSERT_NE(property.GetResponse(), nullptr);
    EXPECT_EQ(property.GetResponse()->GetCount(), 0u);
}

TEST_F(ScsiTest, CommandThatCouldNotBeBuiltIsNeverSent) {
    // This reply would let a wrongly sent command succeed. It must still be pending at the end,
    // which shows that the script was not touched.
    scsi.Then(RkScriptedReply::Ok({0x00, 0x00, 0x08, 0x00}));
    CRkGetLogicalMediaInfo badMedia(3);
    // SendCommand passes on the reason the command itself holds, so the two bad commands give two
    // different codes rather than one general failure.
    EXPECT_EQ(scsi.SendCommand(badMedia), RKERR_INVALID_MEDIA_INFO);
    CRkGetLogicalDriveInfo badDrive(0, 12);
    EXPECT_EQ(scsi.SendCommand(badDrive), RKERR_INVALID_DRIVE_INFO);
    EXPECT_EQ(scsi.SentCount(), 0u);
    EXPECT_EQ(scsi.Pending(), 1u);
}

TEST_F(ScsiTest, ShortAnswerShortensTheResponseAndTheGetterRefusesIt) {
    // The minor number is the second byte of the answer, so one byte is too short for it. The send
    // itself works, the getter refuses, and the caller's 0x77 stays.
    scsi.Then(RkScriptedReply::Ok({0x05}));
    std::uint8_t minor = 0x77;
    EXPECT_EQ(scsi.GetProtocolMinor(&minor), RKERR_INVALID_REQUEST);
    EXPECT_EQ(minor, 0x77);

    scsi.Then(RkScriptedReply::Ok({0x05, 0x01}));
    std::uint8_t major = 0;
    EXPECT_EQ(scsi.GetProtocolMajor(&major), RKERR_SUCCESS);
    EXPECT_EQ(major, 5);

    // One byte is enough here, so a short answer is judged by what the getter needs and not by a
    // fixed length.
    scsi.Then(RkScriptedReply::Ok({0x01}));
    bool capable = false;
    EXPECT_EQ(scsi.GetUpdateCapable(&capable), RKERR_SUCCESS);
    EXPECT_TRUE(capable);
    EXPECT_EQ(scsi.Sent()[2].cdb, Cdb16({0xC0, 0x02, 0x09}));
}

TEST_F(ScsiTest, RefusalIsRecordedWithTheSenseText) {
    // Sense bytes in the form used when there is no catalogue text: lower case and unpadded,
    // unlike the padded upper-case bytes of the log line. Byte 2 is the sense key, bytes 12 and 13
    // the code.
    std::string hex18Key5 =
        "0x70, 0x0, 0x5, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, 0x0, 0x0, 0x0, 0x24, "
        "0x0, 0x0, 0x0, 0x0, 0x0";
    struct Case {
        RkScriptedReply reply;
        std::string text;
        std::string logLine;
    };
    // The text depends on the whole of byte 2. Key 9 with a known code gives the catalogue text,
    // key 9 with an unknown code gives a notice followed by the dump, and other values give the
    // dump alone. 0x29 has 9 in its low four bits but still counts as another value.
    const Case cases[] = {
        {RkScriptedReply::DeviceError(0x0405),
         "Device reported - nand data drive error, drive sector not updated",
         "     SCSI SENSE ERROR! data: 70 00 09 00 00 00 00 0A 00 00 00 00 04 05 00 00 00 00"},
        {RkScriptedReply::DeviceError(0x0000), "Device reported - nandhal compute ECC successful",
         ""},
        {RkScriptedReply::DeviceError(0x0999),
         "Device reported an undefined sense code\n0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, "
         "0x0, 0x0, 0x0, 0x9, 0x99, 0x0, 0x0, 0x0, 0x0",
         ""},
        {RkScriptedReply::Sense(0x05, 0x24, 0x00), hex18Key5, ""},
        // Sense key 9 with flag bits set is not the player's own code.
        {RkScriptedReply::Sense(0x29, 0x04, 0x05),
         "0x70, 0x0, 0x29, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, 0x0, 0x0, 0x0, 0x4, 0x5, 0x0, 0x0, 0x0, "
         "0x0",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The error object is shared by all passes, so without this a pass could succeed on the
        // record left by the one before.
        error.Clear();
        scsi.Then(c.reply);
        CRkEraseLogicalDrive erase(1);
        EXPECT_EQ(scsi.SendCommand(erase), RKERR_SCSI_COMMAND);
        EXPECT_EQ(error.GetSourceName(), "CRkScriptedScsi");
        EXPECT_EQ(error.GetCode(), RKERR_SCSI_COMMAND);
        // A refusal comes from the device, not from the host, so there is no system error to go
        // with it.
        EXPECT_EQ(error.GetSysCode(), 0u);
        EXPECT_EQ(error.GetExtraText(), c.text);
        // The sense bytes outlive the failed call: the text is built again here, after the
        // transport has already reset its error code.
        EXPECT_EQ(scsi.GetSenseText(), c.text);
        ASSERT_NE(scsi.GetSenseData(), nullptr);
        EXPECT_EQ(scsi.GetSenseData()->GetCount(), 18u);
        // The transport starts clean after recording.
        EXPECT_EQ(scsi.GetErrorCode(), RKERR_SUCCESS);
        // An empty logLine means the log is not compared for that case, not that nothing was
        // logged.
        if (!c.logLine.empty()) {
            EXPECT_EQ(logger.Lines().back(), c.logLine);
        }
    }
    // Three codes of the player's own, each looked up by the transport and again by the test,
    // always in the flavour for the user.
    EXPECT_EQ(resource.flavoursAsked, (std::vector<int>(6, kTextDisplay)));
}

TEST_F(ScsiTest, SenseTextWithoutCodeBytesOrCatalogueIsTheHexDump) {
    EXPECT_EQ(scsi.GetSenseText(), "");
    // Key 9 alone is not enough for a lookup: the code sits in bytes 12 and 13, which four bytes
    // do not reach, so the dump is shown.
    const std::uint8_t shortVendor[] = {0x70, 0x00, 0x09, 0x00};
    scsi.SetSenseData(shortVendor);
    EXPECT_EQ(scsi.GetSenseText(), "0x70, 0x0, 0x9, 0x0");

    // Built without a context, hence without a catalogue. The same 0x0405 bytes that give a
    // message elsewhere must fall back to the dump and not go through a null pointer.
    CRkScriptedScsi noCatalogue;
    const RkScriptedReply vendor = RkScriptedReply::DeviceError(0x0405);
    noCatalogue.SetSenseData(vendor.sense);
    EXPECT_EQ(noCatalogue.GetSenseText(),
              "0x70, 0x0, 0x9, 0x0, 0x0, 0x0, 0x0, 0xa, 0x0, 0x0, 0x0, 0x0, 0x4, 0x5, 0x0, 0x0, "
              "0x0, 0x0");

    // Sense data is cut to 255 bytes, so 300 are shortened rather than refused.
    const std::vector<std::uint8_t> huge(300, 0x01);
    scsi.SetSenseData(huge);
    EXPECT_EQ(scsi.GetSenseData()->GetCount(), 255u);
}

// A catalogue that has no text for the player's code (its string tables could not be had)
// must not leave the details empty: a refusal with sense bytes always shows them.
TEST_F(ScsiTest, ARefusalWithSenseBytesNeverHasAnEmptySenseText) {
    CRkResource noTables(nullptr, {}, kRkLangEnglish);
    // A copy with only the catalogue replaced. The error object is still the fixture's, which is
    // why error can be checked below.
    RkDeviceContext context = Context();
    context.pResource = &noTables;
    CRkScriptedScsi transport(context);
    // One code the fake catalogue knows and one it does not. Without tables both must end in the
    // same plain dump, with no notice in front.
    for (const std::uint16_t code : {std::uint16_t{0x0405}, std::uint16_t{0x0999}}) {
        SCOPED_TRACE(code);
        const RkScriptedReply reply = RkScriptedReply::DeviceError(code);
        transport.Then(reply);
        CRkEraseLogicalDrive erase(1);
        ASSERT_EQ(transport.SendCommand(erase), RKERR_SCSI_COMMAND);
        CRkByteArray bytes(static_cast<std::uint32_t>(reply.sense.size()));
        ASSERT_EQ(bytes.WriteBytes(reply.sense, 0), RKERR_SUCCESS);
        EXPECT_EQ(transport.GetSenseText(), bytes.ToHexString());
        EXPECT_EQ(error.GetExtraText(), bytes.ToHexString());
    }
    // Only a refusal that brought no sense bytes at all has nothing to show.
    RkScriptedReply bare;
    // Status 2 is CHECK CONDITION, here with no sense bytes. The empty text also shows that the
    // bytes of the previous refusal are not carried over.
    bare.scsiStatus = 2;
    transport.Then(bare);
    CRkEraseLogicalDrive erase(1);
    ASSERT_EQ(transport.SendCommand(erase), RKERR_SCSI_COMMAND);
    EXPECT_EQ(transport.GetSenseText(), "");
}

TEST_F(ScsiTest, HostFailureIsRecordedWithTheSystemError) {
    scsi.Then(RkScriptedReply::HostError(5));
    CRkChipReset reset;
    EXPECT_EQ(scsi.SendCommand(reset), RKERR_DEVICE_IO);
    EXPECT_EQ(error.GetSourceName(), "CRkScriptedScsi");
    EXPECT_EQ(error.GetCode(), RKERR_DEVICE_IO);
    // The system error survives in the error object only. The transport's own copy is back to 0 by
    // the time SendCommand returns, as checked below.
    EXPECT_EQ(error.GetSysCode(), 5u);
    EXPECT_EQ(logger.Lines().back(), "     FAILED! error: 0x00000005(5)");
    EXPECT_EQ(scsi.GetErrorCode(), RKERR_SUCCESS);
    EXPECT_EQ(scsi.GetSystemError(), 0u);

    // A script that has run dry is a player that left the bus.
    std::uint8_t major = 9;
    EXPECT_EQ(scsi.GetProtocolMajor(&major), RKERR_DEVICE_IO);
    EXPECT_EQ(major, 9);
    EXPECT_EQ(error.GetSysCode(), CRkScriptedScsi::kDisconnectedError);
}

TEST_F(ScsiTest, SectorsGoThroughRead10AndWrite10) {
    const CRkByteArray source = ToArray({1, 2, 3, 4, 5, 6, 7, 8});
    scsi.Then(RkScriptedReply::Ok());
    // Two sectors of four bytes match the eight source bytes. The address 0x01020304 has four
    // different bytes, so their order in CDB bytes 2 to 5 can be seen, and the count goes into
    // bytes 7 and 8.
    ASSERT_EQ(scsi.WriteSectors(source, 2, 0x01020304, 4), RKERR_SUCCESS);
    scsi.Then(RkScriptedReply::Ok({8, 7, 6, 5}));
    CRkByteArray destination(4);
    ASSERT_EQ(scsi.ReadSectors(destination, 1, 0x10, 4), RKERR_SUCCESS);

    const auto sent = scsi.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cdb, (Bytes{0x2A, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(sent[0].dataOut, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(sent[0].writing);
    EXPECT_EQ(sent[1].cdb, (Bytes{0x28, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_FALSE(sent[1].writing);
    EXPECT_EQ(ToVector(destination), (Bytes{8, 7, 6, 5}));
    EXPECT_EQ(logger.Lines()[0], "    Sending Formal SCSI cmd: 0x2a(42), timeout: 120 seconds.");
}

TEST_F(ScsiTest, SectorRequestsThatCannotBeExpressedAreNotSent) {
    const CRkByteArray source(8);
    CRkByteArray destination(8);
    // The CDB holds a 32-bit address and a 16-bit count. 0x100000000 and 0x10000 are each one
    // above the largest value that fits, and they must be refused rather than wrap to 0.
    EXPECT_EQ(scsi.WriteSectors(source, 2, 0x100000000ull, 4), RKERR_INVALID_REQUEST);
    EXPECT_EQ(scsi.ReadSectors(destination, 0x10000, 0, 4), RKERR_INVALID_REQUEST);
    EXPECT_EQ(scsi.WriteSectors(source, 1, 0, 4), RKERR_DATA_TOO_LARGE);  // 8 bytes for 4
    EXPECT_EQ(scsi.SentCount(), 0u);

    // A short read leaves the destination alone.
    scsi.Then(RkScriptedReply::Ok({1, 2, 3}));
    // Three bytes arrive where one sector needs four. The data is checked before it is copied, so
    // not even the three valid bytes reach the destination.
    EXPECT_EQ(scsi.ReadSectors(destination, 1, 0, 4), RKERR_INVALID_REQUEST);
    EXPECT_EQ(ToVector(destination), Bytes(8, 0));
}

TEST_F(ScsiTest, MarkHandleInvalidForgetsTheHandleWithoutClosing) {
    // The handle has to be open first, or the checks below would hold without MarkHandleInvalid
    // doing anything.
    ASSERT_EQ(scsi.Open(), RKERR_SUCCESS);
    scsi.MarkHandleInvalid();
    EXPECT_FALSE(scsi.IsOpen());
    EXPECT_EQ(scsi.GetDeviceHandle(), kInvalidDeviceHandle);
    EXPECT_EQ(scsi.CloseCount(), 0);
}

// What a transport does not implement answers "not supported", recorded with the system's own
// "not supported" error, and nothing reaches the device: none of them may read as done.
TEST_F(ScsiTest, OperationsATransportLacksAreNotSupported) {
    const rk::RkDiskGeometry geometry{100, 11, 255, 63, 512};
    rk::RkDriveLayout layout;
    // A marker value: a call that cleared or filled the layout before failing would change it.
    layout.signature = 0x5A5A5A5A;
    // The lambdas capture by reference, so each runs on this test's transport and layout and the
    // checks after the loop cover all three.
    const std::pair<const char*, std::function<RkResult()>> cases[] = {
        {"WritePartitionTable", [&] { return scsi.WritePartitionTable(geometry, 63); }},
        {"GetDriveLayout", [&] { return scsi.GetDriveLayout(&layout); }},
        {"OpenPhysicalDrive", [&] { return scsi.OpenPhysicalDrive(0, 0); }},
    };
    for (const auto& [what, run] : cases) {
        SCOPED_TRACE(what);
        error.Clear();
        EXPECT_EQ(run(), RKERR_NOT_SUPPORTED);
        EXPECT_EQ(error.GetSourceName(), "CRkScriptedScsi");
        EXPECT_EQ(error.GetCode(), RKERR_NOT_SUPPORTED);
        EXPECT_EQ(error.GetSysCode(), rk::kSysErrNotSupported);
        EXPECT_EQ(scsi.GetErrorCode(), RKERR_SUCCESS) << "the next operation starts clean";
    }
    EXPECT_EQ(layout.signature, 0x5A5A5A5Au) << "the layout is left alone";
    EXPECT_EQ(scsi.SentCount(), 0u);
    // OpenPhysicalDrive must not fall back on the ordinary Open, which would count here.
    EXPECT_EQ(scsi.OpenCount(), 0);
}
