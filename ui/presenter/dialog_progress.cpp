// The dialog's progress display: status text, task bar, activity bar, warning label, busy flag.
// Once the dialog is closing (quit set), nothing touches a control any more.
//
// The task bar shows the run's progress model (ui/presenter/progress_model.h) on a range of its
// own, not the steps as they are counted: a bar stepped by counts overran a plan that counted
// too few and started again from empty, and stood still through the player's long commands.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ui/presenter/bar_animation.h"
#include "ui/presenter/updater_dlg.h"

namespace {

// The words of the line under the task bar.
constexpr int kTextTimeLeft = 3663;
constexpr int kTextRestartWait = 3690;
constexpr int kTextDeviceWait = 3691;

// The task bar counts at most 16 bits of steps.
int BarSteps(int n) {
    // The cast wraps rather than clamps: 65535 stays 65535, 65536 becomes 0 and 65537 becomes 1.
    return static_cast<int>(static_cast<std::uint16_t>(n));
}

}  // namespace

int CRkUpdaterDlg::LastStatus() const {
    const std::lock_guard lock(m_statusMutex);
    return m_lastStatus;
}

bool CRkUpdaterDlg::Pause(std::uint32_t ms) {
    constexpr std::uint32_t kSlice = 100;
    // The one designed wait inside a planned run is the player's restart after its reset (the
    // run has ended its part: End). The short waits inside the run (the desktop letting go of
    // the volume, the second pass's polls for the updater form) take no share of the bar.
    const bool restart = m_busy == 0;
    const auto show = [this, ms, restart](std::uint32_t waited) {
        if (restart) {
            UpdateProgress(
                [&](CRkProgressModel& m) { m.Waiting(RkProgressPhase::kRestart, ms, waited); });
        }
    };
    show(0);
    for (std::uint32_t waited = 0; waited < ms; waited += kSlice) {
        if (m_pQuit->Wait(std::min(kSlice, ms - waited))) {
            return true;
        }
        show(std::min(ms, waited + kSlice));
        m_view.PumpMessages();
    }
    return false;
}

void CRkUpdaterDlg::SetProgressObserver(std::function<void(const RkProgressState&)> observer) {
    const std::lock_guard lock(m_progressMutex);
    m_progressObserver = std::move(observer);
}

RkProgressState CRkUpdaterDlg::GetProgress() const {
    const std::lock_guard lock(m_progressMutex);
    return m_progress.State();
}

void CRkUpdaterDlg::UpdateProgress(const std::function<void(CRkProgressModel&)>& change) {
    RkProgressState before;
    RkProgressState after;
    {
        const std::lock_guard lock(m_progressMutex);
        before = m_progress.State();
        change(m_progress);
        after = m_progress.State();
        if (after.phase == RkProgressPhase::kTransfer && before.bytesTotal != after.bytesTotal) {
            m_transferStartMs = m_clock.NowMs();
        }
    }
    if (!after.running && (before.finished || !after.finished)) {
        return;  // no run: the search's reports
    }
    if (QuitSet()) {
        return;
    }
    if (!m_bMinimal) {
        if (after.position != before.position || after.finished != before.finished) {
            m_view.SetBarPos(RkDlgCtl::kTaskBar, static_cast<int>(after.position));
        }
        std::uint64_t elapsed = 0;
        RkProgressTexts texts;
        {
            const std::lock_guard lock(m_progressMutex);
            elapsed = m_clock.NowMs() - m_transferStartMs;
            texts = m_progressTexts;
        }
        SetText(RkDlgCtl::kProgressDetail, RkProgressDetailText(after, elapsed, texts));
    }
    std::function<void(const RkProgressState&)> observer;
    {
        const std::lock_guard lock(m_progressMutex);
        observer = m_progressObserver;
    }
    if (observer) {
        observer(after);
    }
}

// On true the caller holds m_barMutex and must unlock it itself; on false it must leave the bar
// alone.
bool CRkUpdaterDlg::TryLockBar() {
    // Against the wall clock: the library waits for a steady-clock deadline with a call that the
    // thread checker cannot see, which then reports every unlock as one of an unlocked mutex.
    // A clock step during these few milliseconds costs at most one skipped bar step.
    return m_barMutex.try_lock_until(std::chrono::system_clock::now() +
                                     std::chrono::milliseconds(kBarLockMs));
}

// While the bar is shared, a lock not obtained in time means the reset is skipped, so a status
// change is not held up by the bar for long.
void CRkUpdaterDlg::ResetActivityBar() {
    if (!m_barShared) {
        m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
    } else if (TryLockBar()) {
        m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
        m_barMutex.unlock();
    }
}

void CRkUpdaterDlg::SetTotalSteps(int n) {
    m_totalSteps = BarSteps(n);
    UpdateProgress([n](CRkProgressModel& m) { m.SetTotalSteps(BarSteps(n)); });
}

void CRkUpdaterDlg::SetTransferSize(std::uint64_t totalBytes) {
    UpdateProgress([totalBytes](CRkProgressModel& m) { m.TransferSize(totalBytes); });
}

void CRkUpdaterDlg::Transferred(std::uint64_t bytes) {
    UpdateProgress([bytes](CRkProgressModel& m) { m.Transferred(bytes); });
}

void CRkUpdaterDlg::SetDriveStatus(int statusBase, int steps, int driveIndex) {
    SetStatus(RkDriveStatusId(statusBase, driveIndex, m_config.GetFirstAppDriveEntry()), steps);
}

void CRkUpdaterDlg::SetStatus(int statusId, int steps) {
    {
        const std::lock_guard lock(m_statusMutex);
        m_lastStatus = statusId;
        m_lastSteps = steps;
    }
    if (QuitSet()) {
        return;
    }
    if (!m_barShared) {
        m_view.SetBarRange(RkDlgCtl::kActivityBar, 0, BarSteps(steps));
        m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
    } else {
        ResetActivityBar();
    }
    m_view.SetText(RkDlgCtl::kStatus, StatusText(statusId, kTextDisplay));
    Log("*" + StatusText(statusId, kTextLog));
    KeepAlive(1);
    const bool wasRunning = GetProgress().running;
    UpdateProgress([statusId](CRkProgressModel& m) { m.Status(statusId); });
    if (wasRunning && GetProgress().finished) {
        m_view.RunFinished(statusId == kStatusComplete, StatusText(statusId, kTextDisplay));
    }
}

void CRkUpdaterDlg::KeepAlive(int /*unused*/) {
    if (!QuitSet()) {
        m_view.PumpMessages();
    }
}

void CRkUpdaterDlg::Step() {
    UpdateProgress([](CRkProgressModel& m) { m.Step(); });
}

void CRkUpdaterDlg::ShowDeviceMode() {
    if (!m_bAdvanced || QuitSet()) {
        return;
    }
    const RkDeviceMode mode = m_runPort.GetMode();
    if (mode == RkDeviceMode::kModeHostlink || mode == RkDeviceMode::kModeUpdater) {
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        m_runPort.GetProtocolVersion(&major, &minor);
        char text[48];
        std::snprintf(text, sizeof text, "%d.%d", major, minor);
        Enable(RkDlgCtl::kProtocolCaption, true);
        SetText(RkDlgCtl::kProtocolValue, text);
        std::snprintf(text, sizeof text, "Protocol version: %d.%d", major, minor);
        Log(text);
    } else {
        SetText(RkDlgCtl::kProtocolValue, "");
        Enable(RkDlgCtl::kProtocolCaption, false);
    }
    SetText(RkDlgCtl::kModeValue, "");
    Enable(RkDlgCtl::kModeCaption, true);
    const char* name = nullptr;
    switch (mode) {
        case RkDeviceMode::kModeMtp:
            name = "MTP";
            break;
        case RkDeviceMode::kModeRecovery:
            name = "RCV";
            break;
        case RkDeviceMode::kModeHid:
            name = "HID";
            break;
        case RkDeviceMode::kModeLimited:
            name = "LIM";
            break;
        case RkDeviceMode::kModeHostlink:
            name = "MSC";
            break;
        case RkDeviceMode::kModeUpdater:
            name = "UPD";
            break;
        case RkDeviceMode::kModeNone:
            break;
    }
    if (name != nullptr) {
        SetText(RkDlgCtl::kModeValue, name);
    } else {
        Enable(RkDlgCtl::kModeCaption, false);
    }
}

int CRkUpdaterDlg::Begin() {
    m_busy = 1;
    RkProgressTexts texts;
    for (auto [id, text] : {std::pair{kTextTimeLeft, &texts.timeLeft},
                            std::pair{kTextRestartWait, &texts.restartWait},
                            std::pair{kTextDeviceWait, &texts.deviceWait}}) {
        if (std::string loaded = Text(id); !loaded.empty()) {
            *text = std::move(loaded);
        }
    }
    {
        const std::lock_guard lock(m_progressMutex);
        m_progress.Begin();
        m_progressTexts = std::move(texts);
    }
    Log(Text(RkDlgText::kDownloadStarted, kTextLog));
    m_view.SetText(RkDlgCtl::kStatus, StatusText(kStatusIdle, kTextDisplay));
    m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
    if (const std::uint16_t forced = m_cmd.GetForcedLangId(); forced != 0) {
        m_detailsPort.SetLanguage(forced);
    }
    // (Before Start the line may have told of the erase; during the run it warns.)
    SetText(RkDlgCtl::kWarning, Text(RkDlgText::kWarning));
    Show(RkDlgCtl::kWarning, true);
    m_view.SetWarningBlink(true);
    if (!m_bMinimal) {
        Enable(RkDlgCtl::kFormat, false);
        Enable(RkDlgCtl::kFullErase, false);
        m_view.SetBarRange(RkDlgCtl::kTaskBar, 0, static_cast<int>(CRkProgressModel::kScale));
        m_view.SetBarPos(RkDlgCtl::kTaskBar, 0);
        SetText(RkDlgCtl::kProgressDetail, "");
        Enable(RkDlgCtl::kShowDetails, false);
        if (m_bAdvanced && IsEnabled(RkDlgCtl::kLanguage)) {
            if (const int data = m_view.GetSelectedData(RkDlgCtl::kLanguage); data >= 0) {
                m_detailsPort.SetLanguage(static_cast<std::uint16_t>(data));
            }
        }
    }
    EnableOptionControls(false);
    Enable(RkDlgCtl::kStart, false);
    Enable(RkDlgCtl::kClose, false);
    m_view.RunStarted();
    return 0;
}

// Doesn't enable Start or the option controls that Begin disabled; that is left to other code. The
// busy flag is cleared last.
void CRkUpdaterDlg::End() {
    m_view.SetWarningBlink(false);
    Show(RkDlgCtl::kWarning, false);
    if (!m_bMinimal) {
        Enable(RkDlgCtl::kShowDetails, true);
    }
    Enable(RkDlgCtl::kClose, true);
    m_view.FocusDialog();
    m_busy = 0;
}

void CRkUpdaterDlg::StopAnimation(std::unique_ptr<CRkBarAnimation>& animation) {
    if (animation && !animation->Stop(kAnimationStopMs)) {
        // Left to end on its own; it is joined when the dialog goes.
        m_late.push_back(std::move(animation));
    }
    // Destroys an animation that stopped in time; after the move above the pointer is already
    // empty and this does nothing.
    animation.reset();
}
