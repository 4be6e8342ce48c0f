// The numeric identity of this product on the USB bus and the chip generation boundary.
// All values here are our own, chosen for this project; they belong to no real vendor or device.
// Change them only together with the virtual player and the device access rules that match them.
#pragma once

#include <array>
#include <cstdint>

namespace rk::product {

// The player in hostlink or limited mode (mass storage) and as an MTP device.
inline constexpr std::uint16_t kUsbVendorId = 0xF1E7;
inline constexpr std::uint16_t kUsbProductId = 0x2D10;

// The boot ROM's recovery-class bulk device.
inline constexpr std::uint16_t kRecoveryVendorId = 0xF1E8;
inline constexpr std::uint16_t kRecoveryProductId = 0x3A01;

// The boot ROM's HID recovery device: the recovery vendor id with one of these product ids.
inline constexpr std::array<std::uint16_t, 3> kHidRecoveryProductIds = {0x3B01, 0x3B02, 0x3B03};

// Chip ids from this value on belong to the GenB family (and later ones).
inline constexpr std::uint16_t kFirstGenBChipId = 0x5A20;

}  // namespace rk::product
