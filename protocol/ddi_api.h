// Base of every SCSI command the program sends to the player. A command owns its command block
// (CDB) followed by any data for the device, knows its direction, response length and timeout,
// and decodes the response through its getters. Most are built for one exchange and then
// dropped; the sector commands of a transfer are aimed anew and sent again, keeping their block
// and their response array, so that a transfer of many chunks allocates nothing per chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "framework/base.h"
#include "framework/byte_array.h"

// Operation codes of the player's vendor commands: answer to the host, or data / nothing to
// the device.
inline constexpr std::uint8_t kVendorRead = 0xC0;
inline constexpr std::uint8_t kVendorWrite = 0xC1;
inline constexpr std::uint32_t kVendorCdbLength = 16;

// Asks for a command block of the CDB alone: the data for the device stays the owner's and is
// lent to the command for each exchange (sent from where it is, never copied).
struct RkLentDataOut {};

inline constexpr std::uint32_t kDefaultTimeoutSeconds = 120;
inline constexpr std::uint32_t kLongTimeoutSeconds = 600;

class CRkDdiApi : public CRkBase {
public:
    // A zeroed block of cdbLength + dataOutLength bytes, timeout 120 s, no response expected.
    // When the block cannot be had the command carries RKERR_NO_MEMORY.
    CRkDdiApi(std::uint32_t cdbLength, std::uint32_t dataOutLength, std::string_view objName);
    CRkDdiApi(const CRkDdiApi&) = delete;
    CRkDdiApi& operator=(const CRkDdiApi&) = delete;
    ~CRkDdiApi() override = default;

    // Writes the CDB (and any data-out bytes the command composes itself) into the block.
    // Calling it again writes the same bytes.
    virtual RkResult BuildCdb() = 0;
    // Keeps a copy of the response and decodes it (OnResponse).
    RkResult ProcessResponse(const CRkByteArray& response);
    // The same without a copy: the exchange hands over its own response array.
    RkResult AdoptResponse(std::unique_ptr<CRkByteArray> response);
    // True for commands that send data or none (their response is never processed).
    virtual bool IsWrite() const { return false; }

    // An array for the next response, not cleared: the last response's own when it has the
    // response length (a command sent again allocates nothing), else a new one. Null when none
    // can be had. The command holds no response afterwards.
    std::unique_ptr<CRkByteArray> TakeResponseArray();

    std::uint32_t GetResponseLength() const { return m_responseLength; }
    // The block: the CDB and, unless the data is lent, the data for the device behind it.
    const CRkByteArray& GetCdb() const { return *m_pCdb; }
    // The data for the device: the block's bytes behind the CDB, or the bytes lent to it.
    std::span<const std::uint8_t> GetDataOut() const;
    std::uint32_t GetCdbLength() const { return m_cdbLength; }
    std::uint32_t GetDataOutLength() const { return m_dataOutLength; }
    std::uint32_t GetTimeout() const { return m_timeout; }
    // Null until a response was processed.
    const CRkByteArray* GetResponse() const { return m_pResponse.get(); }

protected:
    // A block whose data phase is left uncleared: the command's owner fills it (CopyDataOut)
    // before the command is sent; a data phase never filled is cleared when the CDB is built.
    CRkDdiApi(std::uint32_t cdbLength, std::uint32_t dataOutLength, std::string_view objName,
              RkForOverwrite);
    // A block of the CDB alone; the data phase of dataOutLength bytes is lent (LendDataOut).
    CRkDdiApi(std::uint32_t cdbLength, std::uint32_t dataOutLength, std::string_view objName,
              RkLentDataOut);
    // Lends `data` as the data phase until the next LendDataOut: exactly dataOutLength bytes,
    // which must stay as they are while the command is sent. RKERR_INVALID_REQUEST, nothing
    // lent, for another length or a command whose block holds its own data.
    RkResult LendDataOut(std::span<const std::uint8_t> data);
    // Gives the lent bytes back: nothing of the owner's is held after the exchange.
    void ReturnDataOut() { m_lentData = {}; }
    // Decodes the response just kept in m_pResponse; nothing to decode by default.
    virtual RkResult OnResponse() { return RKERR_SUCCESS; }
    // Zeroes the CDB part of the block and sets the operation code and sub-command.
    RkResult StartCdb(std::uint8_t opcode, std::uint8_t subCommand);
    // Copies `source` behind the CDB. RKERR_DATA_TOO_LARGE, nothing copied, when it is larger
    // than the data phase; a smaller source leaves the rest of the data phase as it is.
    RkResult CopyDataOut(const CRkByteArray& source);
    // The response when it holds `width` bytes from `offset`, else null (the getter's -3).
    const CRkByteArray* ResponseHolding(std::uint32_t offset, std::uint32_t width) const;

    std::uint32_t m_timeout = kDefaultTimeoutSeconds;
    std::unique_ptr<CRkByteArray> m_pCdb;
    std::unique_ptr<CRkByteArray> m_pResponse;
    std::uint32_t m_cdbLength;
    std::uint32_t m_responseLength = 0;
    std::uint32_t m_dataOutLength;

private:
    bool m_dataUnset = false;  // the data phase of an uncleared block has not been filled yet
    bool m_lendsData = false;  // the block is the CDB alone; the data phase is lent
    std::span<const std::uint8_t> m_lentData;
};

// Product of a count and a unit size as a 32-bit transfer length; false when it does not fit
// (with `reserve` bytes of room left for a CDB in front of it).
bool RkTransferLength(std::uint64_t count, std::uint64_t unitSize, std::uint32_t reserve,
                      std::uint32_t* out);
