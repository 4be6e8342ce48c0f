// The udev rules that let the user at the local desktop reach the player in every form without
// root: its SCSI generic node and block devices as a mass-storage device, its USB device node as
// an MTP device and as the boot ROM's bulk device, and its hidraw node as the boot ROM's HID
// device. The text is made from the product's USB ids, by the program and (for packaging) by the
// build, through the same function: what the package installs and what the program checks and
// installs are the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rk::access {

// The name sorts before 73-seat-late.rules, which turns the uaccess tag into an ACL for the
// active session; a later name would tag the device too late and silently grant nothing.
inline constexpr std::string_view kRulesFileName = "70-rkupdater.rules";

struct RkAccessIds {
    std::uint16_t playerVendorId = 0;     // every mass-storage form and MTP
    std::uint16_t playerProductId = 0;    // the MTP form
    std::uint16_t recoveryVendorId = 0;   // the boot ROM, bulk and HID
    std::uint16_t recoveryProductId = 0;  // the boot ROM's bulk device
    std::vector<std::uint16_t> hidProductIds;
};

// The ids of this product (config/product_ids.h).
RkAccessIds ProductAccessIds();

// The rules file's text for these ids: one rule a line, lower-case hexadecimal ids.
std::string ComposeAccessRules(const RkAccessIds& ids);

// The program's own rules: ComposeAccessRules(ProductAccessIds()).
std::string ProductAccessRules();

}  // namespace rk::access
