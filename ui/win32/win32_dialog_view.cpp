#include "ui/win32/win32_dialog_view.h"

#include <algorithm>
#include <utility>

#include "framework/resource.h"
#include "ui/presenter/dialog_ids.h"
#include "ui/win32/win32_message_box.h"
#include "ui/win32/win32_resources.h"
#include "ui/win32/win32_text.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <dbt.h>

namespace {

using C = RkDlgCtl;

// Posted to the window: run the changes other threads handed over.
constexpr UINT kDrainMessage = WM_APP + 1;
// Posted to the window: run the work handed to PostWork.
constexpr UINT kWorkMessage = WM_APP + 2;
// The window menu's About entry.
constexpr UINT kAboutCommand = 0x0010;
constexpr UINT_PTR kBlinkTimer = 1;
constexpr UINT kBlinkMs = 500;
constexpr COLORREF kBlinkColours[2] = {RGB(128, 0, 0), RGB(255, 0, 0)};
// The Full Media Erase box's text, which the dialog logic does not set.
constexpr int kIdFullEraseText = 4021;

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    }
    auto* view = reinterpret_cast<CRkWin32DialogView*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (view == nullptr) {
        return FALSE;
    }
    if (message == WM_INITDIALOG) {
        return TRUE;
    }
    return view->Handle(message, wParam, lParam);
}

HICON LoadAppIcon(int size) {
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                           MAKEINTRESOURCEW(RK_IDI_APP), IMAGE_ICON, size, size,
                                           LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace

int RkWin32LayoutTemplate(RkDialogLayout layout) {
    switch (layout) {
        case RkDialogLayout::kMinimal:
            return RK_IDD_MINIMAL;
        case RkDialogLayout::kStandard:
            return RK_IDD_STANDARD;
        case RkDialogLayout::kAdvanced:
            break;
    }
    return RK_IDD_ADVANCED;
}

CRkWin32DialogView::CRkWin32DialogView(RkDialogLayout layout, CRkResource* resource,
                                       RkAboutTexts about)
    : m_layout(layout),
      m_pResource(resource),
      m_about(std::move(about)),
      m_uiThread(std::this_thread::get_id()) {
    INITCOMMONCONTROLSEX controls{sizeof(controls),
                                  ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    m_state.Enable(C::kStart, false);  // as the templates have it
    HWND hwnd = ::CreateDialogParamW(::GetModuleHandleW(nullptr),
                                     MAKEINTRESOURCEW(RkWin32LayoutTemplate(layout)), nullptr,
                                     DialogProc, reinterpret_cast<LPARAM>(this));
    if (hwnd == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_hwnd = hwnd;
    }
    m_changes.Open();
    ::SendMessageW(hwnd, WM_SETICON, ICON_BIG,
                   reinterpret_cast<LPARAM>(LoadAppIcon(::GetSystemMetrics(SM_CXICON))));
    ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(LoadAppIcon(::GetSystemMetrics(SM_CXSMICON))));
    if (HMENU menu = ::GetSystemMenu(hwnd, FALSE)) {
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu, MF_STRING, kAboutCommand, RkWide("&" + m_about.caption).c_str());
    }
    // The warning label in a semi-bold face of the dialog's font.
    LOGFONTW face{};
    HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageW(hwnd, WM_GETFONT, 0, 0));
    if (dialogFont != nullptr && ::GetObjectW(dialogFont, sizeof(face), &face) != 0) {
        face.lfHeight = -12;
        face.lfWeight = 600;
        m_warningFont = ::CreateFontIndirectW(&face);
        ::SendDlgItemMessageW(hwnd, C::kWarning, WM_SETFONT,
                              reinterpret_cast<WPARAM>(m_warningFont), TRUE);
    }
    // Texts the dialog's logic leaves to the window: the version group's title (the logic sets
    // it only where its layouts have the group) and the Full Media Erase box's.
    if (m_pResource != nullptr) {
        for (const auto& [id, stringId] : {std::pair{C::kVersionGroup, RkDlgText::kVersionGroup},
                                           std::pair{C::kFullErase, kIdFullEraseText}}) {
            std::string text;
            if (m_pResource->LoadText(stringId, &text, kTextDisplay) == RKERR_SUCCESS &&
                !text.empty()) {
                ::SetDlgItemTextW(hwnd, id, RkWide(text).c_str());
            }
        }
    }
    for (const int bar : {C::kActivityBar, C::kTaskBar}) {
        ::SendDlgItemMessageW(hwnd, bar, PBM_SETRANGE32, 0, 100);
        ::SendDlgItemMessageW(hwnd, bar, PBM_SETSTEP, 1, 0);
    }
}

CRkWin32DialogView::~CRkWin32DialogView() {
    HWND hwnd = Window();
    if (hwnd != nullptr && OnUiThread()) {
        ::DestroyWindow(hwnd);
    }
    if (m_aboutBox != nullptr && ::IsWindow(m_aboutBox)) {
        ::DestroyWindow(m_aboutBox);
    }
    if (m_sleepHeld) {
        ::SetThreadExecutionState(ES_CONTINUOUS);
    }
    if (m_warningFont != nullptr) {
        ::DeleteObject(m_warningFont);
    }
}

HWND__* CRkWin32DialogView::Window() const {
    const std::lock_guard lock(m_mutex);
    return m_hwnd;
}

std::optional<RkDialogEnd> CRkWin32DialogView::Ended() const {
    return m_state.Ended();
}

void CRkWin32DialogView::ShowWindowNow() {
    if (HWND hwnd = Window()) {
        ::ShowWindow(hwnd, SW_SHOW);
        ::UpdateWindow(hwnd);
    }
}

// ---- changes, in order, on the UI thread ------------------------------------------------------

void CRkWin32DialogView::Post(std::function<void()> change) {
    const bool onUiThread = OnUiThread();
    switch (m_changes.Push(std::move(change), onUiThread)) {
        case CRkUiChanges::RkPushed::kRefused:
            return;  // the window is gone: nothing left to change
        case CRkUiChanges::RkPushed::kWake:
            if (HWND target = Window()) {
                ::PostMessageW(target, kDrainMessage, 0, 0);
            }
            return;
        case CRkUiChanges::RkPushed::kQueued:
            break;
    }
    if (onUiThread) {
        Drain();
    }
}

void CRkWin32DialogView::Drain() {
    m_changes.Drain();
}

void CRkWin32DialogView::PostWork(std::function<void()> work) {
    HWND hwnd = Window();
    if (hwnd == nullptr) {
        return;
    }
    auto* owned = new std::function<void()>(std::move(work));
    if (::PostMessageW(hwnd, kWorkMessage, 0, reinterpret_cast<LPARAM>(owned)) == 0) {
        delete owned;
    }
}

void CRkWin32DialogView::SetText(int id, std::string_view text) {
    Post([this, id, t = RkWide(text)] { ::SetDlgItemTextW(m_hwnd, id, t.c_str()); });
}

void CRkWin32DialogView::Enable(int id, bool enabled) {
    m_state.Enable(id, enabled);
    Post([this, id, enabled] { ::EnableWindow(::GetDlgItem(m_hwnd, id), enabled ? TRUE : FALSE); });
}

bool CRkWin32DialogView::IsEnabled(int id) {
    return m_state.IsEnabled(id);
}

void CRkWin32DialogView::Show(int id, bool shown) {
    Post([this, id, shown] { ::ShowWindow(::GetDlgItem(m_hwnd, id), shown ? SW_SHOW : SW_HIDE); });
}

void CRkWin32DialogView::SetCheck(int id, bool checked) {
    m_state.SetCheck(id, checked);
    Post([this, id, checked] {
        ::CheckDlgButton(m_hwnd, id, checked ? BST_CHECKED : BST_UNCHECKED);
    });
}

bool CRkWin32DialogView::IsChecked(int id) {
    return m_state.IsChecked(id);
}

void CRkWin32DialogView::ApplyBar(int id, RkBarState bar) {
    Post([this, id, bar] {
        // An empty range shows an empty bar.
        const bool usable = bar.upper > bar.lower;
        ::SendDlgItemMessageW(m_hwnd, id, PBM_SETRANGE32,
                              static_cast<WPARAM>(usable ? bar.lower : 0), usable ? bar.upper : 1);
        ::SendDlgItemMessageW(m_hwnd, id, PBM_SETPOS, static_cast<WPARAM>(usable ? bar.pos : 0), 0);
    });
}

void CRkWin32DialogView::SetBarRange(int id, int lower, int upper) {
    ApplyBar(id, m_state.SetBarRange(id, lower, upper));
}

void CRkWin32DialogView::SetBarPos(int id, int pos) {
    ApplyBar(id, m_state.SetBarPos(id, pos));
}

void CRkWin32DialogView::StepBar(int id) {
    ApplyBar(id, m_state.StepBar(id));
}

void CRkWin32DialogView::FillBar(int id) {
    ApplyBar(id, m_state.FillBar(id));
}

void CRkWin32DialogView::ClearList(int id) {
    m_state.ClearList(id);
    Post([this, id] { ::SendDlgItemMessageW(m_hwnd, id, CB_RESETCONTENT, 0, 0); });
}

void CRkWin32DialogView::AddListEntry(int id, std::string_view text, int value) {
    m_state.AddListEntry(id, value);
    Post([this, id, t = RkWide(text), value] {
        const LRESULT index =
            ::SendDlgItemMessageW(m_hwnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
        if (index >= 0) {
            ::SendDlgItemMessageW(m_hwnd, id, CB_SETITEMDATA, static_cast<WPARAM>(index), value);
        }
    });
}

void CRkWin32DialogView::SelectListEntry(int id, int index) {
    m_state.SelectListEntry(id, index);
    Post([this, id, index] {
        ::SendDlgItemMessageW(m_hwnd, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    });
}

int CRkWin32DialogView::GetSelectedData(int id) {
    return m_state.GetSelectedData(id);
}

void CRkWin32DialogView::SetCaption(std::string_view text) {
    Post([this, t = RkWide(text)] { ::SetWindowTextW(m_hwnd, t.c_str()); });
}

void CRkWin32DialogView::SetWaitCursor(bool on) {
    m_state.SetWaitCursor(on);
    Post([on] { ::SetCursor(::LoadCursorW(nullptr, on ? IDC_WAIT : IDC_ARROW)); });
}

void CRkWin32DialogView::SetWarningBlink(bool on) {
    m_state.SetWarningBlink(on);
    Post([this, on] {
        m_blinkState = 0;
        if (on) {
            ::SetTimer(m_hwnd, kBlinkTimer, kBlinkMs, nullptr);
        } else {
            ::KillTimer(m_hwnd, kBlinkTimer);
        }
        ::InvalidateRect(::GetDlgItem(m_hwnd, C::kWarning), nullptr, TRUE);
    });
}

bool CRkWin32DialogView::WarningBlinking() const {
    return m_state.WarningBlinking();
}

void CRkWin32DialogView::FocusDialog() {
    Post([this] { ::SetForegroundWindow(m_hwnd); });
}

void CRkWin32DialogView::Restore() {
    Post([this] {
        if (::IsIconic(m_hwnd) != 0 || ::IsWindowVisible(m_hwnd) == 0) {
            ::ShowWindow(m_hwnd, SW_RESTORE);
        }
        ::SetForegroundWindow(m_hwnd);
    });
}

void CRkWin32DialogView::RunStarted() {
    // The machine stays awake while the run writes to the player.
    Post([this] {
        ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        m_sleepHeld = true;
    });
}

void CRkWin32DialogView::RunFinished(bool /*succeeded*/, std::string_view /*outcome*/) {
    Post([this] {
        ::SetThreadExecutionState(ES_CONTINUOUS);
        m_sleepHeld = false;
        // Where the user is not looking at the window, the task bar shows that it has news.
        if (::GetForegroundWindow() != m_hwnd) {
            FLASHWINFO flash{sizeof(flash), m_hwnd, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
            ::FlashWindowEx(&flash);
        }
    });
}

int CRkWin32DialogView::ShowMessageBox(int kind, std::string_view text, std::string_view details) {
    if (OnUiThread()) {
        Drain();  // the box shows over the window as it is now
    }
    return RkWin32ShowMessage(kind, text, details, m_pResource, OnUiThread() ? Window() : nullptr);
}

void CRkWin32DialogView::Dispatch(void* raw) {
    MSG& msg = *static_cast<MSG*>(raw);
    HWND hwnd = Window();
    // Return presses Start while it is enabled and does nothing otherwise: a dialog's Return
    // would otherwise fall back to the command of id 1, which is Close here. A focused button
    // takes Return as its own click.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && hwnd != nullptr &&
        (msg.hwnd == hwnd || ::IsChild(hwnd, msg.hwnd) != 0)) {
        wchar_t cls[16] = {};
        ::GetClassNameW(msg.hwnd, cls, 16);
        const bool button =
            ::lstrcmpiW(cls, L"Button") == 0 &&
            (::GetWindowLongPtrW(msg.hwnd, GWL_STYLE) & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
        if (!button) {
            HWND start = ::GetDlgItem(hwnd, C::kStart);
            if (start != nullptr && ::IsWindowEnabled(start) != 0) {
                ::SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(C::kStart, BN_CLICKED),
                               reinterpret_cast<LPARAM>(start));
            }
            return;
        }
    }
    if (m_aboutBox != nullptr && ::IsWindow(m_aboutBox) != 0 &&
        ::IsDialogMessageW(m_aboutBox, &msg) != 0) {
        return;
    }
    if (hwnd != nullptr && ::IsDialogMessageW(hwnd, &msg) != 0) {
        return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

void CRkWin32DialogView::PumpMessages() {
    if (!OnUiThread()) {
        return;
    }
    Drain();
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        Dispatch(&msg);
    }
}

void CRkWin32DialogView::RunLoop() {
    MSG msg;
    while (Window() != nullptr) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;
        }
        Dispatch(&msg);
    }
}

void CRkWin32DialogView::EndDialog(RkDialogEnd how) {
    m_state.SetEnded(how);
    Post([this] { ::DestroyWindow(m_hwnd); });
}

void CRkWin32DialogView::ShowAbout() {
    if (m_aboutBox != nullptr && ::IsWindow(m_aboutBox) != 0) {
        ::SetForegroundWindow(m_aboutBox);
        return;
    }
    m_aboutBox = RkWin32OpenAbout(m_about, Window());
}

void CRkWin32DialogView::Fire(const std::function<void()>& handler) const {
    if (handler) {
        handler();
    }
}

void CRkWin32DialogView::OnCommand(int id, int code) {
    HWND hwnd = Window();
    switch (id) {
        case C::kStart:
            Fire(m_events.start);
            break;
        case C::kClose:
            // Never while the button is disabled (a run is going), whoever sends the command.
            if (::IsWindowEnabled(::GetDlgItem(hwnd, C::kClose)) != 0) {
                Fire(m_events.close);
            }
            break;
        case IDCANCEL:
            Fire(m_events.cancel);
            break;
        case C::kFormat:
        case C::kFullErase: {
            if (code != BN_CLICKED) {
                break;
            }
            const bool checked = ::IsDlgButtonChecked(hwnd, id) == BST_CHECKED;
            m_state.SetCheck(id, checked);
            Fire(id == C::kFormat ? m_events.formatDataArea : m_events.fullMediaErase);
            break;
        }
        case C::kLanguage:
        case C::kFileSystem: {
            if (code != CBN_SELCHANGE) {
                break;
            }
            const int index = static_cast<int>(::SendDlgItemMessageW(hwnd, id, CB_GETCURSEL, 0, 0));
            m_state.SelectListEntry(id, index);
            Fire(id == C::kLanguage ? m_events.languageChanged : m_events.fileSystemChanged);
            break;
        }
        case C::kShowDetails:
            Fire(m_events.showDetails);
            break;
        case C::kDownloadDetails:
            Fire(m_events.downloadDetails);
            break;
        default:
            break;
    }
}

std::intptr_t CRkWin32DialogView::Handle(unsigned message, std::uintptr_t wParam,
                                         std::intptr_t lParam) {
    HWND hwnd = Window();
    switch (message) {
        case kDrainMessage:
            Drain();
            return TRUE;
        case kWorkMessage: {
            std::unique_ptr<std::function<void()>> work(
                reinterpret_cast<std::function<void()>*>(lParam));
            if (work && *work) {
                (*work)();
            }
            return TRUE;
        }
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == kAboutCommand) {
                ShowAbout();
                return TRUE;
            }
            return FALSE;
        case WM_DEVICECHANGE:
            if (wParam == DBT_DEVNODES_CHANGED) {
                Fire(m_events.deviceChange);
            }
            ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
            return TRUE;
        case WM_TIMER:
            if (wParam == kBlinkTimer) {
                m_blinkState = 1 - m_blinkState;
                ::InvalidateRect(::GetDlgItem(hwnd, C::kWarning), nullptr, TRUE);
                return TRUE;
            }
            return FALSE;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == ::GetDlgItem(hwnd, C::kWarning)) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                const bool blinking = WarningBlinking();
                ::SetTextColor(
                    dc, blinking ? kBlinkColours[m_blinkState] : ::GetSysColor(COLOR_BTNTEXT));
                ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<std::intptr_t>(::GetSysColorBrush(COLOR_BTNFACE));
            }
            return FALSE;
        case WM_SETCURSOR: {
            if (m_state.WaitCursor()) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
                ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        }
        case WM_DESTROY: {
            ::KillTimer(hwnd, kBlinkTimer);
            // Work handed over and not run goes with the window.
            MSG pending;
            while (::PeekMessageW(&pending, hwnd, kWorkMessage, kWorkMessage, PM_REMOVE) != 0) {
                delete reinterpret_cast<std::function<void()>*>(pending.lParam);
            }
            m_changes.Close();
            const std::lock_guard lock(m_mutex);
            m_hwnd = nullptr;
            return FALSE;
        }
        default:
            break;
    }
    return FALSE;
}

// ---- the entry ----------------------------------------------------------------------------------

bool RkWin32DisplayAvailable() {
    // A service's window station shows nothing to anyone.
    USEROBJECTFLAGS flags{};
    HWINSTA station = ::GetProcessWindowStation();
    if (station != nullptr &&
        ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr) != 0 &&
        (flags.dwFlags & WSF_VISIBLE) == 0) {
        return false;
    }
    // A window of this process can be made: there is a desktop with a display behind it.
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) {
        return false;
    }
    ::DestroyWindow(probe);
    return true;
}

namespace {

// The window and the dialog's logic on it, wired as the program runs them.
class CRkWin32DialogSession {
public:
    explicit CRkWin32DialogSession(const RkWin32DialogRun& run)
        : m_view(std::make_unique<CRkWin32DialogView>(run.dialog.layout, run.dialog.dialog.resource,
                                                      run.about)) {
        RkDialogAssemblyParts parts = run.dialog;
        parts.dialog.view = m_view.get();
        if (parts.details) {
            m_versions =
                std::make_unique<CRkWin32VersionDialog>(parts.dialog.resource, m_view->Window());
            parts.details->versionDialog = m_versions.get();
        }
        m_dialog = std::make_unique<CRkDialogAssembly>(parts);
        CRkUpdaterDlg& d = m_dialog->Dlg();
        m_view->SetEvents({
            .start = [&d] { d.OnStart(); },
            .close = [&d] { d.OnClose(); },
            .cancel = [&d] { d.OnCancel(); },
            .formatDataArea = [&d] { d.OnFormatDataArea(); },
            .fullMediaErase = [&d] { d.OnFullMediaErase(); },
            .languageChanged = [&d] { d.OnLanguageChanged(); },
            .fileSystemChanged = [&d] { d.OnFileSystemChanged(); },
            .showDetails = [&d] { d.OnShowDetails(); },
            .downloadDetails = [&d] { d.OnDownloadDetails(); },
            .deviceChange = [&d] { d.OnDeviceChange(); },
        });
    }
    // The dialog goes first (its destruction stops its workers), then what it wrote to.
    ~CRkWin32DialogSession() {
        m_dialog.reset();
        m_versions.reset();
        m_view.reset();
    }
    CRkWin32DialogSession(const CRkWin32DialogSession&) = delete;
    CRkWin32DialogSession& operator=(const CRkWin32DialogSession&) = delete;

    CRkWin32DialogView& View() { return *m_view; }
    CRkUpdaterDlg& Dlg() { return m_dialog->Dlg(); }

private:
    std::unique_ptr<CRkWin32DialogView> m_view;
    std::unique_ptr<CRkWin32VersionDialog> m_versions;
    std::unique_ptr<CRkDialogAssembly> m_dialog;
};

}  // namespace

std::optional<RkDialogEnd> RkRunWin32Dialog(const RkWin32DialogRun& run) {
    CRkWin32DialogSession session(run);
    CRkWin32DialogView& view = session.View();
    if (view.Window() == nullptr) {
        return std::nullopt;
    }
    CRkUpdaterDlg& d = session.Dlg();
    std::shared_ptr<void> attached = run.attach ? run.attach(d, view) : nullptr;
    if (!run.hidden) {
        view.ShowWindowNow();
    }
    view.PostWork([&] {
        d.OnInitDialog();
        if (!run.dialog.modal && !view.Ended()) {
            d.AutoStart();
        }
    });
    view.RunLoop();
    attached.reset();
    return view.Ended().value_or(RkDialogEnd::kCancel);
}
