// The main dialog put together: the engine's ports, the details display and the dialog's logic
// over a view, wired the one way every front end and every test rig uses. The view, the owner
// and the version dialog come from whoever shows the dialog; the engine is either the program's
// CRkUpdater (its ports are made here) or ports a test scripts.
//
//   RkDialogAssemblyParts parts = RkProgramDialogParts(setup);   // the program's engine
//   parts.dialog.view = &view;  parts.dialog.owner = this;  parts.details->versionDialog = ...;
//   CRkDialogAssembly dialog(parts);
//   dialog.Dlg().OnInitDialog(); ...
//
// Destroying the assembly ends the dialog first (its workers stop), then the details display,
// then the ports.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/presenter/details_display.h"
#include "ui/presenter/front_end.h"
#include "ui/presenter/updater_dlg.h"
#include "ui/presenter/updater_engine.h"

// The details display the assembly makes over the dialog's view, engine, owner, product and
// catalogue.
struct RkDetailsSetup {
    IRkVersionDialog* versionDialog = nullptr;  // null: Show details shows nothing
    std::string currentDir;                     // where images loaded from disk come from
};

struct RkDialogAssemblyParts {
    RkDialogLayout layout = RkDialogLayout::kMinimal;
    // Modal (the dialog then ends with OK/Cancel), or modeless under "autostart".
    bool modal = true;
    // The dialog's parts. `dialog.engine` is taken as given unless `updater` is set; then it
    // is made over the engine here. `dialog.details` is taken as given unless `details` is set.
    RkDialogParts dialog;
    CRkUpdater* updater = nullptr;  // the real engine; with `host` (and `dialog.config`)
    rk::IRkHost* host = nullptr;
    std::optional<RkDetailsSetup> details;
};

// The program's dialog as the application describes it: its engine, product, catalogue and log,
// the host clock, the bound records, the details display (the working directory as the images'
// place). The view, the owner and the version dialog are the front end's to fill in.
RkDialogAssemblyParts RkProgramDialogParts(const RkDialogSetup& setup);

class CRkDialogAssembly {
public:
    explicit CRkDialogAssembly(const RkDialogAssemblyParts& parts);
    ~CRkDialogAssembly();
    CRkDialogAssembly(const CRkDialogAssembly&) = delete;
    CRkDialogAssembly& operator=(const CRkDialogAssembly&) = delete;

    CRkUpdaterDlg& Dlg() { return *m_dlg; }
    // Null when the parts asked for no details display.
    CRkDetailsDisplay* Details() { return m_details.get(); }
    // The ports over the real engine; null when the parts brought ports of their own.
    CRkUpdaterEngine* Engine() { return m_engine.get(); }

private:
    std::unique_ptr<CRkUpdaterEngine> m_engine;
    std::unique_ptr<CRkDetailsDisplay> m_details;
    std::unique_ptr<CRkUpdaterDlg> m_dlg;
};
