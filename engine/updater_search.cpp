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

// One InitializeDeviceInterface: what the search is waiting for and what it has sent so far.
// Each pass looks for the player once and lets the row of the form it found
// (engine/form_transitions.h) decide the next step.
class CRkFormSearch {
public:
    CRkFormSearch(CRkUpdater& updater, bool duringRun);
    RkResult Run();

private:
    // After a step: go on with the pass, search again, end with the closing lines, or return
    // the result at once (no closing lines).
    enum class Next { kGoOn, kAgain, kEnd, kReturn };
    // What the search waits for since its last reset or download: any form, the updater disk,
    // or the boot ROM (after a reset into recovery mode). Another form met meanwhile is closed.
    enum class Awaited { kAny, kUpdaterDisk, kBootRom };

    const RkFormTransitions& Held() const { return RkTransitionsOf(m_updater.GetMode()); }
    bool IsAwaited(const RkFormTransitions& form) const;
    // The idle search's first step out of a form that does not take updates; false when a
    // refused reset into recovery ends the search (with 0, the device left open).
    bool ChangeFormFirst();
    Next Pass();
    Next RetryRecoveryReset();
    Next NotFound();
    RkOnFound Decide(const RkFormTransitions& form) const;
    Next Download();
    Next ResetAndAwaitRecovery();
    RkResult End();

    void AwaitUpdater();
    void KeepAliveInRun() const;
    void WaitingForRecovery() const;
    // Ends the search as one that found nothing: whatever device is still held is closed, so
    // the caller, which tests IsDeviceConnected, sees the failure.
    void GiveUp();
    // Before a repeated search: false when the search is to end (quit, or the awaited form did
    // not come in time).
    bool MayRepeat();
    // A reset into another form is a change of its own (a limited player's takes its first
    // application image, the forced way into recovery its boot manager): never for images that
    // could not be written after it. Judged once a search.
    RkResult CheckImages();

    CRkUpdater& m_updater;
    rk::IRkClock& m_clock;
    const CRkConfigInfo& m_config;
    const int m_policy;
    const bool m_duringRun;
    RkSearchType m_searchType = RkSearchType::kSearchAny;
    Awaited m_awaited = Awaited::kAny;
    bool m_recoveryAllowed;
    bool m_modeReady = false;
    RkResult m_rc = RKERR_SUCCESS;
    int m_resetsSent = 0;  // resets into recovery mode; all but the first are retries
    std::uint64_t m_awaitSince;
    bool m_imagesChecked = false;
};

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
    return CRkFormSearch(*this, duringRun).Run();
}

CRkFormSearch::CRkFormSearch(CRkUpdater& updater, bool duringRun)
    : m_updater(updater),
      m_clock(*updater.m_engine.device.pClock),
      m_config(*updater.m_engine.pConfig),
      m_policy(m_config.GetRecoveryPolicy()),
      m_duringRun(duringRun),
      m_recoveryAllowed(duringRun),
      m_awaitSince(m_clock.NowMs()) {}

RkResult CRkFormSearch::Run() {
    // A form the dialog works with is closed first; a recovery-class device found earlier is
    // kept for its download.
    if (RkIsDeviceConnected(m_updater.GetMode())) {
        m_updater.CloseDevice();
    }
    m_updater.Log("Looking for any RKMP MSC, MTP, HID, or Recovery device.");
    m_updater.FindDeviceByType(RkSearchType::kSearchAny);
    m_updater.ShowDeviceMode();

    const RkIdleChange change = Held().idleChange;
    if (!m_duringRun && (change == RkIdleChange::kAlways ||
                         (change == RkIdleChange::kUnlessPolicyZero && m_policy != 0))) {
        if (const RkResult images = CheckImages(); images != RKERR_SUCCESS) {
            return images;
        }
        if (!ChangeFormFirst()) {
            return RKERR_SUCCESS;
        }
    }
    if (Held().readyAtOnce) {
        m_updater.Log(
            "Found an UPDATER MSC device or a Hostlink MSC device that supports updating cmds.");
        return RKERR_SUCCESS;
    }
    for (;;) {
        if (m_updater.QuitSet()) {
            break;
        }
        const Next next = Pass();
        if (next == Next::kReturn) {
            return m_rc;
        }
        if (next == Next::kEnd) {
            break;
        }
    }
    return End();
}

bool CRkFormSearch::ChangeFormFirst() {
    m_updater.m_engine.SetStatus(kStatusIdleInitializing, CRkUpdater::kInitializingSteps);
    bool throughRecovery = m_policy == 1;
    if (m_policy == 0) {
        if (m_updater.ResetToUpdater() == RKERR_SUCCESS) {
            AwaitUpdater();
        } else {
            throughRecovery = true;
        }
    } else if (m_policy != 1) {
        AwaitUpdater();
    }
    if (throughRecovery) {
        if (m_updater.ResetToRecovery() != RKERR_SUCCESS) {
            return false;
        }
        WaitingForRecovery();
        m_awaited = Awaited::kBootRom;
        ++m_resetsSent;
        m_searchType = RkSearchType::kSearchRecovery;
        m_recoveryAllowed = true;
    }
    m_awaitSince = m_clock.NowMs();
    m_updater.Pause(CRkUpdater::kAfterModeChangeMs);
    return true;
}

CRkFormSearch::Next CRkFormSearch::Pass() {
    m_rc = m_updater.FindDeviceByType(m_searchType);
    if (m_rc == RKERR_FW_FILE_OPEN) {
        return Next::kEnd;
    }
    m_updater.ShowDeviceMode();

    // A reset into recovery mode that did not bring the recovery device: the player may still
    // be there in another form; reset it again, a bounded number of times.
    if (m_awaited == Awaited::kBootRom && m_rc == RKERR_HID_DEVICE_OPEN &&
        m_resetsSent <= CRkUpdater::kMaxResetRetries) {
        if (const Next next = RetryRecoveryReset(); next != Next::kGoOn) {
            return next;
        }
    }
    if (!Found(m_rc)) {
        return NotFound();
    }

    const RkFormTransitions& form = Held();
    if (!IsAwaited(form)) {
        KeepAliveInRun();
        m_updater.CloseDevice();
        return MayRepeat() ? Next::kAgain : Next::kEnd;
    }
    m_updater.m_engine.SetStatus(kStatusIdleInitializing, CRkUpdater::kInitializingSteps);
    switch (Decide(form)) {
        case RkOnFound::kDownload:
            return Download();
        case RkOnFound::kResetToRecovery:
            return ResetAndAwaitRecovery();
        case RkOnFound::kAccept:
        case RkOnFound::kResetToRecoveryUnderPolicyOne:
            break;
    }
    m_modeReady = true;
    return Next::kEnd;
}

CRkFormSearch::Next CRkFormSearch::RetryRecoveryReset() {
    KeepAliveInRun();
    if (m_updater.Pause(CRkUpdater::kBeforeResetRetryMs)) {
        return Next::kEnd;
    }
    m_updater.Log("FAILED ResetToRecovery. Trying again...");
    if (m_updater.m_mtpSearchEnabled) {
        m_updater.FindMtpDevice();
    }
    if (m_updater.GetMode() != RkDeviceMode::kModeMtp) {
        m_rc = m_updater.FindMscDevice(RkSearchType::kSearchMsc);
        if (!Found(m_rc) && m_rc != RKERR_FW_FILE_OPEN) {
            m_updater.FindRecoveryOrHidDevice();
        }
    }
    if (!Held().resetAgain) {
        return Next::kGoOn;  // judged by the mass-storage search's result
    }
    m_rc = m_updater.ResetToRecovery();
    if (m_rc != RKERR_SUCCESS) {
        return Next::kReturn;
    }
    ++m_resetsSent;
    WaitingForRecovery();
    m_awaitSince = m_clock.NowMs();
    KeepAliveInRun();
    m_updater.Pause(CRkUpdater::kAfterResetRetryMs);  // a quit ends the search at the loop's head
    m_searchType = RkSearchType::kSearchRecovery;
    m_awaited = Awaited::kBootRom;
    m_modeReady = true;
    return Next::kAgain;
}

CRkFormSearch::Next CRkFormSearch::NotFound() {
    m_rc = RKERR_SUCCESS;
    // The retry's own search may have met the awaited recovery or HID device: the next search
    // takes it at once, however long the wait has been.
    if (m_awaited == Awaited::kBootRom && Held().bootRom) {
        return Next::kAgain;
    }
    if (m_awaited != Awaited::kAny && MayRepeat()) {
        return Next::kAgain;
    }
    return Next::kEnd;
}

bool CRkFormSearch::IsAwaited(const RkFormTransitions& form) const {
    switch (m_awaited) {
        case Awaited::kUpdaterDisk:
            return form.mode == RkDeviceMode::kModeUpdater;
        case Awaited::kBootRom:
            return form.bootRom;
        case Awaited::kAny:
            break;
    }
    return true;
}

RkOnFound CRkFormSearch::Decide(const RkFormTransitions& form) const {
    if (form.onFound == RkOnFound::kDownload) {
        return RkOnFound::kDownload;  // the boot ROM's form, in any search
    }
    if (!m_recoveryAllowed) {
        return RkOnFound::kAccept;
    }
    if (form.onFound == RkOnFound::kResetToRecoveryUnderPolicyOne) {
        return m_policy == 1 ? RkOnFound::kResetToRecovery : RkOnFound::kAccept;
    }
    return form.onFound;
}

CRkFormSearch::Next CRkFormSearch::Download() {
    const std::uint32_t mask = m_updater.m_pHost->Volumes().GetLogicalDriveMask();
    m_rc = m_updater.DownloadRecoveryFirmware();
    if (m_rc != RKERR_SUCCESS) {
        return Next::kEnd;
    }
    // The system's text says 2 minutes; the wait lasts up to 3.
    m_updater.Log("Waitng for up to 2 minutes for a new Drive to mount...");
    m_updater.WaitForNewDrive(mask, m_duringRun);
    std::uint8_t updaterEntry = 0;
    if (m_config.FindUpdaterEntry(&updaterEntry) != RKERR_SUCCESS) {
        m_updater.Log("Waiting for a Hostlink MSC device because there is no updater.sb...");
        m_searchType = RkSearchType::kSearchMsc;
    } else {
        m_updater.Log("Waiting for an UPDATER MSC device...");
        m_searchType = RkSearchType::kSearchUpdater;
    }
    // The updater-form disk may be slow to come: it is awaited like any other form.
    m_awaited =
        m_searchType == RkSearchType::kSearchUpdater ? Awaited::kUpdaterDisk : Awaited::kAny;
    m_awaitSince = m_clock.NowMs();
    return Next::kAgain;
}

CRkFormSearch::Next CRkFormSearch::ResetAndAwaitRecovery() {
    if (m_resetsSent > CRkUpdater::kMaxResetRetries) {
        GiveUp();
        return Next::kEnd;
    }
    if (const RkResult images = CheckImages(); images != RKERR_SUCCESS) {
        m_rc = images;
        return Next::kEnd;
    }
    ++m_resetsSent;
    m_rc = m_updater.ResetToRecovery();
    if (m_rc == RKERR_NOT_SUPPORTED) {
        m_updater.ForceRecoveryMode();
    }
    WaitingForRecovery();
    m_searchType = RkSearchType::kSearchRecovery;
    m_awaited = Awaited::kBootRom;
    m_awaitSince = m_clock.NowMs();
    KeepAliveInRun();
    if (m_updater.Pause(CRkUpdater::kRecoveryPollMs)) {
        return Next::kAgain;
    }
    KeepAliveInRun();
    m_updater.Pause(CRkUpdater::kRecoveryPollMs);
    for (int i = 0; i < CRkUpdater::kRecoveryPolls; ++i) {
        if (m_updater.QuitSet()) {
            break;
        }
        m_rc = m_updater.FindDeviceByType(RkSearchType::kSearchRecovery);
        if (m_rc == RKERR_SUCCESS) {
            break;
        }
        KeepAliveInRun();
        m_updater.Pause(CRkUpdater::kRecoveryPollMs);
    }
    return Next::kAgain;
}

RkResult CRkFormSearch::End() {
    if (m_duringRun) {
        m_updater.m_engine.SetStatus(kStatusIdle, 0);
        // A run started by the program to finish an unfinished one ends here when it found no
        // player; the next run is the user's own.
        if (!m_modeReady) {
            (void)m_updater.m_journal.TakeStartedToResume();
        }
    }
    if (m_modeReady) {
        m_updater.Log("The device should now be in a mode that supports updating.");
    } else if (m_rc == RKERR_SUCCESS) {
        m_updater.Log("Failed to find RKMP device connected.");
    } else {
        m_updater.Log(RkFormatLog("ERROR! Failed to InitializeDeviceInterface(). error: 0x%08X(%d)",
                                  static_cast<unsigned>(m_rc), m_rc));
    }
    m_updater.ShowDeviceMode();
    return m_rc;
}

void CRkFormSearch::AwaitUpdater() {
    m_updater.Log("Waiting for a UPDATER MSC device...");
    m_searchType = RkSearchType::kSearchUpdater;
    m_awaited = Awaited::kUpdaterDisk;
}

void CRkFormSearch::KeepAliveInRun() const {
    if (m_duringRun) {
        m_updater.KeepAlive();
    }
}

void CRkFormSearch::WaitingForRecovery() const {
    m_updater.Log("Waiting for a Player Recovery Class device or a HID device...");
}

void CRkFormSearch::GiveUp() {
    m_updater.CloseDevice();
    m_modeReady = false;
    m_rc = RKERR_SUCCESS;
}

bool CRkFormSearch::MayRepeat() {
    if (m_clock.NowMs() - m_awaitSince >= CRkUpdater::kAwaitLimitMs) {
        GiveUp();
        return false;
    }
    KeepAliveInRun();
    return !m_updater.Pause(CRkUpdater::kRepeatSearchMs);
}

RkResult CRkFormSearch::CheckImages() {
    if (m_imagesChecked) {
        return RKERR_SUCCESS;
    }
    const RkResult images = m_updater.CheckImageFiles();
    m_imagesChecked = images == RKERR_SUCCESS;
    return images;
}
