// The two small dialogs of the window: the firmware version dialog (template 103: the current
// and the upgrade versions of every firmware component in two lists) and the About box
// (template 100).
#pragma once

#include <span>
#include <string>

#include "ui/presenter/details.h"
#include "ui/presenter/details_display.h"

struct HWND__;
class CRkResource;

// The About box's texts: caption (product string 4004), product name (4005), notice (4002) and
// the version line (string 3626 followed by the program's version).
struct RkWin32AboutTexts {
    std::string caption = "About";
    std::string product;
    std::string notice;
    std::string version;
};

// The About box, modeless over `owner`: a run that pumps the window's messages goes on while it
// is open. Returns the box's window (null when it could not be made); the caller passes its
// messages through IsDialogMessage and it destroys itself when closed.
HWND__* RkWin32OpenAbout(const RkWin32AboutTexts& texts, HWND__* owner);

// The version dialog as the details display opens it (Show details): modal over the window, in
// the user's language (caption 3154, groups 3148 and 3151, OK 3155, columns 1161, 1162, 1163).
class CRkWin32VersionDialog final : public IRkVersionDialog {
public:
    CRkWin32VersionDialog(CRkResource* resource, HWND__* owner)
        : m_pResource(resource), m_owner(owner) {}
    void ShowVersionRows(std::span<const RkVersionRow> rows) override;

private:
    CRkResource* m_pResource;
    HWND__* m_owner;
};
