// The update run: what the options word asks for, in the order that keeps the user's data —
// save, erase, allocate, write, refresh, restore, format, restore the licence files, initialise
// the stores, fill the second data drive — and the locking of the player's volumes around it.
#include <utility>

#include "engine/copy_tree.h"
#include "engine/one_player.h"
#include "engine/updater.h"

namespace {

constexpr std::uint8_t kDataTagStep = 0x10;
constexpr std::uint8_t kEraseAll = 0;
constexpr std::uint8_t kEraseKeepJanus = 1;
constexpr std::uint8_t kFileSystemFat32 = 2;
constexpr std::uint8_t kFirstJanusRewriteMajor = 6;
constexpr std::uint64_t kFat32AlwaysBytes = 2ULL << 30;
constexpr std::uint64_t kFat32ConfigurableBytes = 256ULL << 20;

bool Has(RkUpdateOptions options, RkUpdateOptions bit) {
    return (options & bit) != 0;
}

}  // namespace

std::uint16_t CRkUpdater::SearchFlag() const {
    return m_pMscDevice ? m_pMscDevice->GetSearchMode() : 0;
}

int CRkUpdater::FoundVolumes() const {
    return m_pMscDevice ? m_pMscDevice->GetFoundVolumes() : 0;
}

std::uint8_t CRkUpdater::ProtocolLevel() const {
    return m_pMscDevice ? m_pMscDevice->GetProtocolMajor() : 0;
}

// The states the run will report, one for each status it sets (the store initialisations'
// time steps are time within their state), in the order Update takes them.
int CRkUpdater::CountUpdateSteps(RkUpdateOptions options) const {
    if (m_pMedia == nullptr) {
        return 0;
    }
    const bool erased = Has(options, UPD_ERASE_MEDIA) || Has(options, UPD_REALLOCATE);
    const bool format = Has(options, UPD_FORMAT_DATA);
    const std::uint8_t level = ProtocolLevel();
    const std::uint16_t features =
        m_engine.pConfig != nullptr ? m_engine.pConfig->GetDeviceFeatures() : 0;
    const int m = FoundVolumes();
    int steps = 2 + 2;  // locking the drives (initialising, locking); unlocking, closing
    if (erased || format) {
        steps += 2;  // erasing, allocating
        if (!erased && Has(options, UPD_PRESERVE_HDS) && level >= 4) {
            steps += 2;  // locking, saving the licence files
        }
    }
    if (Has(options, UPD_DOWNLOAD)) {
        steps += 2 * m_pMedia->GetSystemDriveCount() + 1;  // erase and write each; verify
    }
    if (erased || (format && level < 4)) {
        const bool keepJanus =
            level >= kFirstJanusRewriteMajor && (features & CRkMscMedia::kFeatureRewriteJanus) == 0;
        for (std::uint32_t i = 0; i < m_pMedia->GetHiddenDriveCount(); ++i) {
            const CRkHiddenDataDrive* d = m_pMedia->GetHiddenDrive(i);
            if (d != nullptr && !(keepJanus && d->GetTag() == kTagJanus)) {
                steps += 2;  // erase and write
            }
        }
    }
    if (format) {
        // Each volume: its erase, the MBR, the hidden sectors, "Formatting...", the boot
        // sector, two FATs and the directory; FAT32 adds its six boot records and gaps.
        // The formatter's choice of FAT32 (format/sdisk.cpp) by the drive's allocated size:
        // above 2 GiB always, from 256 MiB when the product asks for it.
        const bool fat32Asked =
            m_engine.pConfig != nullptr && m_engine.pConfig->GetFileSystem() == kFileSystemFat32;
        for (int i = 0; i < m; ++i) {
            steps += 8;
            const CRkDataDrive* d = m_pMedia->GetDataDrive(static_cast<std::uint32_t>(i));
            const std::uint64_t bytes = d != nullptr ? d->GetDeviceEntry().size : 0;
            if (bytes > kFat32AlwaysBytes || (fat32Asked && bytes >= kFat32ConfigurableBytes)) {
                steps += 7;
            }
        }
        if (Has(options, UPD_PRESERVE_HDS) && level >= 4) {
            steps += 2;  // locking, restoring the licence files
        }
        if (Has(options, UPD_RECOVER_2ND_DATA) && m >= 2) {
            steps += 1;  // loading the second data drive's content
        }
    }
    if (level >= 4) {
        steps += (Has(options, UPD_INIT_LICENSE_STORE) ? 1 : 0) +
                 (Has(options, UPD_INIT_DATA_STORE) ? 1 : 0);
    }
    return steps;
}

void CRkUpdater::PrepareProgress(RkUpdateOptions options) {
    if (m_engine.device.pProgress != nullptr) {
        m_engine.device.pProgress->SetTotalSteps(CountUpdateSteps(options));
    }
}

// Tests whether the volume at this index can be locked and reports its drive letter. The transport
// is moved off the volume the run holds and, once opened, is left closed and unlocked, so the
// caller must take volume 0 back afterwards. The letter is written only when the volume was found
// and opened.
RkResult CRkUpdater::ProbeDataDrive(std::uint16_t index, char* letter) {
    CRkScsi* transport = m_pMscDevice->GetTransport();
    (void)transport->UnlockVolume();  // the run's hold on the volume in use, if it has one
    (void)transport->Close();
    RkResult rc = transport->FindDrive(index, SearchFlag());
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    rc = transport->Open();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const RkResult locked = transport->LockVolume();
    (void)transport->UnlockVolume();
    *letter = static_cast<char>(transport->GetDriveLetter());
    const RkResult closed = transport->Close();
    // A failed lock outranks a failed close, since the lock is what the probe was asked about.
    return locked != RKERR_SUCCESS ? locked : closed;
}

// Puts the transport back on volume 0 and, on success, leaves it open and locked. The close comes
// first because the transport may still stand on another volume. A dismount, when asked for, has
// to precede the lock.
RkResult CRkUpdater::HoldFirstDataDrive(bool dismount) {
    CRkScsi* transport = m_pMscDevice->GetTransport();
    (void)transport->Close();
    RkResult rc = transport->FindDrive(0, SearchFlag());
    if (rc == RKERR_SUCCESS) {
        rc = transport->Open();
    }
    if (rc == RKERR_SUCCESS && dismount) {
        rc = transport->DismountVolume();
    }
    if (rc == RKERR_SUCCESS) {
        rc = transport->LockVolume();
    }
    return rc;
}

// Checks that each data volume can be locked before the run starts, then keeps only volume 0
// locked. The other locks are given back at once because the single transport must be closed
// before it can move on.
RkResult CRkUpdater::LockDrivesForUpdate() {
    if (!m_pMscDevice || m_pMedia == nullptr || m_pMscDevice->GetTransport() == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    CRkScsi* transport = m_pMscDevice->GetTransport();
    m_engine.SetStatus(kStatusRunInitializing, 1);
    RkResult rc = transport->Open();
    KeepAlive();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const int m = FoundVolumes();
    // One step for each volume and one for the final hold: 2 volumes give 3.
    m_engine.SetStatus(kStatusLocking, m + 1);
    (void)transport->Close();
    for (int i = 0; i < m; ++i) {
        const CRkDataDrive* drive = m_pMedia->GetDataDrive(static_cast<std::uint32_t>(i));
        // A volume is tested only if the media object lists a data drive whose tag fits its
        // position: kTagDataDrive for volume 0, kTagDataDrive + 0x10 for volume 1. Others are
        // passed over without an error.
        if (drive == nullptr || drive->GetTag() != kTagDataDrive + kDataTagStep * i) {
            continue;
        }
        rc = transport->FindDrive(static_cast<std::uint16_t>(i), SearchFlag());
        if (rc == RKERR_SUCCESS) {
            rc = transport->Open();
        }
        if (rc == RKERR_SUCCESS) {
            rc = transport->LockVolume();
        }
        // Unlocking makes sense only after a successful lock. The close below runs either way, so
        // a failure does not leave this volume open.
        const RkResult unlocked = rc == RKERR_SUCCESS ? transport->UnlockVolume() : RKERR_SUCCESS;
        (void)transport->Close();
        KeepAlive();
        if (rc == RKERR_SUCCESS) {
            rc = unlocked;
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    rc = HoldFirstDataDrive(false);
    KeepAlive();
    return rc;
}

// Gives back the hold on volume 0. The unlock must come before the close, as it needs the open
// handle. ReleaseVolumeHandles runs even if the close fails, and the close's code is still the one
// returned.
RkResult CRkUpdater::UnlockDrivesAfterUpdate() {
    if (!m_pMscDevice || m_pMscDevice->GetTransport() == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    CRkScsi* transport = m_pMscDevice->GetTransport();
    m_engine.SetStatus(kStatusUnlocking, 1);
    RkResult rc = transport->UnlockVolume();
    KeepAlive();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    m_engine.SetStatus(kStatusClosing, 1);
    rc = transport->Close();
    KeepAlive();
    m_pMscDevice->ReleaseVolumeHandles();
    return rc;
}

// Update calls neither this method nor AfterUpdate; the locking is a separate step around the run.
RkResult CRkUpdater::BeforeUpdate() {
    return LockDrivesForUpdate();
}

RkResult CRkUpdater::AfterUpdate() {
    return UnlockDrivesAfterUpdate();
}

// Fills volume 1 either from one image file, when the configuration names one, or by copying a
// folder tree. A player with fewer than two volumes has nothing to fill, which counts as success.
RkResult CRkUpdater::TransferSecondDataDrive() {
    if (!m_pMscDevice || m_pMedia == nullptr || m_pMscDevice->GetTransport() == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (FoundVolumes() < 2) {
        return RKERR_SUCCESS;
    }
    char letter = 0;
    RkResult rc = ProbeDataDrive(1, &letter);
    if (rc != RKERR_SUCCESS) {
        // Whatever stopped the probe, finding, opening, locking or closing, is reported as a lock
        // error.
        rc = RKERR_LOCK_DRIVE;
    } else if (m_engine.pConfig != nullptr && m_engine.pConfig->GetRecoverFileGiven() != 0 &&
               !m_engine.pConfig->GetRecoverFileName().empty()) {
        rc = m_pFormatter == nullptr
                 ? RKERR_NOT_SUPPORTED
                 : m_pFormatter->WriteImage(*m_pMedia, m_mode, 1,
                                            m_engine.pConfig->GetRecoverFileName());
    } else {
        // A folder set on the updater wins over the configured one. The probe has closed the
        // transport by now, so the host can write files to the volume by its letter.
        std::string folder = m_recoveryFolder;
        if (folder.empty() && m_engine.pConfig != nullptr) {
            m_engine.pConfig->GetRecoveryFolderName(&folder);
        }
        const RkTreeSide source{0, folder};
        const RkTreeSide destination{letter, ""};
        // The first pass only counts, which gives the progress total and the number the real copy
        // is checked against.
        const RkCopyTreeResult counted = RkCopyTree(*m_pHost, source, destination, "*.*", true, {});
        m_engine.SetStatus(kStatusLoadingContent, static_cast<int>(counted.counted));
        const RkCopyTreeResult copy =
            RkCopyTree(*m_pHost, source, destination, "*.*", false, [this] { KeepAlive(); });
        Log(RkFormatLog("  %u of %u files copied from %s.", copy.copied, counted.counted,
                        folder.c_str()));
        // One missing file fails the transfer: 12 counted and 11 copied gives RKERR_FW_FILE_WRITE,
        // even if no failure was reported.
        if (copy.copied != counted.counted || copy.failed != 0 || counted.failed != 0) {
            rc = RKERR_FW_FILE_WRITE;
        } else {
            // The copies are on the player once its volume was dismounted and could be locked.
            CRkScsi* transport = m_pMscDevice->GetTransport();
            rc = transport->FindDrive(1, SearchFlag());
            if (rc == RKERR_SUCCESS) {
                rc = transport->Open();
            }
            if (rc == RKERR_SUCCESS) {
                rc = transport->DismountVolume();
            }
            if (rc == RKERR_SUCCESS) {
                rc = transport->LockVolume();
                (void)transport->UnlockVolume();
            }
            (void)transport->Close();
        }
    }
    // The hold on volume 0 is retaken after success and failure alike, because the later unlock
    // expects it. An earlier error is returned in preference to an error from this step.
    const RkResult held = HoldFirstDataDrive(false);
    return rc != RKERR_SUCCESS ? rc : held;
}

RkResult CRkUpdater::RunEraseAndAllocate(RkUpdateOptions options) {
    const bool fullErase = Has(options, UPD_ERASE_MEDIA) || Has(options, UPD_REALLOCATE);
    RkResult rc = RKERR_SUCCESS;
    // A resumed run has its saves already (checked against the journal): the player may be
    // erased by now, and a new save would be of nothing.
    if (!m_resuming) {
        // What is saved follows the allocation table; one that could not be read when the
        // player was opened would make the settings drive look absent, and it would be erased
        // unsaved. Read it again; without it nothing is erased.
        rc = m_pMedia->ReadAllocationTable();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        const AllocationTable& table = m_pMedia->GetAllocationTable();
        m_journal.before.assign(table.entries.begin(), table.entries.begin() + table.KeptCount());
        rc = SaveSettingsDrive(kSettingsFileName);
        if (rc != RKERR_SUCCESS) {
            Log("  FAIL");
            return rc;
        }
        if (!fullErase && Has(options, UPD_PRESERVE_HDS)) {
            Log("Saving the HDS.");
            rc = SaveRestoreLicenseData(false);
            if (rc != RKERR_SUCCESS) {
                Log("  FAIL");
                return rc;
            }
        }
        rc = RecordSaves();
        if (rc == RKERR_SUCCESS && m_keepDataArea && Has(options, UPD_FORMAT_DATA)) {
            rc = KeepDataArea(!fullErase && Has(options, UPD_PRESERVE_HDS));
        }
        if (rc == RKERR_SUCCESS) {
            rc = WriteJournal(RkJournalPhase::kSaved);
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    m_engine.SetStatus(kStatusErasing, kErasingSteps);
    Log(fullErase ? "Erasing entire media INCLUDING the Janus drive."
                  : "Erasing entire media EXCEPT for the Janus drive.");
    rc = m_pMscDevice->EraseMedia(fullErase ? kEraseAll : kEraseKeepJanus);
    if (rc != RKERR_SUCCESS) {
        Log("  FAIL");
        return rc;
    }
    rc = WriteJournal(RkJournalPhase::kErased);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    Log("Setting Allocation Table.");
    rc = m_pMedia->SetAllocationTable();
    if (rc != RKERR_SUCCESS) {
        Log("  FAIL");
        return rc;
    }
    rc = WriteJournal(RkJournalPhase::kAllocated);
    // The data volumes of the new allocation, which the format meets (a player found erased
    // showed none when it was opened).
    if (rc == RKERR_SUCCESS && Has(options, UPD_FORMAT_DATA)) {
        rc = FindDataVolumes(true);
    }
    return rc;
}

RkResult CRkUpdater::RunAfterErase(RkUpdateOptions options) {
    const bool erased = Has(options, UPD_ERASE_MEDIA) || Has(options, UPD_REALLOCATE);
    const bool format = Has(options, UPD_FORMAT_DATA);
    RkResult rc = RKERR_SUCCESS;
    if (Has(options, UPD_DOWNLOAD)) {
        rc = m_pMedia->DownloadAll();
        if (rc == RKERR_SUCCESS) {
            rc = WriteJournal(RkJournalPhase::kDownloaded);
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (erased || (format && ProtocolLevel() < 4)) {
        rc = m_pMedia->RefreshHiddenDrives();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (erased || format) {
        rc = RestoreSettingsDrive(kSettingsFileName);
        if (rc != RKERR_SUCCESS) {
            Log("  FAIL");
            return rc;
        }
        rc = WriteJournal(RkJournalPhase::kSettingsRestored);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (format) {
        rc = m_pFormatter->FormatDataDrives(*m_pMedia, m_mode);
        if (rc == RKERR_SUCCESS) {
            rc = WriteJournal(RkJournalPhase::kFormatted);
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        if (Has(options, UPD_PRESERVE_HDS)) {
            Log("Restoring the HDS.");
            rc = SaveRestoreLicenseData(true);
            if (rc != RKERR_SUCCESS) {
                Log(" FAIL");
                return rc;
            }
            rc = WriteJournal(RkJournalPhase::kLicencesRestored);
            if (rc != RKERR_SUCCESS) {
                return rc;
            }
        }
        rc = RestoreDataArea();  // the files of the data area, when this run kept them
        if (rc != RKERR_SUCCESS) {
            Log(" FAIL");
            return rc;
        }
    }
    if (Has(options, UPD_INIT_LICENSE_STORE)) {
        Log("Sending Janus Init command.");
        rc = m_pMscDevice->InitializeJanus();
        Log(rc != RKERR_SUCCESS ? " FAIL" : " PASS");
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (Has(options, UPD_INIT_DATA_STORE)) {
        Log("Sending DataStore Init command.");
        rc = m_pMscDevice->InitializeDataStore();
        Log(rc != RKERR_SUCCESS ? " FAIL" : " PASS");
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (format && Has(options, UPD_RECOVER_2ND_DATA)) {
        Log("Transferring 2nd Data drive content.");
        rc = TransferSecondDataDrive();
        if (rc != RKERR_SUCCESS) {
            Log(" FAIL");
            return rc;
        }
    }
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::Update(RkUpdateOptions options) {
    m_runOptions = options;
    if (!m_pMscDevice || m_pMedia == nullptr || m_pMscDevice->GetTransport() == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    const auto erasing = [](RkUpdateOptions o) {
        return Has(o, UPD_ERASE_MEDIA) || Has(o, UPD_REALLOCATE) || Has(o, UPD_FORMAT_DATA);
    };
    // A run that must format cannot start without a formatter: found out before any erase.
    if (Has(options, UPD_FORMAT_DATA) && m_pFormatter == nullptr) {
        return RKERR_NOT_SUPPORTED;
    }
    if (erasing(options)) {
        // With a second player attached the format would meet the wrong volume: found out
        // before this one is erased, not after.
        const RkResult rc = RkCheckOnePlayer(*m_pMscDevice->GetTransport(), m_mode, m_engine);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    // A run the program started by itself finishes this player's unfinished update or nothing.
    RkResult rc = std::exchange(m_startedToResume, false) ? CheckRunToFinish() : RKERR_SUCCESS;
    // Everything that can be checked before the player changes, then the journal: it may make
    // this run a resume, with the earlier run's options, which are checked in their turn.
    if (rc == RKERR_SUCCESS) {
        rc = CheckBeforeChanging(options);
    }
    const RkUpdateOptions asked = options;
    if (rc == RKERR_SUCCESS) {
        rc = BeginJournal(&options);
    }
    m_runOptions = options;
    if (rc == RKERR_SUCCESS && Has(options, UPD_FORMAT_DATA) && m_pFormatter == nullptr) {
        rc = RKERR_NOT_SUPPORTED;  // a resume that must format, in a program without formatter
    }
    if (rc == RKERR_SUCCESS && options != asked) {
        rc = CheckBeforeChanging(options);
    }
    if (rc == RKERR_SUCCESS && erasing(options)) {
        rc = RunEraseAndAllocate(options);
    }
    if (rc == RKERR_SUCCESS) {
        rc = RunAfterErase(options);
    }
    if (rc == RKERR_SUCCESS) {
        FinishJournal();  // the saves go only now
    } else if (m_journaling && m_journal.phase == RkJournalPhase::kStarted &&
               (erasing(options) || rc == RKERR_IMAGE_TOO_LARGE)) {
        // Stopped before the saves were whole, so before any erase, or (a run that erases
        // nothing) at an image too large for its drive, found before any drive was touched:
        // the player holds it all and there is nothing to resume.
        (void)m_pHost->Files().RemoveHostPath(RkJoinPath(m_journalFolder, kRkJournalFileName));
        if (m_dataCopied) {
            RemoveKeptTree(false);  // this run's copies of files the player still holds
        }
    }
    m_journaling = false;
    m_resuming = false;
    m_keepDataArea = false;
    m_dataCopied = false;
    return rc;
}
