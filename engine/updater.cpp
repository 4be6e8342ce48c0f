// The form the engine holds, the single searches that replace it and the operations that change
// the player's form, with their log lines (the lines per form are in engine/form_transitions.cpp).
#include "engine/updater.h"

#include "device/fw_download_image.h"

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

// Waits on the quit object if there is one and passes on its answer, so a wait can tell the caller
// to stop. The plain sleep returns false. With neither object the call returns false at once,
// without waiting.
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
    if (m_pForm) {
        m_pForm->Close();
    }
    m_pForm.reset();
    m_pMedia = nullptr;
}

IRkPlayerForm& CRkUpdater::HoldForm(std::unique_ptr<IRkPlayerForm> form, CRkMscMedia* media) {
    CloseDevice();
    m_pForm = std::move(form);
    m_pMedia = media;
    return *m_pForm;
}

RkResult CRkUpdater::FindMtpDevice() {
    // An MTP form is held only while it has the player: that one is kept, any other form held is
    // replaced by a new look at the host's MTP devices.
    if (GetMode() != RkDeviceMode::kModeMtp) {
        std::string manufacturer;
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;
        m_engine.pConfig->GetManufacturerName(&manufacturer);
        m_engine.pConfig->GetUsbIds(&vid, &pid);
        HoldForm(std::make_unique<CRkMtpDevice>(m_engine.device, manufacturer, vid, pid)).Open();
    }
    if (GetMode() == RkDeviceMode::kModeMtp) {
        Log(RkTransitionsOf(RkDeviceMode::kModeMtp).lines.found);
    } else {
        CloseDevice();
    }
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::FindMscDevice(RkSearchType type) {
    CRkMscMedia* media = nullptr;
    std::unique_ptr<CRkUsbMscDev> made = RkMakeMscDevice(m_engine, &media);
    if (!made) {
        CloseDevice();
        return RKERR_NO_MEMORY;
    }
    made->SetUpdaterOnly(type != RkSearchType::kSearchAny && type != RkSearchType::kSearchMsc);
    IRkPlayerForm& form = HoldForm(std::move(made), media);
    const RkResult rc = form.Open();
    if (!form.IsOpen()) {
        CloseDevice();
        return rc;
    }
    m_pError->Clear();
    Log(RkTransitionsOf(form.GetMode()).lines.found);
    return rc;
}

RkResult CRkUpdater::FindRecoveryOrHidDevice() {
    if (m_pForm && RkTransitionsOf(GetMode()).bootRom && m_pForm->IsOpen()) {
        return RKERR_SUCCESS;
    }
    const RkBootRomSetup setup{m_engine.pConfig,
                               MakeFwDownloadImageFactory(m_engine.pConfig, m_pError.get(),
                                                          m_engine.langId, m_engine.fwSources)};
    // The recovery driver's device first, then the HID device; an updater image that cannot be
    // used ends the search (the HID device would be given the same image).
    std::unique_ptr<IRkPlayerForm> forms[] = {
        std::make_unique<CRkRecoveryDev>(m_engine.device, setup),
        std::make_unique<CRkHidDevice>(m_engine.device, setup)};
    RkResult rc = RKERR_SUCCESS;
    for (std::unique_ptr<IRkPlayerForm>& made : forms) {
        IRkPlayerForm& form = HoldForm(std::move(made));
        rc = form.Open();
        if (rc == RKERR_SUCCESS) {
            Log(RkTransitionsOf(form.GetMode()).lines.found);
            return rc;
        }
        CloseDevice();
        if (rc == RKERR_FW_FILE_OPEN) {
            return rc;
        }
    }
    return rc;
}

RkResult CRkUpdater::FindDeviceByType(RkSearchType type) {
    RkResult rc = RKERR_SUCCESS;
    if ((type == RkSearchType::kSearchAny || type == RkSearchType::kSearchMtp) &&
        m_mtpSearchEnabled) {
        FindMtpDevice();
        if (GetMode() == RkDeviceMode::kModeMtp) {
            return RKERR_SUCCESS;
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

namespace {

std::string PassFail(std::string_view request, RkResult rc) {
    return std::string(request) + (rc == RKERR_SUCCESS ? " (PASS)" : " (FAIL)");
}

}  // namespace

RkResult CRkUpdater::ResetToRecovery() {
    Log("Trying to Reset To Recovery.");
    const std::string_view request = RkTransitionsOf(GetMode()).lines.toRecovery;
    // A form that is gone, or one that takes no such request, is simply let go.
    if (!m_pForm || !m_pForm->IsOpen() || request.empty()) {
        CloseDevice();
        return RKERR_SUCCESS;
    }
    const RkResult rc = m_pForm->Detach(RkDetach::kToRecovery);
    Log(PassFail(request, rc));
    if (rc != RKERR_SUCCESS) {
        return rc;  // the player is still there, in its form
    }
    CloseDevice();
    return RKERR_SUCCESS;
}

int CRkUpdater::ForceRecoveryMode() {
    Log("Trying to Erase BootManager and Reset Chip to force Recovery mode on GenA.");
    const std::string_view request = RkTransitionsOf(GetMode()).lines.forcedToRecovery;
    if (m_pForm && m_pForm->IsOpen() && !request.empty()) {
        Log(request);
        m_pForm->Detach(RkDetach::kForcedToRecovery);
    }
    CloseDevice();
    return 1;
}

RkResult CRkUpdater::ResetToUpdater() {
    const RkFormLines& row = RkTransitionsOf(GetMode()).lines;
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
        const bool asks = m_pForm && !row.readUpdaterVersion.empty();
        const RkResult read =
            asks ? m_pForm->ReadUpdaterVersion(&playerVersion) : RKERR_NOT_SUPPORTED;
        const std::string line(row.readUpdaterVersion);
        if (read != RKERR_SUCCESS) {
            if (asks) {
                Log(line + std::string(row.readUpdaterFailed));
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
    if (send && m_pForm && !row.toUpdater.empty()) {
        rc = m_pForm->Detach(RkDetach::kToUpdater);
        Log(PassFail(row.toUpdater, rc));
    }
    if (rc == RKERR_SUCCESS) {
        CloseDevice();
    }
    return rc;
}

RkResult CRkUpdater::DownloadRecoveryFirmware() {
    // Without a device nothing was downloaded: that is a failure, not a pass.
    RkResult rc = RKERR_DEVICE_NOT_INITIALIZED;
    const std::string_view request = RkTransitionsOf(GetMode()).lines.write;
    if (m_pForm && m_pForm->IsOpen() && !request.empty()) {
        Log(request);
        rc = m_pForm->Write();
        // The form stays the one held, closed: the player was last seen in it, and it is gone
        // from the bus until it comes back as the updater disk.
        m_pForm->Close();
    }
    Log(rc == RKERR_SUCCESS ? "  Done. (PASS)" : "  Done. (FAIL)");
    return rc;
}

// ---- versions of the bound images --------------------------------------------------------------

RkResult CRkUpdater::CollectUpgradeVersions(CRkVersionInfo* product,
                                            std::unique_ptr<CRkVersionInfoPtrArray>* list) {
    // The product version comes from a single table entry: the one with the null tag, or else the
    // first application entry.
    CRkConfigInfo& config = *m_engine.pConfig;
    std::uint8_t primary = CRkConfigInfo::kDriveTableCount;
    if (config.FindNullTagEntry(&primary) != RKERR_SUCCESS) {
        config.FindFirstAppEntry(&primary);
    }
    const auto count = static_cast<std::uint32_t>(config.GetSystemDriveCount());
    // The member list has one record more than there are system drives: 4 drives give 5 records,
    // and the loop fills indexes 0 to 3.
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
        // next counts only system entries, so table entries 0, 2 and 3 fill records 0, 1 and 2. It
        // therefore differs from the table index i as soon as another drive type lies between
        // them.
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
        // The caller receives its own array with copied records and without the extra one, so
        // changing it leaves the member list alone.
        for (std::uint32_t i = 0; i < count; ++i) {
            *(*list)->GetPtrAt(i) = *m_pUpgradeVersions->GetPtrAt(i);
        }
    }
    return RKERR_SUCCESS;
}

// Loads the images only while no version list is held; otherwise it answers from the stored
// product version.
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
