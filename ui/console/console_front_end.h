// The terminal front end: message boxes as lines, the main dialog's logic driven on the
// terminal (ui/console), and its event loop, which blocks until the user types something, a
// second copy asks for this one, or the dialog ends itself.
//
// Standard input has one reader (ui/console/console_input.h), reading while a question waits and
// while the dialog runs; what its lines mean is ui/console/session_input.h: Enter is Start while
// Start is enabled, "q" or the end of the input closes once no run is going. With "autostart" the
// dialog starts the run itself; lines typed meanwhile wait for its questions.
#pragma once

#include <memory>

#include "ui/console/console_input.h"
#include "ui/console/terminal.h"
#include "ui/presenter/front_end.h"
#include "ui/presenter/setup_owner.h"

namespace rk::console {

class CRkConsoleFrontEnd final : public IRkFrontEnd, private CRkSetupOwner {
public:
    // `inputFd`: the descriptor of the user's input (standard input); -1 for none (every
    // question is answered No, and the dialog closes once it is idle).
    CRkConsoleFrontEnd(console::RkTerminalSetup setup, int inputFd);
    ~CRkConsoleFrontEnd() override;

    void ShowMessage(RkMessageKind kind, std::string_view caption, std::string_view text,
                     std::string_view details) override;
    bool AskYesNo(std::string_view text, std::string_view details) override;
    void SetCatalogue(CRkResource* resource) override;
    bool BringToFront() override;
    void RunDialog(const RkDialogSetup& setup) override;

private:
    // Kept for the result line, then forwarded.
    void SetProcessExitCode(RkResult code) override;
    void MakeTerminal(console::RkTerminalMode mode);
    // Reads the input into its queue until m_reader goes; false when it was read already (or
    // there is no input).
    bool StartReading();

    console::RkTerminalSetup m_setup;
    const int m_inputFd;
    // The user's lines, kept while the input is not read (between a question and the dialog).
    console::CRkLineQueue m_lines;
    console::CRkLineSplitter m_splitter{m_lines};
    std::unique_ptr<console::CRkConsoleInput> m_reader;
    std::unique_ptr<console::CRkTerminal> m_terminal;
    RkResult m_lastCode = RKERR_SUCCESS;
};

}  // namespace rk::console
