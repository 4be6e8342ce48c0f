// The two small dialogs of the window: the firmware version dialog (template 103: the current
// and the upgrade versions of every firmware component in two lists) and the About box
// (template 100).
#pragma once

#include <span>
#include <string>

#include "ui/presenter/about_texts.h"
#include "ui/presenter/details.h"
#include "ui/presenter/details_display.h"

struct HWND__;
class CRkResource;

// The About box, modeless over `owner`: a run that pumps the window's messages goes on while it
// is open. Returns the box's window (null when it could not be made); the caller passes its
// messages through IsDialogMessage and it destroys itself when closed.
HWND__* RkWin32OpenAbout(const RkAboutTexts& texts, HWND__* owner);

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
