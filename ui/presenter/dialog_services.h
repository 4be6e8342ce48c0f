// What the main dialog needs from the application that owns it, and the place where the details
// display (versions, device, media and data-area details, the details dump) plugs in.
#pragma once

#include <cstdint>
#include <string>

#include "framework/result.h"

// The application's side (error report, exit code, start-up duties).
//
// Threads: ReportError is called on the UI thread and, during an idle search, on the search
// worker; the application shows its box on the calling thread or hands it to the UI thread.
class IRkDialogOwner {
public:
    virtual ~IRkDialogOwner() = default;
    // The error report: the code's message in a box (none for the silent codes, none under
    // "silent", none when `logOnly`) and in the log.
    virtual void ReportError(RkResult code, bool logOnly) = 0;
    // The process exit code: the dialog stores the result of a failed run.
    virtual void SetProcessExitCode(RkResult code) = 0;
    // True when the recovery device's access is set up (checked at OnInitDialog); when false
    // the dialog asks for the setup with SetUpRecoveryDriver.
    virtual bool IsRecoveryDriverReady() { return true; }
    virtual void SetUpRecoveryDriver() {}
    // The display name of a language id for the language list (at most 64 characters).
    virtual std::string LanguageName(std::uint16_t langId);
};

// The details display of the dialog: version texts, device, media and data-area details and the
// details dump to the log. The dialog calls these at the fixed points of its flows; an
// implementation builds the texts (ui/presenter/details.h) and writes them to the view.
// CRkNoDetails does nothing (a view without a details display).
//
// Threads: as the flows that call them: the search worker for RefreshVersions and the Show/Clear
// operations after a search, the UI thread for the rest.
class IRkDialogDetails {
public:
    virtual ~IRkDialogDetails() = default;
    // OnInitDialog: empty every details text.
    virtual void ClearDetailsTexts() {}
    // InitControls (advanced layout): the panel's captions and the program's own details.
    virtual void InitDetailsPanel() {}
    // After every search and every run: the current and upgrade version texts (1015, 1016).
    // The result is the version query's; nonzero keeps Start as it is after a search.
    virtual RkResult RefreshVersions() { return RKERR_SUCCESS; }
    // After a search that found a usable device.
    virtual void ShowDeviceDetails() {}
    virtual void ShowMediaType() {}
    virtual void ShowDataAreaDetails() {}
    // After a search that found no usable device.
    virtual void ClearDeviceDetails() {}
    // After a run that did not end with -60: the data-area figures of the player's data volume
    // `letter` (0 when the run had no data drive), then the short dump.
    virtual void RefreshAfterRun(char /*letter*/) {}
    // OnStart (full) before a run. `formatChosen` says whether the data area is to be formatted
    // as the dialog sees it (in the minimal layout, the "format" option or the product's
    // defaults, since there is no check box).
    virtual void WriteDetailsToLog(bool /*full*/, bool /*formatChosen*/) {}
    // The Show details button (1017).
    virtual void OnShowDetails() {}
};

class CRkNoDetails final : public IRkDialogDetails {};
