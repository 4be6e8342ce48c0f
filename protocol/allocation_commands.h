// The media allocation commands: read the table (C0 05), allocate (C1 06), erase (C1 07).
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/allocation_table.h"
#include "protocol/ddi_api.h"

// C0 05 nn: the allocation table, room for n entries (2 + 11 n bytes). The response is decoded
// when it arrives: a 16-bit count, then per entry drive number, type, tag and a 64-bit
// big-endian size. The table keeps at most AllocationTable::kMaxEntries entries.
class CRkGetLogicalTable : public CRkDdiApi {
public:
    explicit CRkGetLogicalTable(std::uint8_t maxEntries = AllocationTable::kMaxEntries,
                                std::string_view objName = "CRkGetLogicalTable");
    RkResult BuildCdb() override;

protected:
    // Decodes the kept response into a cleared table. RKERR_INVALID_REQUEST, and no table,
    // when the response does not hold the count, holds fewer entries than the count claims, or
    // claims more than a table keeps.
    RkResult OnResponse() override;

public:
    // Copies the whole table into `out`: the entries past the count are empty.
    // RKERR_INVALID_REQUEST, `out` unchanged, when no good answer was decoded.
    RkResult GetTable(AllocationTable* out) const;

private:
    std::uint8_t m_maxEntries;
    AllocationTable m_table;
    bool m_haveTable = false;
};

// C1 06 nn: allocates the media as the table asks. Entry i travels as 10 bytes at 10 i of the
// 11 n-byte data phase: type, tag, 64-bit big-endian size (no drive number); the last n bytes
// stay 0. A table with more entries than it can hold is refused with RKERR_INVALID_REQUEST.
class CRkAllocateLogicalMedia : public CRkDdiApi {
public:
    explicit CRkAllocateLogicalMedia(const AllocationTable& table,
                                     std::string_view objName = "CRkAllocateLogicalMedia");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }

private:
    AllocationTable m_table;
};

// C1 07 ff: erases the whole media; the flag (1) keeps the licence store.
class CRkEraseLogicalMedia : public CRkDdiApi {
public:
    explicit CRkEraseLogicalMedia(std::uint8_t eraseFlag,
                                  std::string_view objName = "CRkEraseLogicalMedia");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }
    virtual void SetEraseFlag(std::uint8_t eraseFlag) { m_eraseFlag = eraseFlag; }

private:
    std::uint8_t m_eraseFlag;
};
