#include "app/launch_options.h"

namespace rk::app {

namespace {

// An option with a value, given as "NAME VALUE" or "NAME=VALUE", at most once.
struct ValueOption {
    std::string_view name;
    std::string_view what;  // what the value is, for the error text
    std::string* value;
    bool given = false;
};

}  // namespace

bool ParseLaunchOptions(std::span<const std::string_view> args, RkLaunchOptions& options,
                        std::string& error) {
    options = RkLaunchOptions{};
    ValueOption valued[] = {
        {"--sim", "the virtual player's directory", &options.simDir},
        {"--trace", "the trace file's name", &options.traceFile},
        {"--host-data", "the simulated machine's data folder", &options.hostData},
    };
    auto take = [&](ValueOption& option, std::string_view value) {
        if (option.given) {
            error = std::string(option.name) + ": given twice";
            return false;
        }
        if (value.empty()) {
            error = std::string(option.name) + " wants " + std::string(option.what);
            return false;
        }
        option.given = true;
        *option.value = std::string(value);
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        bool matched = false;
        for (ValueOption& option : valued) {
            if (arg == option.name) {
                const std::string_view value = i + 1 < args.size() ? args[i + 1] : "";
                if (!take(option, value)) {
                    return false;
                }
                ++i;
                matched = true;
            } else if (arg.size() > option.name.size() &&
                       arg.substr(0, option.name.size()) == option.name &&
                       arg[option.name.size()] == '=') {
                if (!take(option, arg.substr(option.name.size() + 1))) {
                    return false;
                }
                matched = true;
            }
            if (matched) {
                break;
            }
        }
        if (matched) {
            continue;
        }
        if (arg == "--realtime") {
            options.realTime = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--console") {
            options.console = true;
        } else if (arg == "--json") {
            options.json = true;
            options.console = true;
        } else if (arg == "--trace-bytes") {
            options.traceBytes = true;
        } else {
            if (!options.commandLine.empty()) {
                options.commandLine += ' ';
            }
            options.commandLine += arg;
        }
    }
    if (options.realTime && options.simDir.empty()) {
        error = "--realtime needs --sim";
        return false;
    }
    if (!options.hostData.empty() && options.simDir.empty()) {
        error = "--host-data needs --sim";
        return false;
    }
    if (options.traceBytes && options.traceFile.empty()) {
        error = "--trace-bytes needs --trace";
        return false;
    }
    return true;
}

RkFrontEndKind ChooseFrontEnd(const RkLaunchOptions& options, bool windowBuilt,
                              bool displayAvailable, bool root) {
    // --json needs no test of its own because the parser sets `console` along with it.
    const bool window = windowBuilt && displayAvailable && !options.console && !root;
    return window ? RkFrontEndKind::kWindow : RkFrontEndKind::kTerminal;
}

}  // namespace rk::app
