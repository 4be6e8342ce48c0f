// Feeds arbitrary command lines to both parsers: the executable's own options (the input cut
// into words at NUL bytes) and the program's keyword parser with its value extraction and
// language values. What the launch options hand on must be the words they did not take.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch_options.h"
#include "config/cmd_line.h"
#include "config/config_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            words.push_back(std::string_view(text).substr(start, i - start));
            start = i + 1;
        }
    }
    rk::app::RkLaunchOptions options;
    std::string error;
    if (rk::app::ParseLaunchOptions(words, options, error)) {
        if (options.commandLine.size() > text.size()) {
            __builtin_trap();
        }
    } else if (error.empty()) {
        __builtin_trap();
    }

    // The whole input as the program's line (NUL bytes included), with a configuration to take
    // the "recover2dd" values.
    CRkConfigInfo config;
    const CRkCmdLineProcessor line(text, &config);
    for (const std::string_view keyword : CRkCmdLineProcessor::kKeywords) {
        line.HasOption(keyword);
        line.HasOption(keyword, false);
        const std::string value = CRkCmdLineProcessor::ExtractValueAfter(text, keyword);
        if (value.size() > text.size()) {
            __builtin_trap();
        }
        CRkCmdLineProcessor::ParseLanguageValue(value);
    }
    CRkCmdLineProcessor::ParseLanguageValue(text);
    return 0;
}
