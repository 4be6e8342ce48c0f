/*
 * Builds the vendor commands that read, allocate and erase the player's media, and decodes the
 * table that the read returns. Each BuildCdb lets StartCdb clear the command block before it adds
 * its own bytes, so that call has to come first. Lengths are fixed in the constructors from the
 * entry count, and the later steps depend on them.
 */
#include "protocol/allocation_commands.h"

#include <algorithm>

CRkGetLogicalTable::CRkGetLogicalTable(std::uint8_t maxEntries, std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_maxEntries(maxEntries) {
    // With the default of 20 entries this is 2 + 11 * 20 = 222 bytes.
    m_responseLength = kAllocationHeaderSize + kAllocationEntryWireSize * maxEntries;
}

RkResult CRkGetLogicalTable::BuildCdb() {
    const RkResult rc = StartCdb(kVendorRead, 0x05);
    if (rc == RKERR_SUCCESS) {
        m_pCdb->Data()[2] = m_maxEntries;
    }
    return rc;
}

RkResult CRkGetLogicalTable::OnResponse() {
    std::uint16_t claimed = 0;
    const RkResult rc = m_pResponse->ReadUInt16BE(&claimed, 0);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // The count is the player's word: it must fit the table and the answer must hold every
    // entry it claims. The answer is decoded into a cleared table, and kept only when it is
    // whole, so a refused or shorter answer leaves nothing of an earlier one behind.
    if (claimed > AllocationTable::kMaxEntries) {
        return RKERR_INVALID_REQUEST;
    }
    AllocationTable table;
    table.count = claimed;
    for (std::uint16_t i = 0; i < claimed; ++i) {
        // Entry 0 starts at byte 2 and entry 1 at byte 13, so an answer claiming 3 entries needs
        // at least 35 bytes.
        const std::uint32_t at = kAllocationHeaderSize + kAllocationEntryWireSize * i;
        if (!m_pResponse->Fits(at, kAllocationEntryWireSize)) {
            return RKERR_INVALID_REQUEST;
        }
        AllocationEntry& e = table.entries[i];
        const std::uint8_t* p = m_pResponse->Data() + at;
        e.driveNumber = p[0];
        e.type = p[1];
        e.tag = p[2];
        // The size fills bytes 3 to 10 of the entry, which the Fits check above has already
        // covered, so the result needs no second test.
        m_pResponse->ReadUInt64BE(&e.size, at + 3);
    }
    m_table = table;
    m_haveTable = true;
    return RKERR_SUCCESS;
}

RkResult CRkGetLogicalTable::GetTable(AllocationTable* out) const {
    if (out == nullptr || !m_haveTable) {
        return RKERR_INVALID_REQUEST;
    }
    *out = m_table;
    return RKERR_SUCCESS;
}

namespace {

// An oversized count yields 0, so the base class reserves no data phase for a table that the
// constructor body then refuses.
std::uint32_t AllocationDataLength(const AllocationTable& table) {
    return table.count > AllocationTable::kMaxEntries
               ? 0
               : std::uint32_t{kAllocationEntryWireSize} * table.count;
}

}  // namespace

CRkAllocateLogicalMedia::CRkAllocateLogicalMedia(const AllocationTable& table,
                                                 std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, AllocationDataLength(table), objName), m_table(table) {
    m_timeout = kLongTimeoutSeconds;
    if (table.count > AllocationTable::kMaxEntries) {
        SetError(RKERR_INVALID_REQUEST);
    }
}

RkResult CRkAllocateLogicalMedia::BuildCdb() {
    RkResult rc = StartCdb(kVendorWrite, 0x06);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    m_pCdb->Data()[2] = static_cast<std::uint8_t>(m_table.count & 0xFF);
    // Taken from the reserved data phase rather than from the table, so the loop cannot write past
    // the block.
    const std::uint32_t count = m_dataOutLength / kAllocationEntryWireSize;
    // StartCdb clears only the CDB here, so the data phase is cleared separately. Entries use 10
    // of the 11 bytes reserved for each: with 3 entries they fill bytes 16 to 45 and the last 3
    // bytes stay 0.
    std::fill_n(m_pCdb->Data() + m_cdbLength, m_dataOutLength, std::uint8_t{0});
    for (std::uint32_t i = 0; i < count && rc == RKERR_SUCCESS; ++i) {
        const AllocationEntry& e = m_table.entries[i];
        const std::uint32_t at = m_cdbLength + 10 * i;
        m_pCdb->Data()[at] = e.type;
        m_pCdb->Data()[at + 1] = e.tag;
        rc = m_pCdb->WriteUInt64BE(e.size, at + 2);
    }
    return rc;
}

CRkEraseLogicalMedia::CRkEraseLogicalMedia(std::uint8_t eraseFlag, std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_eraseFlag(eraseFlag) {
    m_timeout = kLongTimeoutSeconds;
}

// The flag is read at build time, so a change through SetEraseFlag takes effect only once the
// block is built again.
RkResult CRkEraseLogicalMedia::BuildCdb() {
    const RkResult rc = StartCdb(kVendorWrite, 0x07);
    if (rc == RKERR_SUCCESS) {
        m_pCdb->Data()[2] = m_eraseFlag;
    }
    return rc;
}
