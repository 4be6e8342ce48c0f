// The engine's device objects, the single searches and the operations that change the player's
// form, with their log lines.
#include "engine/updater.h"

#include "device/fw_download_image.h"
#include "protocol/control_commands.h"

namespace {

// The saves and the journal meet the player as the engine holds it at the time they ask.
RkMscPlayerSource PlayerOf(const CRkUpdater& updater) {
    return [&updater] { return RkMscPlayer{updater.GetMscDevice(), updater.GetMedia()}; };
}

}  // namespace

CRkUpdater::CRkUpdater(CRkConfigInfo* pConfig, rk::IRkHost* pHost)
    : CRkBase("CRkUpdater"),
      m_pError(std::make_unique<CRkError>()),
      m_pHost(pHost),
      m_saves(pHost, m_engine, PlayerOf(*this)),
      m_journal(pHost, m_engine, m_saves, PlayerOf(*this)) {
    m_engine.pConfig = pConfig;
    m_engine.device.pError = m_pError.get();
    m_engine.device.pHost = pHost;
    m_engine.device.pClock = pHost != nullptr ? &pHost->Clock() : nullptr;
    if (pConfig != nullptr) {
        pConfig->GetSdkString(&m_sdk);
    }
}

CRkUpdater::~CRkUpdater() {
    CloseDevice();
}

void CRkUpdater::ShowDeviceMode() const {
    if (m_engine.device.pProgress != nullptr) {
        m_engine.device.pProgress->ShowDeviceMode();
    }
}

bool CRkUpdater::Pause(std::uint32_t ms) {
    if (m_pQuit != nullptr) {
        return m_pQuit->Wait(ms);
    }
    if (m_engine.device.pClock != nullptr) {
        m_engine.device.pClock->SleepMs(ms);
    }
    return false;
}

void CRkUpdater::CloseDevice() {
    if (m_pMtpDevice) {
        m_pMtpDevice->Release();
    }
    m_pMtpDevice.reset();
    m_pMscDevice.reset();
    m_pMedia = nullptr;
    m_pRecoveryDevice.reset();
    m_pHidDevice.reset();
    m_mode = RkDeviceMode::kModeNone;
}

RkResult CRkUpdater::FindMtpDevice() {
    if (!m_pMtpDevice) {
        std::string manufacturer;
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;
        m_engine.pConfig->GetManufacturerName(&manufacturer);
        m_engine.pConfig->GetUsbIds(&vid, &pid);
        m_pMtpDevice =
            std::make_unique<CRkMtpDevice>(*m_pHost, manufacturer, vid, pid, m_pError.get());
    }
    if (m_pMtpDevice->IsFound()) {
        m_mode = RkDeviceMode::kModeMtp;
    } else {
        CloseDevice();
    }
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::FindMscDevice(RkSearchType type) {
    if (m_pMscDevice) {
        CloseDevice();
    }
    m_pMscDevice = RkMakeMscDevice(m_engine, &m_pMedia);
    if (!m_pMscDevice) {
        return RKERR_NO_MEMORY;
    }
    if (type == RkSearchType::kSearchAny || type == RkSearchType::kSearchMsc) {
        const RkResult rc = m_pMscDevice->Open(0);
        if (rc == RKERR_SUCCESS || rc == RKERR_MEDIA_NOT_INITIALIZED ||
            rc == RKERR_LIMITED_DEVICE) {
            m_pError->Clear();
            if (m_pMscDevice->IsLimited()) {
                Log("Found Limited MSC device (SDK2.6xx).");
                m_mode = RkDeviceMode::kModeLimited;
            } else {
                Log("Found Hostlink MSC device.");
                m_mode = RkDeviceMode::kModeHostlink;
            }
            return rc;
        }
    }
    const RkResult rc = m_pMscDevice->Open(1);
    if (rc == RKERR_SUCCESS || rc == RKERR_MEDIA_NOT_INITIALIZED) {
        m_pError->Clear();
        Log("Found Updater MSC device.");
        m_mode = RkDeviceMode::kModeUpdater;
    } else {
        CloseDevice();
    }
    return rc;
}

RkResult CRkUpdater::FindRecoveryOrHidDevice() {
    if (m_pRecoveryDevice || m_pHidDevice) {
        return RKERR_SUCCESS;
    }
    const RkBootRomSetup setup{m_engine.pConfig,
                               MakeFwDownloadImageFactory(m_engine.pConfig, m_pError.get(),
                                                          m_engine.langId, m_engine.fwSources)};
    m_pRecoveryDevice = std::make_unique<CRkRecoveryDev>(m_engine.device, setup);
    RkResult rc = m_pRecoveryDevice->Open();
    if (rc == RKERR_SUCCESS) {
        Log("Found Player Recovery Class device.");
        m_mode = RkDeviceMode::kModeRecovery;
    } else {
        CloseDevice();
    }
    if (rc == RKERR_SUCCESS || rc == RKERR_FW_FILE_OPEN) {
        return rc;
    }
    m_pHidDevice = std::make_unique<CRkHidDevice>(m_engine.device, setup);
    rc = m_pHidDevice->Open();
    if (rc != RKERR_SUCCESS) {
        CloseDevice();
        return rc;
    }
    Log("Found HID device.");
    m_mode = RkDeviceMode::kModeHid;
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::FindDeviceByType(RkSearchType type) {
    RkResult rc = RKERR_SUCCESS;
    if ((type == RkSearchType::kSearchAny || type == RkSearchType::kSearchMtp) &&
        m_mtpSearchEnabled) {
        rc = FindMtpDevice();
        if (rc == RKERR_SUCCESS && m_mode == RkDeviceMode::kModeMtp) {
            Log("Found MTP device.");
            return RKERR_SUCCESS;
        }
        if (rc == RKERR_SUCCESS) {
            CloseDevice();
        }
    }
    if (type == RkSearchType::kSearchAny || type == RkSearchType::kSearchMsc ||
        type == RkSearchType::kSearchUpdater) {
        rc = FindMscDevice(type);
        if (rc == RKERR_SUCCESS || rc == RKERR_MEDIA_NOT_INITIALIZED || rc == RKERR_FW_FILE_OPEN) {
            return rc;
        }
    }
    if (type == RkSearchType::kSearchRecovery || rc != RKERR_SUCCESS) {
        return FindRecoveryOrHidDevice();
    }
    return rc;
}

RkResult CRkUpdater::ResetToRecovery() {
    Log("Trying to Reset To Recovery.");
    RkResult rc = RKERR_SUCCESS;
    if (m_pMtpDevice) {
        if (!m_pMtpDevice->IsFound()) {
            CloseDevice();
            return RKERR_SUCCESS;
        }
        rc = m_pMtpDevice->ResetToRecovery();
        Log(rc == RKERR_SUCCESS ? "Sending ResetToRecovery(0x97F3) cmd to MTP device. (PASS)"
                                : "Sending ResetToRecovery(0x97F3) cmd to MTP device. (FAIL)");
    } else if (m_pMscDevice) {
        rc = m_pMscDevice->ResetToRecovery();
        Log(rc == RKERR_SUCCESS ? "Sending ResetToRecovery(0x42) cmd to MSC device. (PASS)"
                                : "Sending ResetToRecovery(0x42) cmd to MSC device. (FAIL)");
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    CloseDevice();
    return RKERR_SUCCESS;
}

int CRkUpdater::ForceRecoveryMode() {
    Log("Trying to Erase BootManager and Reset Chip to force Recovery mode on GenA.");
    if (m_pMtpDevice && m_pMtpDevice->IsFound()) {
        Log("Sending EraseBootManager(0x97F2) and ChipReset(0x97F1) cmds to MTP device.");
        m_pMtpDevice->EraseBootManagerAndChipReset();
    } else if (m_pMscDevice) {
        Log("Sending EraseLogicalDrive(BootManager) and ChipReset cmds to MSC device.");
        EraseBootManager();
    }
    CloseDevice();
    return 1;
}

RkResult CRkUpdater::EraseBootManager() {
    CRkSystemDrive* first = m_pMedia != nullptr ? m_pMedia->GetSystemDrive(0) : nullptr;
    const RkResult rc = first != nullptr ? first->Erase() : RKERR_DEVICE_NOT_INITIALIZED;
    if (rc == RKERR_SUCCESS) {
        SendChipReset();
    }
    if (m_pMscDevice && m_pMscDevice->GetTransport() != nullptr) {
        m_pMscDevice->GetTransport()->MarkHandleInvalid();
    }
    return rc;
}

RkResult CRkUpdater::SendChipReset() {
    Log("Sending the ChipReset(0x31) command).");
    CRkScsi* transport = m_pMscDevice ? m_pMscDevice->GetTransport() : nullptr;
    if (transport == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    CRkChipReset command;
    if (command.GetErrorCode() != RKERR_SUCCESS) {
        return command.GetErrorCode();
    }
    const RkResult rc = transport->SendCommand(command);
    if (rc == RKERR_SUCCESS) {
        transport->MarkHandleInvalid();
    }
    return rc;
}

RkResult CRkUpdater::ResetToUpdater() {
    RkResult rc = RKERR_NOT_SUPPORTED;
    bool send = true;
    if (IsGenA()) {
        Log("Trying to ResetToUpdater mode on GenA.");
        std::uint8_t entry = 0;
        if (const RkResult found = m_engine.pConfig->FindUpdaterEntry(&entry);
            found != RKERR_SUCCESS) {
            return found;
        }
        CRkFwComponent bound(m_engine.pConfig, m_pError.get(), entry, m_engine.langId,
                             "CRkFwComponent", m_engine.fwSources);
        if (bound.GetErrorCode() != RKERR_SUCCESS) {
            return bound.GetErrorCode();
        }
        CRkVersionInfo boundVersion;
        bound.GetComponentVersion(&boundVersion);
        CRkVersionInfo playerVersion;
        std::string line;
        const char* fail = "(FAIL)";
        RkResult read = RKERR_NOT_SUPPORTED;
        if (m_pMtpDevice) {
            line = "Sending GetUpdaterNandVersion(0x97F5, drvTag:0xFE) cmd to MTP device.";
            fail = " (FAIL)";
            read = m_pMtpDevice->GetUpdaterNandVersion(&playerVersion);
        } else if (m_pMscDevice && m_pMedia != nullptr) {
            line =
                "Sending GetAllocationTable(0x05), GetLogicalDriveInfo(0x12):ComponentVersion "
                "cmds to MSC device.";
            read = m_pMedia->GetUpdaterComponentVersion(&playerVersion);
        }
        if (read != RKERR_SUCCESS) {
            if (!line.empty()) {
                Log(line + fail);
            }
            send = false;
        } else {
            // The system's own text: "%.d" leaves a zero out.
            Log(line + RkFormatLog(" (PASS) ver: %d%.d%.d", playerVersion.GetMajor(),
                                   playerVersion.GetMinor(), playerVersion.GetRevision()));
            send = !boundVersion.IsNewerThan(playerVersion);
        }
    } else {
        Log("Trying to ResetToUpdater mode on GenB or GenC.");
    }
    if (send) {
        if (m_pMtpDevice) {
            rc = m_pMtpDevice->ResetToUpdater();
            Log(rc == RKERR_SUCCESS ? "Sending ResetToUpdater(0x97F4) cmd to MTP device. (PASS)"
                                    : "Sending ResetToUpdater(0x97F4) cmd to MTP device. (FAIL)");
        } else if (m_pMscDevice) {
            rc = m_pMscDevice->ResetToUpdater();
            Log(rc == RKERR_SUCCESS ? "Sending ResetToUpdater(0x44) cmd to MSC device. (PASS)"
                                    : "Sending ResetToUpdater(0x44) cmd to MSC device. (FAIL)");
        }
    }
    if (rc == RKERR_SUCCESS) {
        CloseDevice();
    }
    return rc;
}

RkResult CRkUpdater::DownloadRecoveryFirmware() {
    // Without a device nothing was downloaded: that is a failure, not a pass.
    RkResult rc = RKERR_DEVICE_NOT_INITIALIZED;
    if (m_pRecoveryDevice) {
        Log("Downloading firmware to a Player Recovery Class device...");
        rc = m_pRecoveryDevice->Download();
        m_pRecoveryDevice.reset();
    } else if (m_pHidDevice) {
        Log("Downloading firmware to a HID device...");
        rc = m_pHidDevice->Download();
        m_pHidDevice.reset();
    }
    Log(rc == RKERR_SUCCESS ? "  Done. (PASS)" : "  Done. (FAIL)");
    return rc;
}

// ---- versions of the bound images --------------------------------------------------------------

RkResult CRkUpdater::CollectUpgradeVersions(CRkVersionInfo* product,
                                            std::unique_ptr<CRkVersionInfoPtrArray>* list) {
    CRkConfigInfo& config = *m_engine.pConfig;
    std::uint8_t primary = CRkConfigInfo::kDriveTableCount;
    if (config.FindNullTagEntry(&primary) != RKERR_SUCCESS) {
        config.FindFirstAppEntry(&primary);
    }
    const auto count = static_cast<std::uint32_t>(config.GetSystemDriveCount());
    m_pUpgradeVersions =
        std::make_unique<CRkVersionInfoPtrArray>(count + 1, "CRkVersionInfoPtrArray");
    if (m_pUpgradeVersions->GetErrorCode() != RKERR_SUCCESS) {
        m_pUpgradeVersions.reset();
        return RKERR_NO_MEMORY;
    }
    std::uint32_t next = 0;
    for (std::uint8_t i = 0; i < config.GetDriveTableCount(); ++i) {
        std::uint8_t type = 0;
        if (config.GetDriveType(i, &type) != RKERR_SUCCESS || type != System_t) {
            continue;
        }
        CRkFwComponent component(m_engine.pConfig, m_pError.get(), i, m_engine.langId,
                                 "CRkFwComponent", m_engine.fwSources);
        if (component.GetErrorCode() != RKERR_SUCCESS) {
            return component.GetErrorCode();
        }
        if (i == primary) {
            component.GetProductVersion(&m_productVersion);
        }
        if (CRkVersionInfo* record = m_pUpgradeVersions->GetPtrAt(next++)) {
            component.GetComponentVersion(record);
            record->SetBound(component.IsFromResource());
        }
    }
    if (product != nullptr) {
        *product = m_productVersion;
    }
    if (list != nullptr) {
        *list = std::make_unique<CRkVersionInfoPtrArray>(count, "CRkVersionInfoPtrArray");
        if ((*list)->GetErrorCode() != RKERR_SUCCESS) {
            list->reset();
            return RKERR_NO_MEMORY;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            *(*list)->GetPtrAt(i) = *m_pUpgradeVersions->GetPtrAt(i);
        }
    }
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::GetUpgradeProductVersion(CRkVersionInfo* out) {
    if (!m_pUpgradeVersions) {
        const RkResult rc = CollectUpgradeVersions(nullptr, nullptr);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    *out = m_productVersion;
    return RKERR_SUCCESS;
}
