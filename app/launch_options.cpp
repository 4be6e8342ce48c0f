#include "app/launch_options.h"

namespace rk::app {

namespace {

constexpr std::string_view kSim = "--sim";

}  // namespace

bool ParseLaunchOptions(std::span<const std::string_view> args, RkLaunchOptions& options,
                        std::string& error) {
    options = RkLaunchOptions{};
    bool simGiven = false;
    auto takeSim = [&](std::string_view dir) {
        if (simGiven) {
            error = "--sim: one virtual player per run";
            return false;
        }
        if (dir.empty()) {
            error = "--sim wants the virtual player's directory";
            return false;
        }
        simGiven = true;
        options.simDir = std::string(dir);
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == kSim) {
            if (i + 1 >= args.size() || !takeSim(args[i + 1])) {
                if (error.empty()) {
                    error = "--sim wants the virtual player's directory";
                }
                return false;
            }
            ++i;
        } else if (arg.substr(0, kSim.size() + 1) == "--sim=") {
            if (!takeSim(arg.substr(kSim.size() + 1))) {
                return false;
            }
        } else if (arg == "--realtime") {
            options.realTime = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--console") {
            options.console = true;
        } else if (arg == "--json") {
            options.json = true;
            options.console = true;
        } else {
            if (!options.commandLine.empty()) {
                options.commandLine += ' ';
            }
            options.commandLine += arg;
        }
    }
    if (options.realTime && !simGiven) {
        error = "--realtime needs --sim";
        return false;
    }
    return true;
}

RkFrontEndKind ChooseFrontEnd(const RkLaunchOptions& options, bool windowBuilt,
                              bool displayAvailable, bool root) {
    const bool window = windowBuilt && displayAvailable && !options.console && !root;
    return window ? RkFrontEndKind::kWindow : RkFrontEndKind::kTerminal;
}

}  // namespace rk::app
