// The search worker: one idle device search per trigger, never two at once, and never while a
// run uses the engine.
#include "ui/presenter/bar_animation.h"
#include "ui/presenter/updater_dlg.h"

void CRkUpdaterDlg::StartSearchWorker() {
    const std::lock_guard lock(m_workerMutex);
    if (m_searchThread.joinable()) {
        return;
    }
    m_pSearchDone->Reset();
    // The worker's seat exists before the thread does, so virtual time cannot move in between.
    auto seat = m_clock.Join();
    m_workerActive = true;
    m_searchThread =
        std::thread([this, s = std::move(seat)]() mutable { SearchWorker(std::move(s)); });
}

void CRkUpdaterDlg::StopSearchWorker() {
    {
        const std::lock_guard lock(m_workerMutex);
        if (!m_searchThread.joinable()) {
            return;
        }
        m_workerActive = false;
        m_pSearchQuit->Set();
        m_pSearchTrigger->Set();
    }
    // Until it has ended: a search still under way finishes first (its engine waits end at once
    // when the dialog closes, since they watch the quit signal).
    m_pSearchDone->Wait(rk::kRkNoTimeLimit);
    std::thread ended;
    {
        const std::lock_guard lock(m_workerMutex);
        ended = std::move(m_searchThread);
    }
    ended.join();
    NotifyPending();
}

bool CRkUpdaterDlg::IsSearchWorkerRunning() const {
    const std::lock_guard lock(m_workerMutex);
    return m_workerActive;
}

void CRkUpdaterDlg::NotifyPending() {
    { const std::lock_guard lock(m_pendingMutex); }
    m_pendingChanged.notify_all();
}

void CRkUpdaterDlg::WaitForSearches() {
    std::unique_lock lock(m_pendingMutex);
    m_pendingChanged.wait(
        lock, [this] { return m_pendingSearches.load() == 0 || !IsSearchWorkerRunning(); });
}

void CRkUpdaterDlg::SearchWorker(std::unique_ptr<rk::IRkClockSeat> seat) {
    seat->Assign(std::this_thread::get_id());
    for (;;) {
        m_pSearchTrigger->Wait(rk::kRkNoTimeLimit);
        if (m_pSearchQuit->Wait(0)) {
            break;
        }
        // After a device change the system is given time to mount the player's volumes.
        if (m_delayNextSearch.exchange(false) && m_pSearchQuit->Wait(kDeviceChangeDelayMs)) {
            break;
        }
        SearchForDevice();
        --m_pendingSearches;
        NotifyPending();
    }
    seat.reset();
    m_pSearchDone->Set();
    NotifyPending();
}

bool CRkUpdaterDlg::HoldSearches(bool* wasRunning) {
    {
        const std::lock_guard lock(m_workerMutex);
        *wasRunning = m_workerActive;
        if (m_workerActive && m_pendingSearches.load() != 0) {
            return false;  // a press queued before the search disabled the button
        }
        m_searchHeld = *wasRunning;
    }
    // A device change that slipped in meanwhile either ends the worker before its search (the
    // search stays pending) or is waited for.
    StopSearchWorker();
    return true;
}

void CRkUpdaterDlg::ResumeSearches(bool wasRunning) {
    const bool restart = wasRunning && !m_closed && !QuitSet();
    if (restart) {
        m_pSearchQuit->Reset();
        m_pSearchTrigger->Reset();
        StartSearchWorker();
    }
    // While held, a device change only marks its search pending; it is triggered here, once.
    const std::lock_guard lock(m_workerMutex);
    m_searchHeld = false;
    if (restart && m_pendingSearches.load() != 0) {
        m_delayNextSearch = true;
        m_pSearchTrigger->Set();
    }
}

void CRkUpdaterDlg::OnDeviceChange() {
    const std::lock_guard lock(m_workerMutex);
    int idle = 0;
    if ((!m_workerActive && !m_searchHeld) || !m_pendingSearches.compare_exchange_strong(idle, 1)) {
        return;
    }
    if (!m_bMinimal) {
        Enable(RkDlgCtl::kShowDetails, false);
    }
    Enable(RkDlgCtl::kStart, false);
    EnableOptionControls(false);
    m_delayNextSearch = true;
    if (!m_searchHeld) {
        m_pSearchTrigger->Set();
    }
}

void CRkUpdaterDlg::SearchForDevice() {
    if (!m_bMinimal) {
        Enable(RkDlgCtl::kShowDetails, false);
    }
    auto animation = std::make_unique<CRkBarAnimation>(
        kSearchAnimationMs,
        [this] {
            SetTotalSteps(1);
            SetStatus(kStatusSearching, 10);
        },
        [this] {
            if (QuitSet()) {
                return false;
            }
            m_view.StepBar(RkDlgCtl::kActivityBar);
            KeepAlive(1);
            return true;
        },
        [this] {
            if (!QuitSet()) {
                m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
            }
        });
    // (Hosts that pop up windows of their own during a search would close them here; the hosts
    // of this program do not.)
    const RkResult r = m_runPort.InitializeDeviceInterface(false);
    StopAnimation(animation);
    if (QuitSet()) {
        return;
    }
    if (const int last = LastStatus();
        last != kStatusSearching && last != kStatusIdleInitializing) {
        SetStatus(kStatusIdle, 0);
        m_view.SetBarPos(RkDlgCtl::kActivityBar, 0);
        if (!m_bMinimal) {
            m_view.SetBarPos(RkDlgCtl::kTaskBar, 0);
        }
    }
    if (r != RKERR_SUCCESS) {
        m_owner.ReportError(r, false);
    }
    const RkResult v = m_details.RefreshVersions();
    const RkDeviceMode mode = m_runPort.GetMode();
    m_searchMode = mode;
    if (!RkIsDeviceConnected(mode)) {
        SetText(RkDlgCtl::kCurrentVersion, "");
        Show(RkDlgCtl::kWarning, false);
        EnableOptionControls(false);
        Enable(RkDlgCtl::kStart, false);
        if (const int last = LastStatus();
            last == kStatusSearching || last == kStatusIdleInitializing) {
            SetStatus(kStatusConnectDevice, 0);
        }
        m_details.ClearDeviceDetails();
    } else if (v == RKERR_SUCCESS) {
        m_details.ShowDeviceDetails();
        m_details.ShowMediaType();
        m_details.ShowDataAreaDetails();
        EnableOptionControls(true);
        Enable(RkDlgCtl::kStart, true);
        SetStatus(kStatusReady, 0);
        ShowEraseNotice();
        Log("START button enabled.");
    }
    if (mode != RkDeviceMode::kModeNone) {
        m_detailsPort.CloseDevice();
    }
    if (!m_bMinimal) {
        Enable(RkDlgCtl::kShowDetails, true);
    }
    KeepAlive(1);
}
