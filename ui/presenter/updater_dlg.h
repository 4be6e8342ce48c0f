// The main dialog's logic, free of any toolkit: control states of the three layouts, the options
// word of a run, the questions, the run itself with its progress display, and the search
// worker that looks for the player while the dialog is idle. A view (IRkDialogView) draws it;
// the engine is reached through its run and details ports (ui/presenter/details_port.h); the
// application supplies the error report and the exit code (IRkDialogOwner) and, optionally, the
// details display (IRkDialogDetails).
//
// Lifecycle, as the application drives it:
//   CRkDialogAssembly (dialog_assembly.h) makes it: CRkUpdaterDlg(layout, parts), SetModal;
//   show the view; dlg.OnInitDialog();            // starts the first search at once
//   modal: the view's events call OnStart, OnClose, OnCancel, the option handlers;
//   modeless with "autostart": dlg.AutoStart();   // waits up to 60 s for Start
//   the host's device-change notifications call dlg.OnDeviceChange() (any thread);
//   the dialog ends through view.EndDialog (from OnClose / OnCancel); destroying the object
//   stops whatever still runs.
//
// Threads: the entry points run on the UI thread (OnDeviceChange on any thread). The search
// worker runs the engine's idle search on a thread of its own, holding a seat of the host clock
// (so virtual time moves only while it waits); the two activity-bar animations run on threads
// of their own in real time. The engine is never used by two threads at once: OnStart stops
// the worker and waits until it has ended before it touches the engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/cmd_line.h"
#include "config/config_info.h"
#include "engine/update_run.h"
#include "firmware/resource_store.h"
#include "framework/logger.h"
#include "framework/progress.h"
#include "framework/resource.h"
#include "platform/host.h"
#include "ui/presenter/details_port.h"
#include "ui/presenter/dialog_ids.h"
#include "ui/presenter/dialog_layout.h"
#include "ui/presenter/dialog_services.h"
#include "ui/presenter/dialog_view.h"
#include "ui/presenter/message_box.h"
#include "ui/presenter/progress_model.h"

class CRkBarAnimation;

// Everything the dialog works with; none of it is owned, and all of it must outlive the dialog.
struct RkDialogParts {
    IRkDialogView* view = nullptr;
    RkEnginePorts engine;
    IRkDialogOwner* owner = nullptr;
    IRkDialogDetails* details = nullptr;  // null: no details display
    CRkConfigInfo* config = nullptr;
    const CRkCmdLineProcessor* cmdLine = nullptr;
    CRkResource* resource = nullptr;                // null: every text is empty
    CRkBaseToLogger* logger = nullptr;              // null: nothing is logged
    rk::IRkClock* clock = nullptr;                  // the host clock: the dialog's designed waits
    const rk::CRkResourceStore* records = nullptr;  // the product records; null: defaults
};

class CRkUpdaterDlg : public CRkProgress {
public:
    // Designed waits, on the host clock.
    // (The run's own waits are the engine's: CRkUpdateRun.)
    static constexpr std::uint32_t kMediaRemovedMs = CRkUpdateRun::kMediaRemovedMs;
    static constexpr std::uint32_t kCompleteDelayMs = CRkUpdateRun::kCompleteDelayMs;
    static constexpr std::uint32_t kUpdaterPollMs = CRkUpdateRun::kUpdaterPollMs;
    static constexpr std::uint64_t kUpdaterLimitMs = CRkUpdateRun::kUpdaterLimitMs;
    static constexpr std::uint32_t kAutoStartPollMs = 100;
    static constexpr int kAutoStartPolls = 600;
    static constexpr std::uint32_t kDeviceChangeDelayMs = 3000;  // lets the volumes mount
    // How long an animation thread is given to end (real time).
    static constexpr std::uint32_t kAnimationStopMs = 3000;
    static constexpr std::uint32_t kSearchAnimationMs = 600;
    static constexpr std::uint32_t kUpdateAnimationMs = 500;
    static constexpr std::uint32_t kBarLockMs = 1000;

    CRkUpdaterDlg(RkDialogLayout layout, const RkDialogParts& parts);
    ~CRkUpdaterDlg() override;
    CRkUpdaterDlg(const CRkUpdaterDlg&) = delete;
    CRkUpdaterDlg& operator=(const CRkUpdaterDlg&) = delete;

    // ---- the application's calls --------------------------------------------------------------
    // True when the dialog runs modally (it then ends with OK/Cancel), false when modeless under
    // "autostart" (it then ends by destroying its window). Set before OnInitDialog.
    void SetModal(bool modal) { m_bModal = modal; }
    // Reads the product records, sets up the controls and starts the search worker.
    bool OnInitDialog();
    // Presses Start for the user once it is enabled, waiting up to 600 polls of 100 ms. False
    // when it never was; then, with "autoquit", reports -53 (to the log only when silent), sets
    // the exit code and closes the dialog.
    bool AutoStart();

    // ---- the view's events ----------------------------------------------------------------------
    void OnStart();
    void OnClose();
    void OnCancel();  // Esc / the window's close box; ignored while a run is busy
    void OnFormatDataArea();
    void OnFullMediaErase();
    void OnLanguageChanged();
    void OnFileSystemChanged();
    void OnShowDetails();
    void OnDownloadDetails() {}
    // A device arrived or left (any thread): unless a search is pending or running, starts one
    // 3 s of host time later (the search worker waits, not the caller).
    void OnDeviceChange();

    // ---- CRkProgress
    // ------------------------------------------------------------------------------
    void SetTotalSteps(int n) override;
    void SetDriveStatus(int statusBase, int steps, int driveIndex) override;
    void SetStatus(int statusId, int steps) override;
    void KeepAlive(int unused) override;
    void Step() override;
    void ShowDeviceMode() override;
    void SetTransferSize(std::uint64_t totalBytes) override;
    void Transferred(std::uint64_t bytes) override;
    int Begin() override;
    void End() override;

    // The run's progress as the task bar shows it (every front end shows this one model).
    RkProgressState GetProgress() const;
    // Called on the reporting thread after each change of the run's progress (the terminal
    // draws its progress line from it). Null: none.
    void SetProgressObserver(std::function<void(const RkProgressState&)> observer);

    // ---- the parts of the flows (public for the tests)
    // --------------------------------------------
    void InitControls();
    void EnableOptionControls(bool on);
    // The run's options word from the controls, the command line, the product's defaults and
    // the player (the engine's policy, CRkUpdateRun); asks where an erase or a format must be
    // confirmed. 0 with `options` 0 when the run is not to go on (quit, a question answered No
    // before the player was touched).
    RkResult GetDownloadOptions(RkUpdateOptions& options);
    // Both passes of a run (the engine's); the run's result code.
    RkResult RunUpdate();
    // The run's choices as the controls, the command line and the product's defaults make them.
    RkRunChoices RunChoices();
    // Before Start: when the run will erase the data area although nobody asked for the format
    // (a new allocation, a corrupt licence store), the warning line says so, and that the
    // files are kept; otherwise it is hidden. Called by the idle search with the player open.
    void ShowEraseNotice();

    // ---- state ----------------------------------------------------------------------------------
    RkDialogLayout GetLayout() const { return m_layout; }
    bool HasControl(int id) const;
    RkUpdateOptions GetOptions() const { return m_wOptions; }
    // Whether the data area is to be formatted as the dialog shows it: the check box, or in the
    // minimal layout (no box) the "format"/"erasemedia" options and the product's defaults.
    bool IsFormatChosen();
    int LastStatus() const;
    bool IsSearchWorkerRunning() const;
    // Blocks until no search is pending or running (or there is no worker).
    void WaitForSearches();

private:
    bool QuitSet() const { return m_pQuit->Wait(0); }
    // Waits on the host clock, handling the user's input every 100 ms; true when the dialog
    // was closed meanwhile.
    bool Pause(std::uint32_t ms);
    void Log(std::string_view text) const;
    std::string Text(int stringId, int flavour = kTextDisplay) const;
    std::string StatusText(int statusId, int flavour) const;
    // A Yes/No question; "default" answers Yes without asking.
    bool Ask(int stringId);
    void ReadProductRecords();
    // Position 0; while a run animates the bar, under the bar's lock (skipped after 1 s).
    void ResetActivityBar();
    // Takes m_barMutex, waiting at most kBarLockMs; false when it stayed taken.
    bool TryLockBar();
    // Feeds the run's progress model and shows its new state.
    void UpdateProgress(const std::function<void(CRkProgressModel&)>& change);

    // Control access that skips the controls the layout lacks.
    void SetText(int id, std::string_view text);
    void Enable(int id, bool on);
    void Show(int id, bool on);
    void SetCheck(int id, bool on);
    bool IsChecked(int id);
    bool IsEnabled(int id);

    // The run's front: its questions, waits and reports go to the dialog.
    class CRunFront final : public IRkRunFront {
    public:
        explicit CRunFront(CRkUpdaterDlg& dlg) : m_dlg(dlg) {}
        bool Confirm(RkRunQuestion question) override;
        bool Unattended() override;
        bool ConfirmDataLoss(const RkDataAreaSurvey& survey) override;
        bool Pause(std::uint32_t ms) override { return m_dlg.Pause(ms); }
        bool QuitSet() override { return m_dlg.QuitSet(); }
        std::uint64_t NowMs() override { return m_dlg.m_clock.NowMs(); }
        void Log(std::string_view text) override { m_dlg.Log(text); }
        void KeepAlive() override { m_dlg.KeepAlive(1); }
        void OnPlayerFound() override;
        void OnUpdated() override;
        void Report(RkResult code) override;
        void OnPassesEnded(RkResult result) override;
        void OnResetDone() override { m_dlg.End(); }

    private:
        CRkUpdaterDlg& m_dlg;
    };

    // The search worker.
    void StartSearchWorker();
    void StopSearchWorker();
    // Show details uses the engine on the UI thread: the worker is stopped for that time (false:
    // a search is pending or under way, and the press is ignored) and then started again,
    // catching up on a device change that came meanwhile. `wasRunning` says whether to restart.
    bool HoldSearches(bool* wasRunning);
    void ResumeSearches(bool wasRunning);
    void SearchWorker(std::unique_ptr<rk::IRkClockSeat> seat);
    void SearchForDevice();
    void NotifyPending();
    // Quits, stops the worker and the animations; idempotent.
    void Shutdown();
    void StopAnimation(std::unique_ptr<CRkBarAnimation>& animation);

    const RkDialogLayout m_layout;
    const bool m_bAdvanced;
    const bool m_bMinimal;
    IRkDialogView& m_view;
    IRkRunPort& m_runPort;
    IRkDetailsPort& m_detailsPort;  // settings, details, the version search
    IRkDialogOwner& m_owner;
    CRkNoDetails m_noDetails;
    IRkDialogDetails& m_details;
    CRkConfigInfo& m_config;
    const CRkCmdLineProcessor& m_cmd;
    CRkResource* m_pResource;
    CRkBaseToLogger* m_pLogger;
    rk::IRkClock& m_clock;
    const rk::CRkResourceStore* m_pRecords;

    bool m_bModal = false;
    RkUpdateOptions m_wOptions = 0;
    // Product records the dialog shows.
    std::uint32_t m_boundResourceCount = 0;
    std::vector<std::uint16_t> m_languageIds;
    bool m_minimalFormat = false;  // the minimal layout's "check box"

    // The run.
    std::atomic<RkDeviceMode> m_searchMode{RkDeviceMode::kModeNone};  // last idle search's find
    CRunFront m_runFront{*this};
    CRkUpdateRun m_run{m_runPort, m_runFront};
    bool m_awaitRecovery = false;             // the run ended asking for recovery mode by hand
    RkResult m_passesResult = RKERR_SUCCESS;  // the run's result before the chip reset
    bool m_closed = false;

    // Progress.
    mutable std::mutex m_statusMutex;  // m_lastStatus / m_lastSteps (several threads report)
    std::timed_mutex m_barMutex;       // the activity bar during a run
    std::atomic<bool> m_barShared{false};
    std::unique_ptr<CRkBarAnimation> m_pAnimation;         // the update animation
    std::vector<std::unique_ptr<CRkBarAnimation>> m_late;  // animations that did not end in time
    mutable std::mutex m_progressMutex;  // the model (the run and the search both report)
    CRkProgressModel m_progress;
    std::uint64_t m_transferStartMs = 0;  // host time the transfer under way began
    RkProgressTexts m_progressTexts;      // loaded at Begin
    std::function<void(const RkProgressState&)> m_progressObserver;

    // Signals and the search worker.
    std::unique_ptr<rk::IRkSignal> m_pQuit;           // manual reset; set when the dialog closes
    std::unique_ptr<rk::IRkSignal> m_pSearchQuit;     // manual reset
    std::unique_ptr<rk::IRkSignal> m_pSearchTrigger;  // auto reset
    std::unique_ptr<rk::IRkSignal> m_pSearchDone;     // manual reset; set by the ending worker
    mutable std::mutex m_workerMutex;
    std::thread m_searchThread;
    bool m_workerActive = false;  // started and not told to stop
    bool m_searchHeld = false;    // stopped for Show details; device changes still count
    std::atomic<int> m_pendingSearches{1};
    std::atomic<bool> m_delayNextSearch{false};
    std::mutex m_pendingMutex;
    std::condition_variable m_pendingChanged;
};
