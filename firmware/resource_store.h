// Resources bound into the program: firmware images, the recovery package and the product's
// information records, found by type name, id and language. The program's own store is packed
// at build time from a manifest and compiled in; nothing is read from disk to find it.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rk {

inline constexpr std::string_view kFirmwareResType = "RKMPFWRESTYPE";
inline constexpr std::string_view kRecoveryResType = "RKMPRECVRESTYPE";
inline constexpr std::string_view kInfoResType = "RKMPRESINFOTYPE";

// The language-neutral invariant language every item of this product is bound in.
inline constexpr std::uint16_t kLangInvariant = 0x7F;

// One item of the packed table the build generates.
struct RkBoundTableItem {
    const char* type;
    std::uint32_t id;
    std::uint16_t lang;
    const unsigned char* data;
    std::uint32_t size;
};

struct RkBoundItem {
    std::string type;
    std::uint32_t id = 0;
    std::uint16_t lang = 0;
    std::span<const std::uint8_t> data;
};

class CRkResourceStore {
public:
    CRkResourceStore() = default;
    // A view over a table that outlives the store (the generated one is static).
    explicit CRkResourceStore(std::span<const RkBoundTableItem> table);
    CRkResourceStore(const CRkResourceStore&) = delete;
    CRkResourceStore& operator=(const CRkResourceStore&) = delete;

    // Adds an item holding its own copy of the bytes (tools and tests build stores this way).
    void Add(std::string_view type, std::uint32_t id, std::uint16_t lang,
             std::span<const std::uint8_t> bytes);

    // The item with exactly this type, id and language, or null.
    const RkBoundItem* FindExact(std::string_view type, std::uint32_t id, std::uint16_t lang) const;
    // The item in `lang`, else in its primary language with the neutral sublanguage
    // (lang & 0x3FF), else in the invariant language 0x7F; null when none of them exists.
    const RkBoundItem* Find(std::string_view type, std::uint32_t id, std::uint16_t lang) const;

    std::span<const RkBoundItem> Items() const { return m_items; }

private:
    std::vector<RkBoundItem> m_items;
    std::deque<std::vector<std::uint8_t>> m_owned;  // a deque keeps each copy where it is
};

// The resources bound into this program (defined by the generated table).
const CRkResourceStore& ProgramResources();

}  // namespace rk
