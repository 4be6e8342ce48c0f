#include "app/console_front_end.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "app/presenter_layout.h"
#include "firmware/resource_store.h"
#include "framework/text_format.h"
#include "platform/input_wait.h"
#include "ui/console/console_view.h"
#include "ui/console/event_loop.h"
#include "ui/presenter/details_display.h"
#include "ui/presenter/message_box.h"
#include "ui/presenter/updater_dlg.h"
#include "ui/presenter/updater_engine.h"

namespace rk::app {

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

// Uses the overload that does not throw: a working directory that cannot be read, for instance
// because it was deleted, gives an empty string.
std::string CurrentDir() {
    std::error_code error;
    std::string dir = std::filesystem::current_path(error).string();
    return error ? std::string() : dir;
}

// Reads the user's lines on a thread of its own and posts what they mean to the loop; stops
// when told to, at the end of the input, or after "q".
class CRkInputReader {
public:
    // `closeAtEnd`: the end of the input closes the dialog (it stands for the user; under
    // auto-start the dialog runs without one, and the end of the input means nothing).
    CRkInputReader(std::FILE* in, console::CRkEventLoop& loop, CRkUpdaterDlg& dlg, bool closeAtEnd)
        : m_wait(::fileno(in)), m_closeAtEnd(closeAtEnd) {
        m_thread = std::thread([this, &loop, &dlg] { Read(loop, dlg); });
    }
    ~CRkInputReader() {
        m_wait.Stop();
        m_thread.join();
    }
    CRkInputReader(const CRkInputReader&) = delete;
    CRkInputReader& operator=(const CRkInputReader&) = delete;

private:
    void Read(console::CRkEventLoop& loop, CRkUpdaterDlg& dlg) {
        std::string line;
        for (;;) {
            char c = 0;
            const rk::CRkInputWait::Got got = m_wait.ReadByte(c);
            if (got == rk::CRkInputWait::Got::kStopped) {
                return;
            }
            if (got == rk::CRkInputWait::Got::kEnd) {
                if (m_closeAtEnd) {
                    loop.Post([&dlg] { dlg.OnClose(); });
                }
                return;
            }
            if (c != '\n') {
                if (line.size() < 64) {
                    line.push_back(c);
                }
                continue;
            }
            const bool quit = line == "q" || line == "quit";
            const bool details = line == "d";
            line.clear();
            if (quit) {
                loop.Post([&dlg] { dlg.OnClose(); });
                return;
            }
            if (details) {
                loop.Post([&dlg] { dlg.OnShowDetails(); });
                continue;
            }
            loop.Post([&dlg] { dlg.OnStart(); });
        }
    }

    rk::CRkInputWait m_wait;
    bool m_closeAtEnd;
    std::thread m_thread;
};

}  // namespace

// The setup is kept because RunDialog reads its input stream and copies it to build the silent
// terminal.
CRkConsoleFrontEnd::CRkConsoleFrontEnd(console::RkTerminalSetup setup)
    : m_setup(std::move(setup)), m_terminal(std::make_unique<console::CRkTerminal>(m_setup)) {}

CRkConsoleFrontEnd::~CRkConsoleFrontEnd() = default;

void CRkConsoleFrontEnd::ShowMessage(RkBoxKind kind, std::string_view /*caption*/,
                                     std::string_view text, std::string_view details) {
    // These names are also the keys under which SetCatalogue stores the translated labels, so the
    // two lists must agree. The caption is not needed for that reason.
    const char* name = kind == RkBoxKind::kError     ? "error"
                       : kind == RkBoxKind::kWarning ? "warning"
                                                     : "information";
    m_terminal->Message(name, text, details);
}

bool CRkConsoleFrontEnd::AskYesNo(std::string_view text, std::string_view details) {
    return m_terminal->Ask(text, details);
}

void CRkConsoleFrontEnd::SetCatalogue(CRkResource* resource) {
    if (resource == nullptr) {
        return;
    }
    m_terminal->SetTexts(console::RkLoadTerminalTexts(*resource));
    // The kinds are labelled as the window captions its boxes.
    const std::pair<const char*, RkMessageKind> kinds[] = {
        {"error", kMsgError}, {"warning", kMsgWarning}, {"information", kMsgInformation}};
    for (const auto& [name, kind] : kinds) {
        std::string caption = RkMessageCaption(kind, *resource);
        // An empty caption leaves the terminal's existing label in place.
        if (!caption.empty()) {
            m_terminal->SetMessageLabel(name, std::move(caption));
        }
    }
}

// A terminal cannot be raised, so a printed notice stands in for it and the request counts as met.
bool CRkConsoleFrontEnd::BringToFront() {
    m_terminal->Notice(m_terminal->Texts().anotherCopy);
    return true;
}

void CRkConsoleFrontEnd::ReportError(RkResult code, bool logOnly) {
    if (m_pDialog != nullptr && m_pDialog->reportError) {
        m_pDialog->reportError(code, logOnly);
    }
}

void CRkConsoleFrontEnd::SetProcessExitCode(RkResult code) {
    m_lastCode = code;
    if (m_pDialog != nullptr && m_pDialog->setExitCode) {
        m_pDialog->setExitCode(code);
    }
}

bool CRkConsoleFrontEnd::IsRecoveryDriverReady() {
    return m_pDialog == nullptr || !m_pDialog->recoveryDriverReady ||
           m_pDialog->recoveryDriverReady();
}

void CRkConsoleFrontEnd::SetUpRecoveryDriver() {
    if (m_pDialog != nullptr && m_pDialog->setUpRecoveryDriver) {
        m_pDialog->setUpRecoveryDriver();
    }
}

void CRkConsoleFrontEnd::RunDialog(const RkDialogSetup& setup) {
    m_pDialog = &setup;
    if (setup.silent) {
        // Shows nothing at all; the log and the exit code tell the outcome.
        console::RkTerminalSetup quiet = m_setup;
        quiet.mode = console::RkTerminalMode::kSilent;
        // Replaced before the view, version dialog and progress take references to *m_terminal; a
        // later swap would leave them dangling.
        m_terminal = std::make_unique<console::CRkTerminal>(quiet);
    }
    console::CRkEventLoop loop;
    console::CRkConsoleView view(*m_terminal, loop);
    CRkUpdaterEngine engine(*setup.updater, *setup.config, *setup.host);
    RkDialogParts parts;
    parts.view = &view;
    parts.engine = &engine;
    parts.owner = this;
    parts.config = setup.config;
    parts.cmdLine = setup.cmdLine;
    parts.resource = setup.resource;
    parts.logger = setup.logger;
    parts.clock = &setup.host->Clock();
    parts.records = &rk::ProgramResources();

    // The versions, the device's details and the details dump.
    CRkTerminalVersions versionDialog(*m_terminal);
    RkDetailsDisplayParts detailsParts;
    detailsParts.view = &view;
    detailsParts.engine = &engine;
    detailsParts.owner = this;
    detailsParts.config = setup.config;
    detailsParts.resource = setup.resource;
    detailsParts.logger = setup.logger;
    detailsParts.versionDialog = &versionDialog;
    detailsParts.boundResources = static_cast<std::uint32_t>(parts.records->Items().size());
    detailsParts.currentDir = CurrentDir();
    CRkDetailsDisplay details(PresenterLayout(setup.layout), detailsParts);
    parts.details = &details;

    auto dlg = std::make_unique<CRkUpdaterDlg>(PresenterLayout(setup.layout), parts);
    dlg->SetModal(!setup.autoStart);
    // May already call the owner methods, so m_pDialog has to be set by now.
    dlg->OnInitDialog();
    // The run's progress reaches the terminal whatever the layout shows of it.
    console::CRkConsoleProgress progress(*dlg, *m_terminal);
    setup.updater->SetProgress(&progress);
    CRkUpdaterDlg* raw = dlg.get();
    auto changes = setup.host->SubscribeDeviceChanges(
        [raw](const RkDeviceChange& /*change*/) { raw->OnDeviceChange(); });

    if (setup.autoStart) {
        // The inner block ends the reader, and joins its thread, before the dialog it refers to is
        // destroyed. The same holds for the other branch.
        const CRkInputReader reader(m_setup.in, loop, *dlg, false);
        dlg->AutoStart();
        loop.Run();
    } else {
        m_terminal->Notice(m_terminal->Texts().startHint);
        const CRkInputReader reader(m_setup.in, loop, *dlg, true);
        loop.Run();
    }
    // The subscription's callback holds a plain pointer to the dialog, so it goes first.
    changes.reset();
    dlg.reset();
    // The engine outlives this call, while the progress object is on this stack.
    setup.updater->SetProgress(nullptr);
    m_terminal->Result(m_lastCode, view.LastStatus());
    m_pDialog = nullptr;
}

}  // namespace rk::app
