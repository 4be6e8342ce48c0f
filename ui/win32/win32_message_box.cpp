#include "ui/win32/win32_message_box.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/resource.h"
#include "ui/win32/win32_resources.h"
#include "ui/win32/win32_text.h"

#include <windows.h>

namespace {

UINT SystemBoxFlags(RkBoxIcon icon, bool yesNo) {
    UINT flags = yesNo ? MB_YESNO : MB_OK;
    switch (icon) {
        case RkBoxIcon::kError:
            flags |= MB_ICONERROR;
            break;
        case RkBoxIcon::kInformation:
            flags |= MB_ICONINFORMATION;
            break;
        case RkBoxIcon::kWarning:
            flags |= MB_ICONWARNING;
            break;
        case RkBoxIcon::kQuestion:
            flags |= MB_ICONQUESTION;
            break;
        case RkBoxIcon::kNone:
            break;
    }
    return flags;
}

const wchar_t* SystemIcon(RkBoxIcon icon) {
    switch (icon) {
        case RkBoxIcon::kInformation:
            return IDI_INFORMATION;
        case RkBoxIcon::kWarning:
            return IDI_WARNING;
        case RkBoxIcon::kQuestion:
            return IDI_QUESTION;
        case RkBoxIcon::kError:
        case RkBoxIcon::kNone:
            break;
    }
    return IDI_ERROR;
}

struct DetailsBox {
    RkMessageKind kind = kMsgError;
    std::string text;
    std::string details;
    CRkResource* resource = nullptr;
    RkMessageBoxLayout layout;
    int result = IDOK;
};

void Place(HWND dialog, int id, const RkRect& r) {
    ::MoveWindow(::GetDlgItem(dialog, id), r.left, r.top, r.Width(), r.Height(), TRUE);
}

void ShowControl(HWND dialog, int id, bool on) {
    HWND control = ::GetDlgItem(dialog, id);
    ::ShowWindow(control, on ? SW_SHOW : SW_HIDE);
    ::EnableWindow(control, on ? TRUE : FALSE);
}

// The window's outer size for a client area of `width` x `height`.
SIZE OuterSize(HWND dialog, int width, int height) {
    RECT r{0, 0, width, height};
    ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    return SIZE{r.right - r.left, r.bottom - r.top};
}

void SetClientHeight(HWND dialog, const DetailsBox& box, int height) {
    const SIZE outer = OuterSize(dialog, box.layout.width, height);
    ::SetWindowPos(dialog, nullptr, 0, 0, outer.cx, outer.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The text broken into the rows the measuring allowed, so the control never wraps differently
// from the measured block; returns the row count.
int Wrap(std::string_view text, const std::function<int(std::string_view)>& width, int maxWidth,
         std::wstring* out) {
    int rows = 0;
    std::string shown;
    for (const RkTextLine& line : RkSplitLines(text)) {
        std::string body = line.text;
        if (!body.empty() && body.back() == '\n') {
            body.pop_back();
        }
        for (const std::string& row : RkWrapLine(body, width, std::max(maxWidth, 1))) {
            if (rows > 0) {
                shown += "\r\n";
            }
            shown += row;
            ++rows;
        }
    }
    *out = RkWide(shown);
    return rows;
}

void InitDetailsBox(HWND dialog, DetailsBox& box) {
    ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&box));
    struct Named {
        int id;
        int stringId;
        const wchar_t* english;
    };
    const Named names[] = {{IDOK, 4016, L"&OK"},
                           {IDYES, 4014, L"&Yes"},
                           {IDNO, 4015, L"&No"},
                           {1009, 4013, L"&Details \u00bb"},
                           {1008, 4012, L"&Details \u00ab"}};
    for (const Named& n : names) {
        ::SetDlgItemTextW(dialog, n.id,
                          RkWin32CatalogueText(box.resource, n.stringId, n.english).c_str());
    }
    if (box.resource != nullptr) {
        ::SetWindowTextW(dialog, RkWide(RkMessageCaption(box.kind, *box.resource)).c_str());
    }

    HDC dc = ::GetDC(dialog);
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0));
    HGDIOBJ old = ::SelectObject(dc, font);
    const auto extent = [dc](std::string_view piece) {
        const std::wstring w = RkWide(piece);
        SIZE s{0, 0};
        ::GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &s);
        return s;
    };
    const RkTextMetrics metrics{
        [&](std::string_view piece) {
            const SIZE s = extent(piece.empty() ? std::string_view("W") : piece);
            return RkTextSize{piece.empty() ? 0 : static_cast<int>(s.cx), static_cast<int>(s.cy)};
        },
        static_cast<int>(
            static_cast<short>(LOWORD(::GetTabbedTextExtentW(dc, L"\t", 1, 0, nullptr))))};
    const auto width = [&](std::string_view piece) { return static_cast<int>(extent(piece).cx); };
    const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    RECT button{};
    ::GetWindowRect(::GetDlgItem(dialog, IDOK), &button);
    const int lineHeight = static_cast<int>(extent("W").cy);

    RkMessageBoxInput in;
    in.kind = box.kind;
    in.hasDetails = !box.details.empty();
    in.icon = {::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON)};
    in.button = {button.right - button.left, button.bottom - button.top};
    in.lineHeight = lineHeight;
    in.message = RkMeasureText(box.text, metrics, screenWidth, in.icon.width).size;
    in.details = RkMeasureText(box.details, metrics, screenWidth, 0).size;
    std::wstring message;
    std::wstring details;
    const int messageRows = Wrap(box.text, width, in.message.width, &message);
    const int detailRows = Wrap(box.details, width, in.details.width, &details);
    in.message.height = std::max(in.message.height, messageRows * lineHeight);
    in.details.height = std::max(in.details.height, detailRows * lineHeight);
    ::SelectObject(dc, old);
    ::ReleaseDC(dialog, dc);

    box.layout = RkLayOutMessageBox(in);
    const RkMessageBoxLayout& l = box.layout;
    Place(dialog, 1000, l.icon);
    Place(dialog, 1001, l.message);
    Place(dialog, 1010, l.details);
    Place(dialog, 1013, l.separator);
    const RkMessageKindInfo info = RkGetMessageKindInfo(box.kind);
    ::SendDlgItemMessageW(
        dialog, 1000, STM_SETICON,
        reinterpret_cast<WPARAM>(::LoadIconW(nullptr, SystemIcon(info.detailIcon))), 0);
    for (const int id : {IDOK, IDYES, IDNO, 1009, 1008}) {
        ShowControl(dialog, id, false);
    }
    for (const RkPlacedButton& b : l.buttons) {
        const int id = static_cast<int>(b.id);
        Place(dialog, id, b.rect);
        ShowControl(dialog, id, true);
        if (b.id == RkBoxButton::kShowDetails) {
            Place(dialog, 1008, b.rect);
        }
    }
    ::SetDlgItemTextW(dialog, 1001, message.c_str());
    ::SetDlgItemTextW(dialog, 1010, details.c_str());
    SetClientHeight(dialog, box, l.collapsedHeight);
    const int first = l.buttons.empty() ? IDOK : static_cast<int>(l.buttons.front().id);
    ::SetFocus(::GetDlgItem(dialog, first));
    ::SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(first), 0);
}

INT_PTR CALLBACK DetailsBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* box = reinterpret_cast<DetailsBox*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            InitDetailsBox(dialog, *reinterpret_cast<DetailsBox*>(lParam));
            return FALSE;  // the focus is set
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (box == nullptr) {
                break;
            }
            if (id == IDOK || id == IDYES || id == IDNO) {
                box->result = id;
                ::EndDialog(dialog, id);
                return TRUE;
            }
            if (id == IDCANCEL) {
                // Esc answers OK (for a question: not Yes).
                box->result = IDOK;
                ::EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (id == 1009 || id == 1008) {
                const bool expand = id == 1009;
                SetClientHeight(dialog, *box,
                                expand ? box->layout.expandedHeight : box->layout.collapsedHeight);
                ShowControl(dialog, 1008, expand);
                ShowControl(dialog, 1009, !expand);
                ::SetFocus(::GetDlgItem(dialog, expand ? 1008 : 1009));
                return TRUE;
            }
            break;
        }
        default:
            break;
    }
    return FALSE;
}

}  // namespace

int RkWin32ShowMessage(RkMessageKind kind, std::string_view text, std::string_view details,
                       CRkResource* resource, HWND__* owner) {
    const RkMessageKindInfo info = RkGetMessageKindInfo(kind);
    if (details.empty()) {
        const std::wstring caption =
            resource != nullptr ? RkWide(RkMessageCaption(kind, *resource)) : std::wstring();
        // A box without owner (before the window, or from a worker) comes to the front itself.
        const UINT flags =
            SystemBoxFlags(info.boxIcon, info.yesNo) | (owner == nullptr ? MB_SETFOREGROUND : 0);
        const int answer = ::MessageBoxW(owner, RkWide(text).c_str(), caption.c_str(), flags);
        return answer == IDYES || answer == IDNO ? answer : IDOK;
    }
    DetailsBox box;
    box.kind = kind;
    box.text = std::string(text);
    box.details = std::string(details);
    box.resource = resource;
    const INT_PTR shown =
        ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(RK_IDD_MESSAGE), owner,
                          DetailsBoxProc, reinterpret_cast<LPARAM>(&box));
    return shown <= 0 ? IDOK : box.result;
}
