// The update run: what the options word asks for, in the order that keeps the user's data —
// save, erase, allocate, write, refresh, restore, format, restore the licence files, initialise
// the stores, fill the second data drive — and the locking of the player's volumes around it.
#include <utility>

#include "engine/copy_tree.h"
#include "engine/one_player.h"
#include "engine/updater.h"
#include "engine/volume_hold.h"

namespace {

constexpr std::uint8_t kDataTagStep = 0x10;
constexpr std::uint8_t kEraseAll = 0;
constexpr std::uint8_t kEraseKeepJanus = 1;
constexpr std::uint8_t kFileSystemFat32 = 2;
constexpr std::uint64_t kFat32AlwaysBytes = 2ULL << 30;
constexpr std::uint64_t kFat32ConfigurableBytes = 256ULL << 20;

bool Has(RkUpdateOptions options, RkUpdateOptions bit) {
    return (options & bit) != 0;
}

}  // namespace

std::uint16_t CRkUpdater::SearchFlag() const {
    return MscForm() ? MscForm()->GetSearchMode() : 0;
}

int CRkUpdater::FoundVolumes() const {
    return MscForm() ? MscForm()->GetFoundVolumes() : 0;
}

std::uint8_t CRkUpdater::ProtocolLevel() const {
    return MscForm() ? MscForm()->GetProtocolMajor() : 0;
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
            level >= kRkFirstStoreProtocol && (features & kRkFeatureRewriteStore) == 0;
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
        // The formatter's choice of FAT32 (codec/fat/sdisk.cpp) by the drive's allocated size:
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

RkResult CRkUpdater::LockDrivesForUpdate() {
    if (!MscForm() || m_pMedia == nullptr || MscForm()->GetTransport() == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    CRkScsi* transport = MscForm()->GetTransport();
    m_engine.SetStatus(kStatusInitializing, 1);
    RkResult rc = transport->Open();
    KeepAlive();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const int m = FoundVolumes();
    m_engine.SetStatus(kStatusLocking, m + 1);
    (void)transport->Close();
    for (int i = 0; i < m; ++i) {
        const CRkDataDrive* drive = m_pMedia->GetDataDrive(static_cast<std::uint32_t>(i));
        if (drive == nullptr || drive->GetTag() != kTagDataDrive + kDataTagStep * i) {
            continue;
        }
        // Every data volume must let itself be locked before anything of the run begins.
        CRkVolumeHold hold(*transport, static_cast<std::uint16_t>(i), SearchFlag(), {});
        rc = hold.Result();
        const RkResult unlocked = hold.Release().unlocked;
        KeepAlive();
        if (rc == RKERR_SUCCESS) {
            rc = unlocked;
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    rc = RkHoldFirstDataDrive(*MscForm(), false);
    KeepAlive();
    return rc;
}

RkResult CRkUpdater::UnlockDrivesAfterUpdate() {
    if (!MscForm() || MscForm()->GetTransport() == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    CRkScsi* transport = MscForm()->GetTransport();
    m_engine.SetStatus(kStatusUnlocking, 1);
    RkResult rc = transport->UnlockVolume();
    KeepAlive();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    m_engine.SetStatus(kStatusClosing, 1);
    rc = transport->Close();
    KeepAlive();
    MscForm()->ReleaseVolumeHandles();
    return rc;
}

RkResult CRkUpdater::BeforeUpdate() {
    return LockDrivesForUpdate();
}

RkResult CRkUpdater::AfterUpdate() {
    return UnlockDrivesAfterUpdate();
}

RkResult CRkUpdater::TransferSecondDataDrive() {
    if (!MscForm() || m_pMedia == nullptr || MscForm()->GetTransport() == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (FoundVolumes() < 2) {
        return RKERR_SUCCESS;
    }
    char letter = 0;
    RkResult rc = RkProbeDataDrive(*MscForm(), 1, &letter);
    if (rc != RKERR_SUCCESS) {
        rc = RKERR_LOCK_DRIVE;
    } else if (m_engine.pConfig != nullptr && m_engine.pConfig->GetRecoverFileGiven() != 0 &&
               !m_engine.pConfig->GetRecoverFileName().empty()) {
        rc = m_pFormatter == nullptr
                 ? RKERR_NOT_SUPPORTED
                 : m_pFormatter->WriteImage(*m_pMedia, GetMode(), 1,
                                            m_engine.pConfig->GetRecoverFileName());
    } else {
        std::string folder = m_recoveryFolder;
        if (folder.empty() && m_engine.pConfig != nullptr) {
            m_engine.pConfig->GetRecoveryFolderName(&folder);
        }
        const RkTreeSide source{0, folder};
        const RkTreeSide destination{letter, ""};
        const RkCopyTreeResult counted = RkCopyTree(*m_pHost, source, destination, "*.*", true, {});
        m_engine.SetStatus(kStatusLoadingContent, static_cast<int>(counted.counted));
        const RkCopyTreeResult copy =
            RkCopyTree(*m_pHost, source, destination, "*.*", false, [this] { KeepAlive(); });
        Log(RkFormatLog("  %u of %u files copied from %s.", copy.copied, counted.counted,
                        folder.c_str()));
        if (copy.copied != counted.counted || copy.failed != 0 || counted.failed != 0) {
            rc = RKERR_FW_FILE_WRITE;
        } else {
            // The copies are on the player once its volume was dismounted and could be locked.
            const CRkVolumeHold written(*MscForm()->GetTransport(), 1, SearchFlag(),
                                        {.dismount = true, .unlockRefused = true});
            rc = written.Result();
        }
    }
    const RkResult held = RkHoldFirstDataDrive(*MscForm(), false);
    return rc != RKERR_SUCCESS ? rc : held;
}

RkResult CRkUpdater::RunEraseAndAllocate(RkUpdateOptions options) {
    const bool fullErase = Has(options, UPD_ERASE_MEDIA) || Has(options, UPD_REALLOCATE);
    RkResult rc = RKERR_SUCCESS;
    // A resumed run has its saves already (checked against the journal): the player may be
    // erased by now, and a new save would be of nothing.
    if (!m_journal.Resuming()) {
        // What is saved follows the allocation table; one that could not be read when the
        // player was opened would make the settings drive look absent, and it would be erased
        // unsaved. Read it again; without it nothing is erased.
        rc = m_pMedia->ReadAllocationTable();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        m_journal.RecordTableBefore(m_pMedia->GetAllocationTable());
        rc = m_saves.SaveSettingsDrive(CRkPlayerSaves::kSettingsFileName);
        if (rc != RKERR_SUCCESS) {
            Log("  FAIL");
            return rc;
        }
        if (!fullErase && Has(options, UPD_PRESERVE_HDS)) {
            Log("Saving the HDS.");
            rc = m_saves.SaveRestoreLicenseData(false);
            if (rc != RKERR_SUCCESS) {
                Log("  FAIL");
                return rc;
            }
        }
        rc = m_journal.RecordSaves();
        if (rc == RKERR_SUCCESS && m_keepDataArea && Has(options, UPD_FORMAT_DATA)) {
            rc = KeepDataArea(!fullErase && Has(options, UPD_PRESERVE_HDS));
        }
        if (rc == RKERR_SUCCESS) {
            rc = m_journal.Write(RkJournalPhase::kSaved);
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    m_engine.SetStatus(kStatusErasing, kErasingSteps);
    Log(fullErase ? "Erasing entire media INCLUDING the Janus drive."
                  : "Erasing entire media EXCEPT for the Janus drive.");
    rc = MscForm()->EraseMedia(fullErase ? kEraseAll : kEraseKeepJanus);
    if (rc != RKERR_SUCCESS) {
        Log("  FAIL");
        return rc;
    }
    rc = m_journal.Write(RkJournalPhase::kErased);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    Log("Setting Allocation Table.");
    rc = m_pMedia->SetAllocationTable();
    if (rc != RKERR_SUCCESS) {
        Log("  FAIL");
        return rc;
    }
    rc = m_journal.Write(RkJournalPhase::kAllocated);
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
            rc = m_journal.Write(RkJournalPhase::kDownloaded);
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
        bool keptInFile = false;
        rc = m_saves.RestoreSettingsDrive(CRkPlayerSaves::kSettingsFileName, &keptInFile);
        if (keptInFile) {
            // What did not fit the new drive stays in the file: the end of the run leaves it.
            m_journal.LeaveSaved(CRkPlayerSaves::kSettingsFileName);
        }
        if (rc != RKERR_SUCCESS) {
            Log("  FAIL");
            return rc;
        }
        rc = m_journal.Write(RkJournalPhase::kSettingsRestored);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (format) {
        rc = m_pFormatter->FormatDataDrives(*m_pMedia, GetMode());
        if (rc == RKERR_SUCCESS) {
            rc = m_journal.Write(RkJournalPhase::kFormatted);
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        if (Has(options, UPD_PRESERVE_HDS)) {
            Log("Restoring the HDS.");
            rc = m_saves.SaveRestoreLicenseData(true);
            if (rc != RKERR_SUCCESS) {
                Log(" FAIL");
                return rc;
            }
            rc = m_journal.Write(RkJournalPhase::kLicencesRestored);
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
        rc = MscForm()->InitializeJanus();
        Log(rc != RKERR_SUCCESS ? " FAIL" : " PASS");
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (Has(options, UPD_INIT_DATA_STORE)) {
        Log("Sending DataStore Init command.");
        rc = MscForm()->InitializeDataStore();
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
    if (!MscForm() || m_pMedia == nullptr || MscForm()->GetTransport() == nullptr) {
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
        const RkResult rc = RkCheckOnePlayer(*MscForm()->GetTransport(), GetMode(), m_engine);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    // A run the program started by itself finishes this player's unfinished update or nothing.
    RkResult rc = m_journal.TakeStartedToResume() ? m_journal.CheckRunToFinish() : RKERR_SUCCESS;
    // Everything that can be checked before the player changes, then the journal: it may make
    // this run a resume, with the earlier run's options, which are checked in their turn.
    if (rc == RKERR_SUCCESS) {
        rc = CheckBeforeChanging(options);
    }
    const RkUpdateOptions asked = options;
    if (rc == RKERR_SUCCESS) {
        rc = m_journal.Begin(&options);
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
        m_journal.Finish();  // the saves go only now
    } else if (m_journal.Journaling() && m_journal.Phase() == RkJournalPhase::kStarted &&
               (erasing(options) || rc == RKERR_IMAGE_TOO_LARGE)) {
        // Stopped before the saves were whole, so before any erase, or (a run that erases
        // nothing) at an image too large for its drive, found before any drive was touched:
        // the player holds it all and there is nothing to resume.
        m_journal.RemoveJournalFile();
        if (m_dataCopied) {
            m_saves.RemoveKeptTree(false);  // this run's copies of files the player still holds
        }
    }
    m_journal.End();
    m_keepDataArea = false;
    m_dataCopied = false;
    return rc;
}
