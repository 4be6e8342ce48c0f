// The terminal front end: message boxes as lines, the main dialog's logic driven on the
// terminal (ui/console), and its event loop, which blocks until the user types something, a
// second copy asks for this one, or the dialog ends itself.
//
// Without "autostart" the terminal stands in for the modal dialog: Enter starts the run (as the
// Start button does), "q" or the end of the input closes it. With "autostart" the dialog starts
// the run itself and the program ends when the dialog ends itself.
#pragma once

#include <memory>

#include "app/front_end.h"
#include "ui/console/terminal.h"
#include "ui/presenter/dialog_services.h"

namespace rk::app {

class CRkConsoleFrontEnd final : public IRkFrontEnd, private IRkDialogOwner {
public:
    explicit CRkConsoleFrontEnd(console::RkTerminalSetup setup);
    ~CRkConsoleFrontEnd() override;

    void ShowMessage(RkBoxKind kind, std::string_view caption, std::string_view text,
                     std::string_view details) override;
    bool AskYesNo(std::string_view text, std::string_view details) override;
    void SetCatalogue(CRkResource* resource) override;
    bool BringToFront() override;
    void RunDialog(const RkDialogSetup& setup) override;

private:
    void ReportError(RkResult code, bool logOnly) override;
    void SetProcessExitCode(RkResult code) override;
    bool IsRecoveryDriverReady() override;
    void SetUpRecoveryDriver() override;

    console::RkTerminalSetup m_setup;
    std::unique_ptr<console::CRkTerminal> m_terminal;
    const RkDialogSetup* m_pDialog = nullptr;
    RkResult m_lastCode = RKERR_SUCCESS;
};

}  // namespace rk::app
