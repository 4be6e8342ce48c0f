// The run: Start, the options word and its questions, both passes of the update.
#include <chrono>
#include <cstdio>

#include "ui/presenter/bar_animation.h"
#include "ui/presenter/updater_dlg.h"

namespace {

constexpr RkUpdateOptions kEraseBits = UPD_ERASE_MEDIA | UPD_REALLOCATE;
// A run with any of these rewrites the media under the data volume's file system.
constexpr RkUpdateOptions kDestructiveBits = UPD_FORMAT_DATA | kEraseBits;
constexpr RkUpdateOptions kStoreInitBits = UPD_INIT_LICENSE_STORE | UPD_INIT_DATA_STORE;
constexpr std::uint16_t kFeatureRewriteStore = 0x0100;
constexpr std::uint8_t kFirstStoreProtocol = 6;

}  // namespace

void CRkUpdaterDlg::OnStart() {
    m_view.SetWaitCursor(true);
    Log("<User clicked START.>");
    // The worker may still be finishing a search; it must have ended before the engine is used.
    StopSearchWorker();
    if (!m_bMinimal && IsChecked(RkDlgCtl::kFormat) && m_config.GetFormatDefault() != 0 &&
        !Ask(RkDlgText::kAskForcedFormat)) {
        m_view.SetWaitCursor(false);
        return;
    }
    m_details.WriteDetailsToLog(true, IsFormatChosen());
    Begin();
    m_wOptions = 0;

    m_barShared = true;
    m_pAnimation = std::make_unique<CRkBarAnimation>(
        kUpdateAnimationMs,
        [this] {
            const std::lock_guard lock(m_barMutex);
            m_view.SetBarRange(RkDlgCtl::kActivityBar, 0, 12);
            m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
        },
        [this] {
            if (QuitSet()) {
                return false;
            }
            if (TryLockBar()) {
                m_view.StepBar(RkDlgCtl::kActivityBar);
                m_barMutex.unlock();
            }
            return true;
        },
        [this] {
            if (!QuitSet() && TryLockBar()) {
                m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
                m_barMutex.unlock();
            }
        });

    const RkResult result = RunUpdate();

    StopAnimation(m_pAnimation);
    m_barShared = false;

    if (result != RKERR_SUCCESS) {
        m_owner.SetProcessExitCode(result);
        m_owner.ReportError(result, false);
    }
    const bool awaitRecovery = result == RKERR_NEEDS_RECOVERY_MODE;
    if (awaitRecovery) {
        Log("Waiting for user to put device in recovery-mode manually...");
        m_pSearchQuit->Reset();
        m_pSearchTrigger->Reset();
        SetStatus(kStatusConnectDevice, 0);
    } else {
        m_details.RefreshAfterRun(m_dataLetter);
    }
    if (m_wOptions != 0) {
        const RkResult reset = m_engine.ResetChip();
        // The player refused the reset: the update is on it, but it goes on running the
        // updater until it is reconnected, and the user is told so. A transport failure is no
        // such answer: a player that resets may leave the bus before it answers.
        if (result == RKERR_SUCCESS && reset == RKERR_SCSI_COMMAND) {
            Log("The device refused the chip reset after the update.");
            m_owner.ReportError(RKERR_RESET_FAILED, false);
        }
    }
    End();
    if (awaitRecovery) {
        // Started once the run is over, so that the worker never sees a run's state. Nothing is
        // pending: the next device change starts a search.
        m_pendingSearches = 0;
        StartSearchWorker();
    }
    if (result == RKERR_SUCCESS) {
        Pause(kCompleteDelayMs);
        SetStatus(kStatusComplete, 1);
        KeepAlive(1);
        std::uint16_t chipId = 0xFFFF;
        m_engine.GetChipId(&chipId);
        if (chipId < m_config.GetFirstGenBChipId() && !m_cmd.GetAutoQuit() &&
            m_config.ShowDatabaseNotice() && (m_wOptions & (UPD_FORMAT_DATA | kEraseBits)) != 0) {
            m_view.ShowMessageBox(kBoxInformation, Text(RkDlgText::kDatabaseNotice), "");
        }
    } else if (result != RKERR_NEEDS_RECOVERY_MODE) {
        SetStatus(kStatusError, 1);
        KeepAlive(1);
    }
    if (m_cmd.GetAutoQuit()) {
        OnClose();
    }
    m_view.SetWaitCursor(false);
}

RkResult CRkUpdaterDlg::Declined(RkUpdateOptions& options) {
    options = 0;
    if (!m_runReset) {
        return RKERR_SUCCESS;
    }
    // The player was reset for this run (a limited player's way into updater form erases its
    // first application image): stopping now leaves it without its firmware.
    Log("The update was declined after the device had been reset; it was not updated.");
    return RKERR_RECONNECT_DEVICE;
}

RkResult CRkUpdaterDlg::GetDownloadOptions(RkUpdateOptions& options) {
    const RkResult found = m_engine.InitializeDeviceInterface(true);
    if (QuitSet()) {
        options = 0;
        return RKERR_SUCCESS;
    }
    // A player whose media is still to be set up is found and ready for the update.
    if (found != RKERR_SUCCESS && found != RKERR_MEDIA_NOT_INITIALIZED) {
        options = 0;
        return found;
    }
    const RkDeviceMode before = m_searchMode.load();
    m_runReset = before != RkDeviceMode::kModeNone && m_engine.GetMode() != before;

    ResetActivityBar();
    if (!m_bMinimal) {
        m_view.SetBarPos(RkDlgCtl::kTaskBar, 0);
    }
    if (!m_engine.IsDeviceConnected()) {
        return RKERR_RECONNECT_DEVICE;
    }
    if (m_engine.CheckFirmwareComponents() != RKERR_SUCCESS) {
        return RKERR_FW_FILE_OPEN;
    }
    options = UPD_DOWNLOAD;

    // Erase decision.
    if (m_cmd.GetEraseMedia() || m_bForceErase != 0 ||
        (m_bAdvanced && IsChecked(RkDlgCtl::kFullErase))) {
        options |= kEraseBits;
    } else {
        bool corrupt = false;
        m_engine.QueryLicenseStoreCorrupt(&corrupt);
        if (corrupt) {
            options |= kEraseBits;
            if (!IsFormatChosen()) {
                if (!Ask(RkDlgText::kAskCorruptStore)) {
                    return Declined(options);
                }
                // The boxes show the choice the answer implies; like every option control they
                // stay disabled while the run goes on (the list with them).
                SetCheck(RkDlgCtl::kFormat, true);
                if (m_bAdvanced) {
                    SetCheck(RkDlgCtl::kFullErase, true);
                }
            }
        } else {
            bool needed = false;
            if (const RkResult rc = m_engine.QueryReallocationNeeded(&needed);
                rc != RKERR_SUCCESS) {
                options = 0;
                return rc;
            }
            if (needed) {
                options |= UPD_REALLOCATE;
            }
        }
    }

    // Format decision: an erased media always gets a new data area.
    if ((options & kEraseBits) != 0) {
        const bool due = (!m_bMinimal && !IsChecked(RkDlgCtl::kFormat)) || m_bForceErase != 0;
        if (due) {
            if (!Ask(RkDlgText::kAskEraseNeedsFormat)) {
                return Declined(options);
            }
            SetCheck(RkDlgCtl::kFormat, true);
        }
        options |= UPD_FORMAT_DATA;
    } else if (IsFormatChosen() || m_bForceFormat != 0) {
        options |= UPD_FORMAT_DATA;
    }
    if ((options & UPD_FORMAT_DATA) != 0 && m_cmd.GetRecover2dd()) {
        options |= UPD_RECOVER_2ND_DATA;
    }

    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    m_engine.GetProtocolVersion(&major, &minor);
    if (major < kFirstStoreProtocol) {
        if ((options & kEraseBits) != 0) {
            options |= UPD_INIT_LICENSE_STORE | UPD_PRESERVE_HDS;
        }
        if ((options & UPD_FORMAT_DATA) != 0) {
            options |= UPD_INIT_DATA_STORE | UPD_PRESERVE_HDS;
        }
    } else if ((m_engine.GetDeviceFeatures() & kFeatureRewriteStore) != 0) {
        options |= UPD_PRESERVE_HDS;
    }
    return RKERR_SUCCESS;
}

void CRkUpdaterDlg::DeleteSettingsFile() {
    if (m_dataLetter == 0) {
        return;
    }
    bool existed = false;
    const rk::RkSysError err = m_engine.DeleteRootFile(m_dataLetter, "SETTINGS.DAT", &existed);
    if (existed && err != rk::kSysOk) {
        m_engine.RecordError(RKERR_DELETE_SETTINGS, err);
        m_owner.ReportError(RKERR_DELETE_SETTINGS, false);
    }
}

RkResult CRkUpdaterDlg::SecondPass(RkResult result) {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    m_engine.GetProtocolVersion(&major, &minor);
    if (const RkResult rc = m_engine.ResetToUpdater(); rc != RKERR_SUCCESS) {
        Log("Reset to updater mode for the second pass failed.");
        return rc;
    }
    const std::uint64_t start = m_clock.NowMs();
    while (!m_engine.IsUpdaterMode()) {
        const bool quit = m_pQuit->Wait(kUpdaterPollMs);
        KeepAlive(1);
        if (quit) {
            return RKERR_SUCCESS;
        }
        if (m_clock.NowMs() - start >= kUpdaterLimitMs) {
            Log("The device did not come back in updater mode.");
            return RKERR_RECONNECT_DEVICE;
        }
        result = m_engine.InitializeDeviceInterface(true);
    }
    m_engine.GetProtocolVersion(&major, &minor);
    if (minor == 1) {
        m_wOptions = kStoreInitBits;
        result = m_engine.Update(kStoreInitBits);
    }
    return result;
}

RkResult CRkUpdaterDlg::RunUpdate() {
    m_dataLetter = 0;
    if (const RkResult r = GetDownloadOptions(m_wOptions); r != RKERR_SUCCESS) {
        return r;
    }
    if (m_wOptions == 0) {
        return RKERR_SUCCESS;
    }
    const std::uint16_t letter = m_engine.GetDriveLetter();
    m_dataLetter = letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter) : 0;
    // The desktop lets go of the volume before the update locks it.
    Pause(kMediaRemovedMs);

    m_engine.PrepareProgress(m_wOptions);
    if (const RkResult locked = m_engine.BeforeUpdate();
        locked != RKERR_SUCCESS && (m_wOptions & kDestructiveBits) != 0) {
        // Erasing or formatting under a mounted file system would corrupt what it caches.
        char line[96];
        std::snprintf(line, sizeof line, "The device's volumes could not be locked (%d).", locked);
        Log(line);
        m_engine.AfterUpdate();
        return locked;
    }
    RkResult result = m_engine.Update(m_wOptions);
    // A resumed run ran with the cut run's options (its erase, its format): what follows goes
    // by those, so that such a run still gets its second pass.
    m_wOptions = m_engine.GetRunOptions();
    m_details.RefreshVersions();
    if (result != RKERR_SUCCESS) {
        return result;
    }
    if ((m_wOptions & UPD_FORMAT_DATA) == 0) {
        DeleteSettingsFile();
    }
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    m_engine.GetProtocolVersion(&major, &minor);
    if ((m_wOptions & kEraseBits) != 0 && major >= kFirstStoreProtocol &&
        (m_engine.GetDeviceFeatures() & kFeatureRewriteStore) != 0) {
        result = SecondPass(result);
    }
    m_engine.AfterUpdate();
    return result;
}
