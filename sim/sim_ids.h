// The virtual player's own identities, made up for the simulator and belonging to no real maker.
// They match the updater's product configuration so a factory-fresh player is found as it is;
// a player can be given any other ids through its settings (rksim change --set vendorId=0x....).
#pragma once

#include <cstdint>

namespace rksim::ids {

inline constexpr std::uint16_t kVendorId = 0xF1E7;           // player, all firmware forms
inline constexpr std::uint16_t kProductId = 0x2D10;          // hostlink, limited and MTP
inline constexpr std::uint16_t kUpdaterProductId = 0x2D1F;   // updater firmware
inline constexpr std::uint16_t kRecoveryVendorId = 0xF1E8;   // boot ROM
inline constexpr std::uint16_t kRecoveryProductId = 0x3A01;  // boot ROM, bulk device
inline constexpr std::uint16_t kHidProductIds[3] = {0x3B01, 0x3B02, 0x3B03};  // boot ROM, HID
inline constexpr std::uint16_t kChipId = 0x4C21;
inline constexpr std::uint16_t kRomRevision = 0x0003;
inline constexpr std::uint32_t kNandManufacturerId = 0x9A;

inline constexpr const char* kInquiryVendor = "ZUMA";
inline constexpr const char* kInquiryProduct = "HALCYRA";
inline constexpr const char* kMtpManufacturer = "Zuma Corporation";
inline constexpr const char* kUpdaterVendor = "_Generic";
inline constexpr const char* kUpdaterProduct = "MSC Recovery";

}  // namespace rksim::ids
