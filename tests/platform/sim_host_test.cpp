// The simulated host with virtual players: letters, notifications, handles, volume files, and
// the player's journeys through its forms as the host sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/sim/sim_host.h"
#include "sim/sim_ids.h"
#include "tests/sim/sim_test_support.h"

using namespace simtest;
using rk::CRkSimHost;
using rksim::Form;

namespace {

// Runs a simulated host against virtual players made in a temporary folder, and checks what a
// program would see through the host's interfaces: drive letters, change notifications, disk,
// bulk, HID and MTP handles, and files on the volume. A test creates a player, connects it, acts
// through the host and then moves the host's clock, since resets, timeouts and copies take their
// time there. A handle belongs to the device as it was when opened, so after a reset or a change
// of form the tests list or open again before going on.
class SimHostTest : public ::testing::Test {
protected:
    // The options are taken by value and the capacity is overwritten with 16 MiB, so a caller's
    // own capacity has no effect while its other settings stand. The player is not on the host
    // until the test passes it to Connect. A failed creation is reported with its text and null is
    // returned, because the fatal ASSERT macros cannot be used in a function that returns a value.
    std::shared_ptr<rksim::Player> AddPlayer(const std::string& name,
                                             rksim::CreateOptions options = {}) {
        options.settings.capacityBytes = 16ULL << 20;
        std::string error;
        std::shared_ptr<rksim::Player> player =
            rksim::Player::Create(dir.Path(name), options, error);
        EXPECT_NE(player, nullptr) << error;
        return player;
    }

    // Bit 0 stands for A, so the mask 28 (4 + 8 + 16, bits 2 to 4) gives "CDE". Bits above 25 are
    // ignored.
    static std::string Letters(std::uint32_t mask) {
        std::string letters;
        for (char c = 'A'; c <= 'Z'; ++c) {
            if (mask & (1U << (c - 'A'))) {
                letters += c;
            }
        }
        return letters;
    }

    // Asks for 96 bytes: 0x60 in the command is the allocation length and must agree with the
    // buffer's size. The answer is written straight into the caller's buffer, which is sized and
    // zeroed first so that bytes of an earlier answer cannot pass for new ones.
    rk::RkScsiResult Inquiry(rk::IRkDiskHandle& handle, Bytes& data) {
        data.assign(96, 0);
        const Bytes cdb = Cdb({0x12, 0, 0, 0, 0x60, 0});
        rk::RkScsiRequest request;
        request.cdb = cdb;
        request.direction = rk::RkScsiDirection::kIn;
        request.dataIn = data;
        return handle.ExecuteScsi(request);
    }

    // The size of the buffer picks the direction: empty means a command without data, four bytes
    // mean a read of four. Inside the fixture this name hides the function that builds the command
    // bytes, so the tests write simtest::Vendor for that one.
    rk::RkScsiResult Vendor(rk::IRkDiskHandle& handle, const Bytes& cdb, Bytes& in) {
        rk::RkScsiRequest request;
        request.cdb = cdb;
        request.direction = in.empty() ? rk::RkScsiDirection::kNone : rk::RkScsiDirection::kIn;
        request.dataIn = in;
        return handle.ExecuteScsi(request);
    }

    // Declared before the host, and so destroyed after it: the host lets go of its players before
    // their folder is removed.
    TempDir dir;
    CRkSimHost host;
};

}  // namespace

TEST_F(SimHostTest, LettersAsADesktopHandsThemOut) {
    std::vector<rk::RkDeviceChange> changes;
    auto token = host.Session().SubscribeDeviceChanges(
        [&](const rk::RkDeviceChange& c) { changes.push_back(c); });
    EXPECT_EQ(Letters(host.Volumes().GetLogicalDriveMask()), "C");
    EXPECT_FALSE(host.Volumes().IsRemovable('C'));
    const int first = host.Connect(AddPlayer("one"));
    const int second = host.Connect(AddPlayer("two"));
    EXPECT_EQ(Letters(host.Volumes().GetLogicalDriveMask()), "CDE");
    EXPECT_TRUE(host.Volumes().IsRemovable('D'));
    // One notification for each Connect. The check is fatal because the next lines index the
    // second entry.
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(changes[1].kind, rk::RkDeviceChangeKind::kArrival);
    // A notification carries the whole mask after the change, not the letter that changed: the
    // second arrival says C, D and E, not E alone.
    EXPECT_EQ(Letters(changes[1].driveMask), "CDE");

    host.Unplug(first);
    // E stays where it is when D goes; letters in use do not move down. That leaves D as the
    // lowest free one for the replug below.
    EXPECT_EQ(Letters(host.Volumes().GetLogicalDriveMask()), "CE");
    EXPECT_EQ(changes.back().kind, rk::RkDeviceChangeKind::kRemoval);
    host.Replug(first);
    EXPECT_EQ(Letters(host.Volumes().GetLogicalDriveMask()), "CDE")
        << "the lowest free letter again";
    EXPECT_TRUE(
        host.Volumes().IsVolumeOnUsbDevice('E', rksim::ids::kVendorId, rksim::ids::kProductId));
    // Vendor and product must both match: the updater's product id with the right vendor is still
    // a no.
    EXPECT_FALSE(host.Volumes().IsVolumeOnUsbDevice('E', rksim::ids::kVendorId,
                                                    rksim::ids::kUpdaterProductId));
    (void)second;

    token.reset();
    const auto seen = changes.size();
    host.Unplug(second);
    EXPECT_EQ(changes.size(), seen) << "no calls after the subscription ends";
}

TEST_F(SimHostTest, ChipResetDropsTheHandleAndThePlayerComesBackOnTime) {
    auto player = AddPlayer("p");
    host.Connect(player);
    std::unique_ptr<rk::IRkDiskHandle> volume;
    ASSERT_EQ(host.Volumes().OpenVolume('D', volume), rk::kSysOk);
    Bytes inquiry;
    ASSERT_EQ(Inquiry(*volume, inquiry).systemError, rk::kSysOk);
    // In a SCSI inquiry answer the vendor's name starts at byte 8.
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 12), "ZUMA");

    Bytes none;
    // Taken before the command, so that the elapsed time covers the whole reset.
    const auto start = host.Clock().NowMs();
    // The command itself is answered with good status; the player leaves the bus after that, and
    // the letter is gone without any time having to pass.
    ASSERT_EQ(Vendor(*volume, simtest::Vendor({0xC1, 0x31}), none).scsiStatus, 0);
    EXPECT_EQ(Letters(host.Volumes().GetLogicalDriveMask()), "C");
    EXPECT_EQ(Inquiry(*volume, inquiry).systemError, rk::kSysErrNoDevice);
    // Poll for the new drive as the engine does: 500 ms sleeps on the host clock.
    int polls = 0;
    // At most 360 polls, 180 seconds of host time, so a player that never returns fails the test
    // instead of hanging it.
    while (Letters(host.Volumes().GetLogicalDriveMask()) == "C" && polls < 360) {
        host.Clock().SleepMs(500);
        ++polls;
    }
    EXPECT_EQ(Letters(host.Volumes().GetLogicalDriveMask()), "CD");
    const auto elapsed = host.Clock().NowMs() - start;
    EXPECT_GE(elapsed, player->GetSettings().resetDelayMs);
    // Polling sees the drive up to one step late, hence the margin. With a delay of 2200 ms, say,
    // the first poll to find it comes at 2500 ms.
    EXPECT_LT(elapsed, player->GetSettings().resetDelayMs + 1000);
    EXPECT_EQ(Inquiry(*volume, inquiry).systemError, rk::kSysErrNoDevice)
        << "old handles stay dead";
    ASSERT_EQ(host.Volumes().OpenVolume('D', volume), rk::kSysOk);
    EXPECT_EQ(Inquiry(*volume, inquiry).systemError, rk::kSysOk);
}

TEST_F(SimHostTest, SenseAnswersTravelBack) {
    host.Connect(AddPlayer("p"));
    std::unique_ptr<rk::IRkDiskHandle> volume;
    ASSERT_EQ(host.Volumes().OpenVolume('D', volume), rk::kSysOk);
    Bytes in(4);
    const auto result = Vendor(*volume, simtest::Vendor({0xC0, 0x12, 0x55, 0}), in);
    // Two levels of result: the system call succeeded, while the device refused the command with
    // SCSI status 2 (check condition) and said why in its sense data.
    EXPECT_EQ(result.systemError, rk::kSysOk);
    EXPECT_EQ(result.scsiStatus, 2);
    EXPECT_EQ(result.senseLength, 18);
    // Fixed-format sense data: the key is in byte 2, where 9 is the vendor-specific key. Bytes 12
    // and 13 hold the code and its qualifier, joined here into one number with the code as the
    // high byte.
    EXPECT_EQ(result.sense[2], 9);
    EXPECT_EQ(result.sense[12] << 8 | result.sense[13], 0x0101);

    auto player = host.PlayerAt(0);
    rksim::Fault timeout;
    timeout.kind = rksim::FaultKind::kTimeout;
    // The fault is added after the first exchange, so it strikes the next command and leaves the
    // sense check above alone.
    EXPECT_TRUE(player->AddFault(timeout));
    const auto before = host.Clock().NowMs();
    rk::RkScsiRequest request;
    const Bytes cdb = simtest::Vendor({0xC0, 0x00});
    Bytes two(2);
    request.cdb = cdb;
    request.direction = rk::RkScsiDirection::kIn;
    request.dataIn = two;
    // 120 seconds are the 120,000 ms checked below. They pass in virtual time, so the test does
    // not really wait.
    request.timeoutSec = 120;
    EXPECT_EQ(volume->ExecuteScsi(request).systemError, rk::kSysErrTimedOut);
    EXPECT_GE(host.Clock().NowMs() - before, 120'000U) << "the time limit passed on the host clock";
}

TEST_F(SimHostTest, VolumeFilesAndFigures) {
    host.Connect(AddPlayer("p"));
    rk::RkVolumeInfo info;
    ASSERT_EQ(host.VolumeFiles().QueryVolume('D', info), rk::kSysOk);
    EXPECT_EQ(info.fileSystem, "FAT");
    EXPECT_EQ(info.label, "HALCYRA");
    EXPECT_EQ(info.bytesPerSector, 512U);
    EXPECT_GT(info.totalBytes, info.freeBytes);
    EXPECT_GT(info.freeBytes, 0U);

    std::vector<rk::RkFileEntry> root;
    ASSERT_EQ(host.VolumeFiles().ListFiles('D', "", root), rk::kSysOk);
    // Compares the name exactly and the kind too, so a folder named like an expected file does not
    // count.
    auto has = [](const std::vector<rk::RkFileEntry>& list, const std::string& name, bool folder) {
        for (const auto& e : list) {
            if (e.name == name && e.isDirectory == folder) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has(root, "SETTINGS.DAT", false));
    EXPECT_TRUE(has(root, "LICENSE1.HDS", false));
    EXPECT_TRUE(has(root, "DRM", true));
    std::vector<rk::RkFileEntry> drm;
    ASSERT_EQ(host.VolumeFiles().ListFiles('D', "DRM", drm), rk::kSysOk);
    ASSERT_EQ(drm.size(), 1U);
    EXPECT_EQ(drm[0].name, "LICENSE2.HDS");
    EXPECT_EQ(drm[0].size, 700U);

    // Out, in under a new name (long name included), and gone again.
    const std::string out = dir.Path("lic.hds");
    // Paths on the volume start at its root and may use either separator: backslashes with a
    // leading one here, forward slashes without one below.
    ASSERT_EQ(host.VolumeFiles().CopyFromVolume('D', "\\DRM\\LICENSE2.HDS", out), rk::kSysOk);
    EXPECT_EQ(std::filesystem::file_size(out), 700U);
    ASSERT_EQ(host.VolumeFiles().MakeDirectory('D', "HDS"), rk::kSysOk);
    ASSERT_EQ(host.VolumeFiles().CopyToVolume('D', out, "HDS/Restored licence.hds"), rk::kSysOk);
    std::vector<rk::RkFileEntry> restored;
    ASSERT_EQ(host.VolumeFiles().ListFiles('D', "HDS", restored), rk::kSysOk);
    ASSERT_EQ(restored.size(), 1U);
    // The space, the lower-case letters and the length do not fit a short 8.3 name, so this one
    // can only come back from a long-name entry.
    EXPECT_EQ(restored[0].name, "Restored licence.hds");
    rk::RkVolumeInfo after;
    ASSERT_EQ(host.VolumeFiles().QueryVolume('D', after), rk::kSysOk);
    EXPECT_LT(after.freeBytes, info.freeBytes) << "figures come from the very sectors";
    EXPECT_EQ(host.VolumeFiles().DeleteFile('D', "SETTINGS.DAT"), rk::kSysOk);
    // Deleting the same file again must report it missing, which also shows that the first delete
    // really removed it.
    EXPECT_EQ(host.VolumeFiles().DeleteFile('D', "SETTINGS.DAT"), rk::kSysErrNotFound);
    // A path that climbs out of the volume's root is invalid, whereas a letter without a drive is
    // not found.
    EXPECT_EQ(host.VolumeFiles().ListFiles('D', "../..", root), rk::kSysErrInvalid);
    EXPECT_EQ(host.VolumeFiles().ListFiles('Q', "", root), rk::kSysErrNotFound);
}

// Files copied to and from the volume cross the link: their bytes' time at the player's speed,
// and an unplug fault aimed at the volume cuts the copy that reaches its limit. The host's own
// room is the file system's unless a test sets it.
TEST_F(SimHostTest, VolumeCopiesTakeTheLinksTimeAndCanBeCut) {
    rksim::CreateOptions options;
    // At 1,000,000 bytes a second and no latency, the file of 2,000,000 bytes takes exactly 2000
    // ms each way. Any latency would add to that and break the exact checks.
    options.settings.bytesPerSecond = 1000000;
    options.settings.latencyMs = 0;
    std::shared_ptr<rksim::Player> player = AddPlayer("p", options);
    host.Connect(player);
    const std::string file = dir.Path("two-mb.bin");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the copy reads it.
    std::ofstream(file, std::ios::binary) << std::string(2000000, 'x');
    const std::uint64_t t0 = host.Clock().NowMs();
    ASSERT_EQ(host.VolumeFiles().CopyToVolume('D', file, "BIG.BIN"), rk::kSysOk);
    EXPECT_EQ(host.Clock().NowMs() - t0, 2000U);
    const std::uint64_t t1 = host.Clock().NowMs();
    ASSERT_EQ(host.VolumeFiles().CopyFromVolume('D', "BIG.BIN", dir.Path("back.bin")), rk::kSysOk);
    EXPECT_EQ(host.Clock().NowMs() - t1, 2000U);

    rksim::Fault cut;
    cut.kind = rksim::FaultKind::kUnplugAfterBytes;
    cut.target = rksim::FaultTarget::kVolume;
    // The bytes are counted across copies from the moment the fault is added. The first copy
    // brings the count to 2,000,000 and passes; the second would bring it to 4,000,000 and is cut
    // halfway, at 3,000,000.
    cut.bytes = 3000000;
    ASSERT_TRUE(player->AddFault(cut));
    ASSERT_EQ(host.VolumeFiles().CopyFromVolume('D', "BIG.BIN", dir.Path("one.bin")), rk::kSysOk);
    EXPECT_EQ(host.VolumeFiles().CopyFromVolume('D', "BIG.BIN", dir.Path("two.bin")),
              rk::kSysErrNoDevice);
    // A cut copy leaves no partial file behind on the host.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("two.bin")));
    EXPECT_EQ(player->GetForm(), rksim::Form::kUnplugged);

    std::uint64_t free = 0;
    ASSERT_EQ(host.Files().QueryHostFreeBytes(dir.Path(""), free), rk::kSysOk);
    EXPECT_GT(free, 0U);
    host.SetHostFreeBytes(12345);
    ASSERT_EQ(host.Files().QueryHostFreeBytes(dir.Path(""), free), rk::kSysOk);
    EXPECT_EQ(free, 12345U);
}

TEST_F(SimHostTest, LocksAndRawSectors) {
    auto player = AddPlayer("p");
    host.Connect(player);
    std::unique_ptr<rk::IRkDiskHandle> a;
    std::unique_ptr<rk::IRkDiskHandle> b;
    ASSERT_EQ(host.Volumes().OpenVolume('D', a), rk::kSysOk);
    // Drive 0 is the host's system disk and drive 1 the player's, so this handle and the volume's
    // reach the same device by two ways.
    ASSERT_EQ(host.Volumes().OpenPhysicalDrive(1, b), rk::kSysOk);
    ASSERT_EQ(a->Lock(), rk::kSysOk);
    // The lock is shared by the whole device: held through the volume it keeps out the disk
    // handle, and file access by letter as well.
    EXPECT_EQ(b->Lock(), rk::kSysErrBusy);
    std::vector<rk::RkFileEntry> entries;
    EXPECT_EQ(host.VolumeFiles().ListFiles('D', "", entries), rk::kSysErrBusy);
    ASSERT_EQ(a->Unlock(), rk::kSysOk);
    EXPECT_EQ(b->Lock(), rk::kSysOk);
    b.reset();  // closing releases the lock
    EXPECT_EQ(a->Lock(), rk::kSysOk);
    a->Unlock();

    // Volume offset 0 is the boot sector behind the partition table; the disk's is the MBR.
    Bytes boot(512);
    ASSERT_EQ(a->ReadAt(0, boot), rk::kSysOk);
    // A FAT boot sector opens with a jump instruction, 0xEB, and holds the volume's label from
    // byte 43.
    EXPECT_EQ(boot[0], 0xEB);
    EXPECT_EQ(std::string(boot.begin() + 43, boot.begin() + 50), "HALCYRA");
    ASSERT_EQ(host.Volumes().OpenPhysicalDrive(1, b), rk::kSysOk);
    rk::RkDriveLayout layout;
    ASSERT_EQ(b->GetLayout(layout), rk::kSysOk);
    // The partition starts behind 63 sectors, at byte 32,256.
    EXPECT_EQ(layout.partitions[0].startingOffset, 63U * 512);
    EXPECT_EQ(layout.partitions[0].partitionType, 0x06);
    rk::RkDiskGeometry geometry;
    ASSERT_EQ(b->GetGeometry(geometry), rk::kSysOk);
    EXPECT_EQ(geometry.bytesPerSector, 512U);
    EXPECT_EQ(geometry.mediaType, 11U);
    EXPECT_EQ(a->ReadAt(1, boot), rk::kSysErrInvalid) << "whole sectors only";
    std::unique_ptr<rk::IRkDiskHandle> system;
    ASSERT_EQ(host.Volumes().OpenPhysicalDrive(0, system), rk::kSysOk);
    EXPECT_EQ(system->WriteAt(0, boot), rk::kSysErrAccess) << "the system disk is never written";
    EXPECT_EQ(host.Volumes().OpenPhysicalDrive(2, system), rk::kSysErrNotFound);

    // A new one-partition table moves the volume; without a signature of its own it keeps the
    // disk's.
    layout.signature = 0x5EED0001;
    // This first write gives the disk a known signature, which the second write, carrying zero,
    // must leave in place.
    ASSERT_EQ(b->SetLayout(layout), rk::kSysOk);
    layout.signature = 0;
    layout.partitions[0].startingOffset = 128 * 512;
    // The start moves from sector 63 to 128, which is 65 sectors. Taking the same 65 off the
    // length keeps the partition's end where it was, inside the disk.
    layout.partitions[0].length -= 65 * 512;
    ASSERT_EQ(b->SetLayout(layout), rk::kSysOk);
    rk::RkDriveLayout written;
    ASSERT_EQ(b->GetLayout(written), rk::kSysOk);
    EXPECT_EQ(written.signature, 0x5EED0001U);
    EXPECT_EQ(written.partitions[0].startingOffset, 128U * 512);
    Bytes mark(512, 0x42);
    // The volume handle was opened before the table changed, yet its offset 0 now means disk
    // offset 65,536: the handle follows the partition. Reading that place through the disk handle
    // proves it.
    ASSERT_EQ(a->WriteAt(0, mark), rk::kSysOk);
    Bytes raw(512);
    ASSERT_EQ(b->ReadAt(128 * 512, raw), rk::kSysOk);
    EXPECT_EQ(raw, mark);

    // Another program keeps the volume open.
    rksim::Fault busy;
    busy.kind = rksim::FaultKind::kLockRefused;
    busy.target = rksim::FaultTarget::kVolume;
    busy.times = 10;
    EXPECT_TRUE(player->AddFault(busy));
    // Neither handle holds the lock at this point, so the refusal can only come from the fault.
    EXPECT_EQ(a->Lock(), rk::kSysErrBusy);
}

TEST_F(SimHostTest, RecoveryDownloadBringsBackAnUpdaterDisk) {
    auto player = AddPlayer("p");
    host.Connect(player);
    std::unique_ptr<rk::IRkDiskHandle> volume;
    ASSERT_EQ(host.Volumes().OpenVolume('D', volume), rk::kSysOk);
    Bytes none;
    ASSERT_EQ(Vendor(*volume, simtest::Vendor({0xC1, 0x42}), none).scsiStatus, 0);
    // The player is away for its reset delay and then returns as a USB device without a drive
    // letter, which is why it is looked for in the USB list.
    host.Clock().SleepMs(player->GetSettings().resetDelayMs);
    const auto devices = host.Usb().ListUsbDevices();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].kind, rk::RkUsbKind::kRecoveryBulk);
    EXPECT_EQ(devices[0].vendorId, rksim::ids::kRecoveryVendorId);
    std::unique_ptr<rk::IRkBulkDevice> bulk;
    ASSERT_EQ(host.Usb().OpenBulkDevice(devices[0].path, bulk), rk::kSysOk);
    const Bytes image = rksim::MakeFirmwareImage({1, 0, 2}, {1, 0, 2}, 5000, 3);
    std::uint32_t moved = 0;
    // The image goes over in two writes, and the device must take the first without acting on it.
    // Only the last byte completes the image, and then the player leaves the bus, so the further
    // 16 bytes find no device.
    ASSERT_EQ(bulk->Write(std::span(image).first(4096), 1000, moved), rk::kSysOk);
    EXPECT_EQ(moved, 4096U);
    ASSERT_EQ(bulk->Write(std::span(image).subspan(4096), 1000, moved), rk::kSysOk);
    EXPECT_EQ(bulk->Write(std::span(image).first(16), 1000, moved), rk::kSysErrNoDevice);
    // Read while the player is away, so the first change of the mask is the updater's disk
    // arriving.
    const auto mask = host.Volumes().GetLogicalDriveMask();
    while (host.Volumes().GetLogicalDriveMask() == mask) {
        host.Clock().SleepMs(500);
    }
    EXPECT_EQ(player->GetForm(), Form::kUpdater);
    EXPECT_TRUE(host.Volumes().IsVolumeOnUsbDevice('D', rksim::ids::kVendorId,
                                                   rksim::ids::kUpdaterProductId));
    ASSERT_EQ(host.Volumes().OpenVolume('D', volume), rk::kSysOk);
    Bytes inquiry;
    ASSERT_EQ(Inquiry(*volume, inquiry).systemError, rk::kSysOk);
    // The vendor field is eight bytes, 8 to 15, and the updater fills it with a name other than
    // the player's usual one.
    EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.begin() + 16), "_Generic");
}

TEST_F(SimHostTest, HidAndMtpDevices) {
    auto settings = rksim::DefaultSettings();
    // The form a player takes after a recovery command is a setting; here it returns as a HID
    // device, not as the bulk device of the test before.
    settings.recoveryForm = Form::kHid;
    rksim::CreateOptions options;
    options.settings = settings;
    options.form = Form::kMtp;
    auto player = AddPlayer("p", options);
    host.Connect(player);
    auto devices = host.Usb().ListUsbDevices();
    ASSERT_EQ(devices.size(), 1U);
    ASSERT_EQ(devices[0].kind, rk::RkUsbKind::kMtp);
    std::unique_ptr<rk::IRkMtpDevice> mtp;
    ASSERT_EQ(host.Usb().OpenMtpDevice(devices[0].path, mtp), rk::kSysOk);
    EXPECT_EQ(mtp->GetManufacturer(), rksim::ids::kMtpManufacturer);
    EXPECT_NE(mtp->GetCanonicalName().find("vid_f1e7&pid_2d10"), std::string::npos);
    rk::RkMtpResponse response;
    ASSERT_EQ(mtp->VendorOperation(0x97F3, {}, response), rk::kSysOk);
    // 0x2001 is MTP's OK response. It is the device's own answer, kept apart from the system error
    // of the call that carried it.
    EXPECT_EQ(response.code, 0x2001);
    host.Clock().SleepMs(settings.resetDelayMs);
    devices = host.Usb().ListUsbDevices();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].kind, rk::RkUsbKind::kHid);
    EXPECT_EQ(devices[0].productId, rksim::ids::kHidProductIds[0]);
    std::unique_ptr<rk::IRkHidDevice> hid;
    ASSERT_EQ(host.Usb().OpenHidDevice(devices[0].path, hid), rk::kSysOk);
    EXPECT_EQ(hid->GetOutputReportLength(), 65);
    // Ten bytes do not make up the 65-byte output report and are refused before anything else is
    // tried.
    EXPECT_EQ(hid->WriteReport(Bytes(10), 5000), rk::kSysErrInvalid);
    // The path exists but belongs to a HID device, so opening it as a bulk device finds nothing.
    // The call needs a handle it can write to, and the heap-made one serves for just this
    // expression.
    EXPECT_EQ(host.Usb().OpenBulkDevice(devices[0].path,
                                        *std::make_unique<std::unique_ptr<rk::IRkBulkDevice>>()),
              rk::kSysErrNotFound);

    // Without an MTP stack the MTP form is invisible.
    player->SetForm(Form::kMtp);
    host.SetMtpAvailable(false);
    EXPECT_TRUE(host.Usb().ListUsbDevices().empty());
    EXPECT_FALSE(host.Usb().IsMtpAvailable());
}

TEST_F(SimHostTest, HostFactsAndInstanceLock) {
    EXPECT_EQ(host.Session().GetHostOsClass(), rk::HostOsClass::kOsLinux);
    host.SetHostOsClass(rk::HostOsClass::kOsVista64);
    host.SetUserAdmin(false);
    EXPECT_EQ(host.Session().GetHostOsClass(), rk::HostOsClass::kOsVista64);
    EXPECT_FALSE(host.Session().IsUserAdmin());
    rk::RkSysError error = 0;
    auto first = host.Session().AcquireInstanceLock("ZUMA HALCYRA", error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(host.Session().AcquireInstanceLock("ZUMA HALCYRA", error), nullptr);
    EXPECT_EQ(error, rk::kSysErrExists);
    // Letting go of the token frees the name, so the same name can be taken again.
    first.reset();
    EXPECT_NE(host.Session().AcquireInstanceLock("ZUMA HALCYRA", error), nullptr);
}

// A subscriber may ask the host anything from inside its callback: the delivery runs on the
// host's own thread, outside every host lock, and in order.
TEST_F(SimHostTest, ASubscriberCallsBackIntoTheHost) {
    std::vector<std::string> seen;  // written on the delivery thread only
    auto token = host.Session().SubscribeDeviceChanges([&](const rk::RkDeviceChange& c) {
        const char kind = c.kind == rk::RkDeviceChangeKind::kArrival ? '+' : '-';
        // An entry holds the sign, the letters in the notice, a slash, the letters the host gives
        // when asked from inside the callback, and an "r" if D is removable. The arrival therefore
        // reads "+CD/CDr"; after the removal D is gone, and so is the "r".
        seen.push_back(kind + Letters(c.driveMask) + "/" +
                       Letters(host.Volumes().GetLogicalDriveMask()) +
                       (host.Volumes().IsRemovable('D') ? "r" : ""));
    });
    // A subscriber sees the host as it is when the call comes; in virtual time every change is
    // delivered (callbacks included) before time moves on, so a pause orders them.
    const int port = host.Connect(AddPlayer("p"));
    host.Clock().SleepMs(10);
    host.Unplug(port);
    host.Clock().SleepMs(10);
    EXPECT_EQ(seen, (std::vector<std::string>{"+CD/CDr", "-C/C"}));
}

// Ending a subscription while its callback runs waits for the call to end, and no later change
// reaches it; a callback may end its own subscription.
TEST_F(SimHostTest, UnsubscribeDuringADelivery) {
    // Atomic because the callbacks run on the host's delivery thread while the test reads these
    // from its own.
    std::atomic<int> slowCalls{0};
    std::atomic<bool> inside{false};
    auto entered = host.Clock().CreateSignal(true);
    auto slow = host.Session().SubscribeDeviceChanges([&](const rk::RkDeviceChange&) {
        // Set before the signal, so the test thread, once woken, is certain to find the callback
        // running.
        inside = true;
        entered->Set();
        host.Clock().SleepMs(5000);  // a long call, in virtual time
        inside = false;
        ++slowCalls;
    });
    // Declared before the subscription is made, so that the callback can capture it and end it.
    // Nothing is connected yet, so no delivery can come before the assignment.
    std::unique_ptr<rk::IRkHostToken> self;
    std::atomic<int> selfCalls{0};
    self = host.Session().SubscribeDeviceChanges([&](const rk::RkDeviceChange&) {
        ++selfCalls;
        self.reset();  // from inside its own delivery: no wait for itself
    });
    const int port = host.Connect(AddPlayer("p"));
    // Without this wait the subscription could end before its delivery began, and the test would
    // prove nothing.
    ASSERT_TRUE(entered->Wait(rk::kRkNoTimeLimit));
    // Must block until the callback returns. Coming back sooner, it would leave `inside` true and
    // the count at zero.
    slow.reset();
    EXPECT_FALSE(inside) << "the token went while its callback still ran";
    EXPECT_EQ(slowCalls, 1);
    host.Unplug(port);
    host.Replug(port);
    // Longer than the 5 seconds a slow call takes, so a stray delivery would have had time to
    // finish and be counted.
    host.Clock().SleepMs(10'000);
    EXPECT_EQ(slowCalls, 1) << "a change reached an ended subscription";
    EXPECT_EQ(selfCalls, 1);
}

// Tearing a host down while its timers run and notifications flow, in both clock modes: the
// timers and deliveries that run call back into the host, which must still be whole.
TEST_F(SimHostTest, TeardownWhileTimersAndNotificationsRun) {
    const auto player = AddPlayer("t");  // handed from each host to the next
    // Two modes of five rounds make ten hosts, one after another. Apart from the count check
    // below, the test passes by coming to its end: a teardown that hangs or crashes fails it.
    for (const auto mode : {rk::CRkSimClock::Mode::kVirtual, rk::CRkSimClock::Mode::kReal}) {
        for (int round = 0; round < 5; ++round) {
            auto sim = std::make_unique<CRkSimHost>(mode);
            CRkSimHost* const raw = sim.get();  // `sim` reads null while the host is destroyed
            std::atomic<int> calls{0};
            auto token =
                sim->Session().SubscribeDeviceChanges([&calls, raw](const rk::RkDeviceChange&) {
                    (void)raw->Volumes().GetLogicalDriveMask();
                    ++calls;
                });
            const int port = sim->Connect(player);
            const auto now = sim->SimClock().NowMs();
            // Six timers fall due one millisecond apart, from now to now + 5, and each replugs the
            // same port to keep notifications coming.
            for (int i = 0; i < 6; ++i) {
                sim->SimClock().AddTimer(now + static_cast<std::uint64_t>(i),
                                         [raw, port] { raw->Replug(port); });
            }
            // Rounds 1 and 3 pause first, so some timers have already run; rounds 0, 2 and 4 tear
            // the host down at once.
            if (round % 2 == 1) {
                sim->Clock().SleepMs(3);  // some timers run before the teardown, some during
                // Only virtual time promises that deliveries finish before the clock moves; on the
                // real clock the arrival may still be on its way after 3 ms.
                if (mode == rk::CRkSimClock::Mode::kVirtual) {
                    EXPECT_GE(calls, 1) << "the arrival was delivered before time moved on";
                }
            }
            sim.reset();
            token.reset();  // the token outlives its host
        }
    }
}
