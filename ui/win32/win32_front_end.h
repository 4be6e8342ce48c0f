// The window front end on Windows: message boxes as system boxes (or the details box), and the
// main dialog in its window (ui/win32) with its own message loop. Made and run on the main
// thread; the program picks it when a window can be shown and the terminal was not asked for.
#pragma once

#include <mutex>

#include "ui/presenter/dialog_services.h"
#include "ui/presenter/front_end.h"

class CRkWin32DialogView;

class CRkWin32FrontEnd final : public IRkFrontEnd, private IRkDialogOwner {
public:
    CRkWin32FrontEnd() = default;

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
    CRkResource* Catalogue() const;

    const RkDialogSetup* m_pDialog = nullptr;
    CRkResource* m_pCatalogue = nullptr;
    // The window while the dialog runs; BringToFront comes from the instance channel's thread.
    std::mutex m_viewMutex;
    CRkWin32DialogView* m_pView = nullptr;
};
