/*
 * Turns USB ids into the text of a udev rules file. ProductAccessIds gathers the ids from the
 * product constants, ComposeAccessRules renders them, and ProductAccessRules chains the two. The
 * text depends on the ids alone, so equal ids give identical bytes, which the exact comparison in
 * CheckAccessRules relies on.
 */
#include "access/access_rules.h"

#include <cstdio>

#include "config/product_ids.h"

namespace rk::access {
namespace {

// udev compares these ids as strings with sysfs, which pads them to four digits: 0x5ac must come
// out as "05ac", not "5ac".
std::string Hex4(std::uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
    return text;
}

// ATTR looks at the device itself, and the DEVTYPE match leaves out the interfaces below it.
std::string UsbDeviceRule(std::uint16_t vendorId, std::uint16_t productId) {
    return "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + Hex4(vendorId) +
           "\", ATTR{idProduct}==\"" + Hex4(productId) + "\", TAG+=\"uaccess\"\n";
}

}  // namespace

RkAccessIds ProductAccessIds() {
    RkAccessIds ids;
    ids.playerVendorId = rk::product::kUsbVendorId;
    ids.playerProductId = rk::product::kUsbProductId;
    ids.recoveryVendorId = rk::product::kRecoveryVendorId;
    ids.recoveryProductId = rk::product::kRecoveryProductId;
    ids.hidProductIds.assign(rk::product::kHidRecoveryProductIds.begin(),
                             rk::product::kHidRecoveryProductIds.end());
    return ids;
}

std::string ComposeAccessRules(const RkAccessIds& ids) {
    const std::string vendor = Hex4(ids.playerVendorId);
    std::string text;
    text +=
        "# Access for the user at the local desktop to a portable player that rkupdater updates.\n"
        "# Made by rkupdater from its product configuration. A changed copy counts as not\n"
        "# installed, and rkupdater offers to install its own again.\n"
        "\n"
        "# Mass storage with the normal, limited or updater firmware: the SCSI generic node\n"
        "# (vendor commands) and the disk and partition nodes. The updater firmware comes up\n"
        "# under a product id of its own, so these match the vendor id alone.\n";
    // ATTRS also searches the parent devices; the SCSI and block nodes carry no idVendor of their
    // own, the USB device above them does.
    text += "SUBSYSTEM==\"scsi_generic\", ATTRS{idVendor}==\"" + vendor + "\", TAG+=\"uaccess\"\n";
    text += "SUBSYSTEM==\"block\", ATTRS{idVendor}==\"" + vendor + "\", TAG+=\"uaccess\"\n";
    text += "\n# MTP: the USB device node.\n";
    text += UsbDeviceRule(ids.playerVendorId, ids.playerProductId);
    text += "\n# The boot ROM's recovery bulk device: the USB device node.\n";
    text += UsbDeviceRule(ids.recoveryVendorId, ids.recoveryProductId);
    if (!ids.hidProductIds.empty()) {
        text += "\n# The boot ROM's HID device: the hidraw node.\n";
    }
    // One rule for each id, all under the recovery vendor; an empty list adds neither heading nor
    // rule.
    for (std::uint16_t product : ids.hidProductIds) {
        text += "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" + Hex4(ids.recoveryVendorId) +
                "\", ATTRS{idProduct}==\"" + Hex4(product) + "\", TAG+=\"uaccess\"\n";
    }
    return text;
}

std::string ProductAccessRules() {
    return ComposeAccessRules(ProductAccessIds());
}

}  // namespace rk::access
