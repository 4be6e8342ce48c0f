// The recovery-class and HID downloads against the virtual player: every block and report as
// it goes on the wire, the player taking the image and coming back as an updater-mode disk, and
// each way the search, the image and the writes can fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "config/config_info.h"
#include "config/product_ids.h"
#include "device/fw_download_image.h"
#include "device/hid_device.h"
#include "device/msc_identity.h"
#include "device/recovery_dev.h"
#include "device/usb_msc_dev.h"
#include "platform/sim/sim_host.h"
#include "sim/player.h"
#include "tests/device/boot_rom_support.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A player that carries the product's own USB ids.
rksim::Settings ProductSettings() {
    rksim::Settings s = rksim::DefaultSettings();
    s.vendorId = rk::product::kUsbVendorId;
    s.productId = rk::product::kUsbProductId;
    s.recoveryVendorId = rk::product::kRecoveryVendorId;
    s.recoveryProductId = rk::product::kRecoveryProductId;
    // Index 1 rather than 0, so a search that compared only the first id of the table would miss
    // this player.
    s.hidProductId = rk::product::kHidRecoveryProductIds[1];
    return s;
}

class BootRomTest : public ::testing::Test {
protected:
    // Gives each player a directory of its own, named by players_. Tests that connect one player
    // after another pass players_ - 1 to Unplug to take away the latest. If creation fails the
    // test is marked as failed and null comes back.
    std::shared_ptr<rksim::Player> Connect(rksim::Form form, rksim::Settings settings) {
        rksim::CreateOptions options;
        options.settings = std::move(settings);
        options.form = form;
        std::string error;
        std::shared_ptr<rksim::Player> player =
            rksim::Player::Create((dir_ / std::to_string(players_++)).string(), options, error);
        EXPECT_TRUE(player) << error;
        if (player) {
            sim_.Connect(player);
        }
        return player;
    }

    // Builds a setup whose factory makes a new image on each call from its own copy of the
    // payload, so one setup can serve several opens. The factory also notes the drive-table entry
    // it was asked for; an empty entries_ therefore proves that no image was requested.
    RkBootRomSetup Setup(Bytes payload, RkResult loadResult = 0, bool usable = true) {
        return {&config_, [=, this](std::uint8_t entry) {
                    entries_.push_back(entry);
                    return std::make_unique<CRkMemoryImage>(payload, loadResult, usable);
                }};
    }

    // The player has left the bus and comes back as an updater-mode disk: a volume of the USB
    // device with the updater's ids, answering INQUIRY with the updater firmware's identity,
    // which the mass-storage drive search finds.
    void ExpectUpdaterDisk(const std::shared_ptr<rksim::Player>& player) {
        const rksim::Settings s = player->GetSettings();
        sim_.SimClock().AdvanceMs(s.downloadIdleMs + s.downloadBootDelayMs + 10);
        sim_.Refresh();
        EXPECT_EQ(player->GetForm(), rksim::Form::kUpdater);
        const std::uint32_t mask = host_.Volumes().GetLogicalDriveMask();
        char letter = 0;
        for (char l = 'D'; l <= 'Z' && letter == 0; ++l) {
            if ((mask & (1u << (l - 'A'))) != 0 &&
                host_.Volumes().IsVolumeOnUsbDevice(l, s.vendorId, s.updaterProductId)) {
                letter = l;
            }
        }
        ASSERT_NE(letter, 0) << "no updater-mode volume";
        std::unique_ptr<rk::IRkDiskHandle> volume;
        ASSERT_EQ(host_.Volumes().OpenVolume(letter, volume), rk::kSysOk);
        const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
        std::uint8_t answer[36] = {};
        rk::RkScsiRequest request;
        request.cdb = inquiry;
        request.direction = rk::RkScsiDirection::kIn;
        request.dataIn = answer;
        const rk::RkScsiResult result = volume->ExecuteScsi(request);
        ASSERT_EQ(result.systemError, rk::kSysOk);
        const RkMscIdentity updater = RkMscIdentity::Updater();
        volume.reset();
        // The drive search of the mass-storage device finds it as the updater.
        CRkUsbMscDev disk(context_, RkMscIdentity::Updater());
        EXPECT_EQ(disk.Open(1), RKERR_SUCCESS);
        EXPECT_EQ(disk.GetDriveLetter(), static_cast<std::uint16_t>(letter));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer + 8), updater.vendor.size()),
                  updater.vendor);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer + 16), updater.product.size()),
                  updater.product);
    }

    static Bytes Concat(const std::vector<Bytes>& parts) {
        Bytes all;
        for (const Bytes& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    }

    // Before the host, so that it goes after it: the host keeps the players' files open.
    rktest::ScratchDir scratch_{"rk_boot_rom_test"};
    const fs::path dir_ = scratch_.Path();
    int players_ = 0;
    rk::CRkSimHost sim_;
    CRkRecordingHost host_{sim_};
    CRkConfigInfo config_;
    CRkError error_;
    RkDeviceContext context_{&error_, nullptr, nullptr, nullptr, &sim_.Clock(), &host_};
    std::vector<std::uint8_t> entries_;
};

// ---- recovery-class device -----------------------------------------------------------------

TEST_F(BootRomTest, RecoveryImageGoesOutInBlocksAndThePlayerBootsTheUpdater) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> writes;
    };
    // The sizes sit around the 4096-byte block: 8193 leaves a third write of a single byte, sent
    // unpadded, and an exact multiple such as 8192 is not followed by an empty write.
    for (const Case& c : {Case{8192, {4096, 4096}}, Case{8193, {4096, 4096, 1}}, Case{1, {1}},
                          Case{4096, {4096}}}) {
        SCOPED_TRACE(c.size);
        // The recording host lives for the whole test, so without this the writes of the previous
        // size would be counted again.
        host_.writes.clear();
        host_.timeouts.clear();
        auto player = Connect(rksim::Form::kRecovery, ProductSettings());
        const Bytes payload = PatternPayload(c.size);
        CRkRecoveryDev device(context_, Setup(payload));
        ASSERT_EQ(device.Open(), RKERR_SUCCESS);
        EXPECT_FALSE(device.GetDevicePath().empty());
        ASSERT_EQ(device.Download(), RKERR_SUCCESS);

        std::vector<std::size_t> sizes;
        for (const Bytes& w : host_.writes) {
            sizes.push_back(w.size());
        }
        EXPECT_EQ(sizes, c.writes);
        EXPECT_EQ(Concat(host_.writes), payload);
        // Each block, the short last one included, gets the same limit of 1000 ms.
        EXPECT_EQ(host_.timeouts, std::vector<std::uint32_t>(c.writes.size(), 1000));
        ExpectUpdaterDisk(player);
        EXPECT_EQ(player->LastDownload(), payload);
        device.Close();
        // Takes this player off the bus so that the next pass can only find its own.
        sim_.Unplug(players_ - 1);
    }
    // The updater entry of the drive table (tag 0xFF) is the one loaded.
    ASSERT_FALSE(entries_.empty());
    // Starts at a value other than 0xFF, so a lookup that left it unset would fail the check.
    std::uint8_t tag = 0;
    config_.GetDriveTag(entries_[0], &tag);
    EXPECT_EQ(tag, 0xFF);
}

TEST_F(BootRomTest, BoundUpdaterImageReachesThePlayerUnchanged) {
    config_.SetAllowFirmwareFiles(0);  // only the image bound into the program
    auto player = Connect(rksim::Form::kRecovery, ProductSettings());
    // Uses the program's own image factory in place of the in-memory one, so entries_ stays empty
    // in this test.
    RkBootRomSetup setup{&config_, MakeFwDownloadImageFactory(&config_, &error_, 0x7F)};
    CRkRecoveryDev device(context_, setup);
    ASSERT_EQ(device.Open(), RKERR_SUCCESS);
    const auto* image = dynamic_cast<const CRkFwDownloadImage*>(device.GetImage());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetComponent().GetFileName(), "updater.sb");
    EXPECT_TRUE(image->GetComponent().IsFromResource());
    const std::uint64_t size = image->GetPayloadSize();
    // More than one block, so the comparison at the end also covers the order in which blocks
    // arrive.
    ASSERT_GT(size, 4096u);
    CRkByteArray payload(static_cast<std::uint32_t>(size));
    // Reads the payload through the image before the download, as the reference for what the
    // player must end up with.
    ASSERT_EQ(image->ReadPadded(0, payload.GetCount(), payload), RKERR_SUCCESS);

    ASSERT_EQ(device.Download(), RKERR_SUCCESS);
    // Rounds up to whole blocks: 4097 bytes would give (4097 + 4095) / 4096 = 2 writes.
    EXPECT_EQ(host_.writes.size(), (size + 4095) / 4096);
    ExpectUpdaterDisk(player);
    const Bytes expected(payload.Bytes().begin(), payload.Bytes().end());
    EXPECT_EQ(player->LastDownload(), expected);
}

TEST_F(BootRomTest, RecoveryDeviceIsFoundByIdsOnLinuxAndByNumberElsewhere) {
    // A boot ROM with ids of another product: not ours on Linux, where the ids decide; the
    // recovery driver's numbered devices elsewhere are ours whatever the ids.
    rksim::Settings other = ProductSettings();
    other.recoveryProductId = 0x3A7F;
    Connect(rksim::Form::kRecovery, other);

    CRkRecoveryDev device(context_, Setup(PatternPayload(10)));
    EXPECT_EQ(device.Open(), RKERR_NO_RECOVERY_DEVICE);
    EXPECT_EQ(error_.GetCode(), RKERR_NO_RECOVERY_DEVICE);
    EXPECT_EQ(error_.GetSourceName(), "CRkRecoveryDev");
    EXPECT_EQ(error_.GetSysCode(), rk::kSysErrNotFound);
    EXPECT_TRUE(entries_.empty()) << "no image is loaded without a device";

    // The same object is opened again after its failure and then a third time without a Close
    // between, so Open has to look at the host class and the devices afresh on each call.
    sim_.SetHostOsClass(rk::HostOsClass::kOsWinXp);
    EXPECT_EQ(device.Open(), RKERR_SUCCESS);
    sim_.SetHostOsClass(rk::HostOsClass::kOsVista64);
    EXPECT_EQ(device.Open(), RKERR_SUCCESS);
}

TEST_F(BootRomTest, RecoveryDevicePassesOverOneThatDoesNotOpen) {
    Connect(rksim::Form::kRecovery, ProductSettings());
    // The recording host lists this entry ahead of the real player and refuses to open it with
    // kSysErrAccess, so success means the search went on after a refusal.
    host_.extraDevices.push_back({"busy-one", rk::RkUsbKind::kRecoveryBulk,
                                  rk::product::kRecoveryVendorId, rk::product::kRecoveryProductId});
    CRkRecoveryDev device(context_, Setup(PatternPayload(10)));
    EXPECT_EQ(device.Open(), RKERR_SUCCESS);
    EXPECT_NE(device.GetDevicePath(), "busy-one");

    // Alone, its open failure is what the error record keeps.
    sim_.Unplug(0);
    // The result is the same as when no device matches, and only the system code tells the two
    // apart: kSysErrAccess here, kSysErrNotFound when nothing on the bus has the right ids.
    EXPECT_EQ(device.Open(), RKERR_NO_RECOVERY_DEVICE);
    EXPECT_EQ(error_.GetSysCode(), rk::kSysErrAccess);
}

TEST_F(BootRomTest, ImageThatCannotBeDownloadedIsRefusedBeforeAnyWrite) {
    Connect(rksim::Form::kRecovery, ProductSettings());
    struct Case {
        const char* what;
        RkBootRomSetup setup;
        RkResult expected;
    };
    // A factory that returns null is reported as lack of memory, since there is no image object to
    // ask for a load result.
    RkBootRomSetup none{&config_, [](std::uint8_t) { return std::unique_ptr<IRkDownloadImage>(); }};
    const Case cases[] = {
        {"not created", none, RKERR_NO_MEMORY},
        {"load failed", Setup(PatternPayload(10), RKERR_FW_FILE_READ), RKERR_FW_FILE_READ},
        {"text without container", Setup(PatternPayload(10), 0, false), RKERR_FW_FILE_OPEN},
        {"empty payload", Setup({}), RKERR_FW_FILE_OPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRkRecoveryDev recovery(context_, c.setup);
        // Every one of these faults shows at Open. A load failure keeps its own code, while an
        // unusable image and an empty one share RKERR_FW_FILE_OPEN.
        EXPECT_EQ(recovery.Open(), c.expected);
        EXPECT_EQ(recovery.GetErrorCode(), c.expected);
        // A download after the failed open must also be refused; which code it gives is left open.
        // The check after the loop then proves that none of the four cases wrote anything.
        EXPECT_NE(recovery.Download(), RKERR_SUCCESS);
    }
    EXPECT_TRUE(host_.writes.empty());
}

TEST_F(BootRomTest, RecoveryWriteFailuresStopTheDownload) {
    struct Case {
        const char* what;
        rk::RkSysError error;
        std::uint32_t transferred;  // of the failing (second) write
        RkResult expected;
    };
    const Case cases[] = {
        {"timeout", rk::kSysErrTimedOut, 0, RKERR_DEVICE_TIMEOUT},
        {"refused", rk::kSysErrIo, 0, RKERR_FW_FILE_WRITE},
        {"short", rk::kSysOk, 4095, RKERR_FW_FILE_WRITE},
        {"gone", rk::kSysErrNoDevice, 0, RKERR_FW_FILE_WRITE},
    };
    Connect(rksim::Form::kRecovery, ProductSettings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Also restarts the index that answer receives, which is the position in this list;
        // without it the second write of a later case would not be index 1.
        host_.writes.clear();
        // Answers in place of the player, so it takes no bytes and stays in recovery form for the
        // next case. The first block succeeds in full and the second one fails.
        host_.answer = [&](std::size_t index, std::uint32_t& transferred) {
            transferred = index == 1 ? c.transferred : 4096;
            return index == 1 ? c.error : rk::kSysOk;
        };
        CRkRecoveryDev device(context_, Setup(PatternPayload(4 * 4096)));
        ASSERT_EQ(device.Open(), RKERR_SUCCESS);
        EXPECT_EQ(device.Download(), c.expected);
        // The payload is four blocks long, so a count of two shows that nothing follows the
        // failing write and that it is not tried again.
        EXPECT_EQ(host_.writes.size(), 2u);
        EXPECT_EQ(error_.GetCode(), c.expected);
        // The short write has kSysOk here: the system call succeeded, and 4095 of 4096 bytes alone
        // made it a failure.
        EXPECT_EQ(error_.GetSysCode(), c.error);
    }
}

TEST_F(BootRomTest, RecoveryTimeoutOnThePlayerItself) {
    auto player = Connect(rksim::Form::kRecovery, ProductSettings());
    rksim::Fault fault;
    fault.kind = rksim::FaultKind::kTimeout;
    fault.target = rksim::FaultTarget::kBulk;
    // Counts from 1, so two blocks get through and the third of five times out. No answer is
    // scripted, so the failure comes from the virtual player.
    fault.nth = 3;
    EXPECT_TRUE(player->AddFault(fault));
    CRkRecoveryDev device(context_, Setup(PatternPayload(5 * 4096)));
    ASSERT_EQ(device.Open(), RKERR_SUCCESS);
    const std::uint64_t before = sim_.Clock().NowMs();
    EXPECT_EQ(device.Download(), RKERR_DEVICE_TIMEOUT);
    EXPECT_EQ(host_.writes.size(), 3u);
    // Measured on the simulated clock, against the 1000 ms limit of a block.
    EXPECT_GE(sim_.Clock().NowMs() - before, 1000u) << "the write waited its time limit";
}

// ---- HID device ----------------------------------------------------------------------------

TEST_F(BootRomTest, HidImageGoesOutAsCommandAndDataReports) {
    struct Case {
        std::size_t size;
        std::size_t dataReports;
    };
    // A 65-byte report is one id byte and 64 of payload: 130 bytes take 64 + 64 + 2, so three
    // reports, and 128 fill two with no empty one after them.
    for (const Case& c : {Case{128, 2}, Case{130, 3}, Case{64, 1}, Case{1, 1}}) {
        SCOPED_TRACE(c.size);
        host_.writes.clear();
        host_.timeouts.clear();
        auto player = Connect(rksim::Form::kHid, ProductSettings());
        const Bytes payload = PatternPayload(c.size);
        CRkHidDevice device(context_, Setup(payload));
        ASSERT_EQ(device.Open(), RKERR_SUCCESS);
        EXPECT_EQ(device.GetOutputReportLength(), 65);
        ASSERT_EQ(device.Download(), RKERR_SUCCESS);

        // One command report goes ahead of the data; its id is 0x01 and that of a data report is
        // 0x02.
        ASSERT_EQ(host_.writes.size(), 1 + c.dataReports);
        EXPECT_EQ(host_.timeouts, std::vector<std::uint32_t>(host_.writes.size(), 5000));
        EXPECT_EQ(host_.writes[0][0], 0x01);
        Bytes carried;
        for (std::size_t i = 1; i < host_.writes.size(); ++i) {
            const Bytes& report = host_.writes[i];
            ASSERT_EQ(report.size(), 65u);
            EXPECT_EQ(report[0], 0x02);
            // Leaves out the report id, which is not payload.
            carried.insert(carried.end(), report.begin() + 1, report.end());
        }
        // The payload, then 0xFF up to the end of the last report.
        Bytes expected = payload;
        // For 130 bytes this gives 192, the last 62 of them 0xFF.
        expected.resize(64 * c.dataReports, 0xFF);
        EXPECT_EQ(carried, expected);
        ExpectUpdaterDisk(player);
        // The padding went over the wire, yet the player's download has just the payload's length,
        // which the command report had announced.
        EXPECT_EQ(player->LastDownload(), payload);
        device.Close();
        sim_.Unplug(players_ - 1);
    }
}

TEST_F(BootRomTest, HidCommandReportAnnouncesTheSizeBothWays) {
    Connect(rksim::Form::kHid, ProductSettings());
    CRkHidDevice device(context_, Setup(PatternPayload(0x1234)));
    ASSERT_EQ(device.Open(), RKERR_SUCCESS);
    ASSERT_EQ(device.Download(), RKERR_SUCCESS);
    ASSERT_FALSE(host_.writes.empty());
    // The size appears low byte first in bytes 9 to 12 (34 12 00 00) and high byte first in bytes
    // 17 to 20 (00 00 12 34).
    Bytes expected = {0x01, 'B',  'L',  'T',  'C',  0x01, 0x00, 0x00, 0x00, 0x34, 0x12,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x12, 0x34};
    // Order matters: zeros complete the 32 bytes made up of the report id and the command block,
    // and only the rest of the 65-byte report is 0xDB.
    expected.resize(32, 0x00);
    expected.resize(65, 0xDB);
    EXPECT_EQ(host_.writes[0], expected);
    // 0x1234 bytes at 64 per report: 73 reports, the last one with 52 payload bytes.
    EXPECT_EQ(host_.writes.size(), 1u + 73u);
}

TEST_F(BootRomTest, HidDeviceIsKnownByVendorAndOneOfThreeProductIds) {
    for (std::uint16_t pid : rk::product::kHidRecoveryProductIds) {
        // Starts from a full match and then spoils one property at a time, first the kind and then
        // the vendor, to show that each is required. The check needs no connected device.
        rk::RkUsbDeviceInfo info{"x", rk::RkUsbKind::kHid, rk::product::kRecoveryVendorId, pid};
        EXPECT_TRUE(CRkHidDevice::IsRecoveryHid(info, config_)) << pid;
        info.kind = rk::RkUsbKind::kRecoveryBulk;
        EXPECT_FALSE(CRkHidDevice::IsRecoveryHid(info, config_)) << pid;
        info = {"x", rk::RkUsbKind::kHid, rk::product::kUsbVendorId, pid};
        EXPECT_FALSE(CRkHidDevice::IsRecoveryHid(info, config_)) << pid;
    }

    // The recovery vendor id with a fourth product id is passed over.
    rksim::Settings other = ProductSettings();
    other.hidProductId = 0x3B04;
    Connect(rksim::Form::kHid, other);
    CRkHidDevice device(context_, Setup(PatternPayload(10)));
    EXPECT_EQ(device.Open(), RKERR_HID_DEVICE_OPEN);
    EXPECT_EQ(error_.GetSourceName(), "CRkHidDevice");
    EXPECT_EQ(error_.GetCode(), RKERR_HID_DEVICE_OPEN);
    EXPECT_TRUE(entries_.empty());
}

TEST_F(BootRomTest, HidReportsTooShortForTheCommandBlockAreRefused) {
    Connect(rksim::Form::kHid, ProductSettings());
    // Each length is below 32, the report id plus the 31 bytes of the command block, and 31 misses
    // by one. Only the reported length is faked; the player keeps its own.
    for (const std::uint16_t length : std::initializer_list<std::uint16_t>{0, 1, 2, 31}) {
        SCOPED_TRACE(length);
        host_.hidOutputLength = length;
        CRkHidDevice device(context_, Setup(PatternPayload(10)));
        // Not the RKERR_HID_DEVICE_OPEN given when no device matches: this one was found and
        // opened, and then turned down for its report length.
        EXPECT_EQ(device.Open(), RKERR_NO_RECOVERY_DEVICE);
        EXPECT_EQ(device.GetSystemError(), rk::kSysErrNotSupported);
        EXPECT_NE(device.Download(), RKERR_SUCCESS);
    }
    EXPECT_TRUE(host_.writes.empty());
}

TEST_F(BootRomTest, HidShortestUsableReportCarriesThirtyOneBytes) {
    rksim::Settings s = ProductSettings();
    // Changes the player's own setting, not the host's override, because the player itself must
    // accept these shorter reports and boot from them.
    s.hidOutputReportLength = 32;
    auto player = Connect(rksim::Form::kHid, s);
    const Bytes payload = PatternPayload(62);
    CRkHidDevice device(context_, Setup(payload));
    ASSERT_EQ(device.Open(), RKERR_SUCCESS);
    ASSERT_EQ(device.Download(), RKERR_SUCCESS);
    // Each report has 32 - 1 = 31 bytes for data, so 62 bytes need two data reports after the
    // command report.
    ASSERT_EQ(host_.writes.size(), 3u);
    EXPECT_EQ(host_.writes[0].size(), 32u);
    EXPECT_EQ(host_.writes[0][31], 0x00);  // the command block fills the report exactly
    ExpectUpdaterDisk(player);
    EXPECT_EQ(player->LastDownload(), payload);
}

TEST_F(BootRomTest, HidWriteFailuresStopTheDownload) {
    const struct {
        const char* what;
        std::size_t failingReport;
        rk::RkSysError error;
        RkResult expected;
    } cases[] = {
        {"command report times out", 0, rk::kSysErrTimedOut, RKERR_DEVICE_TIMEOUT},
        {"data report refused", 2, rk::kSysErrIo, RKERR_FW_FILE_WRITE},
        {"last report, device gone", 3, rk::kSysErrNoDevice, RKERR_FW_FILE_WRITE},
    };
    Connect(rksim::Form::kHid, ProductSettings());
    // The 130-byte payload goes out as report 0, the command, and data reports 1 to 3, so the
    // cases hit the first, a middle and the last report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_.writes.clear();
        // The byte count goes unused, since a HID write has none to report.
        host_.answer = [&](std::size_t index, std::uint32_t&) {
            return index == c.failingReport ? c.error : rk::kSysOk;
        };
        CRkHidDevice device(context_, Setup(PatternPayload(130)));
        ASSERT_EQ(device.Open(), RKERR_SUCCESS);
        EXPECT_EQ(device.Download(), c.expected);
        // The failing report is recorded as well, hence the + 1; a larger count would mean that
        // the download went on after the failure.
        EXPECT_EQ(host_.writes.size(), c.failingReport + 1);
        EXPECT_EQ(error_.GetSysCode(), c.error);
    }
}

}  // namespace
