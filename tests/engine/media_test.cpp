// The media model end to end against the virtual player on the simulated host, in virtual time:
// the product's drive arrays, the allocation it asks for, writing and verifying the bound images,
// the licence store's header, and each failure path. Answers the virtual player cannot give come
// from a scripted transport at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "config/product_ids.h"
#include "engine/msc_media.h"
#include "firmware/gen/sample_images.h"
#include "firmware/image_writer.h"
#include "platform/sim/sim_host.h"
#include "protocol/commands.h"
#include "sim/player.h"
#include "tests/engine/engine_support.h"
#include "tests/support/remove_tree.h"
#include "tests/support/scripted_scsi.h"

namespace {

namespace fs = std::filesystem;

// The expected sector counts, chunk counts and image sizes below are worked out from this value,
// so it has to match the sector size the player uses.
constexpr std::uint32_t kSystemSector = 2048;  // the virtual player's system and hidden drives

// A drive's tag and its place in the product's drive table. Equality and the stream operator are
// there so that gtest can compare whole lists and print them when they differ.
struct TagIndex {
    std::uint8_t tag;
    std::uint8_t index;
    bool operator==(const TagIndex&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TagIndex& t) {
    // A uint8_t would print as a character; the int conversions make it a number. The stream goes
    // back to decimal before the index.
    return os << "{0x" << std::hex << int{t.tag} << std::dec << ", " << int{t.index} << "}";
}

// The player's answer to a table query: a two-byte count, then eleven bytes an entry (number,
// type, tag, eight bytes of size), numbers big-endian.
Bytes TableAnswer(const std::vector<AllocationEntry>& entries) {
    Bytes b = BigEndian(entries.size(), 2);
    for (const AllocationEntry& e : entries) {
        b.insert(b.end(), {e.driveNumber, e.type, e.tag});
        const Bytes size = BigEndian(e.size, 8);
        b.insert(b.end(), size.begin(), size.end());
    }
    // 222 bytes are the count and twenty entries: 2 + 20 * 11. Nine entries fill 101 bytes and the
    // rest is zero. The resize would also cut a longer list, so a test must not pass more than
    // twenty.
    b.resize(222, 0);
    return b;
}

// Goes by KeptCount(), not by `count`; a test that cares about the announced count compares that
// separately.
std::vector<std::uint8_t> RequestTags(const AllocationTable& t) {
    std::vector<std::uint8_t> tags;
    for (std::uint16_t i = 0; i < t.KeptCount(); ++i) {
        tags.push_back(t.entries[i].tag);
    }
    return tags;
}

// Lower-case digits without a prefix or padding, to match the log's numbers. A 64-bit value needs
// at most sixteen digits, so the buffer has room to spare.
std::string Hex(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

// True if the bytes from `from` to the end are 0xFF, and also if nothing is left there. `from`
// must not lie past the end, so callers compare the sizes first.
bool AllErased(const Bytes& bytes, std::size_t from) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [](std::uint8_t b) { return b == 0xFF; });
}

// Compares whole log records, so trailing blanks and line breaks inside a record have to match
// too.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A real device and media model over the simulated host. A test that talks to a player calls
// Connect first, then MakeDevice and Open; allocation comes after the erase, and a download after
// the allocation. Tests of the drive arrays alone need no player.
class MediaTest : public ::testing::Test {
protected:
    // The device goes first, while the host, the services and the player it works with still
    // exist.
    ~MediaTest() override { device.reset(); }

    // A factory-fresh player of this product, connected; `tweak` changes how it is made.
    void Connect(const std::function<void(rksim::CreateOptions&)>& tweak = {}) {
        // The ids must be the product's own, since the device is made to look for this product.
        rksim::CreateOptions options;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        // An empty std::function throws when called, so the default is skipped.
        if (tweak) {
            tweak(options);
        }
        std::string why;
        auto made = rksim::Player::Create((m_dir / "player").string(), options, why);
        // A failed ASSERT leaves this helper but not the test that called it; the failure is still
        // recorded.
        ASSERT_TRUE(made) << why;
        player = std::shared_ptr<rksim::Player>(std::move(made));
        // The fixture keeps its own share of the player, so a test can inspect its drives and add
        // faults while it is connected.
        sim.Connect(player);
    }

    // The new device is built before the assignment destroys the old one, and `media` is pointed
    // at the new model in the same call. Drive pointers taken from the earlier model must not be
    // used afterwards.
    void MakeDevice() { device = RkMakeMscDevice(fakes.engine, &media); }

    // Open, erase the media and send the product's allocation.
    void OpenAndAllocate() {
        MakeDevice();
        ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
        ASSERT_EQ(device->EraseMedia(0), RKERR_SUCCESS);
        ASSERT_EQ(media->SetAllocationTable(), RKERR_SUCCESS);
    }

    // Returns a copy of the player's record as it is now, so call it again after a command that
    // changes the drive. Callers that dereference the result directly rely on the tag being
    // present.
    std::optional<rksim::Drive> PlayerDrive(std::uint8_t tag) const {
        for (const rksim::Drive& d : player->Drives()) {
            if (d.tag == tag) {
                return d;
            }
        }
        return std::nullopt;
    }

    // Reads behind the device's back, straight from the player, so the check does not depend on
    // the code under test. After a failed read the bytes may be too few, which is why callers
    // assert the size before comparing.
    Bytes ReadPlayerDrive(std::uint8_t tag) const {
        Bytes bytes;
        EXPECT_TRUE(player->ReadDrive(tag, bytes)) << int{tag};
        return bytes;
    }

    // The bound application image as the build made it.
    static const rk::RkSampleImage& BoundImage() {
        // Static, because the function hands out a reference into the vector. The search result is
        // dereferenced unchecked: the build has to include an image named firmware.sb.
        static const std::vector<rk::RkSampleImage> images = rk::ProductSampleImages();
        return *std::find_if(images.begin(), images.end(),
                             [](const rk::RkSampleImage& i) { return i.name == "firmware.sb"; });
    }

    fs::path Dir() const { return m_dir; }

    // First, so that it goes last: the host keeps the players' files in it open.
    rktest::ScratchDir scratch{"rk-media"};
    rk::CRkSimHost sim;
    // Takes the address of `sim`, which therefore has to be declared before it.
    RkEngineFakes fakes{&sim};
    std::shared_ptr<rksim::Player> player;
    std::unique_ptr<CRkUsbMscDev> device;
    CRkMscMedia* media = nullptr;

private:
    // Initialised from `scratch`, which is declared earlier and so already exists.
    const fs::path m_dir = scratch.Path();
};

}  // namespace

// No player is connected: the arrays come from the product's table alone. Three arrays hold six of
// the seven entries; the last one, at index 6, is in none of them.
TEST_F(MediaTest, TheProductsDriveArraysFollowItsDriveTable) {
    MakeDevice();
    ASSERT_EQ(media->GetErrorCode(), RKERR_SUCCESS);
    // Turns one of the model's arrays into tag and index pairs, so that its length, order and
    // contents are checked by one comparison.
    auto list = [](std::uint32_t n, const std::function<CRkDrive*(std::uint32_t)>& at) {
        std::vector<TagIndex> v;
        for (std::uint32_t i = 0; i < n; ++i) {
            v.push_back({at(i)->GetTag(), at(i)->GetTableIndex()});
        }
        return v;
    };
    EXPECT_EQ(media->GetTableEntryCount(), 7);
    EXPECT_EQ(
        list(media->GetDataDriveCount(), [&](std::uint32_t i) { return media->GetDataDrive(i); }),
        (std::vector<TagIndex>{{0x0A, 0}}));
    EXPECT_EQ(list(media->GetSystemDriveCount(),
                   [&](std::uint32_t i) { return media->GetSystemDrive(i); }),
              (std::vector<TagIndex>{{0x50, 3}, {0x60, 4}, {0x70, 5}}));
    EXPECT_EQ(list(media->GetHiddenDriveCount(),
                   [&](std::uint32_t i) { return media->GetHiddenDrive(i); }),
              (std::vector<TagIndex>{{0x0B, 1}, {0x0C, 2}}));
    EXPECT_EQ(media->GetSystemDrive(0)->GetObjectName(), "CRkSystemDrive");
    EXPECT_EQ(media->GetHiddenDrive(0)->GetObjectName(), "CRkHiddenDataDrive");
    EXPECT_EQ(media->GetDataDrive(0)->GetObjectName(), "CRkDataDrive");
}

// The table lists the data drive before the system drives, yet tag 0x50 has to lead the request. A
// single data drive follows it; with a second one, 0x1A, that one moves to the end. The table's
// seventh entry is not requested, so seven entries give six tags and eight give seven.
TEST_F(MediaTest, TheRequestPutsThePrimaryImageFirstAndALastDataDriveOfSeveralLast) {
    auto entry = [](std::uint8_t type, std::uint8_t tag) {
        // Type and tag are what this test needs; the other fields stay empty or zero.
        return DriveTableEntry{"", "", type, tag, 0, 0, 0};
    };
    std::vector<DriveTableEntry> product;
    for (std::uint8_t i = 0; i < CRkConfigInfo::kDriveTableCount; ++i) {
        product.push_back(*CRkConfigInfo::GetDriveEntry(i));
    }
    std::vector<DriveTableEntry> twoData = product;
    twoData.push_back(entry(Data_t, 0x1A));
    struct Case {
        std::vector<DriveTableEntry> table;
        std::vector<std::uint8_t> tags;
    };
    for (const Case& c : {Case{product, {0x50, 0x0A, 0x0B, 0x0C, 0x60, 0x70}},
                          Case{twoData, {0x50, 0x0A, 0x0B, 0x0C, 0x60, 0x70, 0x1A}}}) {
        // The model works on this device, so the device is declared first and outlives it.
        CRkUsbMscDev dev(fakes.engine.device, RkMscIdentity{});
        CRkMscMedia model(dev, fakes.engine, c.table);
        AllocationTable request;
        model.BuildAllocationRequest(&request);
        // Checked apart from the tags, because RequestTags goes by KeptCount() and would not
        // notice a wrong `count`.
        EXPECT_EQ(request.count, c.tags.size());
        EXPECT_EQ(RequestTags(request), c.tags);
    }
}

// The whole update in its real order: open, erase, allocate, download, hidden drives. Each stage
// is then checked from outside, by the player's bytes, the log, the progress calls and the byte
// totals.
TEST_F(MediaTest, FullAllocationDownloadAndVerifyLeaveTheImagesOnThePlayer) {
    Connect();
    MakeDevice();
    ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
    // The factory's firmware, and the bound image's version to come.
    EXPECT_EQ(media->GetCurrentProductVersion(), CRkVersionInfo(1, 0, 5));
    const rk::RkSampleImage& image = BoundImage();
    EXPECT_EQ(media->GetUpgradeProductVersion(),
              CRkVersionInfo(image.product.major, image.product.minor, image.product.revision));
    // The factory's application drives are too small for the bound image.
    bool needed = false;
    ASSERT_EQ(media->QueryReallocationNeeded(&needed), RKERR_SUCCESS);
    EXPECT_TRUE(needed);

    ASSERT_EQ(device->EraseMedia(0), RKERR_SUCCESS);
    // Opening and erasing report progress too; the mark lets the comparison further down begin
    // with the allocation.
    const std::size_t mark = fakes.StatusCalls().size();
    ASSERT_EQ(media->SetAllocationTable(), RKERR_SUCCESS);
    // The player numbers the drives in the order they were requested, after its updater drive.
    std::vector<std::uint8_t> order;
    for (const rksim::Drive& d : player->Drives()) {
        order.push_back(d.tag);
    }
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0xFE, 0x50, 0x0A, 0x0B, 0x0C, 0x60, 0x70}));
    // A drive with an image asks for 15 percent more than the image, cut to whole bytes: 1001
    // bytes would ask for 1151. The sum is done in double on purpose, since the log must show the
    // same number to the last byte.
    const std::uint64_t requested =
        static_cast<std::uint64_t>(static_cast<double>(image.bytes.size()) * 1.15);
    // The request is logged as one record, so this also fixes the order of the entries. Drives
    // without an image ask for size 0, and the three system drives ask for the same size because
    // they get the same image.
    EXPECT_TRUE(Contains(fakes.EngineLines(),
                         "  Number of drives: 6\n  entry[0] tag: 0x50, type: 1, size: 0x" +
                             Hex(requested) + "(" + std::to_string(requested) +
                             ")\n  entry[1] tag: 0x0a, type: 0, size: 0x0(0)"
                             "\n  entry[2] tag: 0x0b, type: 2, size: 0x0(0)"
                             "\n  entry[3] tag: 0x0c, type: 2, size: 0x0(0)"
                             "\n  entry[4] tag: 0x60, type: 1, size: 0x" +
                             Hex(requested) + "(" + std::to_string(requested) +
                             ")\n  entry[5] tag: 0x70, type: 1, size: 0x" + Hex(requested) + "(" +
                             std::to_string(requested) + ")"));

    // The hidden drives are refreshed by a separate call after the system drives are written and
    // verified; DownloadAll alone does not report them.
    ASSERT_EQ(media->DownloadAll(), RKERR_SUCCESS);
    ASSERT_EQ(media->RefreshHiddenDrives(), RKERR_SUCCESS);

    // Each application drive holds the image, then erased flash to its end.
    for (const int tag : {0x50, 0x60, 0x70}) {
        SCOPED_TRACE(tag);
        const Bytes bytes = ReadPlayerDrive(static_cast<std::uint8_t>(tag));
        // Fatal, since the comparison with the image and the look at the rest both index up to the
        // image's size.
        ASSERT_GE(bytes.size(), image.bytes.size());
        EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), bytes.begin()));
        EXPECT_TRUE(AllErased(bytes, image.bytes.size()));
        // The versions come from the player's own record, so they show that it read them out of
        // the image just written.
        const rksim::Drive drive = *PlayerDrive(static_cast<std::uint8_t>(tag));
        EXPECT_EQ(drive.productVersion, (rksim::Version{image.product.major, image.product.minor,
                                                        image.product.revision}));
        EXPECT_EQ(drive.componentVersion,
                  (rksim::Version{image.component.major, image.component.minor,
                                  image.component.revision}));
    }
    // The licence store: its header with the drive's sector count, the rest erased.
    const Bytes janus = ReadPlayerDrive(0x0B);
    // Taken from the drive the player made, because the request asked for size 0 and left the size
    // to the player.
    const auto sectors = static_cast<std::uint32_t>(janus.size() / kSystemSector);
    // Of these 32 bytes two depend on the drive: bytes 28 and 29 hold the sector count, low byte
    // first. 1024 sectors, 0x0400, would appear as 0x00, 0x04. The two bytes after them are
    // expected to be zero, so the drive must have fewer than 65536 sectors.
    const Bytes header = {0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0x19,
                          0x11,
                          0x07,
                          0x80,
                          0x79,
                          0x28,
                          0x08,
                          0x19,
                          0x00,
                          0x01,
                          0x14,
                          0x00,
                          static_cast<std::uint8_t>(sectors),
                          static_cast<std::uint8_t>(sectors >> 8),
                          0,
                          0};
    EXPECT_EQ(Bytes(janus.begin(), janus.begin() + 32), header);
    EXPECT_TRUE(AllErased(janus, 32));
    // The settings drive has no image: erased and left so.
    EXPECT_TRUE(AllErased(ReadPlayerDrive(0x0C), 0));

    // The log of the first drive and the progress of the whole run.
    const std::uint64_t n = (image.bytes.size() + kSystemSector - 1) / kSystemSector;
    // A transfer moves 32 sectors, 64 KiB, at a time and reports one step for each chunk, the
    // short last one included: 33 sectors make two steps.
    const std::uint64_t steps = (n + 31) / 32;
    const std::string count = "0x" + Hex(n) + "(" + std::to_string(n) + ")";
    const auto lines = fakes.EngineLines();
    // Logical drive numbers are places in the player's order, where the updater drive is 0: tag
    // 0x50 is drive 1, 0x0B is 3 and 0x70 is 6. The settings drive has no image name, hence the
    // two blanks in "Writing  to".
    for (const std::string& line :
         {std::string(" Erasing Logical Drive 1."),
          std::string(" Writing firmware.sb to Logical Drive 1, tag: 0x50, type 1. "),
          "  (PASS) Wrote " + count + " sectors.",
          std::string(" Verifying firmware.sb on Logical Drive 6, tag: 0x70, type 1. "),
          "  (PASS) Verified " + count + " sectors.",
          std::string(" Writing JANUS header info to Logical Drive 3."),
          std::string(" Writing  to Logical Drive 4, tag: 0x0c, type 2. "),
          std::string("  (PASS) Wrote 0x0(0) sectors.")}) {
        EXPECT_TRUE(Contains(lines, line)) << line;
    }
    const std::string s = std::to_string(steps);
    // Keep-alives are filtered out, because how many there are depends on waiting. In the drive
    // entries the last number is the index in the product's table: 3 to 5 for the system drives, 1
    // and 2 for the hidden ones. Writing is counted per drive, but verification is one run of
    // three times the steps.
    const auto calls = fakes.StatusCalls();
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end()),
        (std::vector<std::string>{"status 5/4", "drive 29/1/3", "drive 40/" + s + "/3",
                                  "drive 29/1/4", "drive 40/" + s + "/4", "drive 29/1/5",
                                  "drive 40/" + s + "/5", "status 6/" + std::to_string(3 * steps),
                                  "drive 7/1/1",
                                  "drive 18/" + std::to_string((sectors + 31) / 32) + "/1",
                                  "drive 7/1/2", "drive 40/0/2"}));
    // The bytes each transfer announced and reported, exactly: every image written and read
    // back in whole sectors, the licence store's drive, and the settings drive's empty image.
    using Transfer = CRkRecordingProgress::Transfer;
    // Whole sectors count, not the image's own bytes, so the padding of the last sector is part of
    // the total.
    const std::uint64_t imageBytes = n * kSystemSector;
    const std::uint64_t janusBytes = std::uint64_t{sectors} * kSystemSector;
    // Three writes, one verification across the three drives, the licence store in full and an
    // empty transfer for the settings drive. The two numbers of a pair must agree, or a progress
    // bar would stop short or overrun.
    EXPECT_EQ(fakes.progress.Transfers(), (std::vector<Transfer>{{imageBytes, imageBytes},
                                                                 {imageBytes, imageBytes},
                                                                 {imageBytes, imageBytes},
                                                                 {3 * imageBytes, 3 * imageBytes},
                                                                 {janusBytes, janusBytes},
                                                                 {0, 0}}));

    // What was written is now the current allocation, for this device and a new one.
    ASSERT_EQ(media->QueryReallocationNeeded(&needed), RKERR_SUCCESS);
    EXPECT_FALSE(needed);
    // A second device starts with nothing remembered, so its answer can come only from what the
    // player now holds.
    MakeDevice();
    ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
    ASSERT_EQ(media->QueryReallocationNeeded(&needed), RKERR_SUCCESS);
    EXPECT_FALSE(needed);
    EXPECT_EQ(media->GetCurrentProductVersion(), media->GetUpgradeProductVersion());
}

// The download erases and writes one drive before it erases the next. A failure at the second
// erase therefore leaves the first drive written and the other two untouched.
TEST_F(MediaTest, AnEraseThatFailsStopsTheWalk) {
    Connect();
    OpenAndAllocate();
    rksim::Fault fault;
    fault.kind = rksim::FaultKind::kDeviceError;
    // Opcode and sub-command together pick out the erase; other commands pass and do not count
    // towards `nth`.
    fault.opcode = 0xC1;
    fault.sub = 0x2F;
    fault.nth = 2;  // the second application drive's erase
    EXPECT_TRUE(player->AddFault(fault));
    EXPECT_EQ(media->DownloadAll(), RKERR_SCSI_COMMAND);
    // Some data has to have reached the first drive, or the test would prove no more than an early
    // failure.
    EXPECT_GT(PlayerDrive(0x50)->writtenRun, 0u);
    EXPECT_EQ(PlayerDrive(0x60)->writtenRun, 0u);
    EXPECT_EQ(PlayerDrive(0x70)->writtenRun, 0u);
    const auto lines = fakes.EngineLines();
    // The erase is logged before it is sent, so the failing drive 5 still appears while drive 6,
    // never reached, does not.
    EXPECT_TRUE(Contains(lines, " Erasing Logical Drive 5."));
    EXPECT_FALSE(Contains(lines, " Erasing Logical Drive 6."));
    // Counts by prefix, so a write to a second drive under another number would be noticed.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind(" Writing", 0) == 0; }),
              1);
}

// The writes succeed and the fault changes data on its way back, so what is tested is the
// comparison, not the transfer.
TEST_F(MediaTest, ACorruptedReadBackFailsVerificationAtItsChunk) {
    Connect();
    OpenAndAllocate();
    rksim::Fault fault;
    fault.kind = rksim::FaultKind::kCorruptReadBack;
    fault.opcode = 0xC0;
    fault.sub = 0x13;
    fault.nth = 3;  // the third chunk read back from the first drive
    EXPECT_TRUE(player->AddFault(fault));
    EXPECT_EQ(media->DownloadAll(), RKERR_VERIFY_FAILED);
    const std::uint64_t n = (BoundImage().bytes.size() + kSystemSector - 1) / kSystemSector;
    // Two chunks of 32 sectors matched before the third differed, so 64 sectors, 0x40, are
    // reported as verified. The failing chunk is not counted in part.
    EXPECT_TRUE(Contains(fakes.EngineLines(), "  (FAIL) Verified 0x40(64) of 0x" + Hex(n) + "(" +
                                                  std::to_string(n) + ") sectors."));
    EXPECT_EQ(fakes.error.GetCode(), RKERR_VERIFY_FAILED);
    EXPECT_EQ(fakes.error.GetSourceName(), "CRkSystemDrive");
    // The index in the product's table, where tag 0x50 is entry 3, not the player's drive number,
    // which is 1.
    EXPECT_EQ(fakes.error.GetDriveIndex(), 3);
}

// The images are written from the private copy the load made, not from their files: a file
// replaced, or changed in place, after the device was opened never reaches the player; the
// image that was loaded (and judged) is written and verified.
TEST_F(MediaTest, AnImageFileChangedAfterItWasLoadedNeverReachesThePlayer) {
    rk::RkHeaderFields fields;
    fields.product = {3, 1, 4};
    fields.component = {3, 1, 4};
    const std::size_t total = 200 * kSystemSector + 5;  // 201 sectors: six chunks and a short one
    // The header takes 96 bytes, so the payload is that much shorter and the file comes to exactly
    // `total`.
    const auto image = rk::BuildHeaderImage(fields, rk::DeterministicBytes(9, total - 96));
    const auto write = [&](const fs::path& path, const std::vector<std::uint8_t>& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file when the lambda returns.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    write(Dir() / "firmware.sb", image);
    // The folder has to be set and the file in place before the device is made and opened, since
    // that is when the image is loaded.
    fakes.engine.fwSources.fileDir = Dir();
    Connect();
    OpenAndAllocate();

    // Replaced under its name by another image of the same size: the loaded one is written.
    fs::rename(Dir() / "firmware.sb", Dir() / "loaded.sb");
    // Same size and same versions but another payload, so nothing short of comparing the contents
    // could tell the two files apart.
    write(Dir() / "firmware.sb", rk::BuildHeaderImage(fields, Bytes(total - 96, 0x5A)));
    ASSERT_EQ(media->DownloadAll(), RKERR_SUCCESS);
    for (const int tag : {0x50, 0x60, 0x70}) {
        const Bytes bytes = ReadPlayerDrive(static_cast<std::uint8_t>(tag));
        ASSERT_GE(bytes.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin())) << tag;
    }

    // The loaded file itself changed in one byte: still the loaded image, whole.
    Bytes changed = image;
    // Flips one bit in the middle of the image, far from both the header and the end.
    changed[total / 2] ^= 0x01;
    write(Dir() / "loaded.sb", changed);
    // Both names get the changed bytes, so re-reading by the name or through the renamed file
    // would show up.
    write(Dir() / "firmware.sb", changed);
    // Erased and allocated again without a new MakeDevice or Open, because an Open could load the
    // changed file. This also makes sure the second check does not simply see the first download.
    ASSERT_EQ(device->EraseMedia(0), RKERR_SUCCESS);
    ASSERT_EQ(media->SetAllocationTable(), RKERR_SUCCESS);
    ASSERT_EQ(media->DownloadAll(), RKERR_SUCCESS);
    for (const int tag : {0x50, 0x60, 0x70}) {
        const Bytes bytes = ReadPlayerDrive(static_cast<std::uint8_t>(tag));
        ASSERT_GE(bytes.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin())) << tag;
    }
}

TEST_F(MediaTest, ADriveOneByteShortOfItsImageNeedsReallocation) {
    // An image of 300 sectors and one byte, beside the program: a drive of 300 sectors is one
    // byte short of it.
    rk::RkHeaderFields fields;
    fields.product = {3, 1, 4};
    fields.component = {3, 1, 4};
    // 300 * 2048 + 1 = 614401 bytes: the smallest image that no longer fits 300 sectors.
    const std::size_t total = 300 * kSystemSector + 1;
    const auto image = rk::BuildHeaderImage(fields, rk::DeterministicBytes(7, total - 96));
    ASSERT_EQ(image.size(), total);
    std::ofstream(Dir() / "firmware.sb", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(total));
    fakes.engine.fwSources.fileDir = Dir();
    Connect();

    // 614400 bytes is one short of the image; 614401 just holds it. The pair pins the comparison
    // to the exact byte.
    for (const std::uint64_t size60 : {std::uint64_t{total - 1}, std::uint64_t{total}}) {
        SCOPED_TRACE(size60);
        MakeDevice();
        ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
        // System drive 1 is tag 0x60. If the file beside the program had not been used, the sizes
        // below would say nothing.
        ASSERT_EQ(media->GetSystemDrive(1)->GetImageSize(), total);
        AllocationTable request;
        media->BuildAllocationRequest(&request);
        for (std::uint16_t i = 0; i < request.count; ++i) {
            // One drive is resized; the others keep their 15 percent of room. A need for
            // reallocation can then come from this drive alone.
            if (request.entries[i].tag == 0x60) {
                request.entries[i].size = size60;
            }
        }
        ASSERT_EQ(device->EraseMedia(0), RKERR_SUCCESS);
        // Sent directly, because SetAllocationTable would build a fresh request and lose the
        // changed size.
        ASSERT_EQ(device->AllocateMedia(request), RKERR_SUCCESS);
        // The player rounds up to whole sectors: 614401 becomes 301 * 2048 = 616448, which is
        // total + 2047, while 614400 is already 300 sectors and stays as it is.
        ASSERT_EQ(PlayerDrive(0x60)->sizeBytes, size60 == total ? total + 2047 : total - 1);

        // A new device has to learn the sizes from the player, so the answer does not rest on the
        // request just sent.
        MakeDevice();
        ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
        bool needed = false;
        ASSERT_EQ(media->QueryReallocationNeeded(&needed), RKERR_SUCCESS);
        EXPECT_EQ(needed, size60 < total);
    }
}

// Open reports an error here, but the device stays usable: a blank player is one that still has to
// be erased, allocated and written. The remaining checks depend on that.
TEST_F(MediaTest, OpenOnABlankPlayerMarksTheMediaNotInitialised) {
    Connect([](rksim::CreateOptions& o) { o.blankMedia = true; });
    MakeDevice();
    EXPECT_EQ(device->Open(0), RKERR_MEDIA_NOT_INITIALIZED);
    EXPECT_TRUE(device->IsMediaErased());
    // Equal to a default table: no entry is left over or made up.
    EXPECT_EQ(media->GetAllocationTable(), AllocationTable{});
    // The drives are initialised all the same: the images are there to be written.
    EXPECT_EQ(media->GetSystemDrive(0)->GetImageSize(), BoundImage().bytes.size());
    const auto lines = fakes.EngineLines();
    EXPECT_TRUE(Contains(lines, "   Getting the Allocation Table."));
    // The player's own updater drive stays on a blank media.
    CRkVersionInfo updater;
    EXPECT_EQ(media->GetUpdaterComponentVersion(&updater), RKERR_SUCCESS);
    EXPECT_EQ(updater, CRkVersionInfo(1, 0, 2));
}

// Seven entries are the updater drive and the six requested ones. The expected text is built from
// the table the model holds, so log and model have to agree.
TEST_F(MediaTest, OpenLogsThePlayersTable) {
    Connect();
    MakeDevice();
    ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
    const AllocationTable& t = media->GetAllocationTable();
    ASSERT_EQ(t.count, 7);
    std::string expected = "    Number of drives: 7";
    for (std::uint16_t i = 0; i < t.count; ++i) {
        const AllocationEntry& e = t.entries[i];
        char line[160];
        // Each entry begins with a line break because the table is logged as one record. The size
        // is given twice, in hexadecimal and in decimal.
        std::snprintf(line, sizeof line,
                      "\n    entry[%d] drvNo: %d, tag: 0x%02x, type: %d, size: 0x%llx(%llu)", i,
                      e.driveNumber, e.tag, e.type, static_cast<unsigned long long>(e.size),
                      static_cast<unsigned long long>(e.size));
        expected += line;
    }
    EXPECT_TRUE(Contains(fakes.EngineLines(), expected));
    // Every system drive knows its player entry.
    for (std::uint32_t i = 0; i < media->GetSystemDriveCount(); ++i) {
        // 0xFF stands for a drive without a number, so any other value shows that the table's
        // entry was found and attached.
        EXPECT_NE(media->GetSystemDrive(i)->GetDeviceEntry().driveNumber, 0xFF) << i;
    }
}

TEST_F(MediaTest, ReleasingTheVolumeHandlesLeavesOnlyTheHiddenDrivesATransport) {
    Connect();
    MakeDevice();
    ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
    // A copy, not a reference: it is compared with the model's table after the release.
    const AllocationTable table = media->GetAllocationTable();
    device->ReleaseVolumeHandles();
    EXPECT_FALSE(device->GetTransport()->IsOpen());
    // The data and system drives lose their pointer altogether, so they cannot send through a
    // closed transport.
    EXPECT_EQ(media->GetDataDrive(0)->GetTransport(), nullptr);
    for (std::uint32_t i = 0; i < media->GetSystemDriveCount(); ++i) {
        EXPECT_EQ(media->GetSystemDrive(i)->GetTransport(), nullptr) << i;
    }
    for (std::uint32_t i = 0; i < media->GetHiddenDriveCount(); ++i) {
        // The hidden drives keep pointing at the device's transport, although it is closed at this
        // moment.
        EXPECT_EQ(media->GetHiddenDrive(i)->GetTransport(), device->GetTransport()) << i;
    }
    // What was read stays.
    EXPECT_EQ(media->GetAllocationTable(), table);
    EXPECT_NE(device->GetDriveLetter(), 0);
    // A loaded image is not loaded again; a released one is gone until the next Open.
    CRkSystemDrive* first = media->GetSystemDrive(0);
    // The component's address is the evidence: if Reload loaded the image again, a new object
    // would normally show up here.
    const CRkFwComponent* component = first->GetComponent();
    const std::uint64_t requested = first->GetRequest().size;
    EXPECT_EQ(first->Reload(), RKERR_SUCCESS);
    EXPECT_EQ(first->GetComponent(), component);
    EXPECT_EQ(first->GetRequest().size, requested);
    // Must come last, since the Reload checks above need the image still loaded.
    media->ReleaseDrives();
    EXPECT_EQ(first->GetComponent(), nullptr);
}

// ---- answers the virtual player does not give ---------------------------------------------

class ScriptedMediaTest : public ::testing::Test {
protected:
    // The plain pointer is taken before the transport moves into the device, so tests can go on
    // queueing replies and reading what was sent. The device owns the transport from then on.
    ScriptedMediaTest() {
        auto transport = std::make_unique<CRkScriptedScsi>(fakes.TransportContext());
        scsi = transport.get();
        device = std::make_unique<CRkUsbMscDev>(fakes.engine.device, std::move(transport));
        media = std::make_unique<CRkMscMedia>(*device, fakes.engine);
    }

    // The player's table answered and the drives tied to it.
    void ReadTable(const std::vector<AllocationEntry>& entries) {
        // The reply is queued before the call that uses it. One reply answers one command, so a
        // test must queue as many as its next call sends.
        scsi->Then(RkScriptedReply::Ok(TableAnswer(entries)));
        ASSERT_EQ(media->ReadAllocationTable(), RKERR_SUCCESS);
        ASSERT_EQ(media->InitializeDrives(false), RKERR_SUCCESS);
    }

    // A table of nine drives whose settings drive (tag 0x0C, drive 8) is listed last.
    static std::vector<AllocationEntry> SettingsLast(std::uint64_t settingsBytes) {
        // Listed by drive number from 0. The extra data drives 0x1A and 0x2A are there to push the
        // settings drive to the ninth place, beyond the seven entries a player of this product
        // normally has.
        std::vector<AllocationEntry> t = {
            {0, NonVolatile_t, 0xFE, 1u << 20}, {1, System_t, 0x50, 2u << 20},
            {2, Data_t, 0x0A, 32u << 20},       {3, HiddenData_t, 0x0B, 2u << 20},
            {4, System_t, 0x60, 2u << 20},      {5, System_t, 0x70, 2u << 20},
            {6, Data_t, 0x1A, 1u << 20},        {7, Data_t, 0x2A, 1u << 20},
        };
        t.push_back({8, HiddenData_t, 0x0C, settingsBytes});
        return t;
    }

    RkEngineFakes fakes;
    CRkScriptedScsi* scsi = nullptr;
    std::unique_ptr<CRkUsbMscDev> device;
    // Declared after the device it refers to, so it is destroyed before it.
    std::unique_ptr<CRkMscMedia> media;
};

TEST_F(ScriptedMediaTest, TheSettingsDriveIsFoundPastTheSeventhEntry) {
    ReadTable(SettingsLast(512u << 10));
    EXPECT_EQ(media->GetDeviceEntrySize(0x0C), 512u << 10);
    EXPECT_EQ(media->GetDeviceEntrySize(0x2A), 1u << 20);
    // A tag the player does not list gives size 0 and not an error.
    EXPECT_EQ(media->GetDeviceEntrySize(0x99), 0u);
}

// The size in the player's table is outside input. It must fit the drive as the drive itself
// reports it, and may not exceed 64 MiB, before anything is read into memory.
TEST_F(ScriptedMediaTest, ASettingsSizeBeyondItsDriveOrSixtyFourMebibytesIsRefused) {
    struct Case {
        std::uint64_t entryBytes;
        std::uint64_t sectors;  // of 2048 bytes
        RkResult result;
        std::uint32_t bytes;
    };
    // The limits in numbers: 256 * 2048 = 524288 bytes is the first size exactly. The third entry
    // is 67110912 bytes in a drive of 81920000, so only the 64 MiB limit can refuse it. In the
    // last, 2^53 - 1 sectors make 2^64 - 2048 bytes, just short of wrapping round, and the entry
    // is still larger.
    const std::vector<Case> cases = {
        {512u << 10, 256, RKERR_SUCCESS, 512u << 10},             // exactly the drive
        {(512u << 10) + 1, 256, RKERR_INVALID_DISK_INFO, 0},      // one byte beyond it
        {(64u << 20) + 2048, 40000, RKERR_INVALID_DISK_INFO, 0},  // within the drive, too big
        {~0ull, ~0ull / 2048, RKERR_INVALID_DISK_INFO, 0},        // no overflow on the way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryBytes);
        ReadTable(SettingsLast(c.entryBytes));
        // Taken after ReadTable, so the table query does not count.
        const std::size_t before = scsi->SentCount();
        // The drive is asked for its sector count in eight bytes and then its sector size in four.
        // The replies have to be queued in that order.
        scsi->Then(RkScriptedReply::Ok(BigEndian(c.sectors, 8)));
        scsi->Then(RkScriptedReply::Ok(BigEndian(2048, 4)));
        std::uint32_t bytes = 0;
        EXPECT_EQ(media->GetSavedDriveSize(0x0C, &bytes), c.result);
        EXPECT_EQ(bytes, c.bytes);
        // Only the two questions went out: nothing read, written or erased.
        EXPECT_EQ(scsi->SentCount(), before + 2);
        for (const RkScriptedExchange& e : scsi->Sent()) {
            EXPECT_NE(e.cdb[0], kVendorWrite);
        }
    }
    // A player that lists no settings drive: nothing to keep, nothing asked.
    ReadTable({{1, System_t, 0x50, 2u << 20}});
    const std::size_t before = scsi->SentCount();
    // Starts at 7 so that the 0 expected below can only have been written by the call.
    std::uint32_t bytes = 7;
    EXPECT_EQ(media->GetSavedDriveSize(0x0C, &bytes), RKERR_SUCCESS);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(scsi->SentCount(), before);
}

// The updater drive can be missing in two ways: no entry with tag 0xFE at all, or one whose number
// is 0xFF and so cannot be addressed.
TEST_F(ScriptedMediaTest, WithoutANumberedUpdaterDriveTheUpdaterVersionIsUnknown) {
    for (const std::vector<AllocationEntry>& table :
         {std::vector<AllocationEntry>{{1, System_t, 0x50, 1u << 20}},
          std::vector<AllocationEntry>{{0xFF, NonVolatile_t, 0xFE, 1u << 20}}}) {
        // ReadTable is not needed, as the version query asks for the table itself; each round gets
        // one fresh reply.
        scsi->Then(RkScriptedReply::Ok(TableAnswer(table)));
        CRkVersionInfo version;
        EXPECT_EQ(media->GetUpdaterComponentVersion(&version), RKERR_SETUPDI_CLASS_DEVS);
    }
}

TEST_F(ScriptedMediaTest, ARefusedTableIsLoggedAndLeavesTheCopyAlone) {
    ReadTable(SettingsLast(1024));
    scsi->Then(RkScriptedReply::DeviceError(0x0103));
    EXPECT_EQ(media->ReadAllocationTable(), RKERR_SCSI_COMMAND);
    // The nine entries read earlier remain: a refused query does not clear or half overwrite the
    // table.
    EXPECT_EQ(media->GetAllocationTable().count, 9);
    const auto lines = fakes.EngineLines();
    // The error code printed twice: 0xffffffe9 is -23 as an unsigned 32-bit number. It has to be
    // the last line of the log.
    EXPECT_EQ(lines.back(), "    FAILED 0xffffffe9(-23)");
    // Reallocation is then asked for, never a failure.
    bool needed = false;
    // The first refusal was used up by ReadAllocationTable, so the second query needs its own.
    scsi->Then(RkScriptedReply::DeviceError(0x0103));
    EXPECT_EQ(media->QueryReallocationNeeded(&needed), RKERR_SUCCESS);
    EXPECT_TRUE(needed);
}

// Drive 3 is the licence store and drive 8 the settings drive. Below level 6 both are erased; at
// level 6 the store is left alone unless the features contain 0x0100. The settings drive is erased
// in each case.
TEST_F(ScriptedMediaTest, AProtocolSixPlayerKeepsItsLicenceStoreUnlessTheImagesAllowIt) {
    struct Case {
        std::uint8_t level;
        std::uint16_t features;
        std::vector<std::uint8_t> erased;  // drive numbers
    };
    for (const Case& c : {Case{5, 0, {3, 8}}, Case{6, 0, {8}}, Case{6, 0x0100, {3, 8}}}) {
        SCOPED_TRACE(testing::Message() << int{c.level} << " " << c.features);
        ReadTable(SettingsLast(512u << 10));
        // Level and features are set before the refresh, which decides by them which drives to
        // erase.
        scsi->SetFoundProtocolMajor(c.level);
        fakes.config.SetDeviceFeatures(c.features);
        // The log of sent commands runs on over the cases, so each one looks only at what comes
        // after this point.
        const std::size_t before = scsi->SentCount();
        // The player: 2048-byte sectors, 64 of them; everything else accepted.
        for (int i = 0; i < 8; ++i) {
            // Replies chosen by looking at the command, because the cases send different numbers
            // of commands in different orders. Eight are queued; what is left over is drained
            // below.
            scsi->Then([](const RkScriptedExchange& e) {
                // Sub-command 0x12 asks about the drive: with cdb[3] at 0 the answer is the
                // four-byte sector size, otherwise the eight-byte sector count.
                if (e.cdb[0] == kVendorRead && e.cdb[1] == 0x12) {
                    return RkScriptedReply::Ok(e.cdb[3] == 0 ? BigEndian(2048, 4)
                                                             : BigEndian(64, 8));
                }
                return RkScriptedReply::Ok();
            });
        }
        ASSERT_EQ(media->RefreshHiddenDrives(), RKERR_SUCCESS);
        std::vector<std::uint8_t> erased;
        const auto sent = scsi->Sent();
        for (std::size_t i = before; i < sent.size(); ++i) {
            // Vendor write 0x2F is the erase, and its third byte names the drive. Comparing the
            // collected list also checks the order and that no drive is erased twice.
            if (sent[i].cdb[0] == kVendorWrite && sent[i].cdb[1] == 0x2F) {
                erased.push_back(sent[i].cdb[2]);
            }
        }
        EXPECT_EQ(erased, c.erased);
        // A reply left in the queue would answer the next case's table query. The version query is
        // used merely because it sends a command; its result does not matter.
        while (scsi->Pending() > 0) {  // drain what this case did not use
            CRkVersionInfo unused;
            media->GetSystemDrive(0)->GetDeviceComponentVersion(&unused);
        }
    }
}
