/*
 * Translates the enums for forms, fault kinds and fault targets to and from fixed names, and
 * builds the settings of a factory-fresh player. Each enum has one table that is searched in both
 * directions, so a name written out reads back as the same value. An unlisted value becomes "?",
 * and an unknown name gives an empty optional.
 */
#include "sim/sim_types.h"

#include "sim/sim_ids.h"

namespace rksim {
namespace {

struct FormNameEntry {
    Form form;
    const char* name;
};
// These names are stored in the state file and typed as setting values, so changing one makes
// saved files with the old name fail to load. A new Form needs a row, or it is saved as "?" and
// refused on loading. Row order does not matter.
constexpr FormNameEntry kFormNames[] = {
    {Form::kUnplugged, "unplugged"},
    {Form::kHostlink, "hostlink"},
    {Form::kLimited, "limited"},
    {Form::kUpdater, "updater"},
    {Form::kRecovery, "recovery"},
    {Form::kHid, "hid"},
    {Form::kMtp, "mtp"},
};

struct FaultNameEntry {
    FaultKind kind;
    const char* name;
};
// The names do not always follow the enumerators: kCorruptReadBack is "corrupt-read".
constexpr FaultNameEntry kFaultNames[] = {
    {FaultKind::kDeviceError, "device-error"},
    {FaultKind::kTransportError, "transport-error"},
    {FaultKind::kTimeout, "timeout"},
    {FaultKind::kUnplugAfterBytes, "unplug-after-bytes"},
    {FaultKind::kCorruptReadBack, "corrupt-read"},
    {FaultKind::kRefuseReset, "refuse-reset"},
    {FaultKind::kLockRefused, "lock-refused"},
};

struct TargetNameEntry {
    FaultTarget target;
    const char* name;
};
constexpr TargetNameEntry kTargetNames[] = {
    {FaultTarget::kScsi, "scsi"}, {FaultTarget::kBulk, "bulk"},     {FaultTarget::kHid, "hid"},
    {FaultTarget::kMtp, "mtp"},   {FaultTarget::kVolume, "volume"},
};

}  // namespace

const char* FormName(Form form) {
    for (const auto& entry : kFormNames) {
        if (entry.form == form) {
            return entry.name;
        }
    }
    return "?";
}

std::optional<Form> FormFromName(const std::string& name) {
    for (const auto& entry : kFormNames) {
        if (name == entry.name) {
            return entry.form;
        }
    }
    return std::nullopt;
}

bool IsMassStorage(Form form) {
    // kMtp is left out although it shares productId with the hostlink and limited forms, so the
    // product id alone cannot answer this.
    return form == Form::kHostlink || form == Form::kLimited || form == Form::kUpdater;
}

const char* FaultKindName(FaultKind kind) {
    for (const auto& entry : kFaultNames) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "?";
}

std::optional<FaultKind> FaultKindFromName(const std::string& name) {
    for (const auto& entry : kFaultNames) {
        if (name == entry.name) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

const char* FaultTargetName(FaultTarget target) {
    for (const auto& entry : kTargetNames) {
        if (entry.target == target) {
            return entry.name;
        }
    }
    return "?";
}

std::optional<FaultTarget> FaultTargetFromName(const std::string& name) {
    for (const auto& entry : kTargetNames) {
        if (name == entry.name) {
            return entry.target;
        }
    }
    return std::nullopt;
}

// Assigns every field, because a bare Settings has zero ids and sizes. SettingsFromJson can then
// be read over the result, and keys missing from the file keep these values.
Settings DefaultSettings() {
    Settings s;
    s.vendorId = ids::kVendorId;
    s.productId = ids::kProductId;
    s.updaterProductId = ids::kUpdaterProductId;
    s.recoveryVendorId = ids::kRecoveryVendorId;
    s.recoveryProductId = ids::kRecoveryProductId;
    s.hidProductId = ids::kHidProductIds[0];
    s.inquiryVendor = ids::kInquiryVendor;
    s.inquiryProduct = ids::kInquiryProduct;
    s.inquiryRevision = "0105";
    s.updaterVendor = ids::kUpdaterVendor;
    s.updaterProduct = ids::kUpdaterProduct;
    s.mtpManufacturer = ids::kMtpManufacturer;
    s.serial = "ZS00A1B2C3D4";
    s.hostlinkProtocol = {5, 1};
    s.limitedProtocol = {2, 6};
    s.updaterProtocol = {5, 1};
    s.normalForm = Form::kHostlink;
    s.recoveryForm = Form::kRecovery;
    s.chipId = ids::kChipId;
    s.romRevision = ids::kRomRevision;
    s.updateCapable = true;
    s.deviceProperty0 = 0x00010203;
    s.deviceProperty1 = 0x0000A5A5;
    s.capacityBytes = 64ULL << 20;
    s.mediaType = 0;
    s.pageSize = 2048;
    s.nandManufacturerId = ids::kNandManufacturerId;
    s.nandId = {0x9A, 0xD3, 0x51, 0x95, 0x58, 0x00, 0x00, 0x00};
    s.chipSelects = 1;
    // Default store sizes must be whole sectors to pass DriveFromJson: at 2048 bytes a sector, the
    // 2 MiB below is 1024 sectors and the 512 KiB is 256.
    s.systemSectorSize = 2048;
    s.dataSectorSize = 512;
    s.maxDrives = 20;
    s.janusDefaultBytes = 2ULL << 20;
    s.settingsDefaultBytes = 512ULL << 10;
    s.updaterDriveType = kDriveNonVolatile;
    // The report-id byte is included, which leaves 64 bytes of data.
    s.hidOutputReportLength = 65;
    s.hidInputReportLength = 65;
    s.resetDelayMs = 2000;
    s.downloadBootDelayMs = 1500;
    s.downloadIdleMs = 500;
    s.eraseMediaMs = 800;
    s.janusInitMs = 12000;
    s.dataStoreInitMs = 4000;
    s.latencyMs = 1;
    s.bytesPerSecond = 0;
    return s;
}

}  // namespace rksim
