// The user's interface language, from what the desktop session asks for, as a language id of
// the catalogue: sub-language << 10 | primary.
//
// The session's locale is the first of LC_ALL, LC_MESSAGES and LANG that is set. A desktop may
// also name a list of preferred languages in LANGUAGE ("de_AT:de:en"); as with the system's
// own message catalogues, that list counts only when the locale is not "C" or "POSIX", and its
// first entry with a table of ours wins. Otherwise the locale's language is taken. The "lang"
// option has nothing to do with this: it chooses the firmware's language resources only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace rk::app {

// "de_DE.UTF-8" -> 0x0407, "zh_TW" -> 0x0404, "zh_CN" -> 0x0804, ...; anything the catalogue
// has no table for ("C", "POSIX", "", "nl_NL") -> US English, 0x0409.
std::uint16_t LanguageIdOfLocale(std::string_view locale);

// The session's locale name from the environment, "" when none is set.
std::string_view SessionLocale();

// The environment as a lookup: the value of a variable, null when it is not set.
using RkEnvLookup = std::function<const char*(const char* name)>;

// The user's language from the variables above, read through `env`.
std::uint16_t SessionLanguageId(const RkEnvLookup& env);
// The same from the process's environment.
std::uint16_t SessionLanguageId();

}  // namespace rk::app
