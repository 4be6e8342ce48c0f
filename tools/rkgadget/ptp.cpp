/*
 * Sorts what arrives on the bulk OUT pipe and builds the containers that answer it. Take first
 * looks whether a transfer belongs to a data phase being dropped, then whether it starts one, and
 * only then parses it as a command for Run. Run answers the general operations from the player's
 * settings and hands the vendor codes to the player. Payloads are put together by Writer and get
 * their header from Container. The session id and the count of bytes left to drop are the
 * responder's own state between transfers.
 */
#include "tools/rkgadget/ptp.h"

#include <algorithm>

namespace rkgadget {
namespace {

constexpr std::uint16_t kGetDeviceInfo = 0x1001;
constexpr std::uint16_t kOpenSession = 0x1002;
constexpr std::uint16_t kCloseSession = 0x1003;
constexpr std::uint16_t kGetStorageIds = 0x1004;
constexpr std::uint16_t kGetStorageInfo = 0x1005;
// The player's own operations, answered by its firmware.
constexpr std::uint16_t kFirstVendorOperation = 0x97F1;
constexpr std::uint16_t kLastVendorOperation = 0x97F5;

constexpr std::uint16_t kOk = 0x2001;
constexpr std::uint16_t kSessionNotOpen = 0x2003;
constexpr std::uint16_t kOperationNotSupported = 0x2005;
constexpr std::uint16_t kInvalidStorageId = 0x2008;
constexpr std::uint16_t kInvalidParameter = 0x201D;
constexpr std::uint16_t kSessionAlreadyOpen = 0x201E;

// The MTP vendor extension: what tells an MTP host from a camera's PTP one.
constexpr std::uint32_t kMtpVendorExtensionId = 6;
constexpr const char* kMtpVendorExtension = "microsoft.com: 1.0";

// The readers do not check the range: the caller must know that the bytes from `at` on exist.
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more would
    // otherwise reach the sign bit of int.
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

class Writer {
public:
    // Takes 32 bits so that U32 can pass its halves; only the low 16 are written.
    void U16(std::uint32_t v) {
        m_bytes.push_back(static_cast<std::uint8_t>(v));
        m_bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        // Low half first keeps the whole value little-endian: 0x00010001 becomes 01 00 01 00.
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    // A PTP string: a count of UCS-2 characters with the terminating zero, then the characters;
    // the empty string is the count 0 alone. Longer texts are cut at 254 characters. Only ASCII
    // reaches here (the player's settings).
    void String(const std::string& text) {
        // The count byte includes the terminating zero, so 254 characters give 255, the largest
        // count it can hold. "abc" becomes 04, then 61 00 62 00 63 00, then 00 00.
        const std::size_t n = std::min<std::size_t>(text.size(), 254);
        if (n == 0) {
            m_bytes.push_back(0);
            return;
        }
        m_bytes.push_back(static_cast<std::uint8_t>(n + 1));
        for (std::size_t i = 0; i < n; ++i) {
            U16(static_cast<unsigned char>(text[i]) & 0x7F);
        }
        U16(0);
    }
    // The element count takes four bytes even when there are no elements, so an empty array is
    // four zero bytes.
    void Array(std::span<const std::uint16_t> values) {
        U32(static_cast<std::uint32_t>(values.size()));
        for (const std::uint16_t v : values) {
            U16(v);
        }
    }
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

std::vector<std::uint8_t> Container(std::uint16_t type, std::uint16_t code,
                                    std::uint32_t transactionId,
                                    std::span<const std::uint8_t> payload) {
    Writer w;
    // The length counts the header too: the 8-byte payload of StorageIds makes a container of 20.
    w.U32(static_cast<std::uint32_t>(kPtpHeaderSize + payload.size()));
    w.U16(type);
    w.U16(code);
    w.U32(transactionId);
    w.Bytes().insert(w.Bytes().end(), payload.begin(), payload.end());
    // Bytes() returns a reference to the member, so without the move the vector would be copied.
    return std::move(w.Bytes());
}

std::vector<std::uint8_t> StorageIds() {
    Writer w;
    // The list is a count followed by that many ids, here one.
    w.U32(1);
    w.U32(kPtpStorageId);
    return std::move(w.Bytes());
}

std::vector<std::uint8_t> StorageInfo(const rksim::Settings& s) {
    Writer w;
    // The fields carry no tags, so the host knows them by order and width alone; moving one shifts
    // all that follow.
    w.U16(0x0003);  // fixed RAM (the player's flash)
    w.U16(0x0002);  // generic hierarchical
    w.U16(0x0000);  // read-write
    w.U64(s.capacityBytes);
    w.U64(s.capacityBytes);  // no objects are served, so none take room
    w.U32(0xFFFFFFFF);       // free space in images: not used
    w.String("Internal storage");
    w.String("");
    return std::move(w.Bytes());
}

}  // namespace

std::optional<PtpCommand> ParsePtpCommand(std::span<const std::uint8_t> bytes) {
    // The size test stands first because the reads after it need the 12 header bytes. A container
    // of 20 bytes passes with two parameters; one of 22 fails, as does one whose length field
    // differs from the transfer's size.
    if (bytes.size() < kPtpHeaderSize || bytes.size() > kPtpHeaderSize + 4 * kPtpMaxParams ||
        (bytes.size() - kPtpHeaderSize) % 4 != 0 || Le32(bytes, 0) != bytes.size() ||
        Le16(bytes, 4) != kPtpTypeCommand) {
        return std::nullopt;
    }
    PtpCommand command;
    command.code = Le16(bytes, 6);
    command.transactionId = Le32(bytes, 8);
    command.paramCount = (bytes.size() - kPtpHeaderSize) / 4;
    // Parameters the host left out stay 0, so paramCount is what tells a missing one from a zero.
    for (std::size_t i = 0; i < command.paramCount; ++i) {
        command.params[i] = Le32(bytes, kPtpHeaderSize + 4 * i);
    }
    return command;
}

std::vector<std::uint8_t> MakePtpResponse(std::uint16_t code, std::uint32_t transactionId,
                                          std::span<const std::uint32_t> params) {
    Writer w;
    for (const std::uint32_t p : params.first(std::min(params.size(), kPtpMaxParams))) {
        w.U32(p);
    }
    return Container(kPtpTypeResponse, code, transactionId, w.Bytes());
}

std::vector<std::uint8_t> PtpDeviceInfo(const rksim::Settings& s) {
    // What the host is told it may call. It has to agree with the codes Run accepts, including the
    // vendor range.
    static constexpr std::uint16_t kOperations[] = {
        kGetDeviceInfo, kOpenSession, kCloseSession, kGetStorageIds, kGetStorageInfo,
        0x97F1,         0x97F2,       0x97F3,        0x97F4,         0x97F5,
    };
    Writer w;
    w.U16(100);  // standard version 1.00
    w.U32(kMtpVendorExtensionId);
    w.U16(100);
    w.String(kMtpVendorExtension);
    w.U16(0);  // functional mode: standard
    w.Array(kOperations);
    w.Array({});  // events
    w.Array({});  // device properties
    w.Array({});  // capture formats
    w.Array({});  // playback formats: no objects are served
    w.String(s.mtpManufacturer);
    w.String(s.inquiryProduct);
    w.String(s.inquiryRevision);
    w.String(s.serial);
    return std::move(w.Bytes());
}

void CRkPtpResponder::Reset() {
    // After this the host must open a session again, and the next transfer is read from its start
    // as a new container.
    m_session = 0;
    m_dropping = 0;
}

PtpReply CRkPtpResponder::Take(std::uint64_t nowMs, std::span<const std::uint8_t> transfer) {
    PtpReply reply;
    if (transfer.empty()) {
        return reply;  // a zero-length packet ending a data phase
    }
    // Tested before the content, because bytes from the middle of a data phase could look like a
    // container. The min keeps the unsigned count from wrapping below zero.
    if (m_dropping > 0) {
        m_dropping -= std::min<std::uint64_t>(m_dropping, transfer.size());
        return reply;
    }
    if (transfer.size() >= kPtpHeaderSize && Le16(transfer, 4) == kPtpTypeData) {
        // The host's data phase of an operation already answered (none served here takes one).
        const std::uint32_t length = Le32(transfer, 0);
        if (length > kPtpMaxDroppedData) {
            reply.note = "data container of " + std::to_string(length) + " bytes not followed";
        } else if (length > transfer.size()) {
            // A container of 1000 bytes whose first transfer brings 512 leaves 488 to drop from
            // the transfers that follow.
            m_dropping = length - transfer.size();
        }
        return reply;
    }
    const std::optional<PtpCommand> command = ParsePtpCommand(transfer);
    if (!command) {
        reply.note = "not a command container (" + std::to_string(transfer.size()) + " bytes)";
        return reply;
    }
    // Run returns a fresh reply, so the command is attached after it.
    reply = Run(nowMs, *command);
    reply.command = command;
    return reply;
}

PtpReply CRkPtpResponder::Run(std::uint64_t nowMs, const PtpCommand& c) {
    PtpReply reply;
    const auto respond = [&](std::uint16_t code, std::span<const std::uint32_t> params = {}) {
        reply.response = MakePtpResponse(code, c.transactionId, params);
        return reply;
    };
    // The data container repeats the operation's code, while the response carries the result; both
    // bear the command's transaction id.
    const auto withData = [&](const std::vector<std::uint8_t>& payload) {
        reply.data = Container(kPtpTypeData, c.code, c.transactionId, payload);
        return respond(kOk);
    };
    // Answered with or without a session, as a host asks for it before opening one.
    if (c.code == kGetDeviceInfo) {
        return withData(PtpDeviceInfo(m_player.GetSettings()));
    }
    if (c.code == kOpenSession) {
        if (m_session != 0) {
            const std::uint32_t open[] = {m_session};
            return respond(kSessionAlreadyOpen, open);
        }
        // An id of 0 is refused because m_session uses 0 for no session.
        if (c.paramCount < 1 || c.params[0] == 0) {
            return respond(kInvalidParameter);
        }
        m_session = c.params[0];
        return respond(kOk);
    }
    // Unknown codes are turned away before the session test: 0x1007 gets 0x2005 even when no
    // session is open, not 0x2003.
    if (c.code < kFirstVendorOperation || c.code > kLastVendorOperation) {
        switch (c.code) {
            case kCloseSession:
            case kGetStorageIds:
            case kGetStorageInfo:
                break;
            default:
                return respond(kOperationNotSupported);
        }
    }
    if (m_session == 0) {
        return respond(kSessionNotOpen);
    }
    switch (c.code) {
        case kCloseSession:
            m_session = 0;
            return respond(kOk);
        case kGetStorageIds:
            return withData(StorageIds());
        case kGetStorageInfo:
            if (c.paramCount < 1 || c.params[0] != kPtpStorageId) {
                return respond(kInvalidStorageId);
            }
            return withData(StorageInfo(m_player.GetSettings()));
        default:
            break;
    }
    // Only vendor codes with an open session get this far. The delay is copied before the outcome
    // is looked at, so it also goes with a reply that has no response.
    const rksim::MtpAnswer answer = m_player.MtpOperation(nowMs, c.code, c.Params());
    reply.delayMs = answer.delayMs;
    switch (answer.outcome) {
        case rksim::Outcome::kDone:
            return respond(
                answer.code,
                std::span(answer.params).first(std::min<std::size_t>(answer.paramCount, 5)));
        case rksim::Outcome::kGone:
            reply.gone = true;
            return reply;
        case rksim::Outcome::kTimeout:
            reply.silent = true;
            return reply;
        default:
            reply.stall = true;
            return reply;
    }
}

}  // namespace rkgadget
