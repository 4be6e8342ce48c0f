// rkwinprobe [LETTER]: the calls the Windows host makes to find a player on a drive letter and
// to talk to it, one at a time through the host's own system layer, each answer on a line:
// the drive list and type, the volume opened, an INQUIRY and a vendor command through the
// direct pass-through, a sector read, the disk number, the disks and volumes SetupAPI lists
// with their parents' instance ids, the physical drives and the geometry and layout codes.
// Exit status 0 when the volume opened and both commands came back with GOOD status.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/windows/win_disk.h"
#include "platform/windows/win_sys.h"
#include "platform/windows/win_volumes.h"
#include "protocol/info_commands.h"

namespace {

using namespace rk::winhost;

// Printable ASCII of an answer's bytes, the rest as dots.
std::string Text(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (const std::uint8_t b : bytes) {
        // Keeps 0x20 to 0x7E, so the spaces that pad a fixed-length field stay visible and the
        // text has one character for each byte.
        out.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
    }
    return out;
}

// Two lower-case digits for each byte without separators: the bytes 0x55 0xAA give "55aa". The
// buffer has room for both digits and the terminating zero.
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

void Say(const char* step, const std::string& what) {
    std::printf("probe: %s: %s\n", step, what.c_str());
    // Flushed after each line, so that when a call hangs or the program dies, the output already
    // shows how far it came, even through a pipe.
    std::fflush(stdout);
}

// The sense length is what the system reported, so it is cut to the size of the buffer before the
// span is taken; a longer one would read past the end.
std::string Outcome(const rk::RkScsiResult& r) {
    return "system error " + std::to_string(r.systemError) + ", SCSI status " +
           std::to_string(r.scsiStatus) + ", " + std::to_string(r.bytesTransferred) +
           " bytes, sense " +
           Hex(std::span<const std::uint8_t>(r.sense).first(
               std::min<std::size_t>(r.senseLength, r.sense.size())));
}

bool Inquiry(rk::IRkDiskHandle& disk) {
    // The fifth byte is the allocation length, the most the device may return. It must match the
    // size of `data` below, so change the two together.
    const std::array<std::uint8_t, 6> cdb = {0x12, 0, 0, 0, 36, 0};
    std::array<std::uint8_t, 36> data{};
    rk::RkScsiRequest request;
    request.cdb = cdb;
    request.direction = rk::RkScsiDirection::kIn;
    // The answer is written into this array during ExecuteScsi, so it must live until the text has
    // been made from it. It starts as zeros, and bytes the device did not send stay zero.
    request.dataIn = data;
    request.timeoutSec = 10;
    const rk::RkScsiResult r = disk.ExecuteScsi(request);
    // The vendor takes bytes 8 to 15 and the product bytes 16 to 31 of the standard answer, so at
    // least 32 bytes are needed to show both. The count is limited to the array in case more is
    // reported.
    const std::size_t got = std::min<std::size_t>(r.bytesTransferred, data.size());
    Say("inquiry",
        Outcome(r) + (got >= 32 ? ", vendor '" + Text(std::span(data).subspan(8, 8)) +
                                      "' product '" + Text(std::span(data).subspan(16, 16)) + "'"
                                : std::string()));
    // Three things must hold: the system passed the command, the device answered GOOD (status 0),
    // and the names arrived. The last four bytes are not required.
    return r.systemError == rk::kSysOk && r.scsiStatus == 0 && got >= 32;
}

// Uses the host's own command class rather than bytes written out here, so the probe sends what
// the host would send. BuildCdb has to succeed before the command block is read.
bool VendorCommand(rk::IRkDiskHandle& disk) {
    CRkGetProtocolVersion command;
    if (command.BuildCdb() != RKERR_SUCCESS) {
        Say("vendor", "the command block could not be built");
        return false;
    }
    std::array<std::uint8_t, 2> data{};
    rk::RkScsiRequest request;
    // Only the first GetCdbLength bytes are sent, since the length is what tells how much of the
    // block belongs to this command.
    request.cdb = command.GetCdb().Bytes().first(command.GetCdbLength());
    request.direction = rk::RkScsiDirection::kIn;
    request.dataIn = data;
    request.timeoutSec = 10;
    const rk::RkScsiResult r = disk.ExecuteScsi(request);
    Say("vendor",
        "protocol version (" + Hex(request.cdb.first(2)) + "): " + Outcome(r) + ", answer " +
            Hex(std::span(data).first(std::min<std::size_t>(r.bytesTransferred, data.size()))));
    // Stricter than the line printed above: exactly two bytes count as an answer, while a short
    // one is still shown for diagnosis but fails.
    return r.systemError == rk::kSysOk && r.scsiStatus == 0 && r.bytesTransferred == 2;
}

// Prints the error and the number found even when the listing failed, then one line for each
// interface. Nothing here affects the exit status.
void Interfaces(IRkWinSys& sys, const char* name, const RkWinGuid& guid) {
    std::vector<RkWinInterface> found;
    const std::uint32_t error = sys.ListInterfaces(guid, found);
    Say("setupapi", std::string(name) + " interfaces: error " + std::to_string(error) + ", " +
                        std::to_string(found.size()) + " present");
    for (const RkWinInterface& one : found) {
        std::uint32_t parent = 0;
        std::wstring id;
        const std::uint32_t parentError = sys.ParentOf(one.devInst, parent);
        // The instance id is asked for only when the parent was found. Otherwise the line shows id
        // error 0 with an empty id, so read the parent error first.
        const std::uint32_t idError = parentError == 0 ? sys.InstanceIdOf(parent, id) : 0;
        Say("setupapi", "  " + Narrow(one.path) + " parent error " + std::to_string(parentError) +
                            " id error " + std::to_string(idError) + " '" + Narrow(id) + "'");
    }
}

void DeviceNumber(IRkWinSys& sys, const std::wstring& path) {
    RkWinHandle h = kRkWinInvalidHandle;
    // Opened for queries only, as the device number needs no access to the data.
    const std::uint32_t opened = sys.OpenDevice(path, RkWinOpen::kQuery, h);
    if (opened != 0) {
        Say("device-number", Narrow(path) + ": open error " + std::to_string(opened));
        return;
    }
    // Three 32-bit values: device type, disk number and partition number. They are printed raw and
    // little-endian, so disk 1 shows as 01000000 in the middle group of eight digits.
    std::array<std::uint8_t, 12> record{};
    std::uint32_t returned = 0;
    const std::uint32_t error =
        sys.IoControl(h, kIoctlStorageGetDeviceNumber, {}, record, returned);
    // Closed by hand, on the only path where the open succeeded. A return added before this line
    // would leak the handle.
    sys.CloseHandle(h);
    Say("device-number", Narrow(path) + ": error " + std::to_string(error) + ", " +
                             std::to_string(returned) + " bytes " + Hex(record));
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first character counts and it must be upper case: "E:" gives E, while "e" or no
    // argument falls back to D.
    const char letter = argc > 1 && argv[1][0] >= 'A' && argv[1][0] <= 'Z' ? argv[1][0] : 'D';
    std::shared_ptr<IRkWinSys> sys = MakeWinSys();
    CRkWinVolumes volumes(sys);

    // Room for 26 letters and a terminating zero. As the array starts as zeros, it is a valid
    // string however many letters are filled in.
    char mask[27] = {};
    const std::uint32_t drives = volumes.GetLogicalDriveMask();
    for (int i = 0, n = 0; i < 26; ++i) {
        // Bit 0 stands for A, bit 1 for B and so on, so a mask of 0x0C gives "CD".
        if ((drives & (1U << i)) != 0) {
            mask[n++] = static_cast<char>('A' + i);
        }
    }
    Say("drives", std::string("letters ") + mask + ", type of " + letter + ": " +
                      std::to_string(sys->DriveType(letter)) +
                      (volumes.IsRemovable(letter) ? " (removable)" : " (not removable)"));

    std::unique_ptr<rk::IRkDiskHandle> disk;
    const rk::RkSysError opened = volumes.OpenVolume(letter, disk);
    Say("open", Narrow(VolumePath(letter)) + ": error " + std::to_string(opened));
    bool ok = false;
    if (opened == rk::kSysOk && disk) {
        // Both results are stored before they are combined. Written as one expression with &&, a
        // failed inquiry would skip the vendor command and its line.
        const bool inquiry = Inquiry(*disk);
        const bool vendor = VendorCommand(*disk);
        ok = inquiry && vendor;
        // From here on the steps only report; `ok` is already settled. The last two bytes of the
        // sector are shown because a boot sector ends in 55aa.
        std::vector<std::uint8_t> sector(512);
        const rk::RkSysError read = disk->ReadAt(0, sector);
        Say("read",
            "sector 0: error " + std::to_string(read) + ", ends " + Hex(std::span(sector).last(2)));
        rk::RkDiskGeometry geometry;
        const rk::RkSysError geo = disk->GetGeometry(geometry);
        Say("geometry", "error " + std::to_string(geo) + ", " +
                            std::to_string(geometry.bytesPerSector) + " bytes a sector");
        rk::RkDriveLayout layout;
        Say("layout", "error " + std::to_string(disk->GetLayout(layout)));
        Say("lock", "error " + std::to_string(disk->Lock()) + ", unlock error " +
                        std::to_string(disk->Unlock()));
        // Lets go of the volume before the steps below open the same path again.
        disk.reset();
    }

    // Runs even when the volume could not be opened above, since these answers help to tell why.
    DeviceNumber(*sys, VolumePath(letter));
    Interfaces(*sys, "disk", kGuidDiskInterface);
    Interfaces(*sys, "volume", kGuidVolumeInterface);
    // The parent's instance id (lower case) when the volume's disk was found among SetupAPI's
    // disks, "diskN" when only its number is known, empty when not even that.
    Say("usb", "device key '" + volumes.GetVolumeDeviceKey(letter) + "'");
    for (std::uint32_t n = 0; n < 4; ++n) {
        // Declared inside the loop, so each drive is released before the next is opened. A number
        // without a drive just shows its open error.
        std::unique_ptr<rk::IRkDiskHandle> drive;
        Say("physical", Narrow(PhysicalDrivePath(n)) + ": open error " +
                            std::to_string(volumes.OpenPhysicalDrive(n, drive)));
    }
    return ok ? 0 : 1;
}
