/*
 * Turns a 16-bit language id into a name by trying the exact ids, then the primary language, then
 * a hexadecimal fallback, so the result is never empty.
 */
#include "ui/presenter/language_names.h"

#include <cstdio>
#include <string_view>

#include "framework/string_table.h"

namespace {

struct RkLanguageName {
    std::uint16_t id;
    std::string_view name;
};

// Ids whose sub-language matters: the two Chinese scripts share one primary language.
constexpr RkLanguageName kExactNames[] = {
    {0x007F, "Invariant Language"},
    {0x0404, "Chinese (Traditional)"},
    {0x0804, "Chinese (Simplified)"},
};

// Primary languages (any sub-language).
constexpr RkLanguageName kPrimaryNames[] = {
    {0x0004, "Chinese"}, {0x0007, "German"},  {0x0009, "English"},  {0x000A, "Spanish"},
    {0x000C, "French"},  {0x0010, "Italian"}, {0x0011, "Japanese"}, {0x0012, "Korean"},
};

}  // namespace

std::string RkLanguageDisplayName(std::uint16_t langId) {
    // Exact ids must come first: 0x0804 has the primary language 0x0004, which alone would give
    // plain "Chinese".
    for (const RkLanguageName& entry : kExactNames) {
        if (entry.id == langId) {
            return std::string(entry.name);
        }
    }
    const std::uint16_t primary = RkPrimaryLanguage(langId);
    for (const RkLanguageName& entry : kPrimaryNames) {
        if (entry.id == primary) {
            return std::string(entry.name);
        }
    }
    // The fallback needs 16 bytes: 11 for "Language 0x", 4 digits and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "Language 0x%04X", static_cast<unsigned>(langId));
    return text;
}
