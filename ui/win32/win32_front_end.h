// The window front end on Windows: message boxes as system boxes (or the details box), and the
// main dialog in its window (ui/win32) with its own message loop. Made and run on the main
// thread; the program picks it when a window can be shown and the terminal was not asked for.
#pragma once

#include "ui/presenter/window_front_end.h"

class CRkWin32FrontEnd final : public CRkWindowFrontEnd {
public:
    CRkWin32FrontEnd() = default;

    void ShowMessage(RkMessageKind kind, std::string_view caption, std::string_view text,
                     std::string_view details) override;
    bool AskYesNo(std::string_view text, std::string_view details) override;

private:
    // The language list names each language in its own words.
    std::string LanguageName(std::uint16_t langId) override;
    void RunWindow(const RkDialogSetup& setup, RkWindowDialogRun window) override;
};
