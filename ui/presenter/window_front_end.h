// What the window front ends (ui/qt, ui/win32) share: the dialog's owner calls, forwarded to the
// application's RkDialogSetup; the window, kept while the dialog runs so that a second copy of
// the program can bring it back; the host's device changes, passed to the dialog; and the About
// box's texts. Each toolkit adds its message boxes, its language names and the run of its
// window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ui/presenter/about_texts.h"
#include "ui/presenter/dialog_assembly.h"
#include "ui/presenter/front_end.h"
#include "ui/presenter/setup_owner.h"

class CRkUpdaterDlg;

// What the toolkit's window is given to run the dialog.
struct RkWindowDialogRun {
    // The dialog as CRkDialogAssembly puts it together, but for the view, which the window
    // supplies, and the details display's version dialog, which is the window's.
    RkDialogAssemblyParts dialog;
    bool hidden = false;  // "silent" with autostart: no window is shown
    RkAboutTexts about;
};

class CRkWindowFrontEnd : public IRkFrontEnd, private CRkSetupOwner {
public:
    void SetCatalogue(CRkResource* resource) override { m_pCatalogue = resource; }
    bool BringToFront() override;
    void RunDialog(const RkDialogSetup& setup) final;

protected:
    // The set-up of the dialog that runs; null outside RunDialog.
    const RkDialogSetup* Dialog() const { return RunningSetup(); }
    // The running dialog's catalogue, else the one SetCatalogue gave.
    CRkResource* Catalogue() const;
    // Runs the window until the dialog ends; its attach step calls Attach.
    virtual void RunWindow(const RkDialogSetup& setup, RkWindowDialogRun run) = 0;
    // For the window's attach step: `restore` brings the window back (any thread) and the
    // host's device changes go to `dlg` until the returned object is dropped, right after the
    // dialog ended.
    std::shared_ptr<void> Attach(CRkUpdaterDlg& dlg, std::function<void()> restore);

private:
    CRkResource* m_pCatalogue = nullptr;
    // Brings the window back while the dialog runs; BringToFront comes from the instance
    // channel's thread.
    std::mutex m_viewMutex;
    std::function<void()> m_restore;
};
