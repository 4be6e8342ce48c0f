// USB device and configuration descriptors as the bus hands them out, and the two interfaces
// the host looks for in them: the boot ROM's recovery interface (vendor class, a bulk OUT
// endpoint) and an MTP interface (still-image or vendor class with bulk OUT, bulk IN and
// interrupt IN). Descriptors come from the device: every length is checked against the bytes
// there are, and a malformed configuration has no interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace rk::linuxusb {

struct RkUsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The endpoints of one interface (its first alternate setting); 0 = the interface has none of
// that kind. The first endpoint of each kind counts.
struct RkUsbEndpoints {
    std::uint8_t interfaceNumber = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t bulkOut = 0;
    std::uint8_t bulkIn = 0;
    std::uint8_t interruptIn = 0;
};

// The ids of an 18-byte device descriptor; nothing for anything else.
std::optional<RkUsbIds> ParseDeviceDescriptor(std::span<const std::uint8_t> bytes);

// The first interface of the configuration that the recovery device / an MTP device uses.
std::optional<RkUsbEndpoints> FindRecoveryInterface(std::span<const std::uint8_t> configuration);
std::optional<RkUsbEndpoints> FindMtpInterface(std::span<const std::uint8_t> configuration);

}  // namespace rk::linuxusb
