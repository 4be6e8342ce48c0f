/*
 * Implements the engine port calls that need more than a plain forward: walks over the media
 * model, a file deletion on a drive's root through the host, and the trimming of device answers to
 * what the dialog takes. Nothing is cached here, so each call asks the engine or the host again.
 * Engine codes are passed back as they come, with a few cases decided here, such as a missing
 * media or a serial number of unusable size.
 */
#include "ui/presenter/updater_engine.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter too: std::tolower is undefined for a negative char other than EOF.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Stands for the dialog in the engine's error record.
class CRkDialogFailure final : public CRkBase {
public:
    CRkDialogFailure(RkResult code, std::uint32_t systemError) : CRkBase("CRkUpdaterDlg") {
        // The error is set on construction, so a temporary can be handed straight to SaveStatus.
        SetError(code, systemError);
    }
};

}  // namespace

RkResult CRkUpdaterEngine::QueryReallocationNeeded(bool* needed) {
    CRkMscMedia* media = m_updater.GetMedia();
    if (media == nullptr) {
        *needed = true;
        return RKERR_SUCCESS;
    }
    return media->QueryReallocationNeeded(needed);
}

// Unlike in QueryReallocationNeeded, a missing media is an error here. Empty drive slots are
// skipped, and a media with no drives gives success.
RkResult CRkUpdaterEngine::CheckFirmwareComponents() {
    CRkMscMedia* media = m_updater.GetMedia();
    if (media == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    for (std::uint32_t i = 0; i < media->GetSystemDriveCount(); ++i) {
        if (CRkSystemDrive* drive = media->GetSystemDrive(i)) {
            if (const RkResult rc = drive->Reload(); rc != RKERR_SUCCESS) {
                return rc;
            }
        }
    }
    return RKERR_SUCCESS;
}

// An error can come only from the delete itself, and then *existed is already true. An unreadable
// root and a missing name both give success with *existed false.
rk::RkSysError CRkUpdaterEngine::DeleteRootFile(char letter, std::string_view name, bool* existed) {
    *existed = false;
    std::vector<rk::RkFileEntry> entries;
    if (m_host.ListFiles(letter, "", entries) != rk::kSysOk) {
        return rk::kSysOk;  // no readable root: nothing there to delete
    }
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const rk::RkFileEntry& e) {
        return !e.isDirectory && SameNameIgnoringCase(e.name, name);
    });
    if (it == entries.end()) {
        return rk::kSysOk;
    }
    *existed = true;
    // Passes the name as listed, not as asked for: with "Readme.txt" asked and "README.TXT" found,
    // a case-sensitive file system still gets the real name.
    return m_host.DeleteFile(letter, it->name);
}

void CRkUpdaterEngine::RecordError(RkResult code, std::uint32_t systemError) {
    m_updater.GetErrorRecord().SaveStatus(CRkDialogFailure(code, systemError));
}

RkResult CRkUpdaterEngine::GetChipSerialNumber(std::vector<std::uint8_t>* out) {
    // The size comes from the device: bounded, so a wild answer cannot ask for a huge buffer.
    constexpr std::uint16_t kMaxSerialBytes = 64;
    std::uint16_t size = 0;
    RkResult r = m_updater.GetChipSerialNumberSize(&size);
    if (r != RKERR_SUCCESS) {
        return r;
    }
    if (size == 0 || size > kMaxSerialBytes) {
        return RKERR_NOT_SUPPORTED;
    }
    CRkByteArray serial(size);
    // The short circuit keeps the device from being asked when the buffer could not be set up; r
    // then holds the first failure, and *out is left as it was.
    if ((r = serial.GetErrorCode()) != RKERR_SUCCESS ||
        (r = m_updater.GetChipSerialNumber(&serial)) != RKERR_SUCCESS) {
        return r;
    }
    const auto bytes = serial.Bytes();
    out->assign(bytes.begin(), bytes.end());
    return RKERR_SUCCESS;
}

RkResult CRkUpdaterEngine::GetNandManufacturerId(std::uint8_t* out) {
    std::uint32_t id = 0;
    const RkResult r = m_updater.GetNandManufacturerId(&id);
    if (r == RKERR_SUCCESS) {
        *out = static_cast<std::uint8_t>(id & 0xFF);
    }
    return r;
}

// *out is filled from info even when the engine reports a failure, so a caller has to look at the
// result before it uses the fields.
RkResult CRkUpdaterEngine::GetDataDrive(DataDrive* out) {
    // The host's file-system name is shown in a field of this width.
    constexpr std::size_t kMaxFileSystemChars = 16;
    CRkUpdater::DataDriveInfo info;
    const RkResult r = m_updater.GetDataDriveInfo(0, &info);
    *out = DataDrive{};
    // Takes only an upper-case letter followed by a colon: "E:" gives 'E', while "e:" or
    // "/dev/sdb1" leaves the letter at its default.
    if (info.name.size() >= 2 && info.name[0] >= 'A' && info.name[0] <= 'Z' &&
        info.name[1] == ':') {
        out->letter = info.name[0];
    }
    out->fileSystem = info.fileSystem.substr(0, kMaxFileSystemChars);
    out->sectorCount = info.sectorCount;
    out->sectorSize = info.sectorSize;
    return r;
}
