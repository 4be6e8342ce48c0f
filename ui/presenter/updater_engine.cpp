#include "ui/presenter/updater_engine.h"

#include <vector>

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
