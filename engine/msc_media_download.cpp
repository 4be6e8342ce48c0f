// Writing the images to the system drives, rewriting the hidden data drives, and the lists of
// the player's and the images' versions.
#include "engine/msc_media.h"
#include "framework/progress.h"

// Writes the images to the system drives, rewrites the hidden data drives, and collects the
// versions the player and the images report. Writing runs in passes over the system drives: match
// them to the player's table, check that the images fit, erase and write each in turn, rebuild the
// version lists, then verify. The first failing drive step ends a pass with its code, and drives
// already written are not rolled back. The version lists are shared state that a download
// replaces, but a failure to rebuild them does not fail the download.
RkResult CRkMscMedia::DownloadAll() {
    RkResult rc = MatchDrivesToTable();
    m_engine.KeepAlive();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // Every image must fit its drive before the first drive is erased: one that does not would
    // leave the player with an erased or torn application, whatever path brought it here.
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        rc = GetSystemDrive(i)->CheckImageFits();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    int total = 0;
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        CRkSystemDrive* d = GetSystemDrive(i);
        // The status names the drive by its place in the whole drive table, not by i: a data drive
        // at 0 and a system drive at 1 give i = 0 but index 1.
        m_engine.SetDriveStatus(kStatusEraseAppDriveBase, 1, d->GetTableIndex());
        rc = d->Erase();
        m_engine.KeepAlive();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        int steps = 0;
        rc = d->Download(&steps);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        total += steps;
        bytes += d->GetTransferBytes();
    }
    // The player now reports the versions just written.
    (void)BuildVersionLists(RKERR_SUCCESS, false);
    // The verify pass is announced with the sums of the write pass: drives that reported 3 and 5
    // steps give 8.
    m_engine.SetStatus(kStatusVerifying, total);
    m_engine.SetTransferSize(bytes);
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        rc = GetSystemDrive(i)->Verify();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return RKERR_SUCCESS;
}

RkResult CRkMscMedia::RefreshHiddenDrives() {
    // Without a configuration the features are 0, so the rewrite bit counts as clear and a player
    // at or above kRkFirstStoreProtocol keeps its store.
    const std::uint16_t features =
        m_engine.pConfig != nullptr ? m_engine.pConfig->GetDeviceFeatures() : 0;
    // Such a player keeps its own licence store unless the images allow rewriting it.
    const CRkScsi* transport = m_device.GetTransport();
    const std::uint8_t level = transport != nullptr ? transport->GetFoundProtocolMajor() : 0;
    const bool keepJanus =
        level >= kRkFirstStoreProtocol && (features & kRkFeatureRewriteStore) == 0;
    // Unlike DownloadAll, this loop neither matches the drives to the table first nor verifies
    // afterwards.
    for (std::uint32_t i = 0; i < m_numHidden; ++i) {
        CRkHiddenDataDrive* d = GetHiddenDrive(i);
        if (d->GetTag() == kTagJanus && keepJanus) {
            continue;
        }
        m_engine.SetDriveStatus(kStatusEraseDriveBase, 1, d->GetTableIndex());
        RkResult rc = d->Erase();
        m_engine.KeepAlive();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        int steps = 0;
        rc = d->Download(&steps);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return RKERR_SUCCESS;
}

RkResult CRkMscMedia::BuildVersionLists(RkResult searchResult, bool mediaNotInitialized) {
    // This frees the old lists, so pointers taken earlier from the getters end here. Both members
    // stay null if either new array cannot be made.
    m_pCurrentVersions.reset();
    m_pUpgradeVersions.reset();
    auto current = std::make_unique<CRkVersionInfoPtrArray>(m_numSystem, "CRkVersionInfoPtrArray");
    auto upgrade = std::make_unique<CRkVersionInfoPtrArray>(m_numSystem, "CRkVersionInfoPtrArray");
    if (current->GetErrorCode() != RKERR_SUCCESS || upgrade->GetErrorCode() != RKERR_SUCCESS) {
        return RKERR_NO_MEMORY;
    }
    m_pCurrentVersions = std::move(current);
    m_pUpgradeVersions = std::move(upgrade);
    // The player is asked only when it was found, its media is initialized and the drive has a
    // number there; the image's version is read regardless.
    auto askPlayer = [&](const CRkSystemDrive* d) {
        return searchResult == RKERR_SUCCESS && !mediaNotInitialized &&
               d->GetDeviceEntry().driveNumber != CRkDrive::kNoDriveNumber;
    };
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        CRkSystemDrive* d = GetSystemDrive(i);
        if (askPlayer(d)) {
            const RkResult rc = d->GetDeviceComponentVersion(m_pCurrentVersions->GetPtrAt(i));
            if (rc != RKERR_SUCCESS) {
                return rc;
            }
        }
        const RkResult rc = d->GetImageComponentVersion(m_pUpgradeVersions->GetPtrAt(i));
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (m_numSystem == 0) {
        return RKERR_SUCCESS;
    }
    // The primary entry: the first tagged 0x00, else the first tagged 0x50.
    std::uint8_t primary = CRkConfigInfo::kNoEntry;
    // The tag is the outer loop, so table order matters only within one tag: with 0x50 at index 0
    // and 0x00 at index 1, primary becomes 1.
    for (const std::uint8_t tag : {std::uint8_t{0x00}, kTagPrimaryImage}) {
        for (std::uint8_t i = 0; i < m_numTableEntries && primary == CRkConfigInfo::kNoEntry; ++i) {
            if (m_driveTable[i].tag == tag) {
                primary = i;
            }
        }
    }
    // The last system drive serves when no system drive has the primary index. The return above
    // for zero drives keeps this subtraction from wrapping.
    CRkSystemDrive* drive = GetSystemDrive(m_numSystem - 1u);
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        if (GetSystemDrive(i)->GetTableIndex() == primary) {
            drive = GetSystemDrive(i);
            break;
        }
    }
    if (askPlayer(drive)) {
        const RkResult rc = drive->GetDeviceProductVersion(&m_currentProduct);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return drive->GetImageProductVersion(&m_upgradeProduct);
}
