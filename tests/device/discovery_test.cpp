// The drive search on a simulated desktop with several disks: a card reader of another vendor,
// the fixed system disk, a player with two data volumes, a player in updater form, a limited
// player; disks that answer oddly or vanish while they are searched; the device's first look at
// the player it found; and the transport's failure paths against the virtual player itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_info.h"
#include "config/product_ids.h"
#include "device/scsi_host.h"
#include "device/usb_msc_dev.h"
#include "platform/sim/sim_host.h"
#include "protocol/commands.h"
#include "sim/sim_ids.h"
#include "tests/support/fakes.h"
#include "tests/support/host_doubles.h"
#include "tests/support/remove_tree.h"

namespace {

namespace fs = std::filesystem;

// The product's identity as its configuration gives it.
RkMscIdentity ProductIdentity() {
    CRkConfigInfo config;
    RkMscIdentity id;
    config.GetVendorString(&id.vendor);
    config.GetProductString(&id.product);
    config.GetUsbIds(&id.usbVendorId, &id.usbProductId);
    return id;
}

class DiscoveryTest : public ::testing::Test {
protected:
    // A player of this product in `form`, connected; `tweak` changes its settings first.
    int Connect(rksim::Form form, const std::function<void(rksim::Settings&)>& tweak = {}) {
        rksim::CreateOptions options;
        options.form = form;
        options.settings.vendorId = rk::product::kUsbVendorId;
        options.settings.productId = rk::product::kUsbProductId;
        if (tweak) {
            tweak(options.settings);
        }
        std::string why;
        auto player =
            rksim::Player::Create((m_dir / std::to_string(m_players++)).string(), options, why);
        EXPECT_TRUE(player) << why;
        return sim.Connect(std::shared_ptr<rksim::Player>(std::move(player)));
    }

    // A card reader of another maker: a removable disk that is no player.
    int ConnectCardReader() {
        return Connect(rksim::Form::kHostlink, [](rksim::Settings& s) {
            s.inquiryVendor = "CARDRDR";
            s.inquiryProduct = "SD Reader";
            s.vendorId = 0xFE01;
            s.productId = 0x0001;
        });
    }

    // Re-allocates the player at `letter` with two data drives: it then shows two volumes.
    void GiveTwoDataVolumes(char letter) {
        auto transport = std::make_unique<CRkScsiHost>(Context(), sim, ProductIdentity());
        transport->SetDriveLetter(static_cast<std::uint8_t>(letter));
        CRkUsbMscDev device(Context(), std::move(transport));
        ASSERT_EQ(device.EraseMedia(0), RKERR_SUCCESS);
        AllocationTable table;
        table.count = 2;
        table.entries[0] = {0xFF, Data_t, 0x0A, 8u << 20};
        table.entries[1] = {0xFF, Data_t, 0x1A, 8u << 20};
        ASSERT_EQ(device.AllocateMedia(table), RKERR_SUCCESS);
        sim.Refresh();
    }

    RkDeviceContext Context(rk::IRkHost* host = nullptr) {
        return {&error, &resource, &logger, &progress, nullptr, host != nullptr ? host : &sim};
    }
    CRkScsiHost MakeTransport(rk::IRkHost& host) {
        return CRkScsiHost(Context(&host), host, ProductIdentity());
    }

    // First, so that it goes last: the host keeps the players' files in it open.
    rktest::ScratchDir scratch{"rk-discovery"};
    rk::CRkSimHost sim;
    CRkError error;
    CRkFakeResource resource;
    CRkRecordingLogger logger;
    CRkRecordingProgress progress;

private:
    const fs::path m_dir = scratch.Path();
    int m_players = 0;
};

std::string Found(CRkScsiHost& t, RkResult rc) {
    return std::to_string(rc) + "@" +
           (t.GetDriveLetter() == 0 ? std::string("-")
                                    : std::string(1, static_cast<char>(t.GetDriveLetter())));
}

}  // namespace

TEST_F(DiscoveryTest, SearchCountsThePlayersVolumesAndSkipsOtherDisks) {
    ConnectCardReader();              // D:
    Connect(rksim::Form::kHostlink);  // E: (and F: after re-allocation)
    GiveTwoDataVolumes('E');
    ASSERT_EQ(sim.Volumes().GetLogicalDriveMask(), 0b111100u);  // C: D: E: F:

    CRkScsiHost t(Context(), sim, ProductIdentity());
    EXPECT_EQ(t.GetLogicalDriveLetters(), "CDEF");
    EXPECT_EQ(Found(t, t.FindDrive(0, 0)), "0@E");
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(t.GetFoundProtocolMajor(), 5);
    EXPECT_EQ(Found(t, t.FindDrive(1, 0)), "0@F");
    EXPECT_EQ(Found(t, t.FindDrive(2, 0)), "-22@-");

    // The physical drives: the system disk, the card reader, then the player's two disks.
    EXPECT_EQ(t.OpenPhysicalDrive(0, 0), RKERR_SUCCESS);
    EXPECT_TRUE(t.IsOpen());
    EXPECT_EQ(t.OpenPhysicalDrive(1, 0), RKERR_SUCCESS);
    EXPECT_EQ(t.OpenPhysicalDrive(2, 0), RKERR_DEVICE_NOT_FOUND);
    EXPECT_FALSE(t.IsOpen());

    CRkUsbMscDev device(Context(), ProductIdentity());
    device.SetDataDriveCount(2);
    device.CountDataVolumes(0);
    EXPECT_EQ(device.GetFoundVolumes(), 0);  // no transport yet
    ASSERT_EQ(device.Open(0), RKERR_SUCCESS);
    EXPECT_EQ(device.GetFoundVolumes(), 2);
    EXPECT_EQ(device.GetDriveLetter(), 'E');
}

TEST_F(DiscoveryTest, IdentityIsComparedCaseInsensitivelyOverTheConfiguredTexts) {
    const int port = Connect(rksim::Form::kHostlink);
    struct Case {
        const char* vendor;
        const char* product;
        bool found;
    };
    const std::vector<Case> cases = {
        {"zuma", "halcyra", true},      // lower case, padded with spaces by the player
        {"ZuMa", "HALCYRA PRO", true},  // compared over the configured 7 characters only
        {"ZUMB", "HALCYRA", false},
        {"ZUM", "HALCYRA", false},  // a shorter vendor is padded: "ZUM " is not "ZUMA"
        {"ZUMA", "HALCYR", false},
        {"HALCYRA", "ZUMA", false},
    };
    CRkScsiHost t(Context(), sim, ProductIdentity());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + "/" + c.product);
        rksim::Settings s = sim.PlayerAt(port)->GetSettings();
        s.inquiryVendor = c.vendor;
        s.inquiryProduct = c.product;
        std::string why;
        ASSERT_TRUE(sim.PlayerAt(port)->SetSettings(s, why)) << why;
        sim.Replug(port);
        EXPECT_EQ(t.FindDrive(0, 0), c.found ? RKERR_SUCCESS : RKERR_DEVICE_NOT_FOUND);
    }
}

TEST_F(DiscoveryTest, LimitedPlayerIsFoundWhateverItsUpdateFlagSays) {
    Connect(rksim::Form::kLimited, [](rksim::Settings& s) { s.updateCapable = false; });  // D:
    CRkScsiHost t(Context(), sim, ProductIdentity());
    EXPECT_EQ(Found(t, t.FindDrive(0, 0)), "-68@D");
    EXPECT_EQ(t.GetFoundProtocolMajor(), 2);
    EXPECT_EQ(t.GetReportedProtocolMinor(), 6);
    EXPECT_FALSE(t.IsOpen());
}

TEST_F(DiscoveryTest, PlayerThatCannotTakeUpdatesIsPassedOver) {
    Connect(rksim::Form::kHostlink, [](rksim::Settings& s) { s.updateCapable = false; });  // D:
    Connect(rksim::Form::kHostlink);                                                       // E:
    CRkScsiHost t(Context(), sim, ProductIdentity());
    EXPECT_EQ(Found(t, t.FindDrive(0, 0)), "0@E");
}

TEST_F(DiscoveryTest, UsbIdsAreCheckedOutsideTheUpdaterSearchOnly) {
    // A player of this identity on another product's USB ids, and one in updater form on
    // ids of its own.
    Connect(rksim::Form::kHostlink, [](rksim::Settings& s) { s.productId = 0x7777; });  // D:
    Connect(rksim::Form::kUpdater, [](rksim::Settings& s) {                             // E:
        s.vendorId = 0xFE02;
        s.updaterProductId = 0x0002;
    });
    CRkScsiHost t(Context(), sim, ProductIdentity());
    EXPECT_EQ(Found(t, t.FindDrive(0, 0)), "-22@-");
    EXPECT_EQ(Found(t, t.FindDrive(0, 1)), "0@E");

    CRkUsbMscDev device(Context(), ProductIdentity());
    EXPECT_EQ(device.Open(0), RKERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(device.GetErrorCode(), RKERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(device.Open(1), RKERR_SUCCESS);
    EXPECT_EQ(device.GetSearchMode(), 1);
    EXPECT_EQ(device.GetDriveLetter(), 'E');
}

TEST_F(DiscoveryTest, DriveAIsNeverSearchedNorAFixedDisk) {
    Connect(rksim::Form::kHostlink);  // D:
    CRkForwardingHost asA(sim);
    asA.aliases = {{'A', 'D'}, {'C', 'C'}};
    CRkScsiHost onA = MakeTransport(asA);
    EXPECT_EQ(Found(onA, onA.FindDrive(0, 0)), "-22@-");
    asA.aliases = {{'B', 'D'}};
    EXPECT_EQ(Found(onA, onA.FindDrive(0, 0)), "0@B");

    struct FixedHost : CRkForwardingHost {
        using CRkForwardingHost::CRkForwardingHost;
        bool IsRemovable(char) override { return false; }
    } fixed(sim);
    CRkScsiHost onFixed = MakeTransport(fixed);
    const std::size_t linesBefore = logger.Lines().size();
    EXPECT_EQ(onFixed.FindDrive(0, 0), RKERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(logger.Lines().size(), linesBefore);  // nothing was sent to any disk
}

TEST_F(DiscoveryTest, DiskThatVanishesWhileSearchedIsSkipped) {
    const int first = Connect(rksim::Form::kHostlink);  // D:
    Connect(rksim::Form::kHostlink);                    // E:
    struct VanishingHost : CRkForwardingHost {
        VanishingHost(rk::CRkSimHost& s, int p) : CRkForwardingHost(s), sim(s), port(p) {}
        rk::RkSysError OpenVolume(char letter, std::unique_ptr<rk::IRkDiskHandle>& h) override {
            const rk::RkSysError e = CRkForwardingHost::OpenVolume(letter, h);
            if (letter == 'D') {
                sim.Unplug(port);  // the cable comes out right after the volume was opened
            }
            return e;
        }
        rk::CRkSimHost& sim;
        int port;
    } host(sim, first);
    CRkScsiHost t = MakeTransport(host);
    EXPECT_EQ(Found(t, t.FindDrive(0, 0)), "0@E");
    // The failed INQUIRY of the vanished disk is what the error record last saw.
    EXPECT_EQ(error.GetCode(), RKERR_DEVICE_IO);
    EXPECT_EQ(error.GetSysCode(), rk::kSysErrNoDevice);
}

TEST_F(DiscoveryTest, OddInquiryAnswersAreSkipped) {
    Connect(rksim::Form::kHostlink);  // the player, shown here as E:
    // D: is a scripted disk searched before the player; it answers INQUIRY as each case says.
    struct OddHost : CRkForwardingHost {
        using CRkForwardingHost::CRkForwardingHost;
        std::function<rk::RkScsiResult(const rk::RkScsiRequest&)> inquiry;
        std::uint32_t GetLogicalDriveMask() override {
            return CRkForwardingHost::GetLogicalDriveMask() | (1U << ('D' - 'A'));
        }
        rk::RkSysError OpenVolume(char letter, std::unique_ptr<rk::IRkDiskHandle>& h) override {
            if (letter != 'D') {
                return CRkForwardingHost::OpenVolume(letter, h);
            }
            auto disk = std::make_unique<CRkScriptedDisk>(std::make_shared<RkScriptedDiskLog>());
            disk->onScsi = inquiry;
            h = std::move(disk);
            return rk::kSysOk;
        }
    } host(sim);
    host.aliases = {{'E', 'D'}};

    auto answer = [](std::vector<std::uint8_t> bytes, std::uint8_t status = 0) {
        return [bytes, status](const rk::RkScsiRequest& r) {
            rk::RkScsiResult result;
            result.scsiStatus = status;
            const std::size_t n = std::min(bytes.size(), r.dataIn.size());
            std::copy_n(bytes.begin(), n, r.dataIn.begin());
            result.bytesTransferred = static_cast<std::uint32_t>(n);
            return result;
        };
    };
    std::vector<std::uint8_t> cdrom(36, ' ');
    cdrom[0] = 0x05;  // a CD-ROM drive that claims the player's identity
    std::copy_n("ZUMA", 4, cdrom.begin() + 8);
    std::copy_n("HALCYRA", 7, cdrom.begin() + 16);
    std::vector<std::uint8_t> truncated(cdrom.begin(), cdrom.begin() + 20);
    truncated[0] = 0;  // the identity cut off after "ZUMA" and four bytes of the product
    const std::vector<
        std::pair<const char*, std::function<rk::RkScsiResult(const rk::RkScsiRequest&)>>>
        cases = {
            {"five bytes", answer({0, 0x80, 0x05, 0x02, 0x1F})},
            {"nothing", answer({})},
            {"identity cut short", answer(truncated)},
            {"not direct access", answer(cdrom)},
            {"refused", answer({}, 2)},
        };
    for (const auto& [name, inquiry] : cases) {
        SCOPED_TRACE(name);
        host.inquiry = inquiry;
        CRkScsiHost t = MakeTransport(host);
        EXPECT_EQ(t.GetLogicalDriveLetters(), "DE");
        EXPECT_EQ(Found(t, t.FindDrive(0, 0)), "0@E");
        EXPECT_EQ(t.FindDrive(1, 0), RKERR_DEVICE_NOT_FOUND);
    }
}

TEST_F(DiscoveryTest, DeviceOpenReadsChipIdAndRomRevisionOfAnUpdatablePlayer) {
    Connect(rksim::Form::kHostlink);  // D:
    CRkUsbMscDev device(Context(), ProductIdentity());
    ASSERT_EQ(device.Open(0), RKERR_SUCCESS);
    EXPECT_EQ(device.GetErrorCode(), RKERR_SUCCESS);
    EXPECT_FALSE(device.IsLimited());
    EXPECT_EQ(device.GetDriveLetter(), 'D');
    EXPECT_EQ(device.GetFoundVolumes(), 1);
    EXPECT_EQ(device.GetChipIdValue(), rksim::ids::kChipId);
    EXPECT_EQ(device.GetRomRevisionValue(), rksim::ids::kRomRevision);
    EXPECT_EQ(device.GetProtocolMajor(), 5);
    EXPECT_EQ(device.GetProtocolMinor(), 1);
    ASSERT_NE(device.GetTransport(), nullptr);
    EXPECT_EQ(device.GetTransport()->GetObjectName(), "CRkScsiHost");
}

TEST_F(DiscoveryTest, DeviceOpenOfALimitedPlayerReadsNoChipDetails) {
    Connect(rksim::Form::kLimited);  // D:
    CRkUsbMscDev device(Context(), ProductIdentity());
    ASSERT_EQ(device.Open(0), RKERR_SUCCESS);
    EXPECT_EQ(device.GetErrorCode(), RKERR_LIMITED_DEVICE);
    EXPECT_TRUE(device.IsLimited());
    EXPECT_EQ(device.GetDriveLetter(), 'D');
    EXPECT_EQ(device.GetChipIdValue(), 0);
    EXPECT_EQ(device.GetRomRevisionValue(), 255);
    for (const std::string& line : logger.Lines()) {
        EXPECT_EQ(line.find("cmd: 0x30"), std::string::npos) << line;  // no chip id request
    }
}

TEST_F(DiscoveryTest, TransportExistsOnlyForHostClassesThatHaveOne) {
    using rk::HostOsClass;
    const std::vector<std::pair<HostOsClass, RkResult>> cases = {
        {HostOsClass::kOsWin2000, RKERR_SUCCESS},
        {HostOsClass::kOsWinXp, RKERR_SUCCESS},
        {HostOsClass::kOsWinXp64, RKERR_SUCCESS},
        {HostOsClass::kOsVista, RKERR_SUCCESS},
        {HostOsClass::kOsVista64, RKERR_UNSUPPORTED_OS},
        {HostOsClass::kOsUnsupported, RKERR_UNSUPPORTED_OS},
        {HostOsClass::kOsLinux, RKERR_SUCCESS},
    };
    for (const auto& [osClass, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(osClass));
        sim.SetHostOsClass(osClass);
        CRkUsbMscDev device(Context(), ProductIdentity());
        EXPECT_EQ(device.CreateTransport(), expected);
        EXPECT_EQ(device.GetTransport() != nullptr, expected == RKERR_SUCCESS);
        if (expected != RKERR_SUCCESS) {
            EXPECT_EQ(device.Open(0), expected);
            EXPECT_EQ(device.GetErrorCode(), expected);
        }
    }
}

TEST_F(DiscoveryTest, FailuresOfTheVirtualPlayerReachTheErrorRecord) {
    const int port = Connect(rksim::Form::kHostlink);  // D:
    struct Case {
        rksim::FaultKind kind;
        RkResult result;
        std::uint32_t sysCode;
        const char* text;
    };
    const std::vector<Case> cases = {
        {rksim::FaultKind::kTransportError, RKERR_DEVICE_IO, rk::kSysErrIo, ""},
        {rksim::FaultKind::kTimeout, RKERR_DEVICE_IO, rk::kSysErrTimedOut, ""},
        {rksim::FaultKind::kDeviceError, RKERR_SCSI_COMMAND, 0,
         "Device reported - drive error, drive not initialized"},
    };
    CRkUsbMscDev device(Context(), ProductIdentity());
    ASSERT_EQ(device.Open(0), RKERR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        rksim::Fault fault;
        fault.kind = c.kind;
        fault.deviceCode = 0x0102;
        EXPECT_TRUE(sim.PlayerAt(port)->AddFault(fault));
        error.Clear();
        // The chip id request, with a short time limit so that the timeout passes quickly.
        CRkGetChipMajorRevId command;
        ASSERT_EQ(command.BuildCdb(), RKERR_SUCCESS);
        CRkByteArray response(command.GetResponseLength());
        EXPECT_EQ(device.GetTransport()->ExecuteCdb(
                      command.GetCdb(), static_cast<std::uint8_t>(command.GetCdbLength()), false,
                      response, 3),
                  c.result);
        EXPECT_EQ(error.GetCode(), c.result);
        EXPECT_EQ(error.GetSysCode(), c.sysCode);
        EXPECT_EQ(error.GetExtraText(), c.text);
        EXPECT_EQ(error.GetSourceName(), "CRkScsiHost");
    }
    // The timed-out command kept the progress alive while it waited.
    const auto calls = progress.Calls();
    EXPECT_GT(std::count(calls.begin(), calls.end(), "keepalive"), 0);

    // Another program holding the volume: the lock is refused ten times.
    rksim::Fault lock;
    lock.kind = rksim::FaultKind::kLockRefused;
    lock.target = rksim::FaultTarget::kVolume;
    lock.times = 0;
    EXPECT_TRUE(sim.PlayerAt(port)->AddFault(lock));
    CRkScsi& t = *device.GetTransport();
    ASSERT_EQ(t.Open(), RKERR_SUCCESS);
    const std::uint64_t start = sim.Clock().NowMs();
    EXPECT_EQ(t.LockVolume(), RKERR_LOCK_DRIVE);
    EXPECT_EQ(sim.Clock().NowMs() - start, 1000u);
    sim.PlayerAt(port)->ClearFaults();
    EXPECT_EQ(t.LockVolume(), RKERR_SUCCESS);
    EXPECT_EQ(t.UnlockVolume(), RKERR_SUCCESS);
}

// The store initialisation end to end on the virtual player: its 12 s of work run on the
// transport's worker while this thread keeps the progress alive every 100 ms and steps it
// once per second, exactly, however busy the machine is.
TEST_F(DiscoveryTest, StoreInitialisationStepsExactlyOncePerSecondOfHostTime) {
    Connect(rksim::Form::kHostlink, [](rksim::Settings& s) { s.janusInitMs = 12'000; });
    CRkUsbMscDev device(Context(), ProductIdentity());
    ASSERT_EQ(device.Open(0), RKERR_SUCCESS);
    const std::size_t before = progress.Calls().size();
    const std::uint64_t start = sim.Clock().NowMs();
    ASSERT_EQ(device.InitializeJanus(), RKERR_SUCCESS);
    const auto calls = progress.Calls();
    std::vector<std::string> expected = {"status 74/10", "step"};
    for (int i = 1; i <= 120; ++i) {
        expected.emplace_back("keepalive");
        if (i % 10 == 0) {
            expected.emplace_back("step");
        }
    }
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
        expected);
    EXPECT_GE(sim.Clock().NowMs() - start, 12'000u);
    EXPECT_LT(sim.Clock().NowMs() - start, 12'100u);
}
