/*
 * Reads raw USB descriptors and picks an interface by its class and endpoints. ParseInterfaces
 * walks the configuration once and gathers one record per interface, and FindInterface returns the
 * first record its predicate accepts. The two public finders differ only in that predicate.
 * Lengths are checked before the bytes they cover are read, and a malformed configuration gives no
 * result, not a partial one.
 */
#include "platform/linux/usb_descriptors.h"

#include <vector>

namespace rk::linuxusb {
namespace {

constexpr std::uint8_t kTypeDevice = 1;
constexpr std::uint8_t kTypeConfiguration = 2;
constexpr std::uint8_t kTypeInterface = 4;
constexpr std::uint8_t kTypeEndpoint = 5;
constexpr std::size_t kDeviceLength = 18;
constexpr std::size_t kConfigurationLength = 9;
constexpr std::size_t kInterfaceLength = 9;
constexpr std::size_t kEndpointLength = 7;
constexpr std::uint8_t kEndpointIn = 0x80;
constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kTransferBulk = 2;
constexpr std::uint8_t kTransferInterrupt = 3;
constexpr std::uint8_t kClassStillImage = 0x06;
constexpr std::uint8_t kClassVendor = 0xFF;

// Low byte first: 0x34 0x12 gives 0x1234. The caller must have checked that `at + 1` is inside the
// span.
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The first alternate setting of every interface, in descriptor order; nothing when the
// configuration is malformed.
std::optional<std::vector<RkUsbEndpoints>> ParseInterfaces(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kConfigurationLength || bytes[0] < kConfigurationLength ||
        bytes[1] != kTypeConfiguration) {
        return std::nullopt;
    }
    const std::size_t total = Le16(bytes, 2);
    // The walk is bounded by the total the descriptor states, so bytes after it are ignored; a
    // total larger than the data is refused.
    if (total < bytes[0] || total > bytes.size()) {
        return std::nullopt;
    }
    std::vector<RkUsbEndpoints> interfaces;
    bool inFirstAlternate = false;
    for (std::size_t at = bytes[0]; at < total;) {
        const std::size_t length = bytes[at];
        // A length of 0 would keep the loop on the same spot for ever, and d[1] below needs at
        // least two bytes.
        if (length < 2 || length > total - at) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> d = bytes.subspan(at, length);
        at += length;
        if (d[1] == kTypeInterface) {
            if (length < kInterfaceLength) {
                return std::nullopt;
            }
            // While a later alternate setting is being read the flag is false, so its endpoints
            // aren't mixed into the record of alternate setting 0.
            inFirstAlternate = d[3] == 0;
            if (inFirstAlternate) {
                interfaces.push_back({d[2], d[5], 0, 0, 0});
            }
        } else if (d[1] == kTypeEndpoint && inFirstAlternate) {
            if (length < kEndpointLength) {
                return std::nullopt;
            }
            // back() is valid because the flag only becomes true together with a push_back.
            RkUsbEndpoints& e = interfaces.back();
            const std::uint8_t address = d[2];
            const std::uint8_t type = d[3] & kTransferTypeMask;
            const bool in = (address & kEndpointIn) != 0;
            // Zero means not found yet, so the first endpoint of each kind is kept. For example,
            // address 0x81 of bulk type goes to bulkIn and 0x02 to bulkOut.
            if (type == kTransferBulk && !in && e.bulkOut == 0) {
                e.bulkOut = address;
            } else if (type == kTransferBulk && in && e.bulkIn == 0) {
                e.bulkIn = address;
            } else if (type == kTransferInterrupt && in && e.interruptIn == 0) {
                e.interruptIn = address;
            }
        }
    }
    return interfaces;
}

template <class Accept>
std::optional<RkUsbEndpoints> FindInterface(std::span<const std::uint8_t> configuration,
                                            Accept accept) {
    const auto interfaces = ParseInterfaces(configuration);
    if (!interfaces) {
        return std::nullopt;
    }
    for (const RkUsbEndpoints& e : *interfaces) {
        if (accept(e)) {
            return e;
        }
    }
    return std::nullopt;
}

}  // namespace

// The vendor id sits at bytes 8 and 9, the product id at 10 and 11; the exact length check covers
// both reads.
std::optional<RkUsbIds> ParseDeviceDescriptor(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kDeviceLength || bytes[0] != kDeviceLength || bytes[1] != kTypeDevice) {
        return std::nullopt;
    }
    return RkUsbIds{Le16(bytes, 8), Le16(bytes, 10)};
}

std::optional<RkUsbEndpoints> FindRecoveryInterface(std::span<const std::uint8_t> configuration) {
    return FindInterface(configuration, [](const RkUsbEndpoints& e) {
        return e.interfaceClass == kClassVendor && e.bulkOut != 0;
    });
}

// A vendor-class interface with all three endpoints passes this test and FindRecoveryInterface
// alike; one with bulk OUT alone passes only the latter.
std::optional<RkUsbEndpoints> FindMtpInterface(std::span<const std::uint8_t> configuration) {
    return FindInterface(configuration, [](const RkUsbEndpoints& e) {
        return (e.interfaceClass == kClassStillImage || e.interfaceClass == kClassVendor) &&
               e.bulkOut != 0 && e.bulkIn != 0 && e.interruptIn != 0;
    });
}

}  // namespace rk::linuxusb
