// The virtual player's vocabulary: its forms on the bus, its settings, its drives and the
// faults it can be told to inject. Everything here is plain data, kept in the player's state
// file as JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rksim {

// How the player shows up on the USB bus.
enum class Form : std::uint8_t {
    kUnplugged,  // not on the bus (cable out, or restarting)
    kHostlink,   // mass storage, normal firmware
    kLimited,    // mass storage, old firmware (protocol 2.x)
    kUpdater,    // mass storage, the small updater firmware
    kRecovery,   // boot ROM, recovery-class bulk device
    kHid,        // boot ROM, HID device
    kMtp,        // normal firmware presenting an MTP device
};

const char* FormName(Form form);
std::optional<Form> FormFromName(const std::string& name);
bool IsMassStorage(Form form);

// Drive types and tags as they travel in the allocation table.
enum DriveType : std::uint8_t {
    kDriveData = 0,
    kDriveSystem = 1,
    kDriveHidden = 2,
    kDriveNonVolatile = 3,
};
inline constexpr std::uint8_t kTagData = 0x0A;
inline constexpr std::uint8_t kTagJanus = 0x0B;
inline constexpr std::uint8_t kTagSettings = 0x0C;
inline constexpr std::uint8_t kTagApp1 = 0x50;
inline constexpr std::uint8_t kTagApp2 = 0x60;
inline constexpr std::uint8_t kTagApp3 = 0x70;
inline constexpr std::uint8_t kTagUpdater = 0xFE;

struct Version {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t revision = 0;
    bool operator==(const Version&) const = default;
};

struct ProtocolLevel {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

// Everything about a player that does not change while it runs (rksim can change it).
struct Settings {
    // USB identities.
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;         // hostlink, limited and MTP forms
    std::uint16_t updaterProductId = 0;  // updater form (same vendor id)
    std::uint16_t recoveryVendorId = 0;  // boot ROM forms
    std::uint16_t recoveryProductId = 0;
    std::uint16_t hidProductId = 0;
    // SCSI identities (INQUIRY).
    std::string inquiryVendor;
    std::string inquiryProduct;
    std::string inquiryRevision;
    std::string updaterVendor;
    std::string updaterProduct;
    std::string mtpManufacturer;
    std::string serial;  // USB serial number text, also the chip serial number bytes

    // Firmware and chip.
    ProtocolLevel hostlinkProtocol;
    ProtocolLevel limitedProtocol;
    ProtocolLevel updaterProtocol;
    Form normalForm = Form::kHostlink;    // what the normal firmware boots into
    Form recoveryForm = Form::kRecovery;  // kRecovery (bulk) or kHid, by chip
    std::uint16_t chipId = 0;
    std::uint16_t romRevision = 0;
    bool updateCapable = true;
    std::uint32_t deviceProperty0 = 0;
    std::uint32_t deviceProperty1 = 0;

    // Media.
    std::uint64_t capacityBytes = 0;
    std::uint8_t mediaType = 0;  // 0 NAND
    std::uint32_t pageSize = 0;
    std::uint32_t nandManufacturerId = 0;
    std::array<std::uint8_t, 8> nandId{};
    std::uint32_t chipSelects = 0;
    std::uint32_t systemSectorSize = 0;      // system and hidden drives
    std::uint32_t dataSectorSize = 0;        // data drives
    std::uint32_t maxDrives = 0;             // the updater drive included
    std::uint64_t janusDefaultBytes = 0;     // a licence store requested with size 0
    std::uint64_t settingsDefaultBytes = 0;  // another hidden drive requested with size 0
    std::uint8_t updaterDriveType = kDriveNonVolatile;

    // HID reports (lengths include the report-id byte).
    std::uint16_t hidOutputReportLength = 0;
    std::uint16_t hidInputReportLength = 0;

    // Timing, in milliseconds of host-clock time.
    std::uint32_t resetDelayMs = 0;         // off the bus after a reset, before it re-enumerates
    std::uint32_t downloadBootDelayMs = 0;  // after a recovery download, before the updater disk
    std::uint32_t downloadIdleMs = 0;       // bulk download ends after this quiet time
    std::uint32_t eraseMediaMs = 0;
    std::uint32_t janusInitMs = 0;
    std::uint32_t dataStoreInitMs = 0;
    std::uint32_t latencyMs = 0;       // every command and transfer
    std::uint64_t bytesPerSecond = 0;  // 0 = unlimited
};

Settings DefaultSettings();

// One logical drive of the media.
struct Drive {
    std::uint8_t number = 0;
    std::uint8_t type = kDriveData;
    std::uint8_t tag = 0;
    std::uint64_t sizeBytes = 0;  // as reported; whole sectors
    std::uint32_t sectorSize = 512;
    Version componentVersion;
    Version productVersion;
    std::string file;  // sector file inside the state directory
    // Image bookkeeping for the boot decision: sectors written in one run from sector 0 since
    // the drive was last erased, and whether a write was cut off or went elsewhere.
    std::uint64_t writtenRun = 0;
    bool torn = false;

    std::uint64_t SectorCount() const { return sectorSize == 0 ? 0 : sizeBytes / sectorSize; }
};

// What a fault does when it fires.
enum class FaultKind : std::uint8_t {
    kDeviceError,       // CHECK CONDITION, sense key 9, the given device code
    kTransportError,    // the request fails on the bus (system error EIO)
    kTimeout,           // no answer until the command's time limit
    kUnplugAfterBytes,  // the player leaves the bus once `bytes` more bytes have moved
    kCorruptReadBack,   // a read answers with one byte changed (the media keeps the truth)
    kRefuseReset,       // a reset is refused with the given device code
    kLockRefused,       // another program keeps the volume open: lock requests fail
};

const char* FaultKindName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(const std::string& name);

// Where a fault looks.
enum class FaultTarget : std::uint8_t { kScsi, kBulk, kHid, kMtp, kVolume };
const char* FaultTargetName(FaultTarget target);
std::optional<FaultTarget> FaultTargetFromName(const std::string& name);

struct Fault {
    FaultKind kind = FaultKind::kDeviceError;
    FaultTarget target = FaultTarget::kScsi;
    std::optional<std::uint16_t> opcode;  // SCSI operation code or MTP operation code
    std::optional<std::uint8_t> sub;      // vendor sub-command (CDB byte 1)
    std::uint32_t nth = 1;                // fire at the nth matching command (1 = next)
    std::uint32_t times = 1;              // how many times it fires (0 = for ever)
    std::uint16_t deviceCode = 0x0103;    // for kDeviceError / kRefuseReset
    std::uint64_t bytes = 0;              // for kUnplugAfterBytes
    // Progress.
    std::uint32_t seen = 0;
    std::uint32_t fired = 0;
    std::uint64_t bytesSeen = 0;
};

}  // namespace rksim
