// The wiring of the dialog's logic, the engine and the window on Windows, as the Qt front end
// does it on Linux.
#include "ui/win32/win32_front_end.h"

#include <cstdio>

#include "config/config_info.h"
#include "framework/resource.h"
#include "platform/host.h"
#include "ui/presenter/message_box.h"
#include "ui/win32/win32_dialog_view.h"
#include "ui/win32/win32_language_name.h"
#include "ui/win32/win32_message_box.h"

namespace {

std::string Text(CRkResource& resource, int id) {
    std::string text;
    resource.LoadText(id, &text, kTextDisplay);
    return text;
}

RkWin32AboutTexts AboutTexts(CRkResource* resource) {
    RkWin32AboutTexts about;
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

CRkResource* CRkWin32FrontEnd::Catalogue() const {
    return m_pDialog != nullptr ? m_pDialog->resource : m_pCatalogue;
}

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

bool CRkWin32FrontEnd::BringToFront() {
    const std::lock_guard lock(m_viewMutex);
    if (m_pView == nullptr) {
        return false;
    }
    m_pView->Restore();
    return true;
}

std::string CRkWin32FrontEnd::LanguageName(std::uint16_t langId) {
    return RkWin32NativeLanguageName(langId);
}

void CRkWin32FrontEnd::ReportError(RkResult code, bool logOnly) {
    if (m_pDialog != nullptr && m_pDialog->reportError) {
        m_pDialog->reportError(code, logOnly);
    }
}

void CRkWin32FrontEnd::SetProcessExitCode(RkResult code) {
    if (m_pDialog != nullptr && m_pDialog->setExitCode) {
        m_pDialog->setExitCode(code);
    }
}

bool CRkWin32FrontEnd::IsRecoveryDriverReady() {
    return m_pDialog == nullptr || !m_pDialog->recoveryDriverReady ||
           m_pDialog->recoveryDriverReady();
}

void CRkWin32FrontEnd::SetUpRecoveryDriver() {
    if (m_pDialog != nullptr && m_pDialog->setUpRecoveryDriver) {
        m_pDialog->setUpRecoveryDriver();
    }
}

void CRkWin32FrontEnd::RunDialog(const RkDialogSetup& setup) {
    m_pDialog = &setup;
    RkWin32DialogRun run;
    // The versions, the device's details and the details dump, shown in the window.
    run.dialog = RkProgramDialogParts(setup);
    run.dialog.dialog.owner = this;
    run.hidden = setup.silent && setup.autoStart;
    run.about = AboutTexts(setup.resource);
    rk::IRkHost* host = setup.host;
    run.attach = [this, host](CRkUpdaterDlg& d, CRkWin32DialogView& v) -> std::shared_ptr<void> {
        {
            const std::lock_guard lock(m_viewMutex);
            m_pView = &v;
        }
        auto changes = host->Session().SubscribeDeviceChanges(
            [&d](const rk::RkDeviceChange& /*change*/) { d.OnDeviceChange(); });
        // Dropped right after the dialog ended: no more device changes, and a second copy
        // finds nothing to bring forward.
        struct Attached {
            CRkWin32FrontEnd* frontEnd;
            decltype(changes) subscription;
            ~Attached() {
                subscription.reset();
                const std::lock_guard lock(frontEnd->m_viewMutex);
                frontEnd->m_pView = nullptr;
            }
        };
        return std::make_shared<Attached>(this, std::move(changes));
    };
    if (!RkRunWin32Dialog(run)) {
        // A desktop was there when the program started but took no window: the run did not
        // happen, and the exit code says so.
        std::fprintf(stderr, "rkupdater: the window could not be made\n");
        if (setup.setExitCode) {
            setup.setExitCode(RKERR_NOT_SUPPORTED);
        }
    }
    m_pDialog = nullptr;
}
