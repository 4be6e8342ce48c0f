// The data-area formatter against the virtual player on the simulated host, in virtual time:
// the volume it writes (judged by fsck.fat, the host's label and rkmkfat's image of the same
// size), faults in a write and in a read-back, a second player on the bus, image files, and a
// player with two data drives whose first format fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "codec/fat/sdisk.h"
#include "codec/fat/volume_layout.h"
#include "config/product_ids.h"
#include "engine/msc_media.h"
#include "engine/updater.h"
#include "format/data_area_formatter.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/engine/engine_support.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;

// Sector counts become byte offsets by this factor throughout, and Sectors() fails the test if a
// drive reports another size.
constexpr std::uint32_t kSector = 512;  // the virtual player's data drives

// Matches a whole line exactly, leading spaces included, so "  PASS" is not found inside a longer
// line.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A file that cannot be opened gives an empty result, so the failure shows in the caller's
// comparison and not here.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first: volume.img is written once for each case of one test, and bytes left from the
// earlier case would otherwise lie where Fsck wants a hole.
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The i / 509 term keeps sectors apart. i * 7 alone repeats every 256 bytes, which would make all
// 512-byte sectors equal and hide a sector written twice or in the wrong place. With it, byte 0 is
// seed and byte 512 is seed + 1, as 512 * 7 is a multiple of 256.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 509);
    }
    return b;
}

class FormatterTest : public ::testing::Test {
protected:
    ~FormatterTest() override { device.reset(); }

    // A factory-fresh player of this product on the bus; `tweak` changes how it is made.
    std::shared_ptr<rksim::Player> Connect(
        const std::string& name, const std::function<void(rksim::CreateOptions&)>& tweak = {},
        int* port = nullptr) {
        // The product's USB ids are set before tweak runs, so a test can replace them, as the one
        // with the foreign player does.
        rksim::CreateOptions options;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        if (tweak) {
            tweak(options);
        }
        std::string why;
        auto made = rksim::Player::Create((m_dir / name).string(), options, why);
        EXPECT_TRUE(made) << why;
        auto player = std::shared_ptr<rksim::Player>(std::move(made));
        const int at = sim.Connect(player);
        if (port != nullptr) {
            *port = at;
        }
        return player;
    }

    // The device for the player, opened; `table` replaces the product's drive table.
    void Open(const std::vector<DriveTableEntry>& table = {}) {
        // The new device is built before the assignment destroys the old one, so a test that opens
        // twice has both alive for a moment.
        device = std::make_unique<CRkUsbMscDev>(fakes.engine.device,
                                                RkProductIdentity(*fakes.engine.pConfig));
        auto model = std::make_unique<CRkMscMedia>(*device, fakes.engine, table);
        // The raw pointer is taken before the move, which empties the unique_ptr. It must not be
        // used once the device has been reset or replaced, until Open sets it again.
        media = model.get();
        device->AttachMedia(std::move(model));
        ASSERT_EQ(device->Open(0), RKERR_SUCCESS);
    }

    // The first `sectors` sectors of the player's data drive `lun`, as the media holds them.
    static Bytes Head(rksim::Player& player, std::uint64_t sectors, std::uint32_t lun = 0) {
        // Reads from sector 0 of the drive, so the result includes whatever lies before the
        // partition.
        Bytes bytes(sectors * kSector);
        EXPECT_TRUE(player.PeekLun(lun, 0, bytes));
        return bytes;
    }
    static std::uint64_t Sectors(rksim::Player& player, std::uint32_t lun = 0) {
        std::uint64_t sectors = 0;
        std::uint32_t size = 0;
        std::string file;
        EXPECT_TRUE(player.LunMedia(lun, sectors, size, file));
        EXPECT_EQ(size, kSector);
        return sectors;
    }

    // Reads whichever drive carries the tag, in full. The tests take one copy before a run and one
    // after, and compare them to show what was changed.
    static Bytes DataDrive(rksim::Player& player, std::uint8_t tag = kTagDataDrive) {
        Bytes bytes;
        EXPECT_TRUE(player.ReadDrive(tag, bytes));
        return bytes;
    }

    // What rkmkfat writes for a drive of `sectors` sectors, and where its metadata ends.
    Bytes RkmkfatImage(std::uint64_t sectors, std::uint64_t* metadataEnd) {
        const fs::path image = m_dir / "rkmkfat.img";
        // File system and label come from the same configuration the fakes hold, so the tool and
        // the formatter are given equal settings and their output can be compared byte for byte.
        const std::string command = std::string(RKMKFAT_PATH) + " " + image.string() +
                                    " --sectors " + std::to_string(sectors) + " --fs " +
                                    std::to_string(fakes.config.GetFileSystem()) + " --label " +
                                    Label();
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        // The tool leaves just a file, so the layout is worked out again here for the same size,
        // file system and label to learn where the metadata ends and the partition starts.
        CRkSDisk disk(sectors, kSector, fakes.config.GetFileSystem());
        rk::VolumeLabel label{};
        const std::string text = Label();
        EXPECT_EQ(rk::MakeVolumeLabel(
                      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, &label),
                  RKERR_SUCCESS);
        std::vector<rk::LayoutArea> areas;
        EXPECT_EQ(rk::BuildVolumeLayout(disk, label, &areas), RKERR_SUCCESS);
        *metadataEnd = rk::LayoutEnd(areas);
        // Kept for Fsck, whose callers pass this member on: RkmkfatImage has to run first for a
        // drive of the same size.
        partitionStart = disk.GetPartitionStart();
        return ReadFile(image);
    }

    // Read from the configuration on each call, so the tool's argument, the computed layout and
    // the label expected from the host cannot drift apart.
    std::string Label() const {
        std::string label;
        fakes.config.GetVolumeLabel(&label);
        return label;
    }

    // fsck.fat -n on the partition of a drive of `sectors` sectors whose metadata is `head` must
    // pass. The file area (nothing of an empty volume lives there) is left as a hole. fsck.fat
    // is a Linux program, which a Windows program cannot start (nor under Wine): there the
    // check is the Linux build's, of the same bytes (the drive equals rkmkfat's on both).
    void ExpectFsckPasses(const Bytes& head, std::uint64_t start, std::uint64_t sectors) {
#ifdef _WIN32
        (void)head;
        (void)start;
        (void)sectors;
        RecordProperty("fsck", "not run: fsck.fat is a Linux program");
#else
        const fs::path volume = m_dir / "volume.img";
        WriteFile(volume,
                  Bytes(head.begin() + static_cast<std::ptrdiff_t>(start * kSector), head.end()));
        fs::resize_file(volume, (sectors - start) * kSector);
        const std::string command =
            "fsck.fat -n " + volume.string() + " > " + (m_dir / "fsck.txt").string() + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
    }

    fs::path Dir() const {
        return m_dir;
    }

    // First, so that it goes last: the host keeps the players' files in it open.
    rktest::ScratchDir scratch{"rk-formatter"};
    // Declared before the fakes, which keep its address: members are destroyed in reverse order,
    // so the host outlives them.
    rk::CRkSimHost sim;
    RkEngineFakes fakes{&sim};
    std::unique_ptr<CRkUsbMscDev> device;
    CRkMscMedia* media = nullptr;
    CRkDataAreaFormatter formatter;
    // Zero until RkmkfatImage has run.
    std::uint64_t partitionStart = 0;

private:
    const fs::path m_dir = scratch.Path();
};

}  // namespace

TEST_F(FormatterTest, TheFormattedDriveIsRkmkfatsVolumeAndPassesFsck) {
    struct Case {
        std::uint64_t capacityMiB;
        std::uint16_t fsType;
    };
    for (const Case c : {Case{64, rk::kFsFat16}, Case{320, rk::kFsFat32}}) {
        SCOPED_TRACE(c.capacityMiB);
        device.reset();
        const std::size_t firstLine = fakes.EngineLines().size();
        const std::size_t firstStatus = fakes.StatusCalls().size();
        int port = 0;
        auto player = Connect(
            "player" + std::to_string(c.capacityMiB),
            [&](rksim::CreateOptions& o) {
                o.settings.capacityBytes = c.capacityMiB << 20;
                o.fat32 = c.fsType == rk::kFsFat32;  // how the factory left it
            },
            &port);
        Open();
        ASSERT_EQ(formatter.FormatDataDrives(*media, RkDeviceMode::kModeHostlink), RKERR_SUCCESS);
        const char letter = static_cast<char>(media->GetDataDrive(0)->GetVolumeLetter());
        device->ReleaseVolumeHandles();

        const std::uint64_t sectors = Sectors(*player);
        std::uint64_t end = 0;
        const Bytes image = RkmkfatImage(sectors, &end);
        ASSERT_EQ(image.size(), sectors * kSector);
        const Bytes head = Head(*player, end);
        CRkSDisk disk(sectors, kSector, fakes.config.GetFileSystem());
        EXPECT_EQ(disk.GetFsType(), c.fsType);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), image.begin()))
            << "the metadata differs from rkmkfat's";
        ExpectFsckPasses(head, partitionStart, sectors);

        rk::RkVolumeInfo info;
        ASSERT_EQ(sim.VolumeFiles().QueryVolume(letter, info), rk::kSysOk);
        EXPECT_EQ(info.label, Label());

        const std::vector<std::string> all = fakes.EngineLines();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(firstLine),
                                             all.end());
        const int driveNumber = media->GetDataDrive(0)->GetDeviceEntry().driveNumber;
        EXPECT_TRUE(Contains(lines, " Formatting Volume " + std::string(1, letter) +
                                        ", Data Drive[0] on Logical Drive " +
                                        std::to_string(driveNumber) + ", tag: 0x0a"));
        EXPECT_TRUE(Contains(lines, "  PASS"));
        // Statuses without their step counts (drive statuses keep their index).
        std::vector<std::string> statuses;
        const std::vector<std::string> calls = fakes.StatusCalls();
        for (std::size_t k = firstStatus; k < calls.size(); ++k) {
            const std::string& call = calls[k];
            statuses.push_back(call.substr(0, call.find('/')) +
                               (call.rfind("drive", 0) == 0 ? call.substr(call.rfind('/')) : ""));
        }
        std::vector<std::string> expected = {"status 51", "status 53", "status 54", "status 52",
                                             "status 55"};
        if (c.fsType == rk::kFsFat32) {
            expected.insert(expected.end(), {"status 55", "status 55", "status 54", "status 55",
                                             "status 55", "status 55", "status 54"});
        }
        expected.insert(expected.end(), {"drive 56/1", "drive 56/2", "status 67"});
        EXPECT_EQ(statuses, expected);
        sim.Unplug(port);
    }
}

// Each case breaks one command of the run and expects the code for that stage: a transport error
// while writing ends in RKERR_WRITE_SECTOR, changed data in a read-back ends in
// RKERR_VERIFY_FAILED.
TEST_F(FormatterTest, AFailedWriteOrReadBackEndsWithItsCodeAndFail) {
    struct Case {
        const char* name;
        rksim::FaultKind kind;
        std::uint16_t opcode;
        std::uint32_t nth;
        RkResult expected;
    };
    int port = 0;
    for (const Case c :
         {Case{"write", rksim::FaultKind::kTransportError, 0x2A, 3, RKERR_WRITE_SECTOR},
          Case{"read-back", rksim::FaultKind::kCorruptReadBack, 0x28, 4, RKERR_VERIFY_FAILED}}) {
        SCOPED_TRACE(c.name);
        device.reset();
        const std::size_t firstLine = fakes.EngineLines().size();
        auto player = Connect(c.name, {}, &port);
        Open();
        rksim::Fault fault;
        fault.kind = c.kind;
        fault.opcode = c.opcode;
        fault.nth = c.nth;
        // Added after Open, so the device opens undisturbed and the fault meets the format.
        EXPECT_TRUE(player->AddFault(fault));
        EXPECT_EQ(formatter.FormatDataDrives(*media, RkDeviceMode::kModeHostlink), c.expected);
        const std::vector<std::string> all = fakes.EngineLines();
        const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(firstLine),
                                             all.end());
        EXPECT_TRUE(Contains(lines, "  FAIL"));
        // A failed drive must not also be reported as passed, whichever stage broke.
        EXPECT_FALSE(Contains(lines, "  PASS"));
        device->ReleaseVolumeHandles();
        sim.Unplug(port);
    }
}

// Goes through two situations in turn: a foreign device beside one player, where the format
// succeeds and leaves the foreign one alone, and then a second player of the product, where every
// write is refused.
TEST_F(FormatterTest, AnotherPlayerOnTheBusIsNeverWritten) {
    // A device that answers with the player's identity on other USB ids sits on the first
    // physical drive: a search by identity alone would write its table.
    auto other = Connect("other", [](rksim::CreateOptions& o) { o.settings.productId = 0x2D99; });
    auto player = Connect("player");
    const Bytes otherBefore = DataDrive(*other);
    Open();
    ASSERT_EQ(formatter.FormatDataDrives(*media, RkDeviceMode::kModeHostlink), RKERR_SUCCESS);
    device->ReleaseVolumeHandles();
    EXPECT_EQ(DataDrive(*other), otherBefore);
    // Untouched neighbours would also be the result of a run that wrote nothing, so the right
    // player is checked for its new volume.
    std::uint64_t end = 0;
    const Bytes image = RkmkfatImage(Sectors(*player), &end);
    const Bytes head = Head(*player, end);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), image.begin()));

    // Two players of the product: nothing is erased or written on either.
    auto second = Connect("second");
    const Bytes playerBefore = DataDrive(*player);
    const Bytes secondBefore = DataDrive(*second);
    const Bytes imageFile = Pattern(4 * kSector, 1);
    // The image is a valid file that fits in whole sectors, which leaves the second player as the
    // reason for the refusal.
    WriteFile(Dir() / "image.bin", imageFile);
    EXPECT_EQ(formatter.FormatDataDrives(*media, RkDeviceMode::kModeHostlink), RKERR_DRIVE_MAP);
    EXPECT_EQ(formatter.WriteImage(*media, RkDeviceMode::kModeHostlink, 0,
                                   (Dir() / "image.bin").string()),
              RKERR_DRIVE_MAP);
    device->ReleaseVolumeHandles();
    // Three devices are on the bus, yet the message counts two: the one with the other product id
    // is left out.
    EXPECT_TRUE(Contains(fakes.EngineLines(),
                         " 2 players are attached: disconnect all but the one to update, then "
                         "start again. Nothing was erased."));
    EXPECT_EQ(DataDrive(*player), playerBefore);
    EXPECT_EQ(DataDrive(*second), secondBefore);
    EXPECT_EQ(DataDrive(*other), otherBefore);
}

// Uses one player for a refused image, a missing file and a good image, in that order, so the
// drive still holds its first content when the good image is written.
TEST_F(FormatterTest, AnImageIsPaddedToWholeSectorsAndAnOversizeOneIsRefused) {
    auto player = Connect("player");
    Open();
    // Serves as the drive's capacity in bytes and as the content expected wherever nothing was
    // written.
    const Bytes before = DataDrive(*player);

    // Larger than the drive by one byte: refused, nothing written.
    WriteFile(Dir() / "big.bin", Pattern(before.size() + 1, 3));
    EXPECT_EQ(
        formatter.WriteImage(*media, RkDeviceMode::kModeHostlink, 0, (Dir() / "big.bin").string()),
        RKERR_DATA_TOO_LARGE);
    EXPECT_EQ(DataDrive(*player), before);

    // A file that cannot be opened has its own code, distinct from the one for an image that is
    // too large.
    EXPECT_EQ(formatter.WriteImage(*media, RkDeviceMode::kModeHostlink, 0,
                                   (Dir() / "missing.bin").string()),
              RKERR_FW_FILE_OPEN);

    // 300 sectors and 100 bytes: more than a chunk, the tail padded with zeros.
    const Bytes image = Pattern(300 * kSector + 100, 5);
    WriteFile(Dir() / "image.bin", image);
    EXPECT_EQ(formatter.WriteImage(*media, RkDeviceMode::kModeHostlink, 0,
                                   (Dir() / "image.bin").string()),
              RKERR_SUCCESS);
    device->ReleaseVolumeHandles();
    const Bytes after = DataDrive(*player);
    // Stops the test on a size mismatch, because the iterator ranges below rely on both copies
    // being equally long.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(image.size()),
                            after.begin() + 301 * kSector, [](std::uint8_t b) { return b == 0; }));
    // Past the padded sector the drive keeps its old bytes: writing an image does not clear the
    // rest.
    EXPECT_TRUE(
        std::equal(after.begin() + 301 * kSector, after.end(), before.begin() + 301 * kSector));
}

// One drive's failure must not stop the next from being formatted, and the later success must not
// replace the failure in the result.
TEST_F(FormatterTest, WithTwoDataDrivesTheFirstFailureStays) {
    auto player = Connect("player");
    std::vector<DriveTableEntry> table;
    // Starts from the product's own entries and appends a second data drive, so the other drives
    // stay as they are in the product.
    for (std::uint8_t i = 0; i < CRkConfigInfo::kDriveTableCount; ++i) {
        table.push_back(*CRkConfigInfo::GetDriveEntry(i));
    }
    table.push_back(DriveTableEntry{"", "", Data_t, 0x1A, 0, 0, 0});
    Open(table);
    // Puts the longer table on the player: erase first, then allocate by the table given to Open.
    // The device is then opened again, and must find both volumes before the test goes on.
    ASSERT_EQ(device->EraseMedia(0), RKERR_SUCCESS);
    ASSERT_EQ(media->SetAllocationTable(), RKERR_SUCCESS);
    device->ReleaseVolumeHandles();
    Open(table);
    ASSERT_EQ(device->GetFoundVolumes(), 2);

    // The first volume's first read-back comes back changed.
    rksim::Fault fault;
    fault.kind = rksim::FaultKind::kCorruptReadBack;
    fault.opcode = 0x28;
    EXPECT_TRUE(player->AddFault(fault));
    // Taken after the setup, so the outcomes collected below belong to the format alone.
    const std::size_t firstLine = fakes.EngineLines().size();
    // The code of the first drive comes back although the second one passes.
    EXPECT_EQ(formatter.FormatDataDrives(*media, RkDeviceMode::kModeHostlink), RKERR_VERIFY_FAILED);
    device->ReleaseVolumeHandles();
    std::vector<std::string> outcomes;
    const std::vector<std::string> lines = fakes.EngineLines();
    // Reduces the log to its verdicts in order, which shows both that each drive had exactly one
    // and that the failure came first.
    for (std::size_t k = firstLine; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        if (l == "  PASS" || l == "  FAIL") {
            outcomes.push_back(l);
        }
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"  FAIL", "  PASS"}));
    // The second drive got its volume all the same.
    std::uint64_t end = 0;
    // The second drive has its own size, so the reference image is made for the sector count of
    // unit 1 and compared with that unit's media.
    const Bytes image = RkmkfatImage(Sectors(*player, 1), &end);
    const Bytes head = Head(*player, end, 1);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), image.begin()));
}

// The run the user starts with "Format Data Area", through the engine with this formatter: the
// settings come back, the data volume is rkmkfat's and passes fsck, and the user's files on it
// are gone (that is what formatting means) while nothing else of the player's is lost.
TEST_F(FormatterTest, AFormatRunThroughTheEngineKeepsTheSettingsAndLeavesAFreshVolume) {
    auto player = Connect("player");
    sim.SetProgramDataFolder((Dir() / "data").string());
    sim.Refresh();
    const Bytes settings = DataDrive(*player, kTagSettings);
    const Bytes janus = DataDrive(*player, kTagJanus);
    ASSERT_FALSE(settings.empty());

    CRkUpdater updater(&fakes.config, &sim);
    updater.SetLogger(&fakes.logger);
    updater.SetProgress(&fakes.progress);
    updater.SetDataAreaFormatter(&formatter);
    ASSERT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    const char letter = static_cast<char>(updater.GetDriveLetter());
    ASSERT_EQ(sim.VolumeFiles().CopyToVolume(letter, (Dir() / "player" / "state.json").string(),
                                             "MINE.TXT"),
              rk::kSysOk);

    const RkUpdateOptions options = UPD_DOWNLOAD | UPD_FORMAT_DATA;
    updater.PrepareProgress(options);
    ASSERT_EQ(updater.BeforeUpdate(), RKERR_SUCCESS);
    ASSERT_EQ(updater.Update(options), RKERR_SUCCESS);
    ASSERT_EQ(updater.AfterUpdate(), RKERR_SUCCESS);
    updater.CloseDevice();

    const Bytes settingsAfter = DataDrive(*player, kTagSettings);
    ASSERT_GE(settingsAfter.size(), settings.size());
    EXPECT_TRUE(std::equal(settings.begin(), settings.end(), settingsAfter.begin()));
    EXPECT_TRUE(std::all_of(settingsAfter.begin() + static_cast<std::ptrdiff_t>(settings.size()),
                            settingsAfter.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(DataDrive(*player, kTagJanus), janus);
    // The save was made in the per-user folder and went once it was written back.
    ASSERT_TRUE(fs::exists(Dir() / "data" / "saves"));
    for (const auto& entry : fs::recursive_directory_iterator(Dir() / "data" / "saves")) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }

    const std::uint64_t sectors = Sectors(*player);
    std::uint64_t end = 0;
    const Bytes image = RkmkfatImage(sectors, &end);
    const Bytes head = Head(*player, end);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), image.begin()))
        << "the metadata differs from rkmkfat's";
    ExpectFsckPasses(head, partitionStart, sectors);
    sim.Refresh();
    std::vector<rk::RkFileEntry> files;
    ASSERT_EQ(sim.VolumeFiles().ListFiles(letter, "", files), rk::kSysOk);
    EXPECT_TRUE(std::none_of(files.begin(), files.end(),
                             [](const rk::RkFileEntry& e) { return e.name == "MINE.TXT"; }));
    rk::RkVolumeInfo info;
    ASSERT_EQ(sim.VolumeFiles().QueryVolume(letter, info), rk::kSysOk);
    EXPECT_EQ(info.label, Label());
}

// A player whose data area is split in two: the second volume is filled after the format from
// the "recover" folder, or from a whole-volume image file, and the first keeps a fresh volume.
TEST_F(FormatterTest, TheSecondDataDriveIsFilledFromTheRecoverFolderOrFromAnImage) {
    auto player = Connect("player");
    sim.SetProgramDataFolder((Dir() / "data").string());
    sim.Refresh();
    std::vector<DriveTableEntry> table;
    for (std::uint8_t i = 0; i < CRkConfigInfo::kDriveTableCount; ++i) {
        table.push_back(*CRkConfigInfo::GetDriveEntry(i));
    }
    table.push_back(DriveTableEntry{"", "", Data_t, 0x1A, 0, 0, 0});

    CRkUpdater updater(&fakes.config, &sim);
    updater.SetLogger(&fakes.logger);
    updater.SetProgress(&fakes.progress);
    updater.SetDataAreaFormatter(&formatter);
    updater.SetDriveTable(table);
    const auto run = [&](RkUpdateOptions options) {
        EXPECT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
        updater.PrepareProgress(options);
        RkResult rc = updater.BeforeUpdate();
        if (rc == RKERR_SUCCESS) {
            rc = updater.Update(options);
        }
        const RkResult after = updater.AfterUpdate();
        updater.CloseDevice();
        sim.Refresh();
        return rc != RKERR_SUCCESS ? rc : after;
    };
    // The first run splits the data area; the host shows both volumes from then on.
    ASSERT_EQ(run(UPD_DOWNLOAD | UPD_FORMAT_DATA), RKERR_SUCCESS);

    const fs::path recover = Dir() / "recover";
    fs::create_directories(recover / "Music" / "Album");
    const Bytes song = Pattern(70000, 3);
    WriteFile(recover / "Music" / "Album" / "Song.mp3", song);
    WriteFile(recover / "notes.txt", Pattern(100, 9));
    updater.SetRecoveryFolder(recover.string());
    const std::size_t mark = fakes.EngineLines().size();
    ASSERT_EQ(run(UPD_FORMAT_DATA | UPD_RECOVER_2ND_DATA), RKERR_SUCCESS);
    const std::vector<std::string> all = fakes.EngineLines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(mark),
                                         all.end());
    EXPECT_TRUE(Contains(lines, "Transferring 2nd Data drive content."));
    EXPECT_TRUE(Contains(lines, "  2 of 2 files copied from " + recover.string() + "."));

    // The second volume's letter: the data volume that is not the first one's.
    ASSERT_EQ(updater.InitializeDeviceInterface(false), RKERR_SUCCESS);
    const char first = static_cast<char>(updater.GetDriveLetter());
    updater.CloseDevice();
    char letter = 0;
    for (char c = 'D'; c <= 'Z'; ++c) {
        if ((sim.Volumes().GetLogicalDriveMask() & (1u << (c - 'A'))) != 0 && c != first) {
            letter = c;
        }
    }
    ASSERT_NE(letter, 0);
    EXPECT_EQ(sim.VolumeFiles().CopyFromVolume(letter, "Music/Album/Song.mp3",
                                               (Dir() / "out.mp3").string()),
              rk::kSysOk);
    EXPECT_EQ(ReadFile(Dir() / "out.mp3"), song);

    // With an image file named, the image is the second volume's content, whole.
    const Bytes image = Pattern(5 * kSector + 100, 4);
    WriteFile(Dir() / "second.img", image);
    fakes.config.SetRecoverFileGiven(1);
    fakes.config.SetRecoverFileName((Dir() / "second.img").string());
    ASSERT_EQ(run(UPD_FORMAT_DATA | UPD_RECOVER_2ND_DATA), RKERR_SUCCESS);
    Bytes written(6 * kSector);
    ASSERT_TRUE(player->PeekLun(1, 0, written));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin()));
    EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(image.size()),
                            written.end(), [](std::uint8_t b) { return b == 0; }));
}
