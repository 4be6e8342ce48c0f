// The window front end: message boxes as windows, and the main dialog in its window
// (ui/qt) with Qt's event loop. Made on the main thread after the CRkQtApplication; never used
// as root (the program picks the terminal then).
#pragma once

#include "ui/presenter/window_front_end.h"

class CRkQtFrontEnd final : public CRkWindowFrontEnd {
public:
    CRkQtFrontEnd() = default;

    void ShowMessage(RkMessageKind kind, std::string_view caption, std::string_view text,
                     std::string_view details) override;
    bool AskYesNo(std::string_view text, std::string_view details) override;

private:
    // The language list names each language in its own words.
    std::string LanguageName(std::uint16_t langId) override;
    void RunWindow(const RkDialogSetup& setup, RkWindowDialogRun window) override;
};
