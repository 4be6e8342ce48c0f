// The run as the dialog shows it: Start, the questions, the progress display and the reports.
// The run itself (search, options word, both passes, chip reset, the wait for the player) is
// the engine's CRkUpdateRun; the dialog is its front.

#include "framework/text_format.h"
#include "ui/presenter/bar_animation.h"
#include "ui/presenter/updater_dlg.h"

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

    m_awaitRecovery = false;
    m_passesResult = RKERR_SUCCESS;
    const RkResult result = m_run.Run(RunChoices());
    m_wOptions = m_run.Options();
    if (result != m_passesResult) {
        // The passes went well, but the player did not come back as it should.
        m_owner.SetProcessExitCode(result);
        m_owner.ReportError(result, false);
    }
    const bool awaitRecovery = m_awaitRecovery;
    if (awaitRecovery) {
        // Started once the run is over, so that the worker never sees a run's state. Nothing is
        // pending: the next device change starts a search.
        m_pendingSearches = 0;
        StartSearchWorker();
    }
    if (result == RKERR_SUCCESS) {
        SetStatus(kStatusComplete, 1);
        KeepAlive(1);
        std::uint16_t chipId = 0xFFFF;
        m_detailsPort.GetChipId(&chipId);
        if (chipId < m_config.GetFirstGenBChipId() && !m_cmd.GetAutoQuit() &&
            m_config.ShowDatabaseNotice() && (m_wOptions & (UPD_FORMAT_DATA | kRkEraseBits)) != 0) {
            m_view.ShowMessageBox(kMsgInformation, Text(RkDlgText::kDatabaseNotice), "");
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

RkRunChoices CRkUpdaterDlg::RunChoices() {
    RkRunChoices c;
    c.forceErase = m_config.GetEraseDefault() != 0;
    c.eraseChosen =
        m_cmd.GetEraseMedia() || c.forceErase || (m_bAdvanced && IsChecked(RkDlgCtl::kFullErase));
    c.formatChosen = IsFormatChosen();
    c.formatBox = !m_bMinimal;
    c.forceFormat = m_config.GetFormatDefault() != 0;
    c.recover2dd = m_cmd.GetRecover2dd();
    c.modeBefore = m_searchMode.load();
    return c;
}

void CRkUpdaterDlg::ShowEraseNotice() {
    const RkRunChoices c = RunChoices();
    bool corrupt = false;
    bool reallocation = false;
    // (Only a mass-storage player answers for its allocation before the run.)
    const RkDeviceMode mode = m_runPort.GetMode();
    const bool answers = mode == RkDeviceMode::kModeHostlink || mode == RkDeviceMode::kModeUpdater;
    if (answers && !c.eraseChosen && !c.formatChosen && !c.forceFormat) {
        (void)m_runPort.QueryLicenseStoreCorrupt(&corrupt);
        if (!corrupt) {
            (void)m_runPort.QueryReallocationNeeded(&reallocation);
        }
    }
    const bool erases = corrupt || reallocation;
    if (erases) {
        SetText(RkDlgCtl::kWarning, Text(RkDlgText::kKeepNotice));
        Log(Text(RkDlgText::kKeepNotice, kTextLog));
    }
    Show(RkDlgCtl::kWarning, erases);
}

RkResult CRkUpdaterDlg::GetDownloadOptions(RkUpdateOptions& options) {
    return m_run.GetDownloadOptions(RunChoices(), options);
}

RkResult CRkUpdaterDlg::RunUpdate() {
    const RkResult result = m_run.RunUpdate(RunChoices());
    m_wOptions = m_run.Options();
    return result;
}

bool CRkUpdaterDlg::CRunFront::Confirm(RkRunQuestion question) {
    switch (question) {
        case RkRunQuestion::kCorruptStore:
            if (!m_dlg.Ask(RkDlgText::kAskCorruptStore)) {
                return false;
            }
            // The boxes show the choice the answer implies; like every option control they
            // stay disabled while the run goes on (the list with them).
            m_dlg.SetCheck(RkDlgCtl::kFormat, true);
            if (m_dlg.m_bAdvanced) {
                m_dlg.SetCheck(RkDlgCtl::kFullErase, true);
            }
            return true;
        case RkRunQuestion::kEraseNeedsFormat:
            if (!m_dlg.Ask(RkDlgText::kAskEraseNeedsFormat)) {
                return false;
            }
            m_dlg.SetCheck(RkDlgCtl::kFormat, true);
            return true;
    }
    return false;
}

bool CRkUpdaterDlg::CRunFront::Unattended() {
    return m_dlg.m_cmd.GetDefault();
}

bool CRkUpdaterDlg::CRunFront::ConfirmDataLoss(const RkDataAreaSurvey& survey) {
    // Asked in every layout: the minimal one has no box that would have said so.
    const std::string size = RkSizeText(survey.bytes);
    const std::string count = std::to_string(survey.files);
    const std::string text = RkFormatText(m_dlg.Text(RkDlgText::kAskDataLoss),
                                          {std::string_view(size), std::string_view(count)});
    return m_dlg.m_view.ShowMessageBox(kMsgOption, text, "") == kAnswerYes;
}

void CRkUpdaterDlg::CRunFront::OnPlayerFound() {
    m_dlg.ResetActivityBar();
    if (!m_dlg.m_bMinimal) {
        m_dlg.m_view.SetBarPos(RkDlgCtl::kTaskBar, 0);
    }
}

void CRkUpdaterDlg::CRunFront::OnUpdated() {
    m_dlg.m_details.RefreshVersions();
}

void CRkUpdaterDlg::CRunFront::Report(RkResult code) {
    m_dlg.m_owner.ReportError(code, false);
}

void CRkUpdaterDlg::CRunFront::OnPassesEnded(RkResult result) {
    CRkUpdaterDlg& d = m_dlg;
    d.m_wOptions = d.m_run.Options();
    d.m_passesResult = result;
    d.StopAnimation(d.m_pAnimation);
    d.m_barShared = false;
    if (result != RKERR_SUCCESS) {
        d.m_owner.SetProcessExitCode(result);
        d.m_owner.ReportError(result, false);
    }
    d.m_awaitRecovery = result == RKERR_NEEDS_RECOVERY_MODE;
    if (d.m_awaitRecovery) {
        d.Log("Waiting for user to put device in recovery-mode manually...");
        d.m_pSearchQuit->Reset();
        d.m_pSearchTrigger->Reset();
        d.SetStatus(kStatusConnectDevice, 0);
    } else {
        d.m_details.RefreshAfterRun(d.m_run.DataLetter());
    }
}
