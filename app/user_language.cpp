/*
 * Picks a language id from environment variables, read through a lookup function that the caller
 * can supply. SessionLanguageId goes through the LANGUAGE list first and then the locale that
 * LocaleOf finds. Both are mapped by TableLanguageOf, and US English stands in when no language
 * matches.
 */
#include "app/user_language.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <utility>

namespace rk::app {

namespace {

constexpr std::uint16_t kUsEnglish = 0x0409;

// The language id of a locale name when the catalogue has a table for its language.
std::optional<std::uint16_t> TableLanguageOf(std::string_view locale) {
    // "de_AT.UTF-8" gives "de", and a name without any of these separators is kept whole. The
    // comparisons below are exact, so "deu" or "DE" finds nothing.
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@-"));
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
    return std::nullopt;
}

std::string_view LocaleOf(const RkEnvLookup& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = env(name);
        // An empty variable counts as unset: LC_ALL="" with LANG=fr_FR gives "fr_FR". The result
        // points into the variable's own storage, so use it before the environment changes.
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

}  // namespace

std::uint16_t LanguageIdOfLocale(std::string_view locale) {
    return TableLanguageOf(locale).value_or(kUsEnglish);
}

std::string_view SessionLocale() {
    return LocaleOf([](const char* name) { return std::getenv(name); });
}

std::uint16_t SessionLanguageId(const RkEnvLookup& env) {
    const std::string_view locale = LocaleOf(env);
    const std::string_view base = locale.substr(0, locale.find_first_of(".@"));
    // LANGUAGE is ignored for a plain locale, as gettext does for "C". The encoding is cut off
    // first, so "C.UTF-8" is plain too.
    const bool plain = base.empty() || base == "C" || base == "POSIX";
    const char* list = env("LANGUAGE");
    if (!plain && list != nullptr) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // Entries without a table are passed over: "pt:de_DE:fr" returns 0x0407 for its second
            // entry.
            if (const auto id = TableLanguageOf(entry); id && !entry.empty()) {
                return *id;
            }
            // Each pass drops one entry, and the last one, with no colon after it, leaves `rest`
            // empty and ends the loop.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    return LanguageIdOfLocale(locale);
}

std::uint16_t SessionLanguageId() {
    return SessionLanguageId([](const char* name) { return std::getenv(name); });
}

}  // namespace rk::app
