// The virtual player driven with raw CDB bytes, report and block formats as the protocol
// describes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "sim/sim_ids.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/external_tool.h"

using namespace simtest;
using rksim::Form;
using rksim::Outcome;

namespace {

// GoogleTest builds a new fixture object for each test, so settings, faults and erased drives left
// by one test do not reach the next.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override { player = NewPlayer(dir); }
    // The folder is declared before the player on purpose: members are destroyed in reverse order,
    // so the player closes, which writes its state, while its folder still exists.
    TempDir dir;
    std::unique_ptr<rksim::Player> player;
};

// Copies n bytes starting at offset at as text. There is no bounds check: the caller must know
// that at + n lies within the data.
std::string Text(const Bytes& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

}  // namespace

// Sends the same two commands in the three forms that speak SCSI and compares the answers with one
// row per form, then shows that the four remaining forms give no SCSI answer at all.
TEST_F(PlayerTest, InquiryAndProtocolFollowTheForm) {
    struct Case {
        Form form;
        const char* vendor;
        const char* product;
        int major, minor;
    };
    for (const Case c : {Case{Form::kHostlink, "ZUMA    ", "HALCYRA         ", 5, 1},
                         Case{Form::kLimited, "ZUMA    ", "HALCYRA         ", 2, 6},
                         Case{Form::kUpdater, "_Generic", "MSC Recovery    ", 5, 1}}) {
        player->SetForm(c.form);
        const Exchange inquiry = Send(*player, Cdb({0x12, 0, 0, 0, 0x60, 0}), 96);
        // A stop rather than a mere failure, because the lines below index into the data and take
        // text up to byte 32 of it.
        ASSERT_EQ(inquiry.data.size(), 96U);
        EXPECT_EQ(inquiry.data[0] & 0x1F, 0) << "direct-access device";
        EXPECT_EQ(inquiry.data[1] & 0x80, 0x80) << "removable";
        // The name fields have a fixed width and are padded with spaces, so the expected strings
        // carry the padding too: 8 characters for the vendor, 16 for the product.
        EXPECT_EQ(Text(inquiry.data, 8, 8), c.vendor);
        EXPECT_EQ(Text(inquiry.data, 16, 16), c.product);
        const Exchange version = Send(*player, Vendor({0xC0, 0x00}), 2);
        EXPECT_EQ(version.data,
                  (Bytes{static_cast<std::uint8_t>(c.major), static_cast<std::uint8_t>(c.minor)}));
    }
    for (const Form off : {Form::kRecovery, Form::kHid, Form::kMtp, Form::kUnplugged}) {
        player->SetForm(off);
        // The outcome is compared, not the status: a device that has left the bus returns no
        // status.
        EXPECT_EQ(Send(*player, Cdb({0x12, 0, 0, 0, 0x60, 0}), 96).answer.outcome, Outcome::kGone);
    }
}

// Checks the drive table of a fresh player and then asks single drives for facts that must agree
// with that table.
TEST_F(PlayerTest, FactoryTableAndDriveFacts) {
    const auto rows = Table(*player);
    ASSERT_EQ(rows.size(), 7U);
    // In order of drive number. The assertion on seven rows above keeps the loop within this
    // array.
    const std::uint8_t tags[] = {0xFE, 0x50, 0x0A, 0x0B, 0x0C, 0x60, 0x70};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].number, i);
        EXPECT_EQ(rows[i].tag, tags[i]);
    }
    EXPECT_EQ(rows[0].type, rksim::kDriveNonVolatile) << "the updater drive is the player's own";
    // Sector size and count per drive, and the versions of the images.
    const int app = NumberOfTag(*player, 0x50);
    // The drive information command takes the drive's number in the table, not its tag, so the
    // number is looked up first.
    const int data = NumberOfTag(*player, 0x0A);
    EXPECT_EQ(Be(Send(*player, Vendor({0xC0, 0x12, app, 0}), 4).data, 0, 4), 2048U);
    EXPECT_EQ(Be(Send(*player, Vendor({0xC0, 0x12, data, 0}), 4).data, 0, 4), 512U);
    // Type 4 gives the sector count as 8 big-endian bytes. Times the sector size of 512 it must
    // equal the byte size in the table, which ties the two commands together.
    EXPECT_EQ(Be(Send(*player, Vendor({0xC0, 0x12, data, 4}), 8).data, 0, 8) * 512, rows[2].size);
    const Bytes version = Send(*player, Vendor({0xC0, 0x12, app, 8}), 52).data;
    ASSERT_EQ(version.size(), 52U);
    // A version is three 16-bit big-endian numbers at offsets 0, 2 and 4; the factory image reads
    // as 1.0.5.
    EXPECT_EQ(Be(version, 0, 2), 1U);
    EXPECT_EQ(Be(version, 2, 2), 0U);
    EXPECT_EQ(Be(version, 4, 2), 5U);
    // Asking for fewer entries than there are gives that many, and says so.
    const Exchange two = Send(*player, Vendor({0xC0, 0x05, 2}), 222);
    EXPECT_EQ(Be(two.data, 0, 2), 2U);
    // The reply is a 2-byte count and 11 bytes per drive: two drives give 2 + 22 = 24 bytes
    // although the host offered room for 222, which is enough for 20 drives.
    EXPECT_EQ(two.data.size(), 2U + 22U);
}

// Covers the information commands that do not change the player: first the types that are
// answered, then the refusals, where the device code tells an unknown type from an unknown drive.
TEST_F(PlayerTest, MediaAndChipInformation) {
    EXPECT_EQ(Be(Send(*player, Vendor({0xC0, 0x02, 1}), 8).data, 0, 8), 16ULL << 20);
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x02, 6}), 4).data, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x02, 9}), 1).data, (Bytes{1}));
    EXPECT_EQ(Be(Send(*player, Vendor({0xC0, 0x02, 11}), 4).data, 0, 4), 2048U);
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x02, 13}), 8).data.size(), 8U);
    EXPECT_EQ(Be(Send(*player, Vendor({0xC0, 0x30}), 2).data, 0, 2), rksim::ids::kChipId);
    EXPECT_EQ(Be(Send(*player, Vendor({0xC0, 0x37}), 2).data, 0, 2), rksim::ids::kRomRevision);
    const Bytes property = Send(*player, Vendor({0xC0, 0x45, 1}), 4).data;
    EXPECT_EQ(property, (Bytes{0xA5, 0xA5, 0, 0})) << "little-endian";
    // The length is fetched first with argument 0, and then argument 1 fetches that many bytes.
    // Argument 2 is refused with 0x020B further down.
    const auto serialLength = Be(Send(*player, Vendor({0xC0, 0x32, 0}), 2).data, 0, 2);
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x32, 1}), serialLength).data.size(), serialLength);
    // Types without an answer must be refused with a code, not answered with zeros that a host
    // would take for a value.
    for (const int type : {2, 3, 4, 10, 15, 255}) {
        EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC0, 0x02, type}), 8).answer), 0x0204) << type;
    }
    // Drive 1 exists, so only the type 12 is wrong (0x0105). In the next line type 0 is good and
    // drive 99 does not exist (0x0101).
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC0, 0x12, 1, 12}), 8).answer), 0x0105);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC0, 0x12, 99, 0}), 4).answer), 0x0101);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC0, 0x32, 2}), 2).answer), 0x020B);
}

// Shows that the same command is accepted or refused depending on the protocol version in the
// settings and on the form the player is in.
TEST_F(PlayerTest, ProtocolLevelGatesCommands) {
    auto settings = player->GetSettings();
    // The settings are a copy: nothing changes in the player until SetSettings accepts them.
    settings.hostlinkProtocol = {4, 0};
    std::string error;
    ASSERT_TRUE(player->SetSettings(settings, error)) << error;
    // Level 4: no media details, but the licence store commands.
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC0, 0x02, 11}), 4).answer), 0x0204);
    // This refusal is an ordinary SCSI one, sense key 5 (illegal request), whereas the unknown
    // media type above is reported through a device code.
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x45, 0}), 4).answer.sense[2], 5);
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x40}), 1).answer.status, 0);
    // Limited firmware (2.x): no resets but chip reset and drive erase.
    player->SetForm(Form::kLimited);
    const auto refused = Send(*player, Vendor({0xC1, 0x42})).answer;
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.sense[2], 5);
    EXPECT_EQ(refused.sense[12], 0x20) << "invalid command operation code";
    // Subcommand 0x41 starts the licence store, which the limited form refuses; the erase of one
    // drive below is still accepted there.
    EXPECT_EQ(Send(*player, Vendor({0xC1, 0x40 + 1})).answer.sense[2], 5);
    EXPECT_EQ(Send(*player, Vendor({0xC1, 0x2F, NumberOfTag(*player, 0x50)})).answer.status, 0);
}

// Writes and reads back the last two sectors of a drive, then bends one field at a time. In these
// CDBs byte 2 is the drive, bytes 3 to 10 the first sector and bytes 11 to 14 the sector count,
// all big-endian.
TEST_F(PlayerTest, SectorCommandsCheckTheirBounds) {
    const int app = NumberOfTag(*player, 0x60);
    const auto sectors = Be(Send(*player, Vendor({0xC0, 0x12, app, 4}), 8).data, 0, 8);
    Bytes write = Vendor({0xC1, 0x23, app});
    // The exact upper limit: first sector plus count equals the sector count of the drive, which
    // must still pass.
    PutBe(write, 3, sectors - 2, 8);
    PutBe(write, 11, 2, 4);
    Bytes payload(4096);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The factor 7 is odd, so the low byte runs through all 256 values before it repeats, and
        // bytes shifted by a small amount do not compare equal.
        payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_EQ(Send(*player, write, 0, payload).answer.status, 0);
    // Reading uses the same layout as writing, so the copied CDB needs only its first two bytes
    // changed.
    Bytes read = write;
    read[0] = 0xC0;
    read[1] = 0x13;
    EXPECT_EQ(Send(*player, read, 4096).data, payload);
    // One past the end, a count that wraps, an unknown drive, a data phase of the wrong length.
    PutBe(read, 3, sectors - 1, 8);
    EXPECT_EQ(DeviceCode(Send(*player, read, 4096).answer), 0x0106);
    // In 64 bits this start plus the count of 2 wraps round to 1, so a check that simply adds the
    // two would let it through.
    PutBe(read, 3, ~0ULL, 8);
    EXPECT_EQ(DeviceCode(Send(*player, read, 4096).answer), 0x0106);
    // The start sector is still out of range here, yet the answer is 0x0101: the drive is checked
    // before the range.
    read[2] = 0x77;
    EXPECT_EQ(DeviceCode(Send(*player, read, 4096).answer), 0x0101);
    PutBe(write, 3, 0, 8);
    // The CDB announces two sectors of 2048 bytes, 4096 in all, but the data phase brings 100.
    EXPECT_EQ(Send(*player, write, 0, Bytes(100)).answer.sense[2], 5);
    // Erasing the drive fills it with 0xFF.
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x2F, app})).answer.status, 0);
    // The same two sectors that held the pattern, so 0xFF here can only come from the erase. The
    // drive number is put back as well, since the unknown drive test changed it.
    PutBe(read, 3, sectors - 2, 8);
    read[2] = static_cast<std::uint8_t>(app);
    EXPECT_EQ(Send(*player, read, 4096).data, Bytes(4096, 0xFF));
}

TEST_F(PlayerTest, DriveVersionsAreSetThroughTheCdb) {
    const int app = NumberOfTag(*player, 0x70);
    // Drive 'app', type 8, version 1.2.3 written into the CDB itself.
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x20, app, 8, 0, 1, 0, 2, 0, 3})).answer.status, 0);
    // Type 7 is the component version and type 8 the product version. Writing this one second and
    // reading both back shows that they are stored apart.
    ASSERT_EQ(
        Send(*player, Vendor({0xC1, 0x20, app, 7, 0x12, 0x34, 0, 0, 0x09, 0x68})).answer.status, 0);
    const Bytes product = Send(*player, Vendor({0xC0, 0x12, app, 8}), 52).data;
    EXPECT_EQ(Bytes(product.begin(), product.begin() + 6), (Bytes{0, 1, 0, 2, 0, 3}));
    const Bytes component = Send(*player, Vendor({0xC0, 0x12, app, 7}), 52).data;
    EXPECT_EQ(Bytes(component.begin(), component.begin() + 6), (Bytes{0x12, 0x34, 0, 0, 9, 0x68}));
    // Type 4, the sector count, can be read but not set.
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x20, app, 4})).answer), 0x0105);
}

// Walks through a whole re-partitioning: refused on media in use, erased with the licence store
// kept, refused for bad requests, done with a good one, and finally erased completely. The steps
// build on each other, so their order matters.
TEST_F(PlayerTest, EraseAndAllocate) {
    // Allocation needs erased media.
    Bytes request(22 + 2, 0);
    // Writes entry i in place: 1 byte of type, 1 of tag and 8 of big-endian size, 10 bytes apart.
    // Entries not written again keep their values, so the refusals below each change entry 0
    // alone.
    const auto entry = [&](std::size_t i, int type, int tag, std::uint64_t size) {
        request[10 * i] = static_cast<std::uint8_t>(type);
        request[10 * i + 1] = static_cast<std::uint8_t>(tag);
        PutBe(request, 10 * i + 2, size, 8);
    };
    entry(0, 1, 0x50, 0x00200000);
    entry(1, 0, 0x0A, 0);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x06, 2}), 0, request).answer), 0x0206);

    // Erase keeping the licence store: the store and the updater drive stay.
    std::vector<std::uint8_t> janusBefore;
    // Taken before the erase, to be compared with the store after the new allocation.
    ASSERT_TRUE(player->ReadDrive(0x0B, janusBefore));
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x07, 1})).answer.status, 0);
    auto rows = Table(*player);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].tag, 0xFE);
    EXPECT_EQ(rows[1].tag, 0x0B);

    // Refusals: too many drives, too large, unknown type, short data phase.
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x06, 20}), 0, Bytes(220)).answer), 0x0209);
    // 1 TiB on a player of 16 MiB.
    entry(0, 1, 0x50, 1ULL << 40);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x06, 2}), 0, request).answer), 0x0205);
    // The size goes back to a small one, so that the unknown type 7 is the only thing wrong.
    entry(0, 7, 0x50, 0x1000);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x06, 2}), 0, request).answer), 0x0210);
    // Two entries are announced but 10 bytes hold only one.
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x06, 2}), 0, Bytes(10)).answer), 0x020B);

    // The host's usual request: system drive sized, the others asked with 0.
    Bytes full(66, 0);
    const std::pair<int, int> order[] = {{1, 0x50}, {0, 0x0A}, {2, 0x0B},
                                         {2, 0x0C}, {1, 0x60}, {1, 0x70}};
    for (std::size_t i = 0; i < 6; ++i) {
        full[10 * i] = static_cast<std::uint8_t>(order[i].first);
        full[10 * i + 1] = static_cast<std::uint8_t>(order[i].second);
        PutBe(full, 10 * i + 2, order[i].first == 1 ? 300000 : 0, 8);
    }
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x06, 6}), 0, full).answer.status, 0);
    rows = Table(*player);
    ASSERT_EQ(rows.size(), 7U);
    std::uint64_t total = 0;
    // Starts at 1 because row 0 is the updater drive, which survives the erase and is not part of
    // the request; row i therefore belongs to order[i - 1].
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].number, i) << "numbers in request order after the updater drive";
        EXPECT_EQ(rows[i].tag, order[i - 1].second);
        total += rows[i].size;
    }
    // 300000 / 2048 is 146.5, rounded up to 147 sectors: 147 * 2048 = 301056.
    EXPECT_EQ(rows[1].size, 301056U) << "whole 2048-byte sectors";
    // Drive 0x0A asked for size 0 and gets the remainder, so the sizes of all seven drives add up
    // to the capacity with nothing lost.
    EXPECT_EQ(total + rows[0].size, 16ULL << 20) << "the data drive takes what is left";
    std::vector<std::uint8_t> janusAfter;
    ASSERT_TRUE(player->ReadDrive(0x0B, janusAfter));
    EXPECT_EQ(janusAfter, janusBefore) << "the kept licence store keeps its bytes";
    std::vector<std::uint8_t> fresh;
    ASSERT_TRUE(player->ReadDrive(0x60, fresh));
    // The expected vector takes its length from the drive itself, so this compares the contents
    // and not the size.
    EXPECT_EQ(fresh, std::vector<std::uint8_t>(fresh.size(), 0xFF)) << "new drives are erased";

    // A full erase takes the licence store as well.
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x07, 0})).answer.status, 0);
    EXPECT_EQ(Table(*player).size(), 1U);
    EXPECT_EQ(Send(*player, Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8).answer.sense[2], 2)
        << "no data drive: no medium";
}

// The player reports how long a command takes in delayMs, so the test compares numbers. The
// comparisons are lower bounds, which leaves room for time added on top of the configured one.
TEST_F(PlayerTest, SlowCommandsTakeTheirTime) {
    const auto settings = player->GetSettings();
    player->SetJanusCorrupt(true);
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x40}), 1).data, (Bytes{1}));
    // Initialising the store also clears the corrupt mark: the query before it returns 1 and the
    // query after it 0.
    const auto init = Send(*player, Vendor({0xC1, 0x41})).answer;
    EXPECT_EQ(init.status, 0);
    EXPECT_GE(init.delayMs, settings.janusInitMs);
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x40}), 1).data, (Bytes{0}));
    EXPECT_GE(Send(*player, Vendor({0xC1, 0x43, 0})).answer.delayMs, settings.dataStoreInitMs);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x43, 2})).answer), 0x0201);
    EXPECT_GE(Send(*player, Vendor({0xC1, 0x07, 1})).answer.delayMs, settings.eraseMediaMs);
}

TEST_F(PlayerTest, ARunOfTransfersTakesItsBytesOverTheSpeedLimit) {
    // 64 KiB at 30 MB/s is 2.18 ms: whole milliseconds per command, the fraction carried on, so
    // 30 commands take 65 ms (whole milliseconds rounded down each time would give 60).
    auto settings = player->GetSettings();
    // Without latency the delay consists of transfer time alone, which the exact total below
    // depends on.
    settings.latencyMs = 0;
    settings.bytesPerSecond = 30000000;
    std::string why;
    ASSERT_TRUE(player->SetSettings(settings, why)) << why;
    const int app = NumberOfTag(*player, 0x60);
    Bytes read = Vendor({0xC0, 0x13, app});
    // 32 sectors of 2048 bytes. The start sector stays 0, so every command reads the same 64 KiB.
    PutBe(read, 11, 65536 / 2048, 4);
    std::uint64_t total = 0;
    for (int i = 0; i < 30; ++i) {
        const auto answer = Send(*player, read, 65536).answer;
        ASSERT_EQ(answer.status, 0);
        // A single command takes 2 ms, or 3 when the carried fractions have added up to a whole
        // one.
        EXPECT_LE(answer.delayMs, 3u);
        total += answer.delayMs;
    }
    // 30 * 65536 * 1000 is 1966080000, which still fits in 32 unsigned bits; divided by 30000000
    // it is 65.5, cut to 65. More rounds or larger transfers could overflow this product.
    EXPECT_EQ(total, 30u * 65536u * 1000u / 30000000u);
}

// Follows each kind of reset from the command through the unplugged time to the new form. The test
// supplies the clock: the time goes in with the command and with Advance.
TEST_F(PlayerTest, ResetsReEnumerateAfterTheirDelay) {
    const auto delay = player->GetSettings().resetDelayMs;
    struct Case {
        int sub;
        Form expected;
    };
    for (const Case c :
         {Case{0x31, Form::kHostlink}, Case{0x42, Form::kRecovery}, Case{0x44, Form::kUpdater}}) {
        player->SetForm(Form::kHostlink);
        // Read after SetForm, so that only the reset itself can account for the higher number
        // checked at the end.
        const std::uint64_t gen = player->BusGeneration();
        ASSERT_EQ(Send(*player, Vendor({0xC1, c.sub}), 0, {}, 1000).answer.status, 0);
        EXPECT_EQ(player->GetForm(), Form::kUnplugged);
        EXPECT_EQ(player->NextEventMs(), std::optional<std::uint64_t>(1000 + delay));
        // One millisecond early nothing may have happened yet. Together with the next step this
        // pins the moment of return exactly.
        player->Advance(1000 + delay - 1);
        EXPECT_EQ(player->GetForm(), Form::kUnplugged);
        player->Advance(1000 + delay);
        EXPECT_EQ(player->GetForm(), c.expected) << c.sub;
        EXPECT_GT(player->BusGeneration(), gen);
    }
    // HID chips come back as HID devices.
    auto settings = player->GetSettings();
    settings.recoveryForm = Form::kHid;
    std::string error;
    ASSERT_TRUE(player->SetSettings(settings, error));
    player->SetForm(Form::kHostlink);
    // The same reset as 0x42 above, which came back in the recovery form; now the recoveryForm
    // setting decides. It is sent at time 0, so the player is due back at exactly delay.
    Send(*player, Vendor({0xC1, 0x42}), 0, {}, 0);
    player->Advance(delay);
    EXPECT_EQ(player->GetForm(), Form::kHid);
}

// Erasing a drive takes away what depends on it: without the updater drive the reset into it is
// refused at once, while without the first application drive the reset is accepted and the boot
// then falls back to recovery.
TEST_F(PlayerTest, BootNeedsIntactImagesAndUpdaterNeedsItsDrive) {
    // Without a usable updater drive, reset-to-updater is refused.
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x2F, NumberOfTag(*player, 0xFE)})).answer.status, 0);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x44})).answer), 0x0102);
    EXPECT_EQ(player->GetForm(), Form::kHostlink);
    // Erased first application drive: a chip reset lands in the boot ROM.
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x2F, NumberOfTag(*player, 0x50)})).answer.status, 0);
    Send(*player, Vendor({0xC1, 0x31}));
    player->Advance(10'000);
    EXPECT_EQ(player->GetForm(), Form::kRecovery);
}

// Simulates a cable pulled while the boot image is being written, and checks what the player does
// when plugged in again.
TEST_F(PlayerTest, HalfWrittenImageEndsInRecovery) {
    const int app = NumberOfTag(*player, 0x50);
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x2F, app})).answer.status, 0);
    rksim::Fault unplug;
    unplug.kind = rksim::FaultKind::kUnplugAfterBytes;
    // The first write of 65536 bytes passes whole and the second is cut after 1000 bytes.
    unplug.bytes = 65536 + 1000;
    EXPECT_TRUE(player->AddFault(unplug));
    Bytes write = Vendor({0xC1, 0x23, app});
    PutBe(write, 11, 32, 4);
    EXPECT_EQ(Send(*player, write, 0, Bytes(65536, 0x11)).answer.status, 0);
    PutBe(write, 3, 32, 8);
    EXPECT_EQ(Send(*player, write, 0, Bytes(65536, 0x22)).answer.outcome, Outcome::kGone);
    EXPECT_EQ(player->GetForm(), Form::kUnplugged);
    // Plugging in boots the player anew, and with the image cut short it can only reach recovery.
    player->Plug(0);
    EXPECT_EQ(player->GetForm(), Form::kRecovery);
}

// An unplug narrowed to the vendor sector write counts only those bytes: the reads before it
// pass, and the cable comes out in the middle of the second write.
TEST_F(PlayerTest, UnplugNarrowedToACommandCountsOnlyItsBytes) {
    const int app = NumberOfTag(*player, 0x50);
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x2F, app})).answer.status, 0);
    rksim::Fault unplug;
    unplug.kind = rksim::FaultKind::kUnplugAfterBytes;
    unplug.opcode = 0xC1;
    unplug.sub = 0x23;
    unplug.bytes = 65536 + 32768;
    EXPECT_TRUE(player->AddFault(unplug));
    Bytes read = Vendor({0xC0, 0x13, app});
    PutBe(read, 11, 32, 4);
    // Four reads move 262144 bytes, far more than the 98304 of the fault, so if reads counted the
    // cable would come out during the second one.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Send(*player, read, 65536).answer.status, 0) << "a read does not count";
    }
    Bytes write = Vendor({0xC1, 0x23, app});
    PutBe(write, 11, 32, 4);
    EXPECT_EQ(Send(*player, write, 0, Bytes(65536, 0x11)).answer.status, 0);
    PutBe(write, 3, 32, 8);
    EXPECT_EQ(Send(*player, write, 0, Bytes(65536, 0x22)).answer.outcome, Outcome::kGone);
    EXPECT_EQ(player->GetForm(), Form::kUnplugged);
    player->Plug(0);
    EXPECT_EQ(player->GetForm(), Form::kRecovery) << "the image was cut: the player cannot boot it";
}

// Takes the fault kinds one by one and checks for each that it hits the command it should, does so
// once, and leaves the commands around it alone.
TEST_F(PlayerTest, FaultsFireAtTheNthMatchingCommand) {
    rksim::Fault fault;
    fault.kind = rksim::FaultKind::kDeviceError;
    fault.opcode = 0xC0;
    fault.sub = 0x00;
    // The count covers matching commands only: the chip query between the two version queries does
    // not bring the fault closer.
    fault.nth = 2;
    fault.deviceCode = 0x0405;
    EXPECT_TRUE(player->AddFault(fault));
    const Bytes version = Vendor({0xC0, 0x00});
    EXPECT_EQ(Send(*player, version, 2).answer.status, 0);
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x30}), 2).answer.status, 0) << "another command";
    const auto failed = Send(*player, version, 2).answer;
    EXPECT_EQ(DeviceCode(failed), 0x0405);
    EXPECT_EQ(failed.sense[0], 0x70);
    EXPECT_EQ(Send(*player, version, 2).answer.status, 0) << "fires once";

    struct Case {
        rksim::FaultKind kind;
        Outcome outcome;
    };
    for (const Case c : {Case{rksim::FaultKind::kTransportError, Outcome::kTransportError},
                         Case{rksim::FaultKind::kTimeout, Outcome::kTimeout}}) {
        player->ClearFaults();
        rksim::Fault f;
        // Opcode, subcommand and count keep their defaults, and such a fault hits the very next
        // command.
        f.kind = c.kind;
        EXPECT_TRUE(player->AddFault(f));
        EXPECT_EQ(Send(*player, version, 2).answer.outcome, c.outcome);
        EXPECT_EQ(Send(*player, version, 2).answer.outcome, Outcome::kDone);
    }

    // A corrupt read-back changes the answer, not the media.
    player->ClearFaults();
    rksim::Fault corrupt;
    corrupt.kind = rksim::FaultKind::kCorruptReadBack;
    EXPECT_TRUE(player->AddFault(corrupt));
    Bytes read = Vendor({0xC0, 0x13, NumberOfTag(*player, 0x50)});
    PutBe(read, 11, 1, 4);
    // The same sector is read twice. The fault is used up by the first read, so the second shows
    // what the media really hold, and a difference proves that only the answer was changed.
    const Bytes bad = Send(*player, read, 2048).data;
    const Bytes good = Send(*player, read, 2048).data;
    EXPECT_NE(bad, good);

    // A refused reset leaves the player where it is; other commands pass.
    rksim::Fault refuse;
    refuse.kind = rksim::FaultKind::kRefuseReset;
    refuse.deviceCode = 0x0103;
    EXPECT_TRUE(player->AddFault(refuse));
    // This fault waits for a reset: the version query passes without using it up.
    EXPECT_EQ(Send(*player, version, 2).answer.status, 0);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC1, 0x44})).answer), 0x0103);
    EXPECT_EQ(player->GetForm(), Form::kHostlink);
}

// The fault list is bounded: the fault past the bound is refused to whoever adds it, the list
// keeps what it held (the last fault accepted still fires), and the list survives a reload.
TEST_F(PlayerTest, AFaultPastTheListsBoundIsRefusedAndChangesNothing) {
    rksim::Fault counter;
    counter.nth = 0xFFFFFFFF;  // counts, never fires
    // Leaves exactly one free place, which the fault that can fire takes below.
    for (std::size_t i = 0; i + 1 < rksim::Player::kMaxFaults; ++i) {
        ASSERT_TRUE(player->AddFault(counter)) << i;
    }
    rksim::Fault last;
    last.kind = rksim::FaultKind::kDeviceError;
    last.opcode = 0xC0;
    last.sub = 0x00;
    last.deviceCode = 0x0405;
    ASSERT_TRUE(player->AddFault(last));
    rksim::Fault beyond = last;
    // Another code than the last accepted fault has, so the answer below tells which of the two is
    // in the list.
    beyond.deviceCode = 0x0102;
    EXPECT_FALSE(player->AddFault(beyond));
    EXPECT_EQ(player->Faults().size(), rksim::Player::kMaxFaults);
    EXPECT_EQ(DeviceCode(Send(*player, Vendor({0xC0, 0x00}), 2).answer), 0x0405);

    std::string error;
    // The old player is closed before its folder is opened again, because closing writes the
    // state.
    player.reset();
    player = rksim::Player::Load(dir.Path("player"), error);
    ASSERT_NE(player, nullptr) << error;
    // The fault that fired before the reload is still counted: a spent fault keeps its place until
    // ClearFaults empties the list.
    EXPECT_EQ(player->Faults().size(), rksim::Player::kMaxFaults);
    EXPECT_FALSE(player->AddFault(beyond));
    player->ClearFaults();
    EXPECT_TRUE(player->AddFault(beyond));
}

// Each command breaks one rule, and the additional sense code names it: 0x20 unknown operation,
// 0x24 bad field in the CDB, 0x25 no such unit, 0x21 sector out of range.
TEST_F(PlayerTest, MalformedCommandsGetSenseNotCrashes) {
    EXPECT_EQ(Send(*player, Cdb({})).answer.sense[2], 5);
    EXPECT_EQ(Send(*player, Cdb({0xC0, 0x05, 20}), 222).answer.sense[12], 0x24) << "short CDB";
    EXPECT_EQ(Send(*player, Cdb({0x12}), 96).answer.sense[12], 0x24);
    EXPECT_EQ(Send(*player, Vendor({0xC0, 0x99}), 8).answer.sense[12], 0x20);
    EXPECT_EQ(Send(*player, Cdb({0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8).answer.sense[12], 0x20);
    EXPECT_EQ(Send(*player, Cdb({0x12, 0, 0, 0, 0x60, 0}), 96, {}, 0, 3).answer.sense[12], 0x25)
        << "no such unit";
    // Standard transfers on the data drive check their range.
    const Exchange cap = Send(*player, Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 8);
    // READ CAPACITY returns the address of the last sector, not the number of sectors. Reading two
    // sectors from there runs one past the end.
    const auto last = Be(cap.data, 0, 4);
    EXPECT_EQ(Be(cap.data, 4, 4), 512U);
    Bytes read10 = Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0});
    PutBe(read10, 2, last, 4);
    EXPECT_EQ(Send(*player, read10, 1024).answer.sense[12], 0x21);
}

// Covers both ways a bulk download can end, by a block shorter than 4096 bytes or by silence, and
// a download that is refused because of its contents.
TEST_F(PlayerTest, BulkDownloadBootsTheUpdater) {
    player->SetForm(Form::kRecovery);
    // 8193 bytes: two full blocks and a last block of one byte.
    const Bytes image = rksim::MakeFirmwareImage({1, 0, 2}, {1, 0, 2}, 8193, 7);
    EXPECT_EQ(player->BulkWrite(0, Bytes(image.begin(), image.begin() + 4096)).bytes, 4096U);
    EXPECT_EQ(player->BulkWrite(1, Bytes(image.begin() + 4096, image.begin() + 8192)).bytes, 4096U);
    player->BulkWrite(2, Bytes(image.begin() + 8192, image.end()));
    // The last block of one byte ends the download, so the player leaves the bus at once without
    // waiting for the clock.
    EXPECT_EQ(player->GetForm(), Form::kUnplugged);
    player->Advance(100'000);
    EXPECT_EQ(player->GetForm(), Form::kUpdater);
    EXPECT_EQ(player->LastDownload(), image);

    // Exactly 8192 bytes: no short block; the boot ROM starts after a quiet spell.
    player->SetForm(Form::kRecovery);
    const Bytes whole(8192, 0x3C);
    player->BulkWrite(0, Bytes(whole.begin(), whole.begin() + 4096));
    player->BulkWrite(1, Bytes(whole.begin() + 4096, whole.end()));
    ASSERT_TRUE(player->NextEventMs().has_value());
    // Two events are due one after the other: the quiet spell runs out and completes the download,
    // then the player returns as the updater. The second time is known only after the first event
    // has been handled.
    player->Advance(*player->NextEventMs());
    player->Advance(*player->NextEventMs());
    EXPECT_EQ(player->GetForm(), Form::kUpdater);
    EXPECT_EQ(player->LastDownload(), whole);

    // An image of erased bytes is not an image.
    player->SetForm(Form::kRecovery);
    // A block of 100 bytes is short and would end a download, but since it holds only 0xFF the
    // player stays in recovery instead of leaving the bus.
    player->BulkWrite(0, Bytes(100, 0xFF));
    EXPECT_EQ(player->GetForm(), Form::kRecovery);
}

// Sends a download as a command report (id 0x01) followed by data reports (id 0x02), and checks on
// the way when the player writes its state file.
TEST_F(PlayerTest, HidDownloadFollowsTheReportFormat) {
    auto settings = player->GetSettings();
    settings.recoveryForm = Form::kHid;
    std::string error;
    ASSERT_TRUE(player->SetSettings(settings, error));
    player->SetForm(Form::kHid);
    const std::size_t length = settings.hidOutputReportLength;  // 65: id + 64 data bytes
    // 130 bytes need three reports of 64 data bytes, and the last one carries only 2, so the
    // padding is tested too.
    Bytes image(130);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i + 1);
    }
    Bytes command(length, 0xDB);
    command[0] = 0x01;
    // The size 130 stands in this block twice: little-endian from byte 8 and big-endian in bytes
    // 16 to 19. The two must agree.
    const Bytes block = {'B', 'L', 'T', 'C', 1, 0, 0, 0, 130, 0, 0, 0, 0, 0, 0, 0x02,
                         0,   0,   0,   130, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0};
    std::copy(block.begin(), block.end(), command.begin() + 1);
    // A report of the wrong length is refused by the HID stack.
    EXPECT_EQ(player->HidWrite(0, Bytes(10)).outcome, Outcome::kInvalid);
    // Data before a command is ignored.
    Bytes data(length, 0xDB);
    data[0] = 0x02;
    EXPECT_EQ(player->HidWrite(0, data).outcome, Outcome::kDone);
    ASSERT_EQ(player->HidWrite(0, command).outcome, Outcome::kDone);
    // A report in the middle of the download changes nothing kept: the state file is not
    // written again until the download is whole (thousands of reports make an image).
    const std::string state = dir.Path("player/state.json");
    // With the file removed, its presence later on proves that the player has saved again.
    ASSERT_TRUE(std::filesystem::remove(state));
    for (std::size_t offset = 0; offset < 192; offset += 64) {
        // Clears what the previous report left. In the third report 2 bytes of image are followed
        // by 62 bytes of 0xFF.
        std::fill(data.begin() + 1, data.end(), 0xFF);
        for (std::size_t i = 0; i < 64 && offset + i < image.size(); ++i) {
            data[1 + i] = image[offset + i];
        }
        EXPECT_FALSE(std::filesystem::exists(state)) << "saved before the report at " << offset;
        player->HidWrite(1, data);
    }
    EXPECT_TRUE(std::filesystem::exists(state)) << "the finished download is kept";
    player->Advance(100'000);
    EXPECT_EQ(player->GetForm(), Form::kUpdater);
    // The three reports carried 192 bytes, but the image kept has 130: the announced size cuts off
    // the padding.
    EXPECT_EQ(player->LastDownload(), image);

    // A command block whose two sizes disagree starts nothing.
    player->SetForm(Form::kHid);
    // One byte of report id, 16 bytes into the block, then the lowest byte of the big-endian size:
    // it now says 131 while the little-endian one still says 130.
    command[17 + 3] = 131;
    player->HidWrite(0, command);
    player->HidWrite(0, data);
    player->Advance(100'000);
    EXPECT_EQ(player->GetForm(), Form::kHid);
}

// Runs the vendor operations of the MTP form. The response codes are those of MTP: 0x2001 is
// success, 0x2005 an unsupported operation, 0x201D a bad parameter.
TEST_F(PlayerTest, MtpVendorOperations) {
    player->SetForm(Form::kMtp);
    // The drive is named by its tag here, not by its number as in the SCSI commands. The three
    // numbers of the version come back as response parameters.
    const std::uint32_t updaterVersion[] = {0xFE, 7};
    const auto version = player->MtpOperation(0, 0x97F5, updaterVersion);
    EXPECT_EQ(version.code, 0x2001);
    EXPECT_EQ(version.paramCount, 3U);
    EXPECT_EQ(version.params[0], 1U);
    EXPECT_EQ(version.params[1], 0U);
    EXPECT_EQ(version.params[2], 2U);
    const std::uint32_t badType[] = {0xFE, 3};
    EXPECT_EQ(player->MtpOperation(0, 0x97F5, badType).code, 0x201D);
    EXPECT_EQ(player->MtpOperation(0, 0x9999, {}).code, 0x2005);

    const std::uint32_t zero[] = {0};
    // Success only means that the reset was accepted; the new form appears once the clock has
    // moved on.
    EXPECT_EQ(player->MtpOperation(0, 0x97F4, zero).code, 0x2001);
    player->Advance(100'000);
    EXPECT_EQ(player->GetForm(), Form::kUpdater);

    player->SetForm(Form::kMtp);
    EXPECT_EQ(player->MtpOperation(0, 0x97F3, {}).code, 0x2001);
    player->Advance(100'000);
    EXPECT_EQ(player->GetForm(), Form::kRecovery);

    // Erase the boot manager, then a chip reset: the boot ROM takes over.
    player->SetForm(Form::kMtp);
    EXPECT_EQ(player->MtpOperation(0, 0x97F2, {}).code, 0x2001);
    // The erase before it makes the difference: this reset has no boot manager to start and ends
    // in recovery.
    EXPECT_EQ(player->MtpOperation(0, 0x97F1, {}).code, 0x2001);
    player->Advance(100'000);
    EXPECT_EQ(player->GetForm(), Form::kRecovery);
}

// Changes a version, the form and a fault counter, closes the player and finds all three again;
// then loads folders whose state is absent, unreadable or names a file it must not.
TEST_F(PlayerTest, StateSurvivesAndBadStateIsRefused) {
    const int app = NumberOfTag(*player, 0x60);
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x20, app, 8, 0, 9, 0, 8, 0, 7})).answer.status, 0);
    player->SetForm(Form::kUpdater);
    rksim::Fault f;
    // The third match would fire, so the single command below is counted but answered normally,
    // and the count of 1 is what has to survive.
    f.nth = 3;
    EXPECT_TRUE(player->AddFault(f));
    Send(*player, Vendor({0xC0, 0x00}), 2);
    player.reset();
    std::string error;
    auto again = rksim::Player::Load(dir.Path("player"), error);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_EQ(again->GetForm(), Form::kUpdater);
    ASSERT_EQ(again->Faults().size(), 1U);
    EXPECT_EQ(again->Faults()[0].seen, 1U);
    const Bytes v = Send(*again, Vendor({0xC0, 0x12, app, 8}), 52).data;
    EXPECT_EQ(Bytes(v.begin(), v.begin() + 6), (Bytes{0, 9, 0, 8, 0, 7}));
    again.reset();

    EXPECT_EQ(rksim::Player::Load(dir.Path("nothing"), error), nullptr);
    EXPECT_NE(error.find("no virtual player"), std::string::npos);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before Load reads it.
    std::ofstream(dir.Path("player/state.json")) << "{ not json";
    EXPECT_EQ(rksim::Player::Load(dir.Path("player"), error), nullptr);
    EXPECT_NE(error.find("not valid JSON"), std::string::npos);
    // This is well-formed JSON, so it gets past the parser; the drive's file name, which would
    // lead out of the player's folder, is what the message is about.
    std::ofstream(dir.Path("player/state.json"))
        << R"({"format":"rksim-player","version":1,"settings":{},"form":"hostlink",
              "drives":[{"number":0,"type":0,"tag":10,"sizeBytes":1024,"sectorSize":512,
              "componentVersion":[0,0,0],"productVersion":[0,0,0],"file":"../escape",
              "writtenRun":0}]})";
    EXPECT_EQ(rksim::Player::Load(dir.Path("player"), error), nullptr);
    EXPECT_NE(error.find("plain name"), std::string::npos);
}

// The factory volume, FAT16 and FAT32, judged by outside programs on Linux: fsck.fat finds
// nothing to mend and mdir reads the files.
TEST_F(PlayerTest, FactoryDataVolumeIsRealFat) {
    // The settings drive holds its recognisable bytes.
    std::vector<std::uint8_t> settings;
    ASSERT_TRUE(player->ReadDrive(0x0C, settings));
    EXPECT_EQ(std::string(settings.begin(), settings.begin() + 20), "RKSIM-SETTINGS-DRIVE");
    rksim::CreateOptions options;
    options.fat32 = true;
    options.settings.capacityBytes = 48ULL << 20;  // FAT32 needs 65525 clusters
    std::string error;
    auto fat32 = rksim::Player::Create(dir.Path("fat32"), options, error);
    ASSERT_NE(fat32, nullptr) << error;
    // Plain pointers for the loop only; the two players stay owned by the fixture and by fat32.
    for (rksim::Player* p : {player.get(), fat32.get()}) {
        const bool isFat32 = p == fat32.get();
        SCOPED_TRACE(isFat32 ? "FAT32" : "FAT16");
        std::uint64_t sectors = 0;
        std::uint32_t size = 0;
        std::string file;
        // Yields the path of the file behind the unit, which the outside tools below read
        // directly.
        ASSERT_TRUE(p->LunMedia(0, sectors, size, file));
        // The volume starts at sector 63 behind a partition table; fsck.fat checks a copy of it.
        Bytes mbr(512);
        ASSERT_TRUE(p->PeekLun(0, 0, mbr));
        EXPECT_EQ(mbr[510], 0x55);
        // The type byte of the first partition entry, which begins at byte 446: 0x0C marks FAT32
        // and 0x06 FAT16.
        EXPECT_EQ(mbr[446 + 4], isFat32 ? 0x0C : 0x06);
#ifndef _WIN32
        const std::string copy = dir.Path("volume.img");
        const auto run =
            rksim::RunTool({"dd", "if=" + file, "of=" + copy, "bs=512", "skip=63", "status=none"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // With -n the tool only reports, and an exit code of 0 means it found no errors.
        const auto fsck = rksim::RunTool({"fsck.fat", "-n", copy});
        EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
        const auto listing =
            rksim::RunTool({"mdir", "-b", "-/", "-i", copy, "::/"}, {"MTOOLS_SKIP_CHECK=1"});
        for (const char* name : {"::/DRM/LICENSE2.HDS", "::/MUSIC/TRACK01.MP3", "::/README.TXT"}) {
            EXPECT_NE(listing.output.find(name), std::string::npos) << listing.output;
        }
#endif
    }
}

// A sector write saves the state only when a fact the next boot uses changes (a run begun from
// sector 0, a tear); a run that merely grows is saved with the next save or when the player
// closes.
TEST_F(PlayerTest, SectorWritesSaveTheStateOnlyWhenABootFactChanges) {
    const int app = NumberOfTag(*player, 0x50);
    // Opens a second player on the same folder to see what is on disk, while the first still holds
    // newer facts in memory. The pair returned at the end, 999 and true, matches none of the
    // expected values, so a missing drive fails the comparison.
    const auto saved = [&] {
        std::string error;
        auto copy = rksim::Player::Load(dir.Path("player"), error);
        EXPECT_NE(copy, nullptr) << error;
        for (const auto& d : copy->Drives()) {
            if (d.tag == 0x50) {
                return std::make_pair(d.writtenRun, d.torn);
            }
        }
        return std::make_pair(std::uint64_t{999}, true);
    };
    ASSERT_EQ(Send(*player, Vendor({0xC1, 0x2F, app})).answer.status, 0);
    EXPECT_EQ(saved(), std::make_pair(std::uint64_t{0}, false));
    Bytes write = Vendor({0xC1, 0x23, app});
    PutBe(write, 11, 32, 4);
    ASSERT_EQ(Send(*player, write, 0, Bytes(65536, 0x11)).answer.status, 0);
    EXPECT_EQ(saved(), std::make_pair(std::uint64_t{32}, false));  // the run has begun
    // Starts at sector 32, exactly where the first write of 32 sectors ended, so the run grows to
    // 64.
    PutBe(write, 3, 32, 8);
    ASSERT_EQ(Send(*player, write, 0, Bytes(65536, 0x22)).answer.status, 0);
    EXPECT_EQ(saved(), std::make_pair(std::uint64_t{32}, false));  // grew: not saved yet
    player.reset();
    EXPECT_EQ(saved(), std::make_pair(std::uint64_t{64}, false));  // saved on close
    std::string error;
    player = rksim::Player::Load(dir.Path("player"), error);
    ASSERT_NE(player, nullptr) << error;
    // The run ends at sector 64, so starting at 96 leaves sectors 64 to 95 unwritten. The drive
    // counts as torn and the run stays at 64, and this is saved at once.
    PutBe(write, 3, 96, 8);  // a gap
    ASSERT_EQ(Send(*player, write, 0, Bytes(65536, 0x33)).answer.status, 0);
    EXPECT_EQ(saved(), std::make_pair(std::uint64_t{64}, true));
    Bytes read = Vendor({0xC0, 0x13, app});
    PutBe(read, 11, 32, 4);
    const Exchange back = Send(*player, read, 65536);
    // The first 32 sectors still hold the first write: neither the reload nor the tear has touched
    // them.
    EXPECT_EQ(back.data, Bytes(65536, 0x11));
}
