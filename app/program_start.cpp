/*
 * Turns the command line into launch options, sets up the terminal's output mode and runs the
 * application to its exit code. RkReadLaunch has to come first, since the options it fills steer
 * the two other functions. RkRunApplication takes over the parts its caller built, adds its own
 * and moves them into the application object.
 */
#include "app/program_start.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/user_language.h"
#include "firmware/product_records.h"
#include "firmware/resource_store.h"
#include "format/data_area_formatter.h"
#include "framework/program_version.h"
#include "resources/string_tables.h"
#include "ui/console/console_front_end.h"

namespace rk::app {

std::optional<int> RkReadLaunch(int argc, char** argv, RkLaunchOptions& launch) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    // A failed parse ends with 2 before launch.version is looked at.
    if (!ParseLaunchOptions(args, launch, error)) {
        std::fprintf(stderr, "rkupdater: %s\n", error.c_str());
        return 2;
    }
    if (launch.version) {
        std::printf("rkupdater %s\n", RkProgramVersionText().c_str());
        return 0;
    }
    return std::nullopt;
}

std::unique_ptr<IRkFrontEnd> RkMakeTerminalFrontEnd(const RkLaunchOptions& launch, bool isTty,
                                                    int inputFd) {
    console::RkTerminalSetup terminal;
    terminal.mode = launch.json ? console::RkTerminalMode::kJson : console::RkTerminalMode::kText;
    terminal.isTty = isTty;
    return std::make_unique<console::CRkConsoleFrontEnd>(terminal, inputFd);
}

int RkRunApplication(RkAppParts parts, const RkLaunchOptions& launch) {
    parts.scripted = launch.json;  // a program reads the terminal: nobody answers by hand
    parts.stringTables = RkBuiltInStringTables();
    parts.userLangId = SessionLanguageId();
    std::uint32_t recordLayout = 0;
    // When the record cannot be read, parts.recordLayout keeps the value it came with.
    if (ReadInfoRecordU32(ProgramResources(), kRecAppOption, &recordLayout) == RKERR_SUCCESS) {
        parts.recordLayout = recordLayout;
    }
    // Declared before the application and so destroyed after it: parts carries only its address.
    CRkDataAreaFormatter formatter;
    parts.formatter = &formatter;
    CRkUpdaterApp app(std::move(parts));
    app.InitInstance(launch.commandLine);
    return app.ExitInstance();
}

}  // namespace rk::app
