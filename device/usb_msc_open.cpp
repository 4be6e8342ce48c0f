// The mass-storage device's part of the drive search: which transport the host gets, how many
// data volumes the player shows, and the first look at the player it found.
#include "device/scsi_host.h"
#include "device/usb_msc_dev.h"

namespace {

// Host classes with a mass-storage transport: the older desktop classes, the newer Windows
// versions and Linux.
bool HasScsiTransport(rk::HostOsClass osClass) {
    switch (osClass) {
        case rk::HostOsClass::kOsWin2000:
        case rk::HostOsClass::kOsWinXp:
        case rk::HostOsClass::kOsWinXp64:
        case rk::HostOsClass::kOsVista:
        case rk::HostOsClass::kOsWinNewer:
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
    if (!HasScsiTransport(host->Session().GetHostOsClass())) {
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
    const std::uint8_t dataDrives = m_pMedia ? m_pMedia->GetDataDriveCount() : m_numData;
    for (std::uint16_t i = 0; i < dataDrives; ++i) {
        if (m_pTransport->FindDrive(i, recoveryFlag) == RKERR_SUCCESS) {
            ++m_foundVolumes;
        }
    }
}

RkResult CRkUsbMscDev::Open() {
    if (!m_updaterOnly) {
        const RkResult rc = Open(0);
        if (IsOpen()) {
            return rc;
        }
    }
    return Open(1);
}

RkResult CRkUsbMscDev::Open(std::uint16_t recoveryFlag) {
    const RkResult rc = Search(recoveryFlag);
    // The player counts as found in this form only when the whole initialisation went through
    // (a media that is not initialised yet is one to update).
    const bool found = rc == RKERR_SUCCESS || rc == RKERR_MEDIA_NOT_INITIALIZED ||
                       (recoveryFlag == 0 && rc == RKERR_LIMITED_DEVICE);
    m_open = found;
    if (!found) {
        m_mode = RkDeviceMode::kModeNone;
    } else if (recoveryFlag != 0) {
        m_mode = RkDeviceMode::kModeUpdater;
    } else {
        m_mode = m_isLimited ? RkDeviceMode::kModeLimited : RkDeviceMode::kModeHostlink;
    }
    return rc;
}

RkResult CRkUsbMscDev::Search(std::uint16_t recoveryFlag) {
    if (m_pMedia) {
        m_pMedia->ReleaseDrives();
        m_pMedia->ClearAllocationTable();
    }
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
    const bool present = found == RKERR_SUCCESS || found == RKERR_LIMITED_DEVICE;
    bool notInitialized = false;
    if (present) {
        m_driveLetter = m_pTransport->GetDriveLetter();
        if (!m_isLimited) {
            const RkResult rc = GetChipId(&m_chipId);
            if (rc != RKERR_SUCCESS) {
                return rc;
            }
            // The ROM revision is informative: a player that does not tell keeps 255.
            GetRomRevision(&m_romRevision);
        }
        if (m_pMedia) {
            std::uint16_t count = 0;
            const RkResult rc = m_pMedia->ReadAllocationTable(&count);
            // A table this small is no allocation of this product: the media needs one.
            if (rc != RKERR_SUCCESS || count <= kMinAllocatedDrives) {
                m_pMedia->ClearAllocationTable();
                m_mediaErased = true;
                notInitialized = true;
            }
        }
    }
    // From here a limited player counts as found.
    const RkResult search = present ? RKERR_SUCCESS : found;
    if (m_pMedia) {
        const RkResult rc = m_pMedia->InitializeDrives(search != RKERR_SUCCESS);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        if (!m_isLimited) {
            // Versions that cannot be read stay unknown; the search result decides the outcome.
            (void)m_pMedia->BuildVersionLists(search, m_mediaErased);
        }
    }
    if (!present) {
        return found;
    }
    return notInitialized ? RKERR_MEDIA_NOT_INITIALIZED : RKERR_SUCCESS;
}

void CRkUsbMscDev::ReleaseVolumeHandles() {
    if (m_pTransport) {
        m_pTransport->Close();
    }
    if (m_pMedia) {
        m_pMedia->ForgetTransport();
    }
}
