// The few PTP exchanges the MTP player needs, over a pair of bulk pipes: open a session, run an
// operation without a data phase and read its whole response (code and parameters), close the
// session. The MTP library of the Linux host runs custom operations but keeps their response
// parameters to itself, so the updater version is read this way.
//
// Containers are little-endian: u32 length, u16 type (1 command, 2 data, 3 response), u16
// code, u32 transaction id, then up to five u32 parameters.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/host.h"

namespace rk::linuxusb {

inline constexpr std::uint16_t kPtpOpenSession = 0x1002;
inline constexpr std::uint16_t kPtpCloseSession = 0x1003;
inline constexpr std::uint16_t kPtpResponseOk = 0x2001;
inline constexpr std::uint16_t kPtpSessionAlreadyOpen = 0x201E;
inline constexpr std::uint16_t kPtpTypeCommand = 1;
inline constexpr std::uint16_t kPtpTypeData = 2;
inline constexpr std::uint16_t kPtpTypeResponse = 3;
inline constexpr std::size_t kPtpHeaderSize = 12;
inline constexpr std::size_t kPtpMaxParams = 5;

std::vector<std::uint8_t> EncodePtpCommand(std::uint16_t code, std::uint32_t transactionId,
                                           std::span<const std::uint32_t> params);

// A response container for `transactionId`, its length and parameter count within bounds.
bool DecodePtpResponse(std::span<const std::uint8_t> container, std::uint32_t transactionId,
                       RkMtpResponse& response);

// The bulk OUT and bulk IN pipes of the device's MTP interface.
class IRkPtpPipe {
public:
    virtual ~IRkPtpPipe() = default;
    virtual RkSysError Send(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs) = 0;
    // One transfer from the device into `buffer`; `received` is what arrived.
    virtual RkSysError Receive(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs,
                               std::uint32_t& received) = 0;
};

class CRkPtpSession {
public:
    static constexpr std::uint32_t kTimeoutMs = 10000;
    // Data the device may send before its response: read and dropped up to this much.
    static constexpr std::uint64_t kMaxDiscardedData = 1u << 20;

    explicit CRkPtpSession(IRkPtpPipe& pipe) : m_pipe(pipe) {}

    // Opens session 1 (an already open session is taken as it is).
    RkSysError Open();
    // One operation without a data phase. 0 when a response arrived (look at its code).
    RkSysError Run(std::uint16_t code, std::span<const std::uint32_t> params,
                   RkMtpResponse& response);
    // Closes the session; a device that has already left the bus is not an error.
    RkSysError Close();

private:
    RkSysError Exchange(std::uint16_t code, std::uint32_t transactionId,
                        std::span<const std::uint32_t> params, RkMtpResponse& response);

    IRkPtpPipe& m_pipe;
    std::uint32_t m_nextTransaction = 1;
    bool m_open = false;
};

}  // namespace rk::linuxusb
