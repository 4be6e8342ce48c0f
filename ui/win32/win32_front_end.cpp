// The wiring of the dialog's logic, the engine and the window on Windows, as the Qt front end
// does it on Linux.
#include "ui/win32/win32_front_end.h"

#include <cstdio>
#include <utility>

#include "ui/presenter/message_box.h"
#include "ui/win32/win32_dialog_view.h"
#include "ui/win32/win32_language_name.h"
#include "ui/win32/win32_message_box.h"

void CRkWin32FrontEnd::ShowMessage(RkMessageKind kind, std::string_view /*caption*/,
                                   std::string_view text, std::string_view details) {
    // The box takes its caption from the kind. It runs on the calling thread without an owner:
    // a box owned by the window from the search worker would wait on the UI thread, which may
    // be waiting for that worker.
    RkWin32ShowMessage(kind, text, details, Catalogue(), nullptr);
}

bool CRkWin32FrontEnd::AskYesNo(std::string_view text, std::string_view details) {
    return RkWin32ShowMessage(kMsgOption, text, details, Catalogue(), nullptr) == kAnswerYes;
}

std::string CRkWin32FrontEnd::LanguageName(std::uint16_t langId) {
    return RkWin32NativeLanguageName(langId);
}

void CRkWin32FrontEnd::RunWindow(const RkDialogSetup& setup, RkWindowDialogRun window) {
    RkWin32DialogRun run;
    run.dialog = std::move(window.dialog);
    run.hidden = window.hidden;
    run.about = std::move(window.about);
    run.attach = [this](CRkUpdaterDlg& d, CRkWin32DialogView& v) {
        return Attach(d, [&v] { v.Restore(); });
    };
    if (!RkRunWin32Dialog(run)) {
        // A desktop was there when the program started but took no window: the run did not
        // happen, and the exit code says so.
        std::fprintf(stderr, "rkupdater: the window could not be made\n");
        if (setup.setExitCode) {
            setup.setExitCode(RKERR_NOT_SUPPORTED);
        }
    }
}
