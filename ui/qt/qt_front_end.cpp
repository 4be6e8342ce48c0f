#include "ui/qt/qt_front_end.h"

#include <utility>

#include "ui/presenter/message_box.h"
#include "ui/qt/qt_dialog_view.h"
#include "ui/qt/qt_language_name.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_text.h"

void CRkQtFrontEnd::ShowMessage(RkMessageKind kind, std::string_view /*caption*/,
                                std::string_view text, std::string_view details) {
    // The box takes its caption from the kind. Off the UI thread (a search worker's error
    // report) it must not wait: the UI thread may be waiting for that worker.
    RkQtShowMessage(kind, text, details, Catalogue(), nullptr, RkOnUiThread());
}

bool CRkQtFrontEnd::AskYesNo(std::string_view text, std::string_view details) {
    CRkResource* resource = Dialog() != nullptr ? Dialog()->resource : nullptr;
    return RkQtShowMessage(kMsgOption, text, details, resource, nullptr, true) == kAnswerYes;
}

std::string CRkQtFrontEnd::LanguageName(std::uint16_t langId) {
    return RkQtNativeLanguageName(langId);
}

void CRkQtFrontEnd::RunWindow(const RkDialogSetup& /*setup*/, RkWindowDialogRun window) {
    RkQtDialogRun run;
    run.dialog = std::move(window.dialog);
    run.hidden = window.hidden;
    run.about = std::move(window.about);
    run.attach = [this](CRkUpdaterDlg& d, CRkQtDialogView& v) {
        return Attach(d, [&v] { v.Restore(); });
    };
    RkRunQtDialog(run);
}
