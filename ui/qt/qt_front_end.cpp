#include "ui/qt/qt_front_end.h"

#include "config/config_info.h"
#include "framework/resource.h"
#include "platform/host.h"
#include "ui/presenter/message_box.h"
#include "ui/qt/qt_dialog_view.h"
#include "ui/qt/qt_language_name.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_text.h"

namespace {

std::string Text(CRkResource& resource, int id) {
    std::string text;
    resource.LoadText(id, &text, kTextDisplay);
    return text;
}

RkQtAboutTexts AboutTexts(CRkResource* resource) {
    RkQtAboutTexts about;
    if (resource == nullptr) {
        return about;
    }
    about.caption = Text(*resource, CRkConfigInfo::kIdAboutCaption);
    about.product = Text(*resource, CRkConfigInfo::kIdProductName);
    about.notice = Text(*resource, CRkConfigInfo::kIdAboutNotice);
    resource->GetVersionText(&about.version);
    return about;
}

}  // namespace

void CRkQtFrontEnd::ShowMessage(RkMessageKind kind, std::string_view /*caption*/,
                                std::string_view text, std::string_view details) {
    // The box takes its caption from the kind. Off the UI thread (a search worker's error
    // report) it must not wait: the UI thread may be waiting for that worker.
    CRkResource* resource = m_pDialog != nullptr ? m_pDialog->resource : m_pCatalogue;
    RkQtShowMessage(kind, text, details, resource, nullptr, RkOnUiThread());
}

bool CRkQtFrontEnd::AskYesNo(std::string_view text, std::string_view details) {
    CRkResource* resource = m_pDialog != nullptr ? m_pDialog->resource : nullptr;
    return RkQtShowMessage(kMsgOption, text, details, resource, nullptr, true) == kAnswerYes;
}

bool CRkQtFrontEnd::BringToFront() {
    const std::lock_guard lock(m_viewMutex);
    if (m_pView == nullptr) {
        return false;
    }
    // A second start of the program: the window comes back even from the task bar.
    m_pView->Restore();
    return true;
}

std::string CRkQtFrontEnd::LanguageName(std::uint16_t langId) {
    return RkQtNativeLanguageName(langId);
}

void CRkQtFrontEnd::ReportError(RkResult code, bool logOnly) {
    if (m_pDialog != nullptr && m_pDialog->reportError) {
        m_pDialog->reportError(code, logOnly);
    }
}

void CRkQtFrontEnd::SetProcessExitCode(RkResult code) {
    if (m_pDialog != nullptr && m_pDialog->setExitCode) {
        m_pDialog->setExitCode(code);
    }
}

bool CRkQtFrontEnd::IsRecoveryDriverReady() {
    return m_pDialog == nullptr || !m_pDialog->recoveryDriverReady ||
           m_pDialog->recoveryDriverReady();
}

void CRkQtFrontEnd::SetUpRecoveryDriver() {
    if (m_pDialog != nullptr && m_pDialog->setUpRecoveryDriver) {
        m_pDialog->setUpRecoveryDriver();
    }
}

void CRkQtFrontEnd::RunDialog(const RkDialogSetup& setup) {
    m_pDialog = &setup;
    RkQtDialogRun run;
    // The versions, the device's details and the details dump, shown in the window.
    run.dialog = RkProgramDialogParts(setup);
    run.dialog.dialog.owner = this;
    run.hidden = setup.silent && setup.autoStart;
    run.about = AboutTexts(setup.resource);
    rk::IRkHost* host = setup.host;
    run.attach = [this, host](CRkUpdaterDlg& d, CRkQtDialogView& v) -> std::shared_ptr<void> {
        {
            const std::lock_guard lock(m_viewMutex);
            m_pView = &v;
        }
        auto changes = host->Session().SubscribeDeviceChanges(
            [&d](const rk::RkDeviceChange& /*change*/) { d.OnDeviceChange(); });
        // Dropped right after the dialog ended: no more device changes, and a second copy
        // finds nothing to bring forward.
        struct Attached {
            CRkQtFrontEnd* frontEnd;
            decltype(changes) subscription;
            ~Attached() {
                subscription.reset();
                const std::lock_guard lock(frontEnd->m_viewMutex);
                frontEnd->m_pView = nullptr;
            }
        };
        return std::make_shared<Attached>(this, std::move(changes));
    };
    RkRunQtDialog(run);
    m_pDialog = nullptr;
}
