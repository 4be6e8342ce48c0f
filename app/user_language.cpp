#include "app/user_language.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace rk::app {

namespace {

constexpr std::uint16_t kUsEnglish = 0x0409;

}  // namespace

std::uint16_t LanguageIdOfLocale(std::string_view locale) {
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    if (language == "zh") {
        // Traditional script for Taiwan, Hong Kong, Macao and an explicit "Hant".
        const bool traditional = locale.find("_TW") != std::string_view::npos ||
                                 locale.find("_HK") != std::string_view::npos ||
                                 locale.find("_MO") != std::string_view::npos ||
                                 locale.find("Hant") != std::string_view::npos;
        return traditional ? 0x0404 : 0x0804;
    }
    static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 7> kLanguages = {{
        {"en", 0x0409},
        {"de", 0x0407},
        {"fr", 0x040C},
        {"es", 0x040A},
        {"it", 0x0410},
        {"ja", 0x0411},
        {"ko", 0x0412},
    }};
    for (const auto& [name, id] : kLanguages) {
        if (language == name) {
            return id;
        }
    }
    return kUsEnglish;
}

std::string_view SessionLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

}  // namespace rk::app
