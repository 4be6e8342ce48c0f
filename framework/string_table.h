// The program's string tables: one table of (id, text) pairs per language, sorted by id, and
// the lookup with the language fallback every text request uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct RkStringEntry {
    std::int32_t id;
    std::string_view text;
};

struct RkStringTable {
    std::uint16_t langId;                    // packed language id: sub-language << 10 | primary
    std::span<const RkStringEntry> entries;  // ascending ids, each once
};

inline constexpr std::uint16_t kRkLangEnglish = 0x0009;
inline constexpr std::uint16_t kRkLangKorean = 0x0012;

// Primary language of a packed language id (its low 10 bits).
constexpr std::uint16_t RkPrimaryLanguage(std::uint16_t langId) {
    return static_cast<std::uint16_t>(langId & 0x03FF);
}

// The text of `id`: from the table of exactly `langId`, else from the table of its primary
// language, else from the English table; nothing when none of them has the id.
std::optional<std::string_view> RkFindString(std::span<const RkStringTable> tables, std::int32_t id,
                                             std::uint16_t langId);
