// The mass-storage device's part of the drive search: which transport the host gets, how many
// data volumes the player shows, and the first look at the player it found.
#include "device/scsi_host.h"
#include "device/usb_msc_dev.h"

namespace {

// Host classes with a mass-storage transport: the older desktop classes and Linux.
bool HasScsiTransport(rk::HostOsClass osClass) {
    switch (osClass) {
        case rk::HostOsClass::kOsWin2000:
        case rk::HostOsClass::kOsWinXp:
        case rk::HostOsClass::kOsWinXp64:
        case rk::HostOsClass::kOsVista:
        case rk::HostOsClass::kOsLinux:
            return true;
        case rk::HostOsClass::kOsVista64:
        case rk::HostOsClass::kOsUnsupported:
            return false;
    }
    return false;
}

}  // namespace

CRkUsbMscDev::CRkUsbMscDev(const RkDeviceContext& context, RkMscIdentity identity)
    : CRkDevice(context, "CRkUsbMscDev"), m_identity(std::move(identity)) {}

RkResult CRkUsbMscDev::CreateTransport() {
    rk::IRkHost* host = m_context.pHost;
    if (host == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (!HasScsiTransport(host->GetHostOsClass())) {
        return RKERR_UNSUPPORTED_OS;
    }
    m_pTransport = std::make_unique<CRkScsiHost>(m_context, *host, m_identity);
    return m_pTransport->GetErrorCode();
}

void CRkUsbMscDev::CountDataVolumes(std::uint16_t recoveryFlag) {
    m_foundVolumes = 0;
    if (!m_pTransport) {
        return;
    }
    for (std::uint16_t i = 0; i < m_numData; ++i) {
        if (m_pTransport->FindDrive(i, recoveryFlag) == RKERR_SUCCESS) {
            ++m_foundVolumes;
        }
    }
}

RkResult CRkUsbMscDev::Open(std::uint16_t recoveryFlag) {
    m_mediaErased = false;
    if (!m_pTransport) {
        const RkResult rc = CreateTransport();
        if (rc != RKERR_SUCCESS) {
            return SetError(rc);
        }
    }
    CountDataVolumes(recoveryFlag);
    const RkResult found = m_pTransport->FindDrive(0, recoveryFlag);
    SetError(found);
    m_isLimited = found == RKERR_LIMITED_DEVICE;
    m_searchMode = recoveryFlag;
    if (found != RKERR_SUCCESS && found != RKERR_LIMITED_DEVICE) {
        return found;
    }
    m_driveLetter = m_pTransport->GetDriveLetter();
    if (!m_isLimited) {
        const RkResult rc = GetChipId(&m_chipId);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        // The ROM revision is informative: a player that does not tell keeps 255.
        GetRomRevision(&m_romRevision);
    }
    // A limited player is found all the same: the flag and the device's error code say so.
    return RKERR_SUCCESS;
}
