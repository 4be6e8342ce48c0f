// The Windows host's facets against the fake system layer: which volume belongs to the player's
// USB device, the recovery forms' devices (HID reports, WinUSB pipes), device-change messages,
// the host class, and files on a volume.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/windows/win_disk.h"
#include "platform/windows/win_host.h"
#include "platform/windows/win_monitor.h"
#include "tests/platform/windows/fake_win_sys.h"
#include "tests/support/remove_tree.h"

namespace {

using namespace rk::winhost;

// These two must agree with the VID_ and PID_ text in the instance ids set up below and in the
// portable device's path.
constexpr std::uint16_t kVid = 0xF1E7;
constexpr std::uint16_t kPid = 0x2D10;

// E: and G: are the player's two data drives (disks 2 and 4, one USB device), F: a card reader
// (disk 3) of another maker, H: a volume the system will not open, C: the fixed system disk.
struct HostFixture : ::testing::Test {
    std::shared_ptr<rktest::FakeWinSys> sys = std::make_shared<rktest::FakeWinSys>();
    std::unique_ptr<CRkWinHost> host;

    // Enters every link from a letter to its USB device: the volume reports a disk number, a disk
    // interface reports the same number, that interface has a device instance, and the instance's
    // parent carries the id text with vendor and product. If one link is left out, the volume can
    // no longer be tied to a device.
    void Disk(char letter, std::uint32_t number, std::uint32_t devInst, std::uint32_t parent,
              std::wstring parentId) {
        const std::wstring volume = VolumePath(letter);
        sys->devices[volume].hasDiskNumber = true;
        sys->devices[volume].diskNumber = number;
        const std::wstring disk = L"\\\\?\\usbstor#disk&ven_x#" + std::to_wstring(number);
        sys->devices[disk].hasDiskNumber = true;
        sys->devices[disk].diskNumber = number;
        // The drive's own path needs an entry as well, because opening a volume's disk goes
        // through it.
        sys->devices[PhysicalDrivePath(number)] = {};
        sys->interfaces[GuidText(kGuidDiskInterface)].push_back({disk, devInst});
        sys->parents[devInst] = parent;
        sys->instanceIds[parent] = std::move(parentId);
    }

    void SetUp() override {
        // E: and G: name the same parent, 22, and the same id, which makes them two disks of one
        // device. C: has a PCI parent, so it has no USB ids to match.
        Disk('C', 0, 10, 20, L"PCI\\VEN_8086&DEV_2922\\3&0");
        Disk('E', 2, 12, 22, L"USB\\VID_F1E7&PID_2D10\\0123456789");
        Disk('F', 3, 13, 23, L"USB\\VID_0BDA&PID_0129\\2010");
        Disk('G', 4, 14, 22, L"USB\\VID_F1E7&PID_2D10\\0123456789");
        // H: exists but fails to open, unlike Q:, which has no entry at all. The tests tell the
        // two apart as "access" and "not found".
        sys->devices[VolumePath('H')].openError = kWinErrAccessDenied;
        // Bit 0 stands for A:, so the clear bit 1 means there is no B:.
        sys->driveMask = 0b11111101;  // A, C..H
        // The numbers are the system's drive types: 2 is removable, 3 is fixed.
        sys->driveTypes = {{'C', 3}, {'E', 2}, {'F', 2}, {'G', 2}, {'H', 2}};
        RkWinHostOptions options;
        options.instanceLock = [](std::string_view, rk::RkSysError& error) {
            error = rk::kSysErrExists;
            return std::unique_ptr<rk::IRkHostToken>();
        };
        host = std::make_unique<CRkWinHost>(std::move(options), sys);
    }
};

TEST_F(HostFixture, VolumesAreTiedToTheUsbDeviceTheirDiskHangsBelow) {
    rk::IRkHostVolumes& v = host->Volumes();
    EXPECT_EQ(v.GetLogicalDriveMask(), 0b11111101U);
    EXPECT_TRUE(v.IsRemovable('E'));
    EXPECT_FALSE(v.IsRemovable('C'));
    // Drive letters are expected in upper case; a lower-case one is refused instead of converted.
    EXPECT_FALSE(v.IsRemovable('a')) << "not a letter";

    EXPECT_TRUE(v.IsVolumeOnUsbDevice('E', kVid, kPid));
    EXPECT_TRUE(v.IsVolumeOnUsbDevice('G', kVid, kPid)) << "the second data drive";
    EXPECT_FALSE(v.IsVolumeOnUsbDevice('F', kVid, kPid)) << "the card reader";
    EXPECT_FALSE(v.IsVolumeOnUsbDevice('C', kVid, kPid));
    EXPECT_FALSE(v.IsVolumeOnUsbDevice('H', kVid, kPid)) << "a volume that does not open";
    EXPECT_FALSE(v.IsVolumeOnUsbDevice('Q', kVid, kPid)) << "no volume";
    // Vendor and product must both match; here the product differs by one.
    EXPECT_FALSE(v.IsVolumeOnUsbDevice('E', kVid, 0x2D11)) << "another product";
    // With its own ids the card reader is found. This shows that its refusal above came from
    // comparing the ids and not from a lookup that failed.
    EXPECT_TRUE(v.IsVolumeOnUsbDevice('F', 0x0BDA, 0x0129));

    EXPECT_EQ(v.GetVolumeDeviceKey('E'), v.GetVolumeDeviceKey('G'));
    EXPECT_NE(v.GetVolumeDeviceKey('E'), v.GetVolumeDeviceKey('F'));
    // A volume without a device yields an empty key, so without this check the equality of E: and
    // G: could be two empty strings.
    EXPECT_FALSE(v.GetVolumeDeviceKey('E').empty());
    EXPECT_EQ(v.GetVolumeDeviceKey('Q'), "");
    // This covers the failed lookups too: none of them may leave a query handle open.
    EXPECT_EQ(sys->openHandles, 0) << "every query handle was closed";
}

TEST_F(HostFixture, VolumesAndTheirDisksOpenForReadingAndWriting) {
    rk::IRkHostVolumes& v = host->Volumes();
    std::unique_ptr<rk::IRkDiskHandle> handle;
    EXPECT_EQ(v.OpenVolume('H', handle), rk::kSysErrAccess);
    EXPECT_EQ(v.OpenVolume('Q', handle), rk::kSysErrNotFound);
    // G: is on disk 4, so this has to end at PhysicalDrive4, as the log shows below. The drive
    // number comes from the volume and not from the letter's position.
    ASSERT_EQ(v.OpenVolumeDisk('G', handle), rk::kSysOk);
    std::vector<std::uint8_t> sector(512);
    EXPECT_EQ(handle->ReadAt(1024, sector), rk::kSysOk);
    EXPECT_EQ(sys->CallsStartingWith("read").back(), "read 1024 512 \\\\.\\PhysicalDrive4");
    EXPECT_EQ(sys->CallsStartingWith("open").back(), "open \\\\.\\PhysicalDrive4");
    EXPECT_EQ(v.OpenVolumeDisk('Q', handle), rk::kSysErrNotFound);
    ASSERT_EQ(v.OpenPhysicalDrive(2, handle), rk::kSysOk);
    EXPECT_EQ(v.OpenPhysicalDrive(7, handle), rk::kSysErrNotFound);
    // The variable has held two drives in turn. The count of 0 shows that the first was closed
    // when the second replaced it, and that the failed opens left nothing behind.
    handle.reset();
    EXPECT_EQ(sys->openHandles, 0);
}

// The ids are taken from the path text, in either letter case and with more text allowed behind
// them. The third HID path has no ids and the fourth has a "g" among its hexadecimal digits, so
// three of the five paths remain.
TEST_F(HostFixture, RecoveryFormsAreListedWithTheIdsTheirPathsName) {
    sys->interfaces[GuidText(kGuidHidInterface)] = {
        {L"\\\\?\\hid#vid_f1e8&pid_3b02#7&1a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 1},
        {L"\\\\?\\HID#VID_046D&PID_C52B&MI_00#8&2&0#{4d1e55b2-f16f-11cf-88cb-001111000030}", 2},
        {L"\\\\?\\hid#acpi_device#1#{4d1e55b2-f16f-11cf-88cb-001111000030}", 3},
        {L"\\\\?\\hid#vid_f1e8&pid_3g02#x", 4},
    };
    sys->interfaces[GuidText(kGuidRecoveryInterface)] = {
        {L"\\\\?\\usb#vid_f1e8&pid_3a01#5&abc&0&1#{a441a6e1-ec62-46fb-9989-2cd78f1aaa34}", 5}};
    const std::vector<rk::RkUsbDeviceInfo> list = host->Usb().ListUsbDevices();
    ASSERT_EQ(list.size(), 3U) << "paths without ids are left out";
    // The recovery interface comes first in the list although it was entered after the HID paths.
    EXPECT_EQ(list[0].kind, rk::RkUsbKind::kRecoveryBulk);
    EXPECT_EQ(list[0].vendorId, 0xF1E8);
    EXPECT_EQ(list[0].productId, 0x3A01);
    EXPECT_EQ(list[1].kind, rk::RkUsbKind::kHid);
    EXPECT_EQ(list[1].productId, 0x3B02);
    EXPECT_EQ(list[2].vendorId, 0x046D);
    EXPECT_EQ(list[2].productId, 0xC52B);
}

TEST_F(HostFixture, HidReportsGoWholeWithinTheirTimeLimit) {
    const std::wstring path = L"\\\\?\\hid#vid_f1e8&pid_3b01#1";
    // The 65 bytes of a report include the leading report id byte, so 64 are left for data.
    sys->devices[path].hidCaps = {0xFF00, 1, 65, 65};
    std::unique_ptr<rk::IRkHidDevice> hid;
    ASSERT_EQ(host->Usb().OpenHidDevice(Narrow(path), hid), rk::kSysOk);
    EXPECT_EQ(sys->CallsStartingWith("open").back(), "open " + Narrow(path));
    EXPECT_EQ(hid->GetOutputReportLength(), 65);
    EXPECT_EQ(hid->GetInputReportLength(), 65);

    std::vector<std::uint8_t> report(65, 0xDB);
    // One byte short of the report length: the call is refused rather than padded.
    EXPECT_EQ(hid->WriteReport(std::span(report).first(64), 5000), rk::kSysErrInvalid);
    EXPECT_TRUE(sys->CallsStartingWith("writewithin").empty()) << "a short report is not sent";
    EXPECT_EQ(hid->WriteReport(report, 5000), rk::kSysOk);
    // The results queued here answer the writes that follow; with nothing queued, as for the write
    // before, the fake reports success.
    sys->writeWithinResults = {kWinErrTimeout};
    EXPECT_EQ(hid->WriteReport(report, 5000), rk::kSysErrTimedOut);
    // Two entries for three calls: the short report was not sent, and the write that timed out was
    // not tried again.
    EXPECT_EQ(sys->CallsStartingWith("writewithin"),
              (std::vector<std::string>(2, "writewithin 65 5000 " + Narrow(path))));

    const std::wstring broken = L"\\\\?\\hid#vid_f1e8&pid_3b03#1";
    // Reading the capabilities fails after the device has been opened, so the failing open has to
    // close that handle itself. The count below shows it.
    sys->devices[broken].hidCapsError = 13;  // ERROR_INVALID_DATA
    EXPECT_NE(host->Usb().OpenHidDevice(Narrow(broken), hid), rk::kSysOk);
    hid.reset();
    EXPECT_EQ(sys->openHandles, 0);
}

TEST_F(HostFixture, BulkBlocksGoToTheFirstBulkOutPipeAndAStalledPipeIsReset) {
    const std::wstring path = L"\\\\?\\usb#vid_f1e8&pid_3a01#1";
    // Each entry is pipe type, address and packet size. Type 2 is bulk and 3 is interrupt, and an
    // address with bit 7 set is an input. That rules out 0x81 and 0x82, leaving 0x01 as the first
    // match ahead of 0x02.
    sys->devices[path].pipes = {{3, 0x81, 8}, {2, 0x82, 512}, {2, 0x01, 512}, {2, 0x02, 512}};
    std::unique_ptr<rk::IRkBulkDevice> bulk;
    ASSERT_EQ(host->Usb().OpenBulkDevice(Narrow(path), bulk), rk::kSysOk);
    std::vector<std::uint8_t> block(4096, 1);
    std::uint32_t transferred = 0;
    EXPECT_EQ(bulk->Write(block, 1000, transferred), rk::kSysOk);
    EXPECT_EQ(transferred, 4096U);
    // The limit is the same as before, so this write must not set the pipe's timeout again.
    EXPECT_EQ(bulk->Write(block, 1000, transferred), rk::kSysOk);
    // Used up in order: the next write meets the stall and the one after it runs out of time.
    sys->winUsbWriteResults = {kWinErrGenFailure, kWinErrSemTimeout};
    EXPECT_EQ(bulk->Write(block, 1000, transferred), rk::kSysErrIo);
    // The count still held 4096 from the write before, so a failure has to set it back to 0.
    EXPECT_EQ(transferred, 0U);
    EXPECT_EQ(bulk->Write(block, 2000, transferred), rk::kSysErrTimedOut);
    EXPECT_EQ(sys->CallsStartingWith("timeout"),
              (std::vector<std::string>{"timeout 1 1000", "timeout 1 2000"}))
        << "set once for each new limit";
    EXPECT_EQ(sys->CallsStartingWith("pipewrite 1").size(), 4U);
    EXPECT_EQ(sys->CallsStartingWith("reset"), (std::vector<std::string>{"reset 1"}))
        << "only the stall resets the pipe";
    bulk.reset();
    EXPECT_EQ(sys->openWinUsb, 0);
    EXPECT_EQ(sys->openHandles, 0);

    const std::wstring inOnly = L"\\\\?\\usb#vid_f1e8&pid_3a01#2";
    // The one bulk pipe is an input. The open gets as far as the pipe list before it gives up, so
    // it must release both the WinUSB interface and the device handle.
    sys->devices[inOnly].pipes = {{2, 0x81, 512}};
    EXPECT_EQ(host->Usb().OpenBulkDevice(Narrow(inOnly), bulk), rk::kSysErrNotSupported);
    const std::wstring noDriver = L"\\\\?\\usb#vid_f1e8&pid_3a01#3";
    sys->devices[noDriver].winUsbError = kWinErrInvalidFunction;
    EXPECT_EQ(host->Usb().OpenBulkDevice(Narrow(noDriver), bulk), rk::kSysErrNotSupported);
    EXPECT_EQ(sys->openWinUsb, 0);
    EXPECT_EQ(sys->openHandles, 0);
}

TEST_F(HostFixture, PortableDevicesAreListedByTheirIdsAndTakeVendorOperations) {
    const std::wstring player =
        L"\\\\?\\usb#vid_f1e7&pid_2d10#0123#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
    // The trailing blanks matter: the manufacturer is expected back unchanged, not trimmed.
    sys->mtpDevices = {{player, L"Zuma Corporation   "},
                       {L"\\\\?\\swd#wpdbusenum#{x}", L"Other"}};  // no ids: left out
    EXPECT_TRUE(host->Usb().IsMtpAvailable());
    std::vector<rk::RkUsbDeviceInfo> mtp;
    for (const rk::RkUsbDeviceInfo& d : host->Usb().ListUsbDevices()) {
        if (d.kind == rk::RkUsbKind::kMtp) {
            mtp.push_back(d);
        }
    }
    ASSERT_EQ(mtp.size(), 1U);
    EXPECT_EQ(mtp[0].vendorId, kVid);
    EXPECT_EQ(mtp[0].productId, kPid);

    std::unique_ptr<rk::IRkMtpDevice> device;
    ASSERT_EQ(host->Usb().OpenMtpDevice(mtp[0].path, device), rk::kSysOk);
    EXPECT_EQ(device->GetManufacturer(), "Zuma Corporation   ");
    EXPECT_EQ(device->GetCanonicalName(), Narrow(player));

    // There are two levels of failure. The return value says whether the system could carry out
    // the operation, and responseCode says what the device answered. A refusal by the device is
    // still a successful call, with its code in the response.
    sys->onMtpExecute = [](std::uint16_t code, std::span<const std::uint32_t>,
                           RkWinMtpAnswer& answer) -> std::uint32_t {
        if (code == 0x97F4) {
            // The low 16 bits of such an HRESULT hold the system error, here 0x1F = 31, and it is
            // expected to come out as an I/O error.
            return 0x8007001FU;  // the system's "device not functioning", as an HRESULT
        }
        answer.responseCode = code == 0x97F5 ? 0x2001 : 0x2005;
        // The response has room for five, so the last two are dropped and paramCount becomes 5.
        answer.params = {1, 2, 3, 4, 5, 6, 7};  // more than the seam holds
        return 0;
    };
    const std::uint32_t versionParams[] = {0xFE, 7};
    rk::RkMtpResponse response;
    ASSERT_EQ(device->VendorOperation(0x97F5, versionParams, response), rk::kSysOk);
    EXPECT_EQ(response.code, 0x2001);
    EXPECT_EQ(response.paramCount, 5U);
    EXPECT_EQ(response.params[4], 5U);
    ASSERT_EQ(device->VendorOperation(0x97F3, {}, response), rk::kSysOk);
    EXPECT_EQ(response.code, 0x2005) << "the device's own refusal is an answer";
    const std::uint32_t zero[] = {0};
    EXPECT_EQ(device->VendorOperation(0x97F4, zero, response), rk::kSysErrIo);
    // One more than a request may carry. It is refused before the system is called, and so it is
    // absent from the log below.
    const std::uint32_t six[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(device->VendorOperation(0x97F1, six, response), rk::kSysErrInvalid);
    EXPECT_EQ(sys->CallsStartingWith("mtp "),
              (std::vector<std::string>{"mtp 97f5 fe 7", "mtp 97f3", "mtp 97f4 0"}))
        << "six parameters are not sent";
    device.reset();
    EXPECT_EQ(sys->openSessions, 0);

    // The low 16 bits are 5, "access denied", so errors from opening a session are translated in
    // the same way as those from an operation.
    sys->mtpOpenError = 0x80070005U;
    EXPECT_EQ(host->Usb().OpenMtpDevice(mtp[0].path, device), rk::kSysErrAccess);
    // The fake still has its devices entered, so their absence from the list must come from the
    // missing system support.
    sys->mtpUsable = false;
    EXPECT_FALSE(host->Usb().IsMtpAvailable());
    for (const rk::RkUsbDeviceInfo& d : host->Usb().ListUsbDevices()) {
        EXPECT_NE(d.kind, rk::RkUsbKind::kMtp);
    }
}

// Builds a volume message record: its size at 0, type 2 at 4 and the drive mask at 12, lowest byte
// first. A mask of 0x10 is bit 4, which is E:.
std::vector<std::uint8_t> VolumeRecord(std::uint32_t mask) {
    std::vector<std::uint8_t> r(20, 0);
    r[0] = 20;
    r[4] = 2;
    for (std::size_t i = 0; i < 4; ++i) {
        r[12 + i] = static_cast<std::uint8_t>(mask >> (8 * i));
    }
    return r;
}

// Builds an interface message record: its size at 0, type 5 at 4 and the GUID in bytes 12 to 27.
// The first three GUID fields are stored lowest byte first, while the last eight bytes keep their
// order. The name behind them stays empty.
std::vector<std::uint8_t> InterfaceRecord(const RkWinGuid& g) {
    std::vector<std::uint8_t> r(32, 0);
    r[0] = 32;
    r[4] = 5;
    for (std::size_t i = 0; i < 4; ++i) {
        r[12 + i] = static_cast<std::uint8_t>(g.data1 >> (8 * i));
    }
    r[16] = static_cast<std::uint8_t>(g.data2);
    r[17] = static_cast<std::uint8_t>(g.data2 >> 8);
    r[18] = static_cast<std::uint8_t>(g.data3);
    r[19] = static_cast<std::uint8_t>(g.data3 >> 8);
    std::copy(g.data4.begin(), g.data4.end(), r.begin() + 20);
    return r;
}

TEST(WinMonitor, DeviceChangeMessagesAreReadFromTheirRecords) {
    using K = rk::RkDeviceChangeKind;
    const RkWinGuid ports{
        0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
    std::vector<std::uint8_t> lying = VolumeRecord(0x10);
    // The record has 20 bytes, so a reader that trusted this size would run 20 bytes past its end.
    lying[0] = 40;  // claims more bytes than it has
    std::vector<std::uint8_t> shortHid = InterfaceRecord(kGuidHidInterface);
    // Here the stated size agrees with the buffer, but the GUID breaks off after its third field.
    // Checking the size alone would let this record through.
    shortHid.resize(20);
    shortHid[0] = 20;
    struct Case {
        const char* name;
        std::uint32_t event;
        std::vector<std::uint8_t> record;
        std::optional<K> expected;
    };
    // No value means the message is not passed on. That takes a known event, a record long enough
    // for its type, and a drive bit or a device class that matters. The "query remove" row has a
    // good record and fails on the event alone, and "header only" ends where the drive mask would
    // begin.
    const std::vector<Case> cases = {
        {"volume arrives", kDbtDeviceArrival, VolumeRecord(0x10), K::kArrival},
        {"volume leaves", kDbtDeviceRemoveComplete, VolumeRecord(0x10), K::kRemoval},
        {"volume without units", kDbtDeviceArrival, VolumeRecord(0), std::nullopt},
        {"HID interface", kDbtDeviceArrival, InterfaceRecord(kGuidHidInterface), K::kArrival},
        {"disk leaves", kDbtDeviceRemoveComplete, InterfaceRecord(kGuidDiskInterface), K::kRemoval},
        {"recovery device", kDbtDeviceArrival, InterfaceRecord(kGuidRecoveryInterface),
         K::kArrival},
        {"a serial port", kDbtDeviceArrival, InterfaceRecord(ports), std::nullopt},
        {"query remove", 0x8001, VolumeRecord(0x10), std::nullopt},
        {"nodes changed, no record", 0x0007, {}, std::nullopt},
        {"size lies", kDbtDeviceArrival, lying, std::nullopt},
        {"interface record cut short", kDbtDeviceArrival, shortHid, std::nullopt},
        {"header only", kDbtDeviceArrival, {12, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDeviceChange(c.event, c.record), c.expected) << c.name;
    }
}

TEST_F(HostFixture, ChangesReachSubscribersWithTheDriveMaskOfTheirMoment) {
    // The changes may be delivered on another thread, so the list is guarded and the test waits
    // for it.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<rk::RkDeviceChange> seen;
    auto token = host->Session().SubscribeDeviceChanges([&](const rk::RkDeviceChange& c) {
        const std::lock_guard lock(mutex);
        seen.push_back(c);
        cv.notify_all();
    });
    // Does nothing with the changes; it is there to show that a further subscriber does not open a
    // further window.
    auto second = host->Session().SubscribeDeviceChanges([](const rk::RkDeviceChange&) {});
    EXPECT_EQ(sys->CallsStartingWith("watch").size(), 1U) << "one window for every subscriber";
    // The fake keeps the function it was given for the window. Calling it below plays a message
    // from the system.
    ASSERT_TRUE(sys->watch);
    const std::vector<std::uint8_t> serial = InterfaceRecord(
        {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}});
    // Sent first on purpose: if it were passed on, it would take the place of seen[0] and upset
    // the checks below.
    sys->watch(kDbtDeviceArrival, serial);  // not a device the search cares about
    // Bit 8 is I:, the same bit as in the record of the next message.
    sys->driveMask = 0b111111101;           // I: came
    sys->watch(kDbtDeviceArrival, VolumeRecord(1U << 8));
    // The mask changes back at once, perhaps before the first change is delivered. seen[0] can
    // still show I: only if the mask was read when its message came in.
    sys->driveMask = 0b11111101;
    sys->watch(kDbtDeviceRemoveComplete, InterfaceRecord(kGuidVolumeInterface));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= 2; }));
        ASSERT_EQ(seen.size(), 2U);
        EXPECT_EQ(seen[0].kind, rk::RkDeviceChangeKind::kArrival);
        EXPECT_EQ(seen[0].driveMask, 0b111111101U);
        EXPECT_EQ(seen[1].kind, rk::RkDeviceChangeKind::kRemoval);
        EXPECT_EQ(seen[1].driveMask, 0b11111101U);
    }
    // The lock ended with the block above, so a callback still under way could take the mutex
    // while the subscriptions are dropped.
    token.reset();
    second.reset();
    host.reset();
    // The fake outlives the host through the test's own pointer, so its counter can still be read.
    EXPECT_EQ(sys->watchesEnded, 1) << "the window ends with the host";
}

TEST(WinSession, HostClassComesFromTheSystemsOwnVersion) {
    struct Case {
        std::uint32_t major, minor;
        // One flag feeds two unrelated answers, the registry key that marks a 64-bit system and
        // the administrator check, so that both are tried with both values.
        bool key64;
        rk::HostOsClass expected;
    };
    // The 64-bit key makes a difference for version 6.0 only; 6.1 with the key and 10.0 without it
    // both fall into the newer class.
    const std::vector<Case> cases = {
        {6, 0, false, rk::HostOsClass::kOsVista},
        {6, 0, true, rk::HostOsClass::kOsVista64},
        {6, 1, true, rk::HostOsClass::kOsWinNewer},
        {10, 0, false, rk::HostOsClass::kOsWinNewer},
        {0, 0, false, rk::HostOsClass::kOsUnsupported},  // the version could not be had
    };
    for (const Case& c : cases) {
        auto sys = std::make_shared<rktest::FakeWinSys>();
        sys->osMajor = c.major;
        sys->osMinor = c.minor;
        sys->registryKeys[kNtVdm64Key] = c.key64;
        sys->admin = c.key64;
        CRkWinHost host({}, sys);
        EXPECT_EQ(host.Session().GetHostOsClass(), c.expected) << c.major << "." << c.minor;
        EXPECT_EQ(host.Session().IsUserAdmin(), c.key64);
        // Set to success first, so the error checked below must have been written by the call.
        rk::RkSysError error = rk::kSysOk;
        EXPECT_EQ(host.Session().AcquireInstanceLock("x", error), nullptr);
        EXPECT_EQ(error, rk::kSysErrNotSupported) << "no lock taker given";
    }
}

// The files are real ones in a scratch folder that takes the place of the volume, while the fake
// system answers the questions about the volume itself.
TEST(WinVolumeFiles, FilesStayBelowTheVolumesRoot) {
    rktest::ScratchDir scratch("rk-winvol");
    const std::filesystem::path root = scratch.Path() / "E";
    std::filesystem::create_directories(root / "HDS");
    std::ofstream(root / "HDS" / "b.hds", std::ios::binary) << "bb";
    // Written after b.hds, yet expected first in the list, which has to come back ordered by name.
    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the listing.
    std::ofstream(root / "HDS" / "a.hds", std::ios::binary) << "a";
    auto sys = std::make_shared<rktest::FakeWinSys>();
    sys->devices[VolumePath('E')] = {};
    RkWinHostOptions options;
    // Returns the same folder for whatever letter is asked. It refers to `root`, which is declared
    // before the host and so outlives it.
    options.volumeRoot = [&](char) { return root; };
    CRkWinHost host(std::move(options), sys);
    rk::IRkVolumeFiles& files = host.VolumeFiles();

    std::vector<rk::RkFileEntry> entries;
    ASSERT_EQ(files.ListFiles('E', "HDS", entries), rk::kSysOk);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].name, "a.hds");
    EXPECT_EQ(entries[1].size, 2U);
    // The ways out of the root: climbing up, going down one folder and up two, starting at a root
    // with either slash, and naming another drive. Each must be refused by its text, before a file
    // is looked for.
    for (const char* outside : {"../x", "HDS/../../x", "/x", "C:x", "\\x"}) {
        EXPECT_EQ(files.ListFiles('E', outside, entries), rk::kSysErrInvalid) << outside;
        EXPECT_EQ(files.DeleteFile('E', outside), rk::kSysErrInvalid) << outside;
    }
    const std::string copy = (scratch.Path() / "copy.hds").string();
    ASSERT_EQ(files.CopyFromVolume('E', "HDS/b.hds", copy), rk::kSysOk);
    ASSERT_EQ(files.MakeDirectory('E', "SAVE"), rk::kSysOk);
    EXPECT_EQ(files.MakeDirectory('E', "SAVE"), rk::kSysOk) << "a folder already there";
    // Backslashes are accepted between folders as well as slashes; the delete below names the same
    // file with a slash.
    ASSERT_EQ(files.CopyToVolume('E', copy, "SAVE\\b.hds"), rk::kSysOk);
    EXPECT_EQ(std::filesystem::file_size(root / "SAVE" / "b.hds"), 2U);
    EXPECT_EQ(files.DeleteFile('E', "SAVE/b.hds"), rk::kSysOk);
    EXPECT_FALSE(std::filesystem::exists(root / "SAVE" / "b.hds"));

    rk::RkVolumeInfo info;
    ASSERT_EQ(files.QueryVolume('E', info), rk::kSysOk);
    EXPECT_EQ(info.fileSystem, "FAT32");
    EXPECT_EQ(info.freeClusters, 250U);
    EXPECT_EQ(info.mountPoint, "E:\\");
    // The folder function would answer for Q: too, so "not found" shows that this query asks the
    // system for the volume.
    EXPECT_EQ(files.QueryVolume('Q', info), rk::kSysErrNotFound);
}

TEST(WinHostFiles, WritesReplaceWholeAndRenamesNeverReplace) {
    rktest::ScratchDir scratch("rk-winfiles");
    CRkWinHostFiles files((scratch.Path() / "data").string());
    std::string folder;
    ASSERT_EQ(files.GetProgramDataFolder(folder), rk::kSysOk);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    const std::string a = (scratch.Path() / "a.bin").string();
    const std::string b = (scratch.Path() / "b.bin").string();
    const std::vector<std::uint8_t> first = {1, 2, 3};
    const std::vector<std::uint8_t> second = {9};
    ASSERT_EQ(files.WriteHostFile(a, first), rk::kSysOk);
    // The second content is shorter, so a write that did not cut the old file would leave 9, 2, 3.
    ASSERT_EQ(files.WriteHostFile(a, second), rk::kSysOk);
    std::vector<std::uint8_t> data;
    std::uint64_t size = 0;
    ASSERT_EQ(files.ReadHostFile(a, 16, data, size), rk::kSysOk);
    EXPECT_EQ(data, second);
    ASSERT_EQ(files.WriteHostFile(b, first), rk::kSysOk);
    // The target exists, so the rename is refused. The next read shows that b.bin kept its own
    // bytes.
    EXPECT_EQ(files.RenameHostPath(a, b), rk::kSysErrExists);
    // The limit cuts the data to two bytes, but `size` still gives the file's full 3, which tells
    // the caller that there is more.
    ASSERT_EQ(files.ReadHostFile(b, 2, data, size), rk::kSysOk);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(size, 3U);
    std::vector<rk::RkFileEntry> entries;
    ASSERT_EQ(files.ListHostFolder(scratch.Path().string(), entries), rk::kSysOk);
    // a.bin, b.bin and the data folder. A helper file left over from the writes would make the
    // count larger.
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].name, "a.bin");
    EXPECT_TRUE(entries[2].isDirectory);
    EXPECT_EQ(files.RemoveHostPath(a), rk::kSysOk);
    EXPECT_EQ(files.ReadHostFile(a, 16, data, size), rk::kSysErrNotFound);
}

}  // namespace
