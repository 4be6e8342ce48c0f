// The device search: find the player in whatever form it is in and bring it into a form that
// accepts updates, waiting for it (on the host clock, quit-aware) between the steps.
//
// Bounds the search keeps so that it can neither spin nor hang: a repeated search waits
// kRepeatSearchMs first; a form that is awaited (after a reset or a download) is awaited at most
// kAwaitLimitMs; a reset into recovery mode is tried again at most kMaxResetRetries times.
#include "engine/updater.h"

namespace {

bool Found(RkResult rc) {
    return rc == RKERR_SUCCESS || rc == RKERR_MEDIA_NOT_INITIALIZED;
}

}  // namespace

void CRkUpdater::WaitForNewDrive(std::uint32_t mask, bool report) {
    rk::IRkClock& clock = *m_engine.device.pClock;
    const std::uint64_t start = clock.NowMs();
    if (m_pHost->Volumes().GetLogicalDriveMask() == mask) {
        for (;;) {
            if (QuitSet()) {
                Log("Quit waiting for a new Drive to mount.");
                return;
            }
            if (report) {
                KeepAlive();
            }
            Pause(kNewDrivePollMs);
            if (m_pHost->Volumes().GetLogicalDriveMask() != mask) {
                break;
            }
            if (clock.NowMs() - start > kNewDriveLimitMs) {
                Log("No drive showed up after 3 minutes, so quit waiting.");
                return;
            }
        }
    }
    // The system's text says 10 seconds; the settling takes 5.
    Log("A new Drive mounted. Wait 10 seconds for it to stablize...");
    for (int i = 0; i < kSettleSteps; ++i) {
        if (QuitSet()) {
            Log("Quit waiting for Drive to stablize.");
            return;
        }
        Pause(kSettleStepMs);
        if (report) {
            KeepAlive();
        }
    }
}

RkResult CRkUpdater::InitializeDeviceInterface(bool duringRun) {
    rk::IRkClock& clock = *m_engine.device.pClock;
    RkSearchType searchType = RkSearchType::kSearchAny;
    int recoveryResets = 0;
    bool expectUpdater = false;
    bool recoveryAllowed = duringRun;
    bool modeReady = false;
    RkResult rc = RKERR_SUCCESS;
    int resetsSent = 0;  // resets into recovery mode; all but the first are retries
    std::uint64_t awaitSince = clock.NowMs();
    const CRkConfigInfo& config = *m_engine.pConfig;
    const int policy = config.GetRecoveryPolicy();

    const auto keepAliveInRun = [&] {
        if (duringRun) {
            KeepAlive();
        }
    };
    const auto waitingForRecovery = [&] {
        Log("Waiting for a Player Recovery Class device or a HID device...");
    };
    // Ends the search as one that found nothing: whatever device is still held is closed, so
    // the caller, which tests IsDeviceConnected, sees the failure.
    const auto giveUp = [&] {
        CloseDevice();
        modeReady = false;
        rc = RKERR_SUCCESS;
    };
    // Before a repeated search: false when the search is to end (quit, or the awaited form
    // did not come in time).
    const auto mayRepeat = [&] {
        if (clock.NowMs() - awaitSince >= kAwaitLimitMs) {
            giveUp();
            return false;
        }
        keepAliveInRun();
        return !Pause(kRepeatSearchMs);
    };

    // A reset into another form is a change of its own (a limited player's takes its first
    // application image, the forced way into recovery its boot manager): never for images
    // that could not be written after it. Judged once a search.
    bool imagesChecked = false;
    const auto checkImages = [&]() -> RkResult {
        if (imagesChecked) {
            return RKERR_SUCCESS;
        }
        const RkResult images = CheckImageFiles();
        imagesChecked = images == RKERR_SUCCESS;
        return images;
    };

    if (m_mode != RkDeviceMode::kModeNone && m_mode != RkDeviceMode::kModeRecovery) {
        CloseDevice();
    }
    Log("Looking for any RKMP MSC, MTP, HID, or Recovery device.");
    FindDeviceByType(RkSearchType::kSearchAny);
    ShowDeviceMode();

    if (!duringRun &&
        (m_mode == RkDeviceMode::kModeMtp || m_mode == RkDeviceMode::kModeLimited ||
         ((m_mode == RkDeviceMode::kModeHostlink || m_mode == RkDeviceMode::kModeUpdater) &&
          policy != 0))) {
        if (const RkResult images = checkImages(); images != RKERR_SUCCESS) {
            return images;
        }
        m_engine.SetStatus(kStatusInitializing, kInitializingSteps);
        bool throughRecovery = policy == 1;
        if (policy == 0) {
            if (ResetToUpdater() == RKERR_SUCCESS) {
                Log("Waiting for a UPDATER MSC device...");
                searchType = RkSearchType::kSearchUpdater;
                expectUpdater = true;
            } else {
                throughRecovery = true;
            }
        } else if (policy != 1) {
            Log("Waiting for a UPDATER MSC device...");
            searchType = RkSearchType::kSearchUpdater;
            expectUpdater = true;
        }
        if (throughRecovery) {
            if (ResetToRecovery() != RKERR_SUCCESS) {
                return RKERR_SUCCESS;
            }
            waitingForRecovery();
            recoveryResets = 1;
            ++resetsSent;
            searchType = RkSearchType::kSearchRecovery;
            recoveryAllowed = true;
        }
        awaitSince = clock.NowMs();
        Pause(kAfterModeChangeMs);
    }

    if (m_mode == RkDeviceMode::kModeUpdater || m_mode == RkDeviceMode::kModeHostlink) {
        Log("Found an UPDATER MSC device or a Hostlink MSC device that supports updating cmds.");
        return RKERR_SUCCESS;
    }

    for (;;) {
        if (QuitSet()) {
            break;
        }
        rc = FindDeviceByType(searchType);
        if (rc == RKERR_FW_FILE_OPEN) {
            break;
        }
        ShowDeviceMode();

        // A reset into recovery mode that did not bring the recovery device: the player may
        // still be there in another form; reset it again, a bounded number of times.
        if (recoveryResets > 0 && rc == RKERR_HID_DEVICE_OPEN && resetsSent <= kMaxResetRetries) {
            keepAliveInRun();
            if (Pause(kBeforeResetRetryMs)) {
                break;
            }
            Log("FAILED ResetToRecovery. Trying again...");
            if (m_mtpSearchEnabled) {
                if (FindMtpDevice() != RKERR_SUCCESS) {
                    FindRecoveryOrHidDevice();
                } else if (m_mode == RkDeviceMode::kModeMtp) {
                    Log("Found MTP device.");
                } else {
                    CloseDevice();
                }
            }
            if (m_mode != RkDeviceMode::kModeMtp) {
                rc = FindMscDevice(RkSearchType::kSearchMsc);
                if (!Found(rc) && rc != RKERR_FW_FILE_OPEN) {
                    FindRecoveryOrHidDevice();
                }
            }
            if (m_mode == RkDeviceMode::kModeMtp || m_mode == RkDeviceMode::kModeHostlink) {
                rc = ResetToRecovery();
                if (rc != RKERR_SUCCESS) {
                    return rc;
                }
                ++resetsSent;
                waitingForRecovery();
                awaitSince = clock.NowMs();
                keepAliveInRun();
                Pause(kAfterResetRetryMs);  // a quit ends the search at the loop's head
                searchType = RkSearchType::kSearchRecovery;
                ++recoveryResets;
                modeReady = true;
                continue;
            }
        }

        if (!Found(rc)) {
            rc = RKERR_SUCCESS;
            // The retry's own search may have met the awaited recovery or HID device: the next
            // search takes it at once, however long the wait has been.
            const bool recoveryHeld =
                m_mode == RkDeviceMode::kModeRecovery || m_mode == RkDeviceMode::kModeHid;
            if (recoveryResets > 0 && recoveryHeld) {
                continue;
            }
            if ((expectUpdater || recoveryResets > 0) && mayRepeat()) {
                continue;
            }
            break;
        }

        const bool recoveryForm =
            m_mode == RkDeviceMode::kModeRecovery || m_mode == RkDeviceMode::kModeHid;
        if ((recoveryResets > 0 && !recoveryForm) ||
            (expectUpdater && m_mode != RkDeviceMode::kModeUpdater)) {
            keepAliveInRun();
            CloseDevice();
            if (mayRepeat()) {
                continue;
            }
            break;
        }
        m_engine.SetStatus(kStatusInitializing, kInitializingSteps);

        enum class Next { kAccept, kDownload, kResetAndWait } next = Next::kAccept;
        if (recoveryForm) {
            next = Next::kDownload;
        } else if (recoveryAllowed &&
                   (m_mode == RkDeviceMode::kModeMtp || m_mode == RkDeviceMode::kModeLimited ||
                    (m_mode == RkDeviceMode::kModeHostlink && policy == 1))) {
            next = Next::kResetAndWait;
        }

        if (next == Next::kAccept) {
            modeReady = true;
            break;
        }

        if (next == Next::kDownload) {
            recoveryResets = 0;
            const std::uint32_t mask = m_pHost->Volumes().GetLogicalDriveMask();
            rc = DownloadRecoveryFirmware();
            if (rc != RKERR_SUCCESS) {
                break;
            }
            // The system's text says 2 minutes; the wait lasts up to 3.
            Log("Waitng for up to 2 minutes for a new Drive to mount...");
            WaitForNewDrive(mask, duringRun);
            if (m_pMscDevice) {
                m_pMscDevice->ReleaseVolumeHandles();
            }
            std::uint8_t updaterEntry = 0;
            if (config.FindUpdaterEntry(&updaterEntry) != RKERR_SUCCESS) {
                Log("Waiting for a Hostlink MSC device because there is no updater.sb...");
                searchType = RkSearchType::kSearchMsc;
            } else {
                Log("Waiting for an UPDATER MSC device...");
                searchType = RkSearchType::kSearchUpdater;
            }
            // The updater-form disk may be slow to come: it is awaited like any other form.
            expectUpdater = searchType == RkSearchType::kSearchUpdater;
            awaitSince = clock.NowMs();
            continue;
        }

        // Reset into recovery mode and wait for the recovery device.
        if (resetsSent > kMaxResetRetries) {
            giveUp();
            break;
        }
        if (const RkResult images = checkImages(); images != RKERR_SUCCESS) {
            rc = images;
            break;
        }
        ++resetsSent;
        rc = ResetToRecovery();
        if (rc == RKERR_NOT_SUPPORTED) {
            ForceRecoveryMode();
        }
        waitingForRecovery();
        searchType = RkSearchType::kSearchRecovery;
        recoveryResets = 1;
        awaitSince = clock.NowMs();
        keepAliveInRun();
        if (Pause(kRecoveryPollMs)) {
            continue;
        }
        keepAliveInRun();
        Pause(kRecoveryPollMs);
        for (int i = 0; i < kRecoveryPolls; ++i) {
            if (QuitSet()) {
                break;
            }
            rc = FindDeviceByType(RkSearchType::kSearchRecovery);
            if (rc == RKERR_SUCCESS) {
                break;
            }
            keepAliveInRun();
            Pause(kRecoveryPollMs);
        }
    }

    if (duringRun) {
        m_engine.SetStatus(kStatusIdle, 0);
        // A run started by the program to finish an unfinished one ends here when it found no
        // player; the next run is the user's own.
        if (!modeReady) {
            m_startedToResume = false;
        }
    }
    if (modeReady) {
        Log("The device should now be in a mode that supports updating.");
    } else if (rc == RKERR_SUCCESS) {
        Log("Failed to find RKMP device connected.");
    } else {
        Log(RkFormatLog("ERROR! Failed to InitializeDeviceInterface(). error: 0x%08X(%d)",
                        static_cast<unsigned>(rc), rc));
    }
    ShowDeviceMode();
    return rc;
}
