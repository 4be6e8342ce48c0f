/*
 * Runs small PTP operations over a bulk pipe: a command container is built as little-endian bytes
 * and sent, then transfers are read until a response with the same transaction id decodes. Open,
 * Run and Close go through Exchange, which drops a data phase that comes first. Open sends id 0
 * and restarts the counter that Run and Close draw their ids from. It also sets the flag without
 * which Close sends nothing, so it has to come first.
 */
#include "platform/linux/usb_ptp.h"

#include <algorithm>
#include <array>

namespace rk::linuxusb {
namespace {

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// No bounds check here: callers make sure a whole header has arrived before they read its fields.
// Bytes 01 20 give 0x2001.
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// Transfers that may come before the response: zero-length packets and data containers.
constexpr int kMaxContainers = 8;
// Room for one transfer: a multiple of every bulk packet size, so nothing overflows.
constexpr std::size_t kReceiveBuffer = 16 * 1024;

}  // namespace

std::vector<std::uint8_t> EncodePtpCommand(std::uint16_t code, std::uint32_t transactionId,
                                           std::span<const std::uint32_t> params) {
    // The length field counts the header too: two parameters give 12 + 4 * 2 = 20. Parameters past
    // the fifth are dropped.
    const std::size_t count = std::min(params.size(), kPtpMaxParams);
    std::vector<std::uint8_t> out;
    out.reserve(kPtpHeaderSize + 4 * count);
    PutLe32(out, static_cast<std::uint32_t>(kPtpHeaderSize + 4 * count));
    PutLe16(out, kPtpTypeCommand);
    PutLe16(out, code);
    PutLe32(out, transactionId);
    for (std::size_t i = 0; i < count; ++i) {
        PutLe32(out, params[i]);
    }
    return out;
}

bool DecodePtpResponse(std::span<const std::uint8_t> container, std::uint32_t transactionId,
                       RkMtpResponse& response) {
    if (container.size() < kPtpHeaderSize) {
        return false;
    }
    const std::uint32_t length = Le32(container, 0);
    // The lower bound is tested first so that the subtraction cannot wrap. A length of 20 means
    // two parameters, 14 is refused because 2 is no multiple of 4, and bytes received beyond the
    // length are ignored.
    if (length < kPtpHeaderSize || length > container.size() ||
        length > kPtpHeaderSize + 4 * kPtpMaxParams || (length - kPtpHeaderSize) % 4 != 0 ||
        Le16(container, 4) != kPtpTypeResponse || Le32(container, 8) != transactionId) {
        return false;
    }
    // Reached only after every check, so a refused container leaves the caller's response as it
    // was.
    response = RkMtpResponse{};
    response.code = Le16(container, 6);
    response.paramCount = static_cast<std::uint32_t>((length - kPtpHeaderSize) / 4);
    for (std::uint32_t i = 0; i < response.paramCount; ++i) {
        response.params[i] = Le32(container, kPtpHeaderSize + 4 * i);
    }
    return true;
}

RkSysError CRkPtpSession::Open() {
    const std::array<std::uint32_t, 1> sessionId = {1};
    RkMtpResponse response;
    // The session is opened outside any session: transaction id 0.
    const RkSysError error = Exchange(kPtpOpenSession, 0, sessionId, response);
    if (error != kSysOk) {
        return error;
    }
    if (response.code != kPtpResponseOk && response.code != kPtpSessionAlreadyOpen) {
        return kSysErrIo;
    }
    m_open = true;
    m_nextTransaction = 1;
    return kSysOk;
}

RkSysError CRkPtpSession::Run(std::uint16_t code, std::span<const std::uint32_t> params,
                              RkMtpResponse& response) {
    if (params.size() > kPtpMaxParams) {
        return kSysErrInvalid;
    }
    // The id is used up even when the exchange fails, so a late answer to this operation cannot
    // pass for the answer to the next one.
    return Exchange(code, m_nextTransaction++, params, response);
}

RkSysError CRkPtpSession::Close() {
    if (!m_open) {
        return kSysOk;
    }
    // Cleared before the exchange, so a second Close sends nothing even if this one fails.
    m_open = false;
    RkMtpResponse response;
    const RkSysError error = Exchange(kPtpCloseSession, m_nextTransaction++, {}, response);
    return error == kSysErrNoDevice ? kSysOk : error;
}

RkSysError CRkPtpSession::Exchange(std::uint16_t code, std::uint32_t transactionId,
                                   std::span<const std::uint32_t> params, RkMtpResponse& response) {
    response = RkMtpResponse{};
    if (const RkSysError error =
            m_pipe.Send(EncodePtpCommand(code, transactionId, params), kTimeoutMs);
        error != kSysOk) {
        return error;
    }
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    std::uint64_t discarded = 0;
    // A zero-length packet uses up a round just as a data container does. The timeout applies to
    // each transfer, not to the whole exchange.
    for (int container = 0; container < kMaxContainers; ++container) {
        std::uint32_t received = 0;
        if (const RkSysError error = m_pipe.Receive(buffer, kTimeoutMs, received);
            error != kSysOk) {
            return error;
        }
        if (received == 0) {
            continue;  // a zero-length packet ending an earlier transfer
        }
        const std::span<const std::uint8_t> got(buffer.data(), received);
        if (received < kPtpHeaderSize) {
            return kSysErrIo;
        }
        const std::uint16_t type = Le16(got, 4);
        if (type == kPtpTypeResponse) {
            // The response has to arrive whole in one transfer. Its code is not judged here; that
            // is left to the caller.
            return DecodePtpResponse(got, transactionId, response) ? kSysOk : kSysErrIo;
        }
        if (type != kPtpTypeData) {
            return kSysErrIo;
        }
        // A data phase nobody asked for: drop it, within bounds, and wait for the response.
        const std::uint64_t length = Le32(got, 0);
        // Counts the header, as the length does. For a length of 40000 and full buffers of 16384,
        // two more reads follow: 32768, then 40000.
        std::uint64_t consumed = received;
        discarded += received;
        while (consumed < length) {
            // The total runs over all containers of this exchange and is tested before each
            // further read, so it can pass the limit by the last transfer.
            if (discarded > kMaxDiscardedData) {
                return kSysErrIo;
            }
            std::uint32_t more = 0;
            if (const RkSysError error = m_pipe.Receive(buffer, kTimeoutMs, more);
                error != kSysOk) {
                return error;
            }
            // Nothing arrived although the container is still short of its length, so its end can
            // no longer be told.
            if (more == 0) {
                return kSysErrIo;
            }
            consumed += more;
            discarded += more;
        }
    }
    return kSysErrIo;
}

}  // namespace rk::linuxusb
