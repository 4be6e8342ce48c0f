#include "ui/console/console_front_end.h"

#include "framework/text_format.h"
#include "ui/console/console_input.h"
#include "ui/console/console_view.h"
#include "ui/console/event_loop.h"
#include "ui/console/session_input.h"
#include "ui/presenter/dialog_assembly.h"
#include "ui/presenter/message_box.h"

namespace rk::console {

namespace {

// The firmware version dialog on the terminal: one line per component.
class CRkTerminalVersions final : public IRkVersionDialog {
public:
    explicit CRkTerminalVersions(console::CRkTerminal& terminal) : m_terminal(terminal) {}
    void ShowVersionRows(std::span<const RkVersionRow> rows) override {
        const std::string format = m_terminal.Texts().versionRow;
        for (const RkVersionRow& row : rows) {
            m_terminal.Notice(
                RkFormatText(format, {row.description, row.current, row.upgrade, row.file}));
        }
    }

private:
    console::CRkTerminal& m_terminal;
};

}  // namespace

CRkConsoleFrontEnd::CRkConsoleFrontEnd(console::RkTerminalSetup setup, int inputFd)
    : m_setup(std::move(setup)), m_inputFd(inputFd) {
    MakeTerminal(m_setup.mode);
}

CRkConsoleFrontEnd::~CRkConsoleFrontEnd() {
    m_reader.reset();
}

void CRkConsoleFrontEnd::MakeTerminal(console::RkTerminalMode mode) {
    console::RkTerminalSetup terminal = m_setup;
    terminal.mode = mode;
    if (m_inputFd >= 0) {
        terminal.lines = &m_lines;
    }
    console::RkTerminalTexts texts;
    if (m_terminal) {
        texts = m_terminal->Texts();
    }
    m_terminal = std::make_unique<console::CRkTerminal>(terminal);
    m_terminal->SetTexts(std::move(texts));
}

bool CRkConsoleFrontEnd::StartReading() {
    if (m_reader || m_inputFd < 0) {
        return false;
    }
    m_reader = std::make_unique<console::CRkConsoleInput>(m_inputFd, m_splitter);
    return true;
}

void CRkConsoleFrontEnd::ShowMessage(RkMessageKind kind, std::string_view /*caption*/,
                                     std::string_view text, std::string_view details) {
    m_terminal->Message(console::RkMessageKindName(kind), text, details);
}

bool CRkConsoleFrontEnd::AskYesNo(std::string_view text, std::string_view details) {
    // The input is read for the question only: what follows it (the access rules' installer
    // with the system's password prompt) may want the terminal.
    const bool started = StartReading();
    const bool yes = m_terminal->Ask(text, details);
    if (started) {
        m_reader.reset();
    }
    return yes;
}

void CRkConsoleFrontEnd::SetCatalogue(CRkResource* resource) {
    if (resource == nullptr) {
        return;
    }
    m_terminal->SetTexts(console::RkLoadTerminalTexts(*resource));
    // The kinds are labelled as the window captions its boxes.
    for (const RkMessageKind kind : {kMsgError, kMsgWarning, kMsgInformation}) {
        std::string caption = RkMessageCaption(kind, *resource);
        if (!caption.empty()) {
            m_terminal->SetMessageLabel(console::RkMessageKindName(kind), std::move(caption));
        }
    }
}

bool CRkConsoleFrontEnd::BringToFront() {
    m_terminal->Notice(m_terminal->Texts().anotherCopy);
    return true;
}

void CRkConsoleFrontEnd::SetProcessExitCode(RkResult code) {
    m_lastCode = code;
    CRkSetupOwner::SetProcessExitCode(code);
}

void CRkConsoleFrontEnd::RunDialog(const RkDialogSetup& setup) {
    SetRunningSetup(&setup);
    if (setup.silent) {
        // Shows nothing at all; the log and the exit code tell the outcome.
        MakeTerminal(console::RkTerminalMode::kSilent);
    }
    console::CRkEventLoop loop;
    console::CRkConsoleView view(*m_terminal, loop);
    // The versions, the device's details and the details dump on the terminal.
    CRkTerminalVersions versionDialog(*m_terminal);
    RkDialogAssemblyParts parts = RkProgramDialogParts(setup);
    parts.dialog.view = &view;
    parts.dialog.owner = this;
    parts.details->versionDialog = &versionDialog;
    auto dialog = std::make_unique<CRkDialogAssembly>(parts);
    CRkUpdaterDlg* raw = &dialog->Dlg();
    // The run's progress reaches the terminal whatever the layout shows of it; routed before
    // the dialog starts its search worker, which reports through it from then on.
    auto progress = std::make_unique<console::CRkConsoleProgress>(*raw, *m_terminal);
    dialog->Engine()->RouteProgress(progress.get());
    raw->OnInitDialog();
    auto changes = setup.host->Session().SubscribeDeviceChanges(
        [raw](const RkDeviceChange& /*change*/) { raw->OnDeviceChange(); });

    // The user's lines: questions take them from the queue; the others are the dialog's
    // buttons, taken on the UI thread whenever one arrives.
    StartReading();
    console::CRkLineQueue* lines = m_inputFd < 0 ? nullptr : &m_lines;
    console::RkSessionActions actions;
    actions.startEnabled = [&view] { return view.IsEnabled(RkDlgCtl::kStart); };
    actions.start = [raw] { raw->OnStart(); };
    actions.details = [raw] { raw->OnShowDetails(); };
    actions.close = [raw] { raw->OnClose(); };
    console::CRkLineQueue noInput;
    noInput.Finish();
    console::CRkSessionInput session(lines != nullptr ? *lines : noInput, *m_terminal,
                                     std::move(actions));
    if (lines != nullptr) {
        lines->SetListener([&loop, &session] { loop.Post([&session] { session.TakeLines(); }); });
    }
    if (setup.autoStart) {
        session.Run([raw] { raw->AutoStart(); });
    } else {
        m_terminal->Notice(m_terminal->Texts().startHint);
        session.TakeLines();
    }
    if (!view.Ended()) {
        loop.Run();
    }
    if (lines != nullptr) {
        lines->SetListener(nullptr);
    }
    m_reader.reset();
    changes.reset();
    // The dialog stops reporting to the terminal, and ends (its search worker with it) while
    // the progress it reports through is still there; then the progress goes.
    raw->SetProgressObserver(nullptr);
    dialog.reset();
    progress.reset();
    m_terminal->Result(m_lastCode, view.LastStatus());
    SetRunningSetup(nullptr);
}

}  // namespace rk::console
