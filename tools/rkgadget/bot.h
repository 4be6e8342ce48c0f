// The device side of USB mass storage's bulk-only transport, in front of a virtual player: the
// 31-byte command block wrapper (CBW) coming in, the player's SCSI handling, and the 13-byte
// command status wrapper (CSW) going out. No I/O here; the gadget moves the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/player.h"

namespace rkgadget {

inline constexpr std::size_t kCbwSize = 31;
inline constexpr std::size_t kCswSize = 13;
// The largest data phase the bridge takes: a CBW asking for more is refused. usb-storage sends
// at most 240 sectors (120 KiB) on a USB 2.0 bus; the player's own limit is higher.
inline constexpr std::uint32_t kMaxDataPhase = 1U << 20;

struct Cbw {
    std::uint32_t tag = 0;
    std::uint32_t dataLength = 0;
    bool dataIn = false;  // device to host
    std::uint8_t lun = 0;
    std::array<std::uint8_t, 16> cdb{};
    std::uint8_t cdbLength = 0;

    std::span<const std::uint8_t> Cdb() const { return {cdb.data(), cdbLength}; }
};

// A CBW as the transport defines it: exactly 31 bytes, the signature, a CDB of 1..16 bytes and
// the reserved bits clear. Anything else is not a CBW (nullopt).
std::optional<Cbw> ParseCbw(std::span<const std::uint8_t> bytes);

enum class CswStatus : std::uint8_t { kPassed = 0, kFailed = 1, kPhaseError = 2 };

std::array<std::uint8_t, kCswSize> MakeCsw(std::uint32_t tag, std::uint32_t residue,
                                           CswStatus status);

// What one command does on the wire.
struct BotReply {
    // Data phase, device to host: exactly the CBW's length (the player's bytes, then zeros), so
    // that data and padding go out as one transfer. Empty for OUT and no-data commands.
    std::vector<std::uint8_t> dataIn;
    std::array<std::uint8_t, kCswSize> csw{};
    // The player left the bus during the command (it answers nothing; the cable is out).
    bool gone = false;
    // The player never answers (the host's time-out and reset follow).
    bool silent = false;
    std::uint64_t delayMs = 0;  // device time the exchange takes
};

// The SCSI target of one player. The player answers each command with its sense at once; on
// the wire a failed command only reports "failed" in the CSW and the host fetches the sense
// with REQUEST SENSE, so the target keeps the last sense per unit and answers that command
// itself.
class CRkBotTarget {
public:
    explicit CRkBotTarget(rksim::Player& player) : m_player(player) {}

    // Runs one command. `dataOut` is the host's data phase (OUT commands).
    BotReply Run(std::uint64_t nowMs, const Cbw& cbw, std::span<const std::uint8_t> dataOut);
    std::uint8_t MaxLun() const;

private:
    rksim::Player& m_player;
    std::vector<std::vector<std::uint8_t>> m_pendingSense;  // per unit; empty = none
};

}  // namespace rkgadget
