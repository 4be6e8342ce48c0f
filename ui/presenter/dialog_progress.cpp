// The dialog's progress display: status text, task bar, activity bar, warning label, busy flag.
// Once the dialog is closing (quit set), nothing touches a control any more.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ui/presenter/bar_animation.h"
#include "ui/presenter/updater_dlg.h"

namespace {

constexpr int kStatusEmpty = 1;

bool IsIdleStatus(int statusId) {
    return statusId >= kStatusIdleInitializing && statusId <= kStatusSearching;
}

// The task bar counts at most 16 bits of steps.
int BarSteps(int n) {
    return static_cast<int>(static_cast<std::uint16_t>(n));
}

}  // namespace

int CRkUpdaterDlg::LastStatus() const {
    const std::lock_guard lock(m_statusMutex);
    return m_lastStatus;
}

bool CRkUpdaterDlg::Pause(std::uint32_t ms) {
    constexpr std::uint32_t kSlice = 100;
    for (std::uint32_t waited = 0; waited < ms; waited += kSlice) {
        if (m_pQuit->Wait(std::min(kSlice, ms - waited))) {
            return true;
        }
        m_view.PumpMessages();
    }
    return false;
}

bool CRkUpdaterDlg::TryLockBar() {
    // Against the wall clock: the library waits for a steady-clock deadline with a call that the
    // thread checker cannot see, which then reports every unlock as one of an unlocked mutex.
    // A clock step during these few milliseconds costs at most one skipped bar step.
    return m_barMutex.try_lock_until(std::chrono::system_clock::now() +
                                     std::chrono::milliseconds(kBarLockMs));
}

void CRkUpdaterDlg::ResetActivityBar() {
    if (!m_barShared) {
        m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
    } else if (TryLockBar()) {
        m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
        m_barMutex.unlock();
    }
}

void CRkUpdaterDlg::SetTotalSteps(int n) {
    m_totalSteps = n;
    if (IsBusy() && !m_bMinimal) {
        m_view.SetBarRange(RkDlgCtl::kTaskBar, 0, BarSteps(n));
    }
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
    if (!m_bMinimal) {
        if (!IsIdleStatus(statusId)) {
            Step();
        }
        if (statusId == kStatusError || statusId == kStatusComplete) {
            m_view.FillBar(RkDlgCtl::kTaskBar);
        }
    }
}

void CRkUpdaterDlg::KeepAlive(int /*unused*/) {
    if (!QuitSet()) {
        m_view.PumpMessages();
    }
}

void CRkUpdaterDlg::Step() {
    if (!QuitSet() && !m_bMinimal) {
        m_view.StepBar(RkDlgCtl::kTaskBar);
    }
}

void CRkUpdaterDlg::ShowDeviceMode() {
    if (!m_bAdvanced || QuitSet()) {
        return;
    }
    const RkDeviceMode mode = m_engine.GetMode();
    if (mode == RkDeviceMode::kModeHostlink || mode == RkDeviceMode::kModeUpdater) {
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        m_engine.GetProtocolVersion(&major, &minor);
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
    Log(Text(RkDlgText::kDownloadStarted, kTextLog));
    m_view.SetText(RkDlgCtl::kStatus, StatusText(kStatusEmpty, kTextDisplay));
    m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
    if (const std::uint16_t forced = m_cmd.GetForcedLangId(); forced != 0) {
        m_engine.SetLanguage(forced);
    }
    // (Before Start the line may have told of the erase; during the run it warns.)
    SetText(RkDlgCtl::kWarning, Text(RkDlgText::kWarning));
    Show(RkDlgCtl::kWarning, true);
    m_view.SetWarningBlink(true);
    if (!m_bMinimal) {
        Enable(RkDlgCtl::kFormat, false);
        Enable(RkDlgCtl::kFullErase, false);
        m_view.SetBarPos(RkDlgCtl::kTaskBar, 0);
        Enable(RkDlgCtl::kShowDetails, false);
        if (m_bAdvanced && IsEnabled(RkDlgCtl::kLanguage)) {
            if (const int data = m_view.GetSelectedData(RkDlgCtl::kLanguage); data >= 0) {
                m_engine.SetLanguage(static_cast<std::uint16_t>(data));
            }
        }
    }
    EnableOptionControls(false);
    Enable(RkDlgCtl::kStart, false);
    Enable(RkDlgCtl::kClose, false);
    return 0;
}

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
    animation.reset();
}
