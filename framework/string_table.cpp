/*
 * Finds a text by id and language over the tables the caller passes in. RkFindString tries up to
 * three languages in turn, picking a table with FindTable and searching it with FindIn. The
 * returned view points into the table's text, which must outlive it.
 */
#include "framework/string_table.h"

#include <algorithm>

namespace {

const RkStringTable* FindTable(std::span<const RkStringTable> tables, std::uint16_t langId) {
    for (const RkStringTable& t : tables) {
        if (t.langId == langId) {
            return &t;
        }
    }
    return nullptr;
}

std::optional<std::string_view> FindIn(const RkStringTable* table, std::int32_t id) {
    if (table == nullptr) {
        return std::nullopt;
    }
    // The binary search needs ascending ids. It stops at the first id not below the wanted one,
    // hence the equality check afterwards.
    const auto it =
        std::lower_bound(table->entries.begin(), table->entries.end(), id,
                         [](const RkStringEntry& e, std::int32_t wanted) { return e.id < wanted; });
    if (it == table->entries.end() || it->id != id) {
        return std::nullopt;
    }
    return it->text;
}

}  // namespace

std::optional<std::string_view> RkFindString(std::span<const RkStringTable> tables, std::int32_t id,
                                             std::uint16_t langId) {
    // Fallback works per id, not per table: 0x0412 tries 0x0412, 0x0012, then 0x0009. An entry
    // with empty text counts as found.
    const std::uint16_t candidates[] = {langId, RkPrimaryLanguage(langId), kRkLangEnglish};
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        // Skip a language already tried (a neutral id is its own primary language).
        if (std::find(candidates, candidates + i, candidates[i]) != candidates + i) {
            continue;
        }
        if (auto text = FindIn(FindTable(tables, candidates[i]), id)) {
            return text;
        }
    }
    return std::nullopt;
}
