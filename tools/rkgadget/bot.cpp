/*
 * Translates between the byte layout of the bulk-only transport and the virtual player's SCSI
 * calls. The caller parses a command block with ParseCbw, collects any OUT data and hands both to
 * Run, which returns the data phase and the finished status block for the caller to send. Sense
 * data outlives a single Run: a failed command leaves it for its unit, and the next command to
 * that unit either fetches it or discards it.
 */
#include "tools/rkgadget/bot.h"

#include <algorithm>

namespace rkgadget {
namespace {

constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr std::uint8_t kRequestSense = 0x03;

// The caller must make sure that four bytes exist at `at`. The bytes 55 53 42 43 give 0x43425355;
// widening before the shift keeps a high top byte out of the sign bit of an int.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void PutLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

}  // namespace

std::optional<Cbw> ParseCbw(std::span<const std::uint8_t> bytes) {
    // The size test comes first because the fixed offsets read below rely on it.
    if (bytes.size() != kCbwSize || Le32(bytes, 0) != kCbwSignature) {
        return std::nullopt;
    }
    const std::uint8_t flags = bytes[12];
    const std::uint8_t lun = bytes[13];
    const std::uint8_t length = bytes[14];
    // Only the direction bit may be set in the flags, and units run from 0 to 15. Five bits of
    // length could say 31, so the limit of 16 protects the copy into cdb; refusing 0 lets Run read
    // the opcode unchecked.
    if ((flags & 0x7F) != 0 || (lun & 0xF0) != 0 || (length & 0xE0) != 0 || length == 0 ||
        length > 16) {
        return std::nullopt;
    }
    Cbw cbw;
    cbw.tag = Le32(bytes, 4);
    cbw.dataLength = Le32(bytes, 8);
    cbw.dataIn = (flags & 0x80) != 0;
    cbw.lun = lun;
    cbw.cdbLength = length;
    std::copy_n(bytes.begin() + 15, length, cbw.cdb.begin());
    return cbw;
}

std::array<std::uint8_t, kCswSize> MakeCsw(std::uint32_t tag, std::uint32_t residue,
                                           CswStatus status) {
    std::array<std::uint8_t, kCswSize> csw{};
    PutLe32(csw, 0, kCswSignature);
    PutLe32(csw, 4, tag);
    PutLe32(csw, 8, residue);
    csw[12] = static_cast<std::uint8_t>(status);
    return csw;
}

std::uint8_t CRkBotTarget::MaxLun() const {
    // The answer is the highest unit number, not the count: 3 units give 2, 0 units give 0, and 20
    // give 15, the most a CBW's four-bit unit field can name.
    const std::uint32_t units = std::max<std::uint32_t>(1, m_player.LunCount());
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(units, 16) - 1);
}

BotReply CRkBotTarget::Run(std::uint64_t nowMs, const Cbw& cbw,
                           std::span<const std::uint8_t> dataOut) {
    BotReply reply;
    if (cbw.dataIn) {
        // Allocates whatever length the host claimed, so the caller must bound it first, as the
        // bridge does with kMaxDataPhase.
        reply.dataIn.assign(cbw.dataLength, 0);
    }
    if (m_pendingSense.size() <= cbw.lun) {
        m_pendingSense.resize(cbw.lun + 1U);
    }
    // Taken after the resize, which may move the elements and would leave an earlier reference
    // dangling.
    std::vector<std::uint8_t>& pending = m_pendingSense[cbw.lun];

    if (cbw.Cdb()[0] == kRequestSense && !pending.empty()) {
        // With 18 bytes of sense and 252 requested, 18 are copied and the residue is 234. A
        // shorter request loses the rest, since the sense is cleared after one fetch.
        const std::size_t n = std::min(pending.size(), reply.dataIn.size());
        std::copy_n(pending.begin(), n, reply.dataIn.begin());
        pending.clear();
        reply.csw =
            MakeCsw(cbw.tag, cbw.dataLength - static_cast<std::uint32_t>(n), CswStatus::kPassed);
        return reply;
    }
    pending.clear();

    const rksim::ScsiAnswer answer =
        m_player.Scsi(nowMs, cbw.lun, cbw.Cdb(), dataOut, std::span<std::uint8_t>(reply.dataIn));
    reply.delayMs = answer.delayMs;
    switch (answer.outcome) {
        case rksim::Outcome::kDone:
            break;
        case rksim::Outcome::kGone:
            // No status block is made here or for a time-out, so the caller must check gone and
            // silent before sending csw.
            reply.gone = true;
            reply.dataIn.clear();
            return reply;
        case rksim::Outcome::kTimeout:
            reply.silent = true;
            reply.dataIn.clear();
            return reply;
        default:
            // The exchange failed on the bus: the host sees a phase error and resets.
            reply.csw = MakeCsw(cbw.tag, cbw.dataLength, CswStatus::kPhaseError);
            return reply;
    }
    const bool good = answer.status == 0;
    if (!good) {
        pending.assign(answer.sense.begin(), answer.sense.begin() + answer.senseLength);
    }
    // Residue: for data in, what the player did not fill (the padding); for data out, what it
    // did not take when the command failed. A good OUT command took the whole phase.
    std::uint32_t residue = 0;
    if (cbw.dataIn) {
        // The min keeps the unsigned subtraction from wrapping if the player reports more than was
        // asked. 36 bytes for a request of 4096 leave 4060.
        residue = cbw.dataLength - std::min(answer.bytes, cbw.dataLength);
    } else if (!good) {
        residue = cbw.dataLength - std::min(answer.bytes, cbw.dataLength);
    }
    reply.csw = MakeCsw(cbw.tag, residue, good ? CswStatus::kPassed : CswStatus::kFailed);
    return reply;
}

}  // namespace rkgadget
