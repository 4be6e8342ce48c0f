#include "engine/system_drive.h"

#include "protocol/drive_info.h"

namespace {

// The store header's fixed part (little-endian): 16 zero bytes, two marks, version, header size.
constexpr std::array<std::uint8_t, 28> kJanusHeaderStart = {
    0, 0, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0, 0, 0x19, 0x11, 0x07, 0x80, 0x79, 0x28, 0x08, 0x19, 0x00, 0x01, 0x14, 0x00};

}  // namespace

CRkSystemDrive::CRkSystemDrive(std::uint16_t langId, std::string_view objName)
    : CRkDrive(objName), m_langId(langId) {
    m_tableIndex = 0;
    m_deviceEntry = {kNoDriveNumber, System_t, 0, 0};
    m_requestEntry = m_deviceEntry;
}

CRkSystemDrive::~CRkSystemDrive() = default;

// Frees the image and its component together: GetImageSize then gives 0, and Reload fails until
// Initialize has run again.
void CRkSystemDrive::ReleaseComponent() {
    m_pComponent.reset();
}

std::uint64_t CRkSystemDrive::GetImageSize() const {
    return m_pComponent ? m_pComponent->GetSize() : 0;
}

RkResult CRkSystemDrive::Initialize(CRkScsi* transport, const RkEngineContext* engine,
                                    const AllocationEntry* deviceEntry) {
    return InitializeSystem(transport, engine, deviceEntry);
}

RkResult CRkSystemDrive::InitializeSystem(CRkScsi* transport, const RkEngineContext* engine,
                                          const AllocationEntry* deviceEntry) {
    Bind(transport, engine, deviceEntry);
    m_pComponent.reset();
    if (engine == nullptr) {
        return Fail(RKERR_DEVICE_NOT_INITIALIZED);
    }
    m_pComponent =
        std::make_unique<CRkFwComponent>(engine->pConfig, engine->device.pError, m_tableIndex,
                                         m_langId, "CRkFwComponent", engine->fwSources);
    const RkResult loaded = m_pComponent->GetErrorCode();
    if (loaded == RKERR_NO_FIRMWARE_FILE) {
        return loaded;
    }
    if (!m_pComponent->IsLoaded()) {
        return RKERR_FW_FILE_OPEN;
    }
    ComputeRequestSize();
    // An image that loaded but is not usable does not hide the player: the player is found
    // and shown, and the run refuses the image by name before it changes anything
    // (CheckImageUsable).
    return RKERR_SUCCESS;
}

RkResult CRkSystemDrive::CheckImageUsable() {
    if (!m_pComponent || m_pComponent->GetErrorCode() == RKERR_NO_FIRMWARE_FILE) {
        return RKERR_SUCCESS;  // no image for this drive: nothing is written to it
    }
    const std::string& name = m_pComponent->GetFileName();
    if (!m_pComponent->IsLoaded() && Reload() != RKERR_SUCCESS) {
        Log("  The firmware file " + name + " cannot be opened; nothing is written.");
        return Fail(RKERR_FW_FILE_OPEN);
    }
    const rk::RkImageVerdict& verdict = m_pComponent->GetVerdict();
    if (verdict.Usable()) {
        return RKERR_SUCCESS;
    }
    std::string why;
    for (const std::string& problem : verdict.problems) {
        why += (why.empty() ? "" : "; ") + problem;
    }
    Log("  The firmware file " + name +
        (m_pComponent->IsFromResource() ? " (bound into the program)" : " (from the disk)") +
        " is not usable: " + why + ". Nothing is written to the player.");
    return Fail(RKERR_IMAGE_UNUSABLE);
}

// The table's size wins only when it is larger than the image; otherwise the image grows by the
// factor, fractions cut off. With a factor of 1.25, an image of 1000 and a table size of 1200 give
// 1200, while a table size of 1000 gives 1250. Without a configuration the factor stays 1.15.
void CRkSystemDrive::ComputeRequestSize() {
    const std::uint64_t imageBytes = GetImageSize();
    std::uint32_t tableBytes = 0;
    double growth = 1.15;
    if (m_pEngine != nullptr && m_pEngine->pConfig != nullptr) {
        m_pEngine->pConfig->GetDriveSize(m_tableIndex, &tableBytes);
        growth = m_pEngine->pConfig->GetAllocationGrowthFactor();
    }
    // Room to grow: a later image of a slightly larger size still fits without reallocation.
    m_requestEntry.size =
        tableBytes > imageBytes
            ? tableBytes
            : static_cast<std::uint64_t>(static_cast<double>(imageBytes) * growth);
}

RkResult CRkSystemDrive::Reload() {
    if (!m_pComponent) {
        return RKERR_FW_FILE_OPEN;
    }
    if (m_pComponent->IsLoaded()) {
        return RKERR_SUCCESS;
    }
    const RkResult rc = m_pComponent->Load();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // The size has to follow the image just loaded; a failed load leaves the earlier request as it
    // was.
    ComputeRequestSize();
    return RKERR_SUCCESS;
}

RkResult CRkSystemDrive::GetDeviceComponentVersion(CRkVersionInfo* out) {
    CRkGetLogicalDriveInfo command(DriveNumber(), kDriveInfoComponentVersion);
    return RkExchange(m_pTransport, command,
                      [&](const CRkGetLogicalDriveInfo& c) { return c.GetComponentVersion(out); });
}

RkResult CRkSystemDrive::GetDeviceProductVersion(CRkVersionInfo* out) {
    CRkGetLogicalDriveInfo command(DriveNumber(), kDriveInfoProductVersion);
    return RkExchange(m_pTransport, command,
                      [&](const CRkGetLogicalDriveInfo& c) { return c.GetProductVersion(out); });
}

// Without a component this succeeds and leaves the output untouched, so success alone doesn't
// prove that a version was filled in.
RkResult CRkSystemDrive::GetImageComponentVersion(CRkVersionInfo* out) {
    if (!m_pComponent || out == nullptr) {
        return RKERR_SUCCESS;
    }
    const RkResult rc = m_pComponent->GetComponentVersion(out);
    // The details show a bound image by its name alone, one from disk by its path.
    out->SetBound(m_pComponent->IsFromResource());
    return rc;
}

RkResult CRkSystemDrive::GetImageProductVersion(CRkVersionInfo* out) {
    return m_pComponent && out != nullptr ? m_pComponent->GetProductVersion(out) : RKERR_SUCCESS;
}

RkResult CRkSystemDrive::SetDeviceComponentVersion(const CRkVersionInfo& version) {
    CRkSetLogicalDriveInfo command(DriveNumber(), kDriveInfoComponentVersion, version);
    return RkExchange(m_pTransport, command,
                      [](const CRkSetLogicalDriveInfo&) { return RKERR_SUCCESS; });
}

RkResult CRkSystemDrive::SetDeviceProductVersion(const CRkVersionInfo& version) {
    CRkSetLogicalDriveInfo command(DriveNumber(), kDriveInfoProductVersion, version);
    return RkExchange(m_pTransport, command,
                      [](const CRkSetLogicalDriveInfo&) { return RKERR_SUCCESS; });
}

CRkHiddenDataDrive::CRkHiddenDataDrive(std::uint16_t /*langId*/)
    : CRkSystemDrive(0, "CRkHiddenDataDrive") {
    // The base constructor marked both entries as System_t, so both are changed here.
    m_deviceEntry.type = HiddenData_t;
    m_requestEntry.type = HiddenData_t;
    std::copy(kJanusHeaderStart.begin(), kJanusHeaderStart.end(), m_janusHeader.begin());
}

RkResult CRkHiddenDataDrive::Initialize(CRkScsi* transport, const RkEngineContext* engine,
                                        const AllocationEntry* deviceEntry) {
    if (GetTag() == kTagJanus) {
        Bind(transport, engine, deviceEntry);
        std::uint32_t sectors = 0;
        // The count is stored lowest byte first: bytes 00 02 00 00 give 0x200, which is 512.
        for (std::size_t i = 0; i < 4; ++i) {
            sectors |= std::uint32_t{m_janusHeader[kJanusCountOffset + i]} << (8 * i);
        }
        m_requestEntry.size = sectors;
        return RKERR_SUCCESS;
    }
    const RkResult rc = InitializeSystem(transport, engine, deviceEntry);
    // A hidden data drive may have no image; any other load failure still counts.
    return rc == RKERR_NO_FIRMWARE_FILE ? RKERR_SUCCESS : rc;
}

RkResult CRkHiddenDataDrive::Download(int* steps) {
    return GetTag() == kTagJanus ? WriteJanusHeader(steps) : CRkSystemDrive::Download(steps);
}
