#include "ui/win32/win32_info_dialogs.h"

#include <vector>

#include "framework/resource.h"
#include "ui/win32/win32_resources.h"
#include "ui/win32/win32_text.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

namespace {

// ---- About ----------------------------------------------------------------------------------

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto& texts = *reinterpret_cast<const RkAboutTexts*>(lParam);
            ::SetWindowTextW(dialog, RkWide(texts.caption).c_str());
            ::SetDlgItemTextW(dialog, 1007, RkWide(texts.product).c_str());
            ::SetDlgItemTextW(dialog, 1006, RkWide(texts.notice).c_str());
            ::SetDlgItemTextW(dialog, 1016, RkWide(texts.version).c_str());
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::DestroyWindow(dialog);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

// ---- the version dialog ------------------------------------------------------------------------

struct VersionDialog {
    CRkResource* resource = nullptr;
    std::span<const RkVersionRow> rows;
};

void AddColumn(HWND list, int index, const std::wstring& title, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(title.c_str());
    column.cx = width;
    column.iSubItem = index;
    ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&column));
}

void AddRow(HWND list, int row, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::wstring text = RkWide(cells[i]);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.iSubItem = static_cast<int>(i);
        item.pszText = text.data();
        ::SendMessageW(list, i == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                       reinterpret_cast<LPARAM>(&item));
    }
}

void InitVersionDialog(HWND dialog, const VersionDialog& d) {
    CRkResource* r = d.resource;
    ::SetWindowTextW(dialog, RkWin32CatalogueText(r, 3154, L"Firmware Version Details").c_str());
    ::SetDlgItemTextW(dialog, 1051, RkWin32CatalogueText(r, 3148, L"Current Version").c_str());
    ::SetDlgItemTextW(dialog, 1054, RkWin32CatalogueText(r, 3151, L"Upgrade Version").c_str());
    ::SetDlgItemTextW(dialog, IDOK, RkWin32CatalogueText(r, 3155, L"OK").c_str());
    const std::wstring description = RkWin32CatalogueText(r, 1161, L"Description");
    const std::wstring version = RkWin32CatalogueText(r, 1162, L"Version");
    const std::wstring file = RkWin32CatalogueText(r, 1163, L"Filename");
    const int scroll = ::GetSystemMetrics(SM_CXVSCROLL);
    HWND current = ::GetDlgItem(dialog, 1052);
    HWND upgrade = ::GetDlgItem(dialog, 1053);
    RECT client{};
    ::GetClientRect(current, &client);
    const int w = client.right - client.left;
    AddColumn(current, 0, description, w / 2);
    AddColumn(current, 1, version, w - w / 2 - scroll);
    ::GetClientRect(upgrade, &client);
    const int u = client.right - client.left;
    const int first = u * 27 / 100;
    const int second = u * 20 / 100;
    AddColumn(upgrade, 0, description, first);
    AddColumn(upgrade, 1, version, second);
    AddColumn(upgrade, 2, file, u - first - second - scroll);
    for (HWND list : {current, upgrade}) {
        ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                       LVS_EX_FULLROWSELECT);
    }
    int row = 0;
    for (const RkVersionRow& v : d.rows) {
        AddRow(current, row, {v.description, v.current});
        AddRow(upgrade, row, {v.description, v.upgrade, v.file});
        ++row;
    }
}

INT_PTR CALLBACK VersionProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            InitVersionDialog(dialog, *reinterpret_cast<const VersionDialog*>(lParam));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

HWND__* RkWin32OpenAbout(const RkAboutTexts& texts, HWND__* owner) {
    HWND box = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(RK_IDD_ABOUT),
                                    owner, AboutProc, reinterpret_cast<LPARAM>(&texts));
    if (box != nullptr) {
        ::ShowWindow(box, SW_SHOW);
    }
    return box;
}

void CRkWin32VersionDialog::ShowVersionRows(std::span<const RkVersionRow> rows) {
    VersionDialog d{m_pResource, rows};
    ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(RK_IDD_VERSIONS), m_owner,
                      VersionProc, reinterpret_cast<LPARAM>(&d));
}
