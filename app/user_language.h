// The user's interface language, from the locale the session names (LC_ALL, LC_MESSAGES, LANG,
// the first that is set), as a language id of the catalogue: sub-language << 10 | primary.
#pragma once

#include <cstdint>
#include <string_view>

namespace rk::app {

// "de_DE.UTF-8" -> 0x0407, "zh_TW" -> 0x0404, "zh_CN" -> 0x0804, ...; anything the catalogue
// has no table for ("C", "POSIX", "", "nl_NL") -> US English, 0x0409.
std::uint16_t LanguageIdOfLocale(std::string_view locale);

// The session's locale name from the environment, "" when none is set.
std::string_view SessionLocale();

}  // namespace rk::app
