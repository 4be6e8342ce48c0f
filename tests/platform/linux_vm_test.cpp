// The Linux host against a real kernel: run only inside the VM lane (scripts/vm-lane.sh), where
// rkgadget serves a virtual player through dummy_hcd, usb-storage and sg. LinuxVmTest: a
// factory-fresh player, which the host must find and reach through SG_IO on its sg node.
// LinuxVmFaultTest: a player that never answers its chip-id command and leaves the bus 2 MiB
// into its transfers (the lane arms both); its cable is the FIFO in $RK_VM_CONTROL.
// LinuxVmMtpTest: a player in its MTP form, which the host must find through its MTP library
// and reach with the player's own operations on its still-image interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_host.h"
#include "sim/sim_ids.h"

namespace {

using namespace rk;
using namespace rk::linuxhost;

class LinuxVmTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("RK_VM_OUT") == nullptr) {
            GTEST_SKIP() << "runs only in the VM lane";
        }
        m_letter = FindPlayer();
        ASSERT_NE(m_letter, 0) << "no removable disk: the player's disk was not found";
    }

    // The first removable disk's letter, 0 when there is none.
    char FindPlayer() {
        const std::uint32_t mask = m_host.Volumes().GetLogicalDriveMask();
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if ((mask & (1U << (letter - 'A'))) != 0 && m_host.Volumes().IsRemovable(letter)) {
                return letter;
            }
        }
        return 0;
    }

    RkScsiResult Run(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> in,
                     std::uint32_t timeoutSec = 10) {
        std::unique_ptr<IRkDiskHandle> handle;
        EXPECT_EQ(m_host.Volumes().OpenVolume(m_letter, handle), kSysOk);
        if (!handle) {
            return {};
        }
        RkScsiRequest request;
        request.cdb = cdb;
        request.direction = in.empty() ? RkScsiDirection::kNone : RkScsiDirection::kIn;
        request.dataIn = in;
        request.timeoutSec = timeoutSec;
        return handle->ExecuteScsi(request);
    }

    static std::array<std::uint8_t, 16> Vendor(std::uint8_t sub, std::uint8_t arg = 0) {
        std::array<std::uint8_t, 16> cdb{};
        cdb[0] = 0xC0;
        cdb[1] = sub;
        cdb[2] = arg;
        return cdb;
    }

    CRkLinuxHost m_host{RkLinuxHostOptions{{}, {rksim::ids::kVendorId}, "/tmp"}};
    char m_letter = 0;
};

TEST_F(LinuxVmTest, FindsThePlayersDiskOnUsbWithItsIds) {
    EXPECT_GE(m_letter, 'D');
    EXPECT_TRUE(m_host.Volumes().IsVolumeOnUsbDevice(m_letter, rksim::ids::kVendorId,
                                                     rksim::ids::kProductId));
    EXPECT_FALSE(m_host.Volumes().IsVolumeOnUsbDevice(m_letter, rksim::ids::kVendorId,
                                                      rksim::ids::kUpdaterProductId));
    std::string device;
    std::string mountPoint;
    ASSERT_TRUE(m_host.DescribeLetter(m_letter, device, mountPoint));
    EXPECT_EQ(device.rfind("/dev/sd", 0), 0U) << device;
    std::printf("player's disk: %c: %s\n", m_letter, device.c_str());
}

TEST_F(LinuxVmTest, InquiryReachesThePlayerThroughSgIo) {
    const std::array<std::uint8_t, 6> cdb{0x12, 0, 0, 0, 36, 0};
    std::array<std::uint8_t, 36> in{};
    const RkScsiResult r = Run(cdb, in);
    ASSERT_EQ(r.systemError, kSysOk);
    ASSERT_EQ(r.scsiStatus, 0);
    EXPECT_EQ(r.bytesTransferred, 36U);
    EXPECT_EQ(std::string(in.begin() + 8, in.begin() + 12), rksim::ids::kInquiryVendor);
    EXPECT_EQ(std::string(in.begin() + 16, in.begin() + 23), rksim::ids::kInquiryProduct);
}

TEST_F(LinuxVmTest, VendorCommandsComeBackWithDataOrTheirRefusal) {
    // The chip id in a 16-byte buffer: the bridge pads the data phase to the asked length and
    // reports the rest as residue, which must come back as a 2-byte answer.
    std::array<std::uint8_t, 16> in{};
    RkScsiResult r = Run(Vendor(0x30), in);
    ASSERT_EQ(r.systemError, kSysOk);
    ASSERT_EQ(r.scsiStatus, 0);
    EXPECT_EQ(r.bytesTransferred, 2U);
    EXPECT_EQ(in[0] << 8 | in[1], rksim::ids::kChipId);

    // A refused command: CHECK CONDITION with the device's code as ASC/ASCQ under key 9, which
    // the kernel fetched with REQUEST SENSE after the failed status.
    r = Run(Vendor(0x45, 7), std::span(in).first(4));
    ASSERT_EQ(r.systemError, kSysOk);
    ASSERT_EQ(r.scsiStatus, 2);
    ASSERT_GE(r.senseLength, 14);
    EXPECT_EQ(r.sense[2] & 0x0F, 9);
    EXPECT_EQ(r.sense[12] << 8 | r.sense[13], 0x020B);

    // And the next command is served as usual.
    r = Run(Vendor(0x00), std::span(in).first(2));
    ASSERT_EQ(r.systemError, kSysOk);
    EXPECT_EQ(r.scsiStatus, 0);
    EXPECT_EQ(in[0], 5);
}

TEST_F(LinuxVmTest, ManyVendorRoundTripsInARow) {
    std::unique_ptr<IRkDiskHandle> handle;
    ASSERT_EQ(m_host.Volumes().OpenVolume(m_letter, handle), kSysOk);
    const auto cdb = Vendor(0x00);
    std::array<std::uint8_t, 2> in{};
    RkScsiRequest request;
    request.cdb = cdb;
    request.direction = RkScsiDirection::kIn;
    request.dataIn = in;
    constexpr int kRounds = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        const RkScsiResult r = handle->ExecuteScsi(request);
        ASSERT_EQ(r.systemError, kSysOk) << "round " << i;
        ASSERT_EQ(r.scsiStatus, 0) << "round " << i;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A figure for the report, not a check.
    std::printf("%d vendor round trips in %.2f s (%.0f per second)\n", kRounds, seconds,
                kRounds / seconds);
}

TEST_F(LinuxVmTest, VolumeWritesReachTheDeviceAndTheLockIsExclusive) {
    std::string device;
    std::string mountPoint;
    ASSERT_TRUE(m_host.DescribeLetter(m_letter, device, mountPoint));
    const std::string partition = device.substr(device.rfind('/') + 1);
    std::uint64_t startSector = 0;  // of the volume on the disk, in 512-byte units
    if (partition.find_first_of("0123456789") != std::string::npos) {
        std::ifstream(std::string("/sys/class/block/") + partition + "/start") >> startSector;
        ASSERT_GT(startSector, 0U) << partition;
    }

    std::unique_ptr<IRkDiskHandle> volume;
    ASSERT_EQ(m_host.Volumes().OpenVolume(m_letter, volume), kSysOk);
    ASSERT_EQ(volume->Lock(), kSysOk);
    std::unique_ptr<IRkDiskHandle> other;
    ASSERT_EQ(m_host.Volumes().OpenVolume(m_letter, other), kSysOk);
    EXPECT_NE(other->Lock(), kSysOk) << "a second exclusive open of the volume";

    // A sector well inside the volume, written through the block node; the read-back through
    // the block node and a READ(10) through SG_IO (no page cache) must both see it.
    constexpr std::uint64_t kOffset = 1 << 20;
    std::vector<std::uint8_t> sector(512);
    for (std::size_t i = 0; i < sector.size(); ++i) {
        sector[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    ASSERT_EQ(volume->WriteAt(kOffset, sector), kSysOk);
    std::vector<std::uint8_t> back(512);
    ASSERT_EQ(volume->ReadAt(kOffset, back), kSysOk);
    EXPECT_EQ(back, sector);

    const std::uint64_t lba = startSector + kOffset / 512;
    const std::array<std::uint8_t, 10> read10{0x28,
                                              0,
                                              static_cast<std::uint8_t>(lba >> 24),
                                              static_cast<std::uint8_t>(lba >> 16),
                                              static_cast<std::uint8_t>(lba >> 8),
                                              static_cast<std::uint8_t>(lba),
                                              0,
                                              0,
                                              1,
                                              0};
    std::vector<std::uint8_t> device512(512);
    RkScsiRequest request;
    request.cdb = read10;
    request.direction = RkScsiDirection::kIn;
    request.dataIn = device512;
    const RkScsiResult r = volume->ExecuteScsi(request);
    ASSERT_EQ(r.systemError, kSysOk);
    ASSERT_EQ(r.scsiStatus, 0);
    EXPECT_EQ(device512, sector);
    EXPECT_EQ(volume->Unlock(), kSysOk);
    EXPECT_EQ(other->Lock(), kSysOk) << "free again after the unlock";
}

class LinuxVmFaultTest : public LinuxVmTest {};

TEST_F(LinuxVmFaultTest, ACommandNeverAnsweredTimesOutAndThePlayerIsServedAfterTheReset) {
    std::array<std::uint8_t, 16> in{};
    const auto start = std::chrono::steady_clock::now();
    RkScsiResult r = Run(Vendor(0x30), in, 3);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("unanswered command ended after %.1f s\n", seconds);  // for the report
    EXPECT_EQ(r.systemError, kSysErrTimedOut);

    // The kernel reset the device; the same disk answers the next command.
    r = Run(Vendor(0x00), std::span(in).first(2));
    ASSERT_EQ(r.systemError, kSysOk);
    EXPECT_EQ(r.scsiStatus, 0);
    EXPECT_EQ(in[0], 5);
    EXPECT_EQ(FindPlayer(), m_letter);
}

TEST_F(LinuxVmFaultTest, AnUnplugMidWriteFailsTheWriteAndThePlugBringsThePlayerBack) {
    // The host's own device-change notifications (udev's events) say when the disk has gone
    // and when it is back with its nodes ready.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RkDeviceChange> changes;
    const auto subscription =
        m_host.Session().SubscribeDeviceChanges([&](const RkDeviceChange& change) {
            const std::lock_guard lock(mutex);
            changes.push_back(change);
            changed.notify_all();
        });
    ASSERT_NE(subscription, nullptr);
    // Waits for a change of `kind` after the first `seen` changes; its drive mask.
    const auto waitFor = [&](RkDeviceChangeKind kind,
                             std::size_t& seen) -> std::optional<std::uint32_t> {
        std::unique_lock lock(mutex);
        for (;;) {
            for (; seen < changes.size(); ++seen) {
                if (changes[seen].kind == kind) {
                    return changes[seen++].driveMask;
                }
            }
            if (changed.wait_for(lock, std::chrono::seconds(20)) == std::cv_status::timeout) {
                return std::nullopt;
            }
        }
    };

    std::unique_ptr<IRkDiskHandle> volume;
    ASSERT_EQ(m_host.Volumes().OpenVolume(m_letter, volume), kSysOk);
    ASSERT_EQ(volume->Lock(), kSysOk);
    // 1 MiB at a time (each one synced) until the player is gone, 2 MiB into its transfers.
    std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
    RkSysError error = kSysOk;
    int written = 0;
    for (; written < 8 && error == kSysOk; ++written) {
        error = volume->WriteAt(static_cast<std::uint64_t>(written) << 20, chunk);
    }
    std::printf("the write failed after %d MiB with system error %d\n", written - 1,
                static_cast<int>(error));
    EXPECT_TRUE(error == static_cast<RkSysError>(EIO) || error == kSysErrNoDevice)
        << "error " << error;
    EXPECT_LE(written, 3);
    volume.reset();

    std::size_t seen = 0;
    const std::optional<std::uint32_t> removed = waitFor(RkDeviceChangeKind::kRemoval, seen);
    ASSERT_TRUE(removed.has_value()) << "no removal was told";
    EXPECT_EQ(*removed & (1U << (m_letter - 'A')), 0U) << "the letter stayed after the unplug";
    EXPECT_EQ(FindPlayer(), 0) << "a disk stayed after the unplug";

    // The cable goes back in: the player boots and comes back as a new disk.
    const char* control = std::getenv("RK_VM_CONTROL");
    ASSERT_NE(control, nullptr);
    std::ofstream(control) << "plug\n";
    char back = 0;
    while (back == 0) {
        ASSERT_TRUE(waitFor(RkDeviceChangeKind::kArrival, seen).has_value())
            << "no arrival was told";
        back = FindPlayer();
    }
    m_letter = back;
    const std::array<std::uint8_t, 6> inquiry{0x12, 0, 0, 0, 36, 0};
    std::array<std::uint8_t, 36> in{};
    const RkScsiResult r = Run(inquiry, in);
    ASSERT_EQ(r.systemError, kSysOk);
    EXPECT_EQ(std::string(in.begin() + 8, in.begin() + 12), rksim::ids::kInquiryVendor);
}

class LinuxVmMtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("RK_VM_OUT") == nullptr) {
            GTEST_SKIP() << "runs only in the VM lane";
        }
    }
    CRkLinuxHost m_host{RkLinuxHostOptions{{}, {rksim::ids::kVendorId}, "/tmp"}};
};

TEST_F(LinuxVmMtpTest, FindsThePlayerAsAnMtpDeviceAndRunsItsOperations) {
    ASSERT_TRUE(m_host.Usb().IsMtpAvailable());
    std::vector<RkUsbDeviceInfo> mtp;
    for (const RkUsbDeviceInfo& d : m_host.Usb().ListUsbDevices()) {
        if (d.kind == RkUsbKind::kMtp) {
            mtp.push_back(d);
        }
    }
    ASSERT_EQ(mtp.size(), 1U) << "the MTP library found no player (or more than one)";
    EXPECT_EQ(mtp[0].vendorId, rksim::ids::kVendorId);
    EXPECT_EQ(mtp[0].productId, rksim::ids::kProductId);
    std::printf("player as MTP device: %s\n", mtp[0].path.c_str());

    std::unique_ptr<IRkMtpDevice> device;
    ASSERT_EQ(m_host.Usb().OpenMtpDevice(mtp[0].path, device), kSysOk);
    // The manufacturer comes from the device information the library read in its session.
    EXPECT_EQ(device->GetManufacturer(), rksim::ids::kMtpManufacturer);
    std::string name = device->GetCanonicalName();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_NE(name.find("VID_F1E7&PID_2D10"), std::string::npos) << name;

    // The updater's version, twice: each operation opens a session of its own and lets go of
    // the interface, so the second one finds it free.
    const std::uint32_t params[] = {0xFE, 7};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RkMtpResponse response;
        ASSERT_EQ(device->VendorOperation(0x97F5, params, response), kSysOk);
        EXPECT_EQ(response.code, 0x2001);
        ASSERT_EQ(response.paramCount, 3U);
        EXPECT_EQ(response.params[0], 1U);  // the factory updater, 1.0.2
        EXPECT_EQ(response.params[1], 0U);
        EXPECT_EQ(response.params[2], 2U);
    }
    // A refusal of the player's comes back as its response code.
    const std::uint32_t badType[] = {0xFE, 3};
    RkMtpResponse response;
    ASSERT_EQ(device->VendorOperation(0x97F5, badType, response), kSysOk);
    EXPECT_EQ(response.code, 0x201D);
}

}  // namespace
