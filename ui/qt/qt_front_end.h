// The window front end: message boxes as windows, and the main dialog in its window
// (ui/qt) with Qt's event loop. Made on the main thread after the CRkQtApplication; never used
// as root (the program picks the terminal then).
#pragma once

#include <mutex>

#include "ui/presenter/dialog_services.h"
#include "ui/presenter/front_end.h"

class CRkQtDialogView;

class CRkQtFrontEnd final : public IRkFrontEnd, private IRkDialogOwner {
public:
    CRkQtFrontEnd() = default;

    void ShowMessage(RkMessageKind kind, std::string_view caption, std::string_view text,
                     std::string_view details) override;
    bool AskYesNo(std::string_view text, std::string_view details) override;
    void SetCatalogue(CRkResource* resource) override { m_pCatalogue = resource; }
    bool BringToFront() override;
    void RunDialog(const RkDialogSetup& setup) override;

private:
    void ReportError(RkResult code, bool logOnly) override;
    // The language list names each language in its own words.
    std::string LanguageName(std::uint16_t langId) override;
    void SetProcessExitCode(RkResult code) override;
    bool IsRecoveryDriverReady() override;
    void SetUpRecoveryDriver() override;

    const RkDialogSetup* m_pDialog = nullptr;
    CRkResource* m_pCatalogue = nullptr;
    // The window while the dialog runs; BringToFront comes from the instance channel's thread.
    std::mutex m_viewMutex;
    CRkQtDialogView* m_pView = nullptr;
};
