/*
 * Keeps the bound resources as one flat list and finds an item by scanning it in insertion order,
 * so the first of two items with the same key is the one found.
 */
#include "firmware/resource_store.h"

namespace rk {

CRkResourceStore::CRkResourceStore(std::span<const RkBoundTableItem> table) {
    m_items.reserve(table.size());
    for (const RkBoundTableItem& item : table) {
        m_items.push_back({item.type, item.id, item.lang, {item.data, item.size}});
    }
}

void CRkResourceStore::Add(std::string_view type, std::uint32_t id, std::uint16_t lang,
                           std::span<const std::uint8_t> bytes) {
    // The copy goes into m_owned before the item is made, because the item's span points at the
    // stored bytes, not at the caller's.
    const auto& copy = m_owned.emplace_back(bytes.begin(), bytes.end());
    m_items.push_back({std::string(type), id, lang, {copy.data(), copy.size()}});
}

const RkBoundItem* CRkResourceStore::FindExact(std::string_view type, std::uint32_t id,
                                               std::uint16_t lang) const {
    for (const RkBoundItem& item : m_items) {
        if (item.id == id && item.lang == lang && item.type == type) {
            return &item;
        }
    }
    return nullptr;
}

const RkBoundItem* CRkResourceStore::Find(std::string_view type, std::uint32_t id,
                                          std::uint16_t lang) const {
    // For 0x0409 the order is 0x0409, 0x0009, 0x7F; an exact match wins over a fallback.
    for (const std::uint16_t candidate :
         {lang, static_cast<std::uint16_t>(lang & 0x3FF), kLangInvariant}) {
        if (const RkBoundItem* item = FindExact(type, id, candidate)) {
            return item;
        }
    }
    return nullptr;
}

}  // namespace rk
