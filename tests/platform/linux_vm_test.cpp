// The Linux host against a real kernel: run only inside the VM lane (scripts/vm-lane.sh), where
// rkgadget serves a factory-fresh virtual player through dummy_hcd, usb-storage and sg. The
// host must find the player's disk and reach the player through SG_IO on its sg node.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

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
        const std::uint32_t mask = m_host.GetLogicalDriveMask();
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if ((mask & (1U << (letter - 'A'))) != 0 && m_host.IsRemovable(letter)) {
                m_letter = letter;
                break;
            }
        }
        ASSERT_NE(m_letter, 0) << "no removable disk: the player's disk was not found";
    }

    RkScsiResult Run(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> in) {
        std::unique_ptr<IRkDiskHandle> handle;
        EXPECT_EQ(m_host.OpenVolume(m_letter, handle), kSysOk);
        if (!handle) {
            return {};
        }
        RkScsiRequest request;
        request.cdb = cdb;
        request.direction = in.empty() ? RkScsiDirection::kNone : RkScsiDirection::kIn;
        request.dataIn = in;
        request.timeoutSec = 10;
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
    EXPECT_TRUE(
        m_host.IsVolumeOnUsbDevice(m_letter, rksim::ids::kVendorId, rksim::ids::kProductId));
    EXPECT_FALSE(
        m_host.IsVolumeOnUsbDevice(m_letter, rksim::ids::kVendorId, rksim::ids::kUpdaterProductId));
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
    ASSERT_EQ(m_host.OpenVolume(m_letter, handle), kSysOk);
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
    ASSERT_EQ(m_host.OpenVolume(m_letter, volume), kSysOk);
    ASSERT_EQ(volume->Lock(), kSysOk);
    std::unique_ptr<IRkDiskHandle> other;
    ASSERT_EQ(m_host.OpenVolume(m_letter, other), kSysOk);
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

}  // namespace
