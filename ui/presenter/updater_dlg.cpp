// The dialog's set-up, its controls and option handlers, and how it ends.
#include "ui/presenter/updater_dlg.h"

#include "firmware/product_records.h"
#include "ui/presenter/bar_animation.h"
#include "ui/presenter/language_names.h"

namespace {

// The controls every layout has.
bool IsCommonControl(int id) {
    switch (id) {
        case RkDlgCtl::kClose:
        case RkDlgCtl::kUpgradeCaption:
        case RkDlgCtl::kCurrentCaption:
        case RkDlgCtl::kActivityBar:
        case RkDlgCtl::kStart:
        case RkDlgCtl::kStatus:
        case RkDlgCtl::kCurrentVersion:
        case RkDlgCtl::kUpgradeVersion:
        case RkDlgCtl::kWarning:
            return true;
        default:
            return false;
    }
}

// The standard layout adds these.
bool IsStandardControl(int id) {
    switch (id) {
        case RkDlgCtl::kOptionsGroup:
        case RkDlgCtl::kFormat:
        case RkDlgCtl::kTaskBar:
        case RkDlgCtl::kProgressDetail:
        case RkDlgCtl::kShowDetails:
        case RkDlgCtl::kVersionGroup:
            return true;
        default:
            return IsCommonControl(id);
    }
}

}  // namespace

std::string IRkDialogOwner::LanguageName(std::uint16_t langId) {
    return RkLanguageDisplayName(langId);
}

CRkUpdaterDlg::CRkUpdaterDlg(RkDialogLayout layout, const RkDialogParts& parts)
    : m_layout(layout),
      m_bAdvanced(layout == RkDialogLayout::kAdvanced),
      m_bMinimal(layout == RkDialogLayout::kMinimal),
      m_view(*parts.view),
      m_runPort(*parts.engine.run),
      m_detailsPort(*parts.engine.details),
      m_owner(*parts.owner),
      m_details(parts.details != nullptr ? *parts.details : m_noDetails),
      m_config(*parts.config),
      m_cmd(*parts.cmdLine),
      m_pResource(parts.resource),
      m_pLogger(parts.logger),
      m_clock(*parts.clock),
      m_pRecords(parts.records),
      m_pQuit(m_clock.CreateSignal(true)),
      m_pSearchQuit(m_clock.CreateSignal(true)),
      m_pSearchTrigger(m_clock.CreateSignal(false)),
      m_pSearchDone(m_clock.CreateSignal(true)) {}

CRkUpdaterDlg::~CRkUpdaterDlg() {
    Shutdown();
    m_detailsPort.AttachDialog(nullptr, nullptr);
}

// ---- helpers ------------------------------------------------------------------------------------

bool CRkUpdaterDlg::HasControl(int id) const {
    // The wrappers below pass every id through this test, so shared code can name a control that
    // the current layout lacks and the call simply does nothing.
    switch (m_layout) {
        case RkDialogLayout::kMinimal:
            return IsCommonControl(id);
        case RkDialogLayout::kStandard:
            return IsStandardControl(id);
        case RkDialogLayout::kAdvanced:
            return true;
    }
    // Reached only by a layout value outside the enumeration, which then has no controls.
    return false;
}

void CRkUpdaterDlg::SetText(int id, std::string_view text) {
    if (HasControl(id)) {
        m_view.SetText(id, text);
    }
}

void CRkUpdaterDlg::Enable(int id, bool on) {
    if (HasControl(id)) {
        m_view.Enable(id, on);
    }
}

void CRkUpdaterDlg::Show(int id, bool on) {
    if (HasControl(id)) {
        m_view.Show(id, on);
    }
}

void CRkUpdaterDlg::SetCheck(int id, bool on) {
    if (HasControl(id)) {
        m_view.SetCheck(id, on);
    }
}

bool CRkUpdaterDlg::IsChecked(int id) {
    // A control missing from the layout reads as unchecked, and in IsEnabled as disabled.
    return HasControl(id) && m_view.IsChecked(id);
}

bool CRkUpdaterDlg::IsEnabled(int id) {
    return HasControl(id) && m_view.IsEnabled(id);
}

bool CRkUpdaterDlg::IsFormatChosen() {
    // The minimal layout has no format check box, so InitControls works the choice out once and
    // keeps it in m_minimalFormat.
    return m_bMinimal ? m_minimalFormat : IsChecked(RkDlgCtl::kFormat);
}

void CRkUpdaterDlg::Log(std::string_view text) const {
    if (m_pLogger != nullptr) {
        m_pLogger->Log(text);
    }
}

std::string CRkUpdaterDlg::Text(int stringId, int flavour) const {
    std::string text;
    if (m_pResource != nullptr) {
        m_pResource->LoadText(stringId, &text, flavour);
    }
    return text;
}

std::string CRkUpdaterDlg::StatusText(int statusId, int flavour) const {
    std::string text;
    if (m_pResource != nullptr) {
        m_pResource->GetProgressText(statusId, &text, flavour);
    }
    return text;
}

bool CRkUpdaterDlg::Ask(int stringId) {
    if (m_cmd.GetDefault()) {
        return true;
    }
    return m_view.ShowMessageBox(kMsgOption, Text(stringId), "") == kAnswerYes;
}

// ---- set-up -------------------------------------------------------------------------------------

void CRkUpdaterDlg::ReadProductRecords() {
    // The records that set up the configuration were taken into it when the program started;
    // the dialog reads only what it shows: the bound count and the language list.
    if (m_pRecords == nullptr) {
        return;
    }
    const rk::CRkResourceStore& store = *m_pRecords;
    std::uint32_t value = 0;
    if (rk::ReadInfoRecordU32(store, rk::kRecBoundCount, &value) != RKERR_SUCCESS || value == 0) {
        return;
    }
    m_boundResourceCount = value;
    std::vector<std::uint16_t> ids;
    if (rk::ReadLanguageIds(store, &ids) == RKERR_SUCCESS) {
        m_languageIds = std::move(ids);
    }
}

bool CRkUpdaterDlg::OnInitDialog() {
    m_view.SetWaitCursor(true);
    m_details.ClearDetailsTexts();
    const bool driverReady = m_owner.IsRecoveryDriverReady();
    ReadProductRecords();
    if (!driverReady) {
        m_owner.SetUpRecoveryDriver();
    }
    InitControls();

    m_detailsPort.AttachDialog(this, m_pQuit.get());
    m_pendingSearches = 1;
    m_pSearchTrigger->Set();  // the first search starts at once
    StartSearchWorker();
    m_view.SetWaitCursor(false);
    return true;
}

void CRkUpdaterDlg::InitControls() {
    std::uint16_t langId = m_pResource != nullptr ? m_pResource->GetUserLangId() : 0;
    const bool formatDefault = m_config.GetFormatDefault() != 0;
    const bool eraseDefault = m_config.GetEraseDefault() != 0;

    std::string title;
    if (m_pResource != nullptr) {
        m_pResource->GetProductTitle(&title);
    }
    m_view.SetCaption(title);
    SetText(RkDlgCtl::kCurrentCaption, Text(RkDlgText::kCurrentCaption));
    SetText(RkDlgCtl::kUpgradeCaption, Text(RkDlgText::kUpgradeCaption));
    SetText(RkDlgCtl::kStart, Text(RkDlgText::kStart));
    Enable(RkDlgCtl::kStart, false);
    SetText(RkDlgCtl::kClose, Text(RkDlgText::kClose));
    SetText(RkDlgCtl::kWarning, Text(RkDlgText::kWarning));
    Show(RkDlgCtl::kWarning, false);

    const bool formatWanted =
        formatDefault || eraseDefault || m_cmd.GetFormat() || m_cmd.GetEraseMedia();
    // Without a check box the options and defaults stand for it.
    m_minimalFormat = m_bMinimal && formatWanted;
    if (!m_bMinimal) {
        SetText(RkDlgCtl::kFormat, Text(RkDlgText::kFormat));
        SetText(RkDlgCtl::kOptionsGroup, Text(RkDlgText::kOptionsGroup));
        if (formatWanted) {
            SetCheck(RkDlgCtl::kFormat, true);
            if (m_bAdvanced) {
                Enable(RkDlgCtl::kFileSystem, true);
            }
        }
        if (eraseDefault || m_cmd.GetEraseMedia()) {
            SetCheck(RkDlgCtl::kFullErase, true);
        }
        SetText(RkDlgCtl::kVersionGroup, Text(RkDlgText::kVersionGroup));
        SetText(RkDlgCtl::kShowDetails, Text(RkDlgText::kShowDetails));
        if (m_config.HideVersionDetails()) {
            Show(RkDlgCtl::kShowDetails, false);
            Enable(RkDlgCtl::kShowDetails, false);
        }
    }
    if (m_bAdvanced) {
        Show(RkDlgCtl::kDownloadDetails, false);
        m_details.InitDetailsPanel();
        if (m_cmd.GetEraseMedia()) {
            SetCheck(RkDlgCtl::kFullErase, true);
        }
        SetText(RkDlgCtl::kFileSystemLabel, Text(RkDlgText::kFileSystemLabel));
        m_view.ClearList(RkDlgCtl::kFileSystem);
        m_view.AddListEntry(RkDlgCtl::kFileSystem, Text(RkDlgText::kFileSystemDefault), 0);
        m_view.AddListEntry(RkDlgCtl::kFileSystem, "FAT", 1);
        m_view.AddListEntry(RkDlgCtl::kFileSystem, "FAT32", 2);
        m_view.SelectListEntry(RkDlgCtl::kFileSystem, m_config.GetFileSystem());
        if (!IsChecked(RkDlgCtl::kFormat)) {
            Enable(RkDlgCtl::kFileSystem, false);
        }
        m_view.SetBarRange(RkDlgCtl::kTaskBar, 0, 16);
        if (!m_languageIds.empty()) {
            SetText(RkDlgCtl::kLanguageLabel, Text(RkDlgText::kLanguageLabel));
            const std::uint16_t forced = m_cmd.GetForcedLangId();
            int remembered = 0;
            m_view.ClearList(RkDlgCtl::kLanguage);
            for (std::size_t i = 0; i < m_languageIds.size(); ++i) {
                const std::uint16_t id = m_languageIds[i];
                m_view.AddListEntry(RkDlgCtl::kLanguage, m_owner.LanguageName(id), id);
                const bool match = forced != 0 ? id == forced : (id & 0x3FF) == (langId & 0x3FF);
                if (match) {
                    remembered = static_cast<int>(i);
                }
            }
            if (m_languageIds.back() != 0) {
                m_view.SelectListEntry(RkDlgCtl::kLanguage, remembered);
                langId = m_languageIds[static_cast<std::size_t>(remembered)];
            }
        } else {
            Show(RkDlgCtl::kLanguage, false);
            Enable(RkDlgCtl::kLanguage, false);
            Show(RkDlgCtl::kLanguageLabel, false);
        }
        EnableOptionControls(false);
    }
    m_detailsPort.SetLanguage(langId);
}

// ---- option controls ----------------------------------------------------------------------------

void CRkUpdaterDlg::EnableOptionControls(bool on) {
    if (m_bMinimal) {
        return;
    }
    Enable(RkDlgCtl::kFormat, on);
    if (m_bAdvanced) {
        Enable(RkDlgCtl::kFullErase, on);
        Enable(RkDlgCtl::kFileSystemLabel, on);
        Enable(RkDlgCtl::kFileSystem, on);
        Enable(RkDlgCtl::kLanguageLabel, on);
        Enable(RkDlgCtl::kLanguage, on);
    }
}

// The advanced layout just unlocks the file system list, whereas the standard one asks first and
// takes the tick back on a refusal.
void CRkUpdaterDlg::OnFormatDataArea() {
    if (m_bMinimal) {
        return;
    }
    if (IsChecked(RkDlgCtl::kFormat)) {
        if (m_bAdvanced) {
            Enable(RkDlgCtl::kFileSystem, true);
        } else if (!Ask(RkDlgText::kAskFormatChecked)) {
            SetCheck(RkDlgCtl::kFormat, false);
            SetCheck(RkDlgCtl::kFullErase, false);
        }
    } else if (m_bAdvanced) {
        Enable(RkDlgCtl::kFileSystem, false);
        // Full erase must not stay ticked without format. OnFullMediaErase keeps the same rule
        // from the other side by ticking format.
        SetCheck(RkDlgCtl::kFullErase, false);
    }
}

void CRkUpdaterDlg::OnFullMediaErase() {
    if (m_bAdvanced && IsChecked(RkDlgCtl::kFullErase) && !IsChecked(RkDlgCtl::kFormat)) {
        SetCheck(RkDlgCtl::kFormat, true);
        Enable(RkDlgCtl::kFileSystem, true);
    }
}

void CRkUpdaterDlg::OnLanguageChanged() {
    if (!m_bAdvanced) {
        return;
    }
    const int data = m_view.GetSelectedData(RkDlgCtl::kLanguage);
    if (data >= 0) {
        m_detailsPort.SetLanguage(static_cast<std::uint16_t>(data));
    }
}

void CRkUpdaterDlg::OnFileSystemChanged() {
    if (!m_bAdvanced) {
        return;
    }
    const int data = m_view.GetSelectedData(RkDlgCtl::kFileSystem);
    if (data >= 0 && data <= 2) {
        m_config.SetFileSystem(static_cast<std::uint8_t>(data));
    }
}

void CRkUpdaterDlg::OnShowDetails() {
    // During a run the button is disabled; a press handled by the run's message pump must not
    // search for the player, nor close it, under the run.
    if (m_bMinimal || m_closed || IsBusy()) {
        return;
    }
    bool wasRunning = false;
    // On success the search worker has ended, so the details code has the engine to itself. It
    // refuses while a search is still pending, and the press is then dropped.
    if (!HoldSearches(&wasRunning)) {
        return;
    }
    m_details.OnShowDetails();
    // Must follow every successful hold; otherwise m_searchHeld stays set and device changes are
    // only marked as pending, without a search being triggered.
    ResumeSearches(wasRunning);
}

// ---- the end ------------------------------------------------------------------------------------

bool CRkUpdaterDlg::AutoStart() {
    // The search worker enables the start button from its own thread, so this loop polls for it,
    // sleeping and pumping messages in between so that the view keeps responding.
    for (int poll = 0; poll < kAutoStartPolls; ++poll) {
        if (IsEnabled(RkDlgCtl::kStart)) {
            OnStart();
            // Means that a run was started, not that it succeeded.
            return true;
        }
        m_clock.SleepMs(kAutoStartPollMs);
        m_view.PumpMessages();
    }
    // Only with the auto-quit option does a missing device end the dialog, with the code as the
    // process exit code; otherwise the dialog stays open and the caller just gets false.
    if (m_cmd.GetAutoQuit()) {
        m_owner.ReportError(RKERR_RECONNECT_DEVICE, m_cmd.GetSilent());
        m_owner.SetProcessExitCode(RKERR_RECONNECT_DEVICE);
        OnClose();
    }
    return false;
}

// The quit signal goes first: StopSearchWorker waits for a search under way, and the engine's
// waits end early only once they see that signal. The animation is stopped after the worker has
// gone.
void CRkUpdaterDlg::Shutdown() {
    m_pQuit->Set();
    StopSearchWorker();
    if (m_pAnimation) {
        m_pAnimation->Stop(kAnimationStopMs);
        m_pAnimation.reset();
    }
    m_late.clear();
    m_barShared = false;
}

// Unlike OnCancel this does not test IsBusy, so it also goes ahead during a run, with Shutdown
// setting the quit signal that the engine watches.
void CRkUpdaterDlg::OnClose() {
    if (m_closed) {
        return;
    }
    Log("<User clicked CLOSE.>");
    Shutdown();
    // Set before EndDialog, so that a further close or cancel arriving from there returns at once.
    m_closed = true;
    m_view.EndDialog(m_bModal ? RkDialogEnd::kOk : RkDialogEnd::kDestroy);
}

void CRkUpdaterDlg::OnCancel() {
    // Cancel is ignored during a run, which leaves OnClose as the way to end one early.
    if (IsBusy() || m_closed) {
        return;
    }
    Shutdown();
    m_closed = true;
    m_view.EndDialog(m_bModal ? RkDialogEnd::kCancel : RkDialogEnd::kDestroy);
}
