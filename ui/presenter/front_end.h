// What the application asks of the front end that the user sees (the terminal, ui/console, or
// a window, ui/qt or ui/win32): message boxes, bringing itself to the front for a second copy,
// and the main dialog, which each front end assembles with CRkDialogAssembly (dialog_assembly.h).
#pragma once

#include <functional>
#include <string_view>

#include "framework/result.h"
#include "ui/presenter/dialog_layout.h"
#include "ui/presenter/message_box.h"

class CRkUpdater;
class CRkConfigInfo;
class CRkCmdLineProcessor;
class CRkResource;
class CRkBaseToLogger;

namespace rk {
class IRkHost;
}

// Everything the main dialog works with; none of it is owned by the front end, and all of it
// outlives the dialog.
struct RkDialogSetup {
    CRkUpdater* updater = nullptr;
    CRkConfigInfo* config = nullptr;
    CRkCmdLineProcessor* cmdLine = nullptr;
    CRkResource* resource = nullptr;
    CRkBaseToLogger* logger = nullptr;
    rk::IRkHost* host = nullptr;
    RkDialogLayout layout = RkDialogLayout::kMinimal;
    // Auto-start: the dialog starts the run itself (hidden when silent) and the program ends
    // when the dialog ends itself; otherwise it waits for the user.
    bool autoStart = false;
    bool silent = false;
    // The application's error report and process exit code.
    std::function<void(RkResult code, bool logOnly)> reportError;
    std::function<void(RkResult code)> setExitCode;
    // The device access check and its set-up, for the dialog's OnInitDialog (IRkDialogOwner's
    // IsRecoveryDriverReady and SetUpRecoveryDriver); unset: ready, nothing to set up.
    std::function<bool()> recoveryDriverReady;
    std::function<void()> setUpRecoveryDriver;
};

class IRkFrontEnd {
public:
    virtual ~IRkFrontEnd() = default;
    // The catalogue in the user's language, once it exists (before the first message): every
    // box, the ones before the dialog included, takes its caption and buttons from it. Not
    // owned; it outlives every later call.
    virtual void SetCatalogue(CRkResource* /*resource*/) {}
    // A message box without owner; `details` may be empty.
    virtual void ShowMessage(RkMessageKind kind, std::string_view caption, std::string_view text,
                             std::string_view details) = 0;
    // A Yes/No question without owner, on the UI thread; true for Yes.
    virtual bool AskYesNo(std::string_view text, std::string_view details) = 0;
    // Another copy asked this one to come to the front; false when there is nothing to show
    // yet. Called from the instance channel's thread.
    virtual bool BringToFront() = 0;
    // Runs the main dialog until it ends.
    virtual void RunDialog(const RkDialogSetup& setup) = 0;
};
