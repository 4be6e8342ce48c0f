// The engine's queries and forwarders: what the dialog asks about the player, answered by the
// mass-storage form (or by what the engine knows without it).
#include <algorithm>
#include <array>
#include <vector>

#include "engine/updater.h"
#include "framework/process_values.h"

std::uint16_t CRkUpdater::GetDriveLetter() const {
    return MscForm() ? MscForm()->GetDriveLetter() : 0;
}

RkResult CRkUpdater::GetChipId(std::uint16_t* out) const {
    if (!MscForm()) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (out != nullptr) {
        *out = MscForm()->GetChipIdValue();
    }
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::GetRomRevision(std::uint16_t* out) const {
    const std::int32_t override = rk::RomIdOverride().load();
    if (override == 0 && !MscForm()) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (out != nullptr) {
        *out = override != 0 ? static_cast<std::uint16_t>(override & 0xFFFF)
                             : MscForm()->GetRomRevisionValue();
    }
    return RKERR_SUCCESS;
}

void CRkUpdater::GetProtocolVersion(std::uint8_t* major, std::uint8_t* minor) const {
    if (major != nullptr) {
        *major = MscForm() ? MscForm()->GetProtocolMajor() : 0;
    }
    if (minor != nullptr) {
        *minor = MscForm() ? MscForm()->GetProtocolMinor() : 0;
    }
}

RkResult CRkUpdater::ResetChip() {
    return MscForm() ? MscForm()->ChipReset() : RKERR_DEVICE_NOT_INITIALIZED;
}

RkResult CRkUpdater::QueryLicenseStoreCorrupt(bool* corrupt) {
    return MscForm() ? MscForm()->GetJanusStatus(corrupt) : RKERR_DEVICE_NOT_INITIALIZED;
}

RkResult CRkUpdater::QueryReallocationNeeded(bool* needed) {
    // GetMedia yields null without a device object, so one test covers both a missing device and a
    // device that has no media.
    CRkMscMedia* media = GetMedia();
    return media != nullptr ? media->QueryReallocationNeeded(needed) : RKERR_DEVICE_NOT_INITIALIZED;
}

RkResult CRkUpdater::CheckFirmwareComponents() {
    CRkMscMedia* media = GetMedia();
    if (media == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    // Stops at the first drive that fails, leaving those after it unloaded. A null entry counts as
    // a failure, while a media with no system drives passes.
    for (std::uint32_t i = 0; i < media->GetSystemDriveCount(); ++i) {
        CRkSystemDrive* drive = media->GetSystemDrive(i);
        const RkResult rc = drive != nullptr ? drive->Reload() : RKERR_NULL_DRIVE;
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return RKERR_SUCCESS;
}

// ---- media details -----------------------------------------------------------------------------

RkResult CRkUpdater::GetMediaType(std::uint8_t* out) {
    return MscForm() ? MscForm()->GetMediaType(out) : RKERR_SUCCESS;
}

RkResult CRkUpdater::GetMediaCapacity(std::uint64_t* out) {
    return MscForm() ? MscForm()->GetMediaCapacity(out) : RKERR_SUCCESS;
}

RkResult CRkUpdater::GetMediaPageSize(std::uint32_t* out) {
    return MscForm() ? MscForm()->GetMediaPageSize(out) : RKERR_SUCCESS;
}

RkResult CRkUpdater::GetNandManufacturerId(std::uint32_t* out) {
    return MscForm() ? MscForm()->GetNandManufacturerId(out) : RKERR_SUCCESS;
}

RkResult CRkUpdater::GetNandId(std::uint64_t* out) {
    if (!MscForm()) {
        return RKERR_SUCCESS;
    }
    std::array<std::uint8_t, 8> bytes{};
    const RkResult rc = MscForm()->GetNandId(&bytes);
    if (rc == RKERR_SUCCESS && out != nullptr) {
        std::uint64_t value = 0;
        for (const std::uint8_t b : bytes) {
            value = (value << 8) | b;
        }
        *out = value;
    }
    return rc;
}

RkResult CRkUpdater::GetChipSelectCount(std::uint32_t* out) {
    return MscForm() ? MscForm()->GetChipSelectCount(out) : RKERR_SUCCESS;
}

RkResult CRkUpdater::GetChipSerialNumberSize(std::uint16_t* out) {
    return MscForm() ? MscForm()->GetChipSerialNumberSize(out) : RKERR_SUCCESS;
}

RkResult CRkUpdater::GetChipSerialNumber(CRkByteArray* out) {
    return MscForm() ? MscForm()->GetChipSerialNumber(out) : RKERR_SUCCESS;
}

RkResult CRkUpdater::ReadChipSerialNumber(std::vector<std::uint8_t>* out) {
    std::uint16_t size = 0;
    RkResult rc = GetChipSerialNumberSize(&size);
    if (rc == RKERR_SUCCESS && size == 0) {
        rc = RKERR_NOT_SUPPORTED;
    } else if (rc == RKERR_SUCCESS && size > kMaxSerialNumberBytes) {
        rc = RKERR_INVALID_DISK_INFO;  // a wild answer must not size a buffer
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    CRkByteArray serial(size);
    if ((rc = serial.GetErrorCode()) != RKERR_SUCCESS ||
        (rc = GetChipSerialNumber(&serial)) != RKERR_SUCCESS) {
        return rc;
    }
    const auto bytes = serial.Bytes();
    out->assign(bytes.begin(), bytes.end());
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::GetDeviceProperty(std::uint8_t property, std::uint32_t* out) {
    return MscForm() ? MscForm()->GetDeviceProperty(property, out) : RKERR_SUCCESS;
}

// ---- versions ----------------------------------------------------------------------------------

RkResult CRkUpdater::GetVersions(CRkVersionInfo* current, CRkVersionInfo* upgrade) const {
    const CRkMscMedia* media = GetMedia();
    if (media == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (current != nullptr) {
        *current = media->GetCurrentProductVersion();
    }
    if (upgrade != nullptr) {
        *upgrade = media->GetUpgradeProductVersion();
    }
    return RKERR_SUCCESS;
}

namespace {

// A new list of `count` records copied from `source` (as far as it goes); null when it could not
// be made.
std::unique_ptr<CRkVersionInfoPtrArray> CopyVersionList(const CRkVersionInfoPtrArray* source,
                                                        std::uint32_t count) {
    auto list = std::make_unique<CRkVersionInfoPtrArray>(count, "CRkVersionInfoPtrArray");
    // The list reports a failed construction through its error code, so this must be checked
    // before its records are used.
    if (list->GetErrorCode() != RKERR_SUCCESS) {
        return nullptr;
    }
    // A null source gives 0 and the loop is skipped. With a count of 4 and a source of 3, records
    // 0 to 2 are copied and record 3 stays as constructed.
    const std::uint32_t have = source != nullptr ? std::min(count, source->GetCount()) : 0;
    for (std::uint32_t i = 0; i < have; ++i) {
        const CRkVersionInfo* from = source->GetPtrAt(i);
        CRkVersionInfo* to = list->GetPtrAt(i);
        // Copies the record's contents, not its pointer, so the new list does not share records
        // with the device's. A null on either side skips just that index.
        if (from != nullptr && to != nullptr) {
            *to = *from;
        }
    }
    return list;
}

}  // namespace

RkResult CRkUpdater::GetComponentVersionLists(
    std::unique_ptr<CRkVersionInfoPtrArray>* current,
    std::unique_ptr<CRkVersionInfoPtrArray>* upgrade) const {
    const CRkMscMedia* media = GetMedia();
    if (media == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    // Both lists are sized from the system drive count, so an index means the same drive in each,
    // even where the device's own lists are shorter.
    const std::uint32_t count = media->GetSystemDriveCount();
    if (current != nullptr) {
        *current = CopyVersionList(media->GetCurrentVersions(), count);
    }
    if (upgrade != nullptr) {
        *upgrade = CopyVersionList(media->GetUpgradeVersions(), count);
    }
    return RKERR_SUCCESS;
}

void CRkUpdater::InvalidateDeviceInfo() {
    if (MscForm()) {
        MscForm()->ReleaseVolumeHandles();
    }
}

// ---- data drives -------------------------------------------------------------------------------

RkResult CRkUpdater::GetDataDriveInfo(std::uint32_t index, DataDriveInfo* out) {
    if (out == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    *out = DataDriveInfo{};
    CRkMscMedia* media = GetMedia();
    if (media == nullptr) {
        return RKERR_SUCCESS;
    }
    CRkDataDrive* drive = index < media->GetDataDriveCount() ? media->GetDataDrive(index) : nullptr;
    if (drive == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    // Only the data area (drive 0) has a letter of its own: the one the search found the player
    // under, which stays when the transport moves to another volume or lets go of it. The
    // transport's current volume is no name for any other drive.
    const std::uint16_t letter = index == 0 ? MscForm()->GetDriveLetter() : 0;
    if (letter >= 'A' && letter <= 'Z') {
        const char c = static_cast<char>(letter);
        out->letter = c;
        out->name = std::string(1, c) + ":";
        rk::RkVolumeInfo volume;
        if (m_pHost != nullptr && m_pHost->VolumeFiles().QueryVolume(c, volume) == rk::kSysOk) {
            out->fileSystem = volume.fileSystem;
        }
    }
    RkResult rc = drive->GetSectorCount(&out->sectorCount);
    if (rc == RKERR_SUCCESS) {
        rc = drive->GetSectorSize(&out->sectorSize);
    }
    return rc;
}
