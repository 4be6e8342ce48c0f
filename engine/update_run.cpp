#include "engine/update_run.h"

#include <cstdio>
#include <string>

namespace {

constexpr RkUpdateOptions kDestructiveBits = UPD_FORMAT_DATA | kRkEraseBits;
constexpr RkUpdateOptions kStoreInitBits = UPD_INIT_LICENSE_STORE | UPD_INIT_DATA_STORE;

bool IsNormalForm(RkDeviceMode mode) {
    return mode == RkDeviceMode::kModeHostlink || mode == RkDeviceMode::kModeLimited ||
           mode == RkDeviceMode::kModeMtp;
}

const char* FormName(RkDeviceMode mode) {
    switch (mode) {
        case RkDeviceMode::kModeRecovery:
            return "recovery";
        case RkDeviceMode::kModeHid:
            return "HID recovery";
        case RkDeviceMode::kModeUpdater:
            return "updater";
        default:
            return "an unknown";
    }
}

}  // namespace

RkResult CRkUpdateRun::Declined(RkUpdateOptions& options) {
    options = 0;
    if (!m_runReset) {
        return RKERR_SUCCESS;
    }
    // The player was reset for this run (a limited player's way into updater form erases its
    // first application image): stopping now leaves it without its firmware.
    Log("The update was declined after the device had been reset; it was not updated.");
    return RKERR_RECONNECT_DEVICE;
}

RkResult CRkUpdateRun::GetDownloadOptions(const RkRunChoices& choices, RkUpdateOptions& options) {
    const RkResult found = m_port.InitializeDeviceInterface(true);
    if (m_front.QuitSet()) {
        options = 0;
        return RKERR_SUCCESS;
    }
    // A player whose media is still to be set up is found and ready for the update.
    if (found != RKERR_SUCCESS && found != RKERR_MEDIA_NOT_INITIALIZED) {
        options = 0;
        return found;
    }
    m_runReset =
        choices.modeBefore != RkDeviceMode::kModeNone && m_port.GetMode() != choices.modeBefore;
    m_front.OnPlayerFound();
    if (!RkIsDeviceConnected(m_port.GetMode())) {
        return RKERR_RECONNECT_DEVICE;
    }
    if (m_port.CheckFirmwareComponents() != RKERR_SUCCESS) {
        return RKERR_FW_FILE_OPEN;
    }

    // The player's state, asked only where the policy looks at it.
    RkOptionInputs in;
    in.eraseChosen = choices.eraseChosen;
    in.forceErase = choices.forceErase;
    in.formatChosen = choices.formatChosen;
    in.formatBox = choices.formatBox;
    in.forceFormat = choices.forceFormat;
    in.recover2dd = choices.recover2dd;
    if (!in.eraseChosen) {
        m_port.QueryLicenseStoreCorrupt(&in.storeCorrupt);
        if (!in.storeCorrupt) {
            if (const RkResult rc = m_port.QueryReallocationNeeded(&in.reallocationNeeded);
                rc != RKERR_SUCCESS) {
                options = 0;
                return rc;
            }
        }
    }
    std::uint8_t minor = 0;
    m_port.GetProtocolVersion(&in.protocolMajor, &minor);
    in.features = m_port.GetDeviceFeatures();

    const RkOptionPlan plan = RkComposeDownloadOptions(in);
    for (std::size_t i = 0; i < plan.questionCount; ++i) {
        if (!m_front.Confirm(plan.questions[i])) {
            return Declined(options);
        }
    }
    bool keep = plan.keepDataArea;
    if (keep) {
        RkDataAreaSurvey survey;
        const RkResult surveyed = m_port.SurveyDataArea(&survey);
        if (surveyed != RKERR_SUCCESS && survey.why.empty()) {
            survey.why = "the data volume cannot be read (" + std::to_string(surveyed) + ")";
        }
        if (!survey.Keepable()) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "This update formats the data area, and its %u files (%s) cannot be "
                          "kept: ",
                          survey.files, RkSizeText(survey.bytes).c_str());
            Log(line + survey.why + ".");
            if (m_front.Unattended()) {
                Log("Nothing was erased. Make room, or ask for the format, to update.");
                options = 0;
                return RKERR_DATA_NOT_KEPT;
            }
            if (!m_front.ConfirmDataLoss(survey)) {
                return Declined(options);
            }
            Log("The data area is formatted without keeping its files, as confirmed.");
            keep = false;
        }
    }
    m_port.SetKeepDataArea(keep);
    options = plan.options;
    return RKERR_SUCCESS;
}

void CRkUpdateRun::DeleteSettingsFile() {
    if (m_dataLetter == 0) {
        return;
    }
    bool existed = false;
    const rk::RkSysError err = m_port.DeleteRootFile(m_dataLetter, "SETTINGS.DAT", &existed);
    if (err != rk::kSysOk) {
        Log(existed ? "SETTINGS.DAT could not be deleted from the data volume."
                    : "The data volume's root could not be listed to delete SETTINGS.DAT.");
        m_port.RecordError(RKERR_DELETE_SETTINGS, err);
        m_front.Report(RKERR_DELETE_SETTINGS);
    }
}

RkResult CRkUpdateRun::SecondPass(RkResult result) {
    if (const RkResult rc = m_port.ResetToUpdater(); rc != RKERR_SUCCESS) {
        Log("Reset to updater mode for the second pass failed.");
        return rc;
    }
    const std::uint64_t start = m_front.NowMs();
    while (m_port.GetMode() != RkDeviceMode::kModeUpdater) {
        const bool quit = m_front.Pause(kUpdaterPollMs);
        m_front.KeepAlive();
        if (quit) {
            return RKERR_SUCCESS;
        }
        if (m_front.NowMs() - start >= kUpdaterLimitMs) {
            Log("The device did not come back in updater mode.");
            return RKERR_RECONNECT_DEVICE;
        }
        result = m_port.InitializeDeviceInterface(true);
    }
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    m_port.GetProtocolVersion(&major, &minor);
    if (minor == 1) {
        m_options = kStoreInitBits;
        result = m_port.Update(kStoreInitBits, nullptr);
    }
    return result;
}

RkResult CRkUpdateRun::RunUpdate(const RkRunChoices& choices) {
    m_dataLetter = 0;
    m_options = 0;
    m_playerBack = false;
    if (const RkResult r = GetDownloadOptions(choices, m_options); r != RKERR_SUCCESS) {
        return r;
    }
    if (m_options == 0) {
        return RKERR_SUCCESS;
    }
    const std::uint16_t letter = m_port.GetDriveLetter();
    m_dataLetter = letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter) : 0;
    // The desktop lets go of the volume before the update locks it.
    m_front.Pause(kMediaRemovedMs);

    if (const RkResult locked = m_port.BeforeUpdate(m_options);
        locked != RKERR_SUCCESS && (m_options & kDestructiveBits) != 0) {
        // Erasing or formatting under a mounted file system would corrupt what it caches.
        char line[96];
        std::snprintf(line, sizeof line, "The device's volumes could not be locked (%d).", locked);
        Log(line);
        m_port.AfterUpdate();
        return locked;
    }
    // A resumed run ran with the cut run's options (its erase, its format): what follows goes
    // by those, so that such a run still gets its second pass.
    RkResult result = m_port.Update(m_options, &m_options);
    m_front.OnUpdated();
    if (result != RKERR_SUCCESS) {
        return result;
    }
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    m_port.GetProtocolVersion(&major, &minor);
    if ((m_options & kRkEraseBits) != 0 && major >= kRkFirstStoreProtocol &&
        (m_port.GetDeviceFeatures() & kRkFeatureRewriteStore) != 0) {
        result = SecondPass(result);
    }
    m_port.AfterUpdate();
    // The settings file goes once the run has let go of the volume: while the run holds it
    // locked, the volume's files cannot be reached.
    if ((m_options & UPD_FORMAT_DATA) == 0 && result == RKERR_SUCCESS) {
        DeleteSettingsFile();
    }
    return result;
}

RkResult CRkUpdateRun::AwaitPlayer(const std::atomic<bool>* left) {
    Log("Waiting for the device to restart.");
    const std::uint64_t start = m_front.NowMs();
    // A player that never left the bus did not restart, however it answers.
    bool gone = left == nullptr;
    for (;;) {
        if (m_front.Pause(kReturnPollMs)) {
            return RKERR_SUCCESS;  // closed meanwhile: the verified result stands
        }
        m_front.KeepAlive();
        if (left != nullptr && left->load()) {
            gone = true;
        }
        (void)m_port.FindPlayerAgain();
        const RkDeviceMode mode = m_port.GetMode();
        if (mode == RkDeviceMode::kModeNone) {
            gone = true;
        }
        if (gone && IsNormalForm(mode)) {
            m_playerBack = true;
            CRkVersionInfo current;
            CRkVersionInfo upgrade;
            // (A limited player answers no versions: 0.0.0.)
            if (m_port.GetVersions(&current, &upgrade) == RKERR_SUCCESS &&
                !(current == CRkVersionInfo(0, 0, 0))) {
                Log("The device restarted with firmware version " + current.ToString() + ".");
            } else {
                Log("The device restarted; its firmware version could not be read.");
            }
            return RKERR_SUCCESS;
        }
        const std::uint64_t waited = m_front.NowMs() - start;
        if (waited < kReturnLimitMs) {
            continue;
        }
        char line[128];
        if (mode == RkDeviceMode::kModeNone) {
            std::snprintf(line, sizeof line,
                          "The device has not reappeared within %u seconds of the chip reset.",
                          static_cast<unsigned>(waited / 1000));
            Log(line);
            return RKERR_SUCCESS;
        }
        if (IsNormalForm(mode)) {
            // As a refused reset: the update is on the player, which runs what it ran before
            // until it is reconnected.
            Log("The device did not restart after the chip reset; it never left the bus.");
            m_front.Report(RKERR_RESET_FAILED);
            return RKERR_SUCCESS;
        }
        std::snprintf(line, sizeof line, "The device came back in %s form, not in its normal form.",
                      FormName(mode));
        Log(line);
        return RKERR_NOT_NORMAL_FORM;
    }
}

RkResult CRkUpdateRun::FinishRun(RkResult result) {
    bool resetSent = false;
    // Watched from before the reset: a player that restarts leaves the bus, however quickly
    // it comes back.
    std::atomic<bool> left{false};
    std::unique_ptr<rk::IRkHostToken> watch;
    if (m_options != 0 && result == RKERR_SUCCESS) {
        watch = m_port.WatchRemovals([&left] { left = true; });
    }
    if (m_options != 0) {
        const RkResult reset = m_port.ResetChip();
        // The player refused the reset: the update is on it, but it goes on running the
        // updater until it is reconnected, and the user is told so. A transport failure is no
        // such answer: a player that resets may leave the bus before it answers.
        if (result == RKERR_SUCCESS && reset == RKERR_SCSI_COMMAND) {
            Log("The device refused the chip reset after the update.");
            m_front.Report(RKERR_RESET_FAILED);
        } else {
            resetSent = true;
        }
    }
    m_front.OnResetDone();
    if (result != RKERR_SUCCESS) {
        return result;
    }
    if (resetSent) {
        return AwaitPlayer(watch ? &left : nullptr);
    }
    m_front.Pause(kCompleteDelayMs);
    return result;
}

RkResult CRkUpdateRun::Run(const RkRunChoices& choices) {
    const RkResult result = RunUpdate(choices);
    m_front.OnPassesEnded(result);
    return FinishRun(result);
}
