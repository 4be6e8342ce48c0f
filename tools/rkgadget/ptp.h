// The device side of the player's MTP form: PTP containers over a bulk pair, one transaction at
// a time. The host sends a command container (and, for some operations, a data container); the
// device answers with a data container when the operation has one and then a response
// container. The bridge answers what any MTP host asks before it trusts a device (the device
// information, the session, the storage list) and passes the player's own vendor operations to
// the virtual player. No I/O here; the gadget moves the bytes.
//
// Containers are little-endian: u32 length, u16 type (1 command, 2 data, 3 response), u16 code,
// u32 transaction id, then the payload (up to five u32 parameters for commands and responses).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/player.h"

namespace rkgadget {

inline constexpr std::size_t kPtpHeaderSize = 12;
inline constexpr std::size_t kPtpMaxParams = 5;
inline constexpr std::uint16_t kPtpTypeCommand = 1;
inline constexpr std::uint16_t kPtpTypeData = 2;
inline constexpr std::uint16_t kPtpTypeResponse = 3;
// The one storage the player shows.
inline constexpr std::uint32_t kPtpStorageId = 0x00010001;
// A data phase from the host is never taken (no operation served here has one); one that comes
// is read and dropped, up to this length. A longer one is not followed to its end.
inline constexpr std::uint32_t kPtpMaxDroppedData = 16U << 20;

struct PtpCommand {
    std::uint16_t code = 0;
    std::uint32_t transactionId = 0;
    std::array<std::uint32_t, kPtpMaxParams> params{};
    std::size_t paramCount = 0;

    std::span<const std::uint32_t> Params() const { return {params.data(), paramCount}; }
};

// A command container exactly as long as it says, 12 to 32 bytes, whole parameters; anything
// else is not a command (nullopt).
std::optional<PtpCommand> ParsePtpCommand(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> MakePtpResponse(std::uint16_t code, std::uint32_t transactionId,
                                          std::span<const std::uint32_t> params = {});

// What one transfer from the host leads to on the wire.
struct PtpReply {
    std::vector<std::uint8_t> data;      // a data container to send first; empty for none
    std::vector<std::uint8_t> response;  // the response container; empty: nothing to send
    bool gone = false;                   // the player left the bus during the operation
    bool silent = false;                 // the player never answers (the host's time-out follows)
    bool stall = false;                  // the exchange failed on the bus: the IN pipe stalls
    std::uint64_t delayMs = 0;
    std::optional<PtpCommand> command;  // the command taken, for the trace
    std::string note;                   // why a transfer was not taken, for the log
};

class CRkPtpResponder {
public:
    explicit CRkPtpResponder(rksim::Player& player) : m_player(player) {}

    // One transfer from the bulk OUT pipe.
    PtpReply Take(std::uint64_t nowMs, std::span<const std::uint8_t> transfer);
    // The class request Device Reset: the session ends, a data phase being dropped is over.
    void Reset();
    bool SessionOpen() const { return m_session != 0; }

private:
    PtpReply Run(std::uint64_t nowMs, const PtpCommand& command);

    rksim::Player& m_player;
    std::uint32_t m_session = 0;   // 0: no session
    std::uint64_t m_dropping = 0;  // bytes still to come of a data phase being dropped
};

// The device information data set (the payload of GetDeviceInfo's data container): the MTP
// vendor extension and the player's manufacturer, model, version and serial number.
std::vector<std::uint8_t> PtpDeviceInfo(const rksim::Settings& settings);

}  // namespace rkgadget
