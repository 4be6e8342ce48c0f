#include "tools/rkgadget/forms.h"

namespace rkgadget {

std::optional<FormGadget> GadgetOfForm(const rksim::Settings& s, rksim::Form form) {
    FormGadget g;
    g.ids.serial = s.serial;
    switch (form) {
        case rksim::Form::kHostlink:
        case rksim::Form::kLimited:
            g.ids.vendorId = s.vendorId;
            g.ids.productId = s.productId;
            g.ids.manufacturer = s.inquiryVendor;
            g.ids.product = s.inquiryProduct;
            g.interfaceName = "Storage";
            g.name = "rk-normal";
            g.bus = 0;
            return g;
        case rksim::Form::kMtp:
            // The normal firmware's other face: the same ids on the same bus, a still-image
            // interface whose name tells the host's MTP library to look closer.
            g.ids.vendorId = s.vendorId;
            g.ids.productId = s.productId;
            g.ids.manufacturer = s.mtpManufacturer;
            g.ids.product = s.inquiryProduct;
            g.interface = {0x06, 0x01, 0x01, true};
            g.interfaceName = "MTP";
            g.name = "rk-mtp";
            g.bus = 0;
            g.service = Service::kMtp;
            return g;
        case rksim::Form::kUpdater:
            g.ids.vendorId = s.vendorId;
            g.ids.productId = s.updaterProductId;
            g.ids.manufacturer = s.updaterVendor;
            g.ids.product = s.updaterProduct;
            g.interfaceName = "Storage";
            g.name = "rk-updater";
            g.bus = 1;
            return g;
        case rksim::Form::kRecovery:
            // The boot ROM: a vendor-class interface, no serial number of its own.
            g.ids.vendorId = s.recoveryVendorId;
            g.ids.productId = s.recoveryProductId;
            g.ids.manufacturer = s.inquiryVendor;
            g.ids.product = "Recovery";
            g.ids.serial.clear();
            g.interface = {0xFF, 0x00, 0x00};
            g.interfaceName = "Boot ROM";
            g.name = "rk-bootrom";
            g.bus = 2;
            g.service = Service::kBootRom;
            return g;
        case rksim::Form::kHid:
            // The boot ROM's HID form shares the recovery device's bus: one boot ROM.
            g.ids.vendorId = s.recoveryVendorId;
            g.ids.productId = s.hidProductId;
            g.ids.manufacturer = s.inquiryVendor;
            g.ids.product = "Recovery HID";
            g.ids.serial.clear();
            g.interfaceName = "Boot ROM HID";
            g.name = "rk-hid";
            g.bus = 2;
            g.service = Service::kHid;
            return g;
        default:
            return std::nullopt;
    }
}

std::vector<std::uint8_t> HidReportDescriptor(const rksim::Settings& s) {
    constexpr std::uint16_t kMaxReport = 4096;
    const std::uint16_t out = s.hidOutputReportLength;
    const std::uint16_t in = s.hidInputReportLength;
    // A report needs its id byte and at least one data byte, so 2 is the shortest length; with 0,
    // the length - 1 below would wrap to 65535.
    if (out < 2 || in < 2 || out > kMaxReport || in > kMaxReport) {
        return {};
    }
    // The maximum takes a two-byte item because HID reads these values as signed: a single byte
    // 0xFF would mean -1.
    std::vector<std::uint8_t> d = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor)
        0x09, 0x01,        // Usage 1
        0xA1, 0x01,        // Collection (application)
        0x15, 0x00,        // Logical Minimum 0
        0x26, 0xFF, 0x00,  // Logical Maximum 255
        0x75, 0x08,        // Report Size 8
    };
    // Report Count is a two-byte item: the bytes after the id.
    const auto report = [&](std::uint8_t id, std::uint8_t usage, std::uint16_t length,
                            std::uint8_t mainItem) {
        // The settings count the id byte but Report Count does not: a length of 513 gives 512
        // (0x0200), written low byte first as 00 02.
        const auto count = static_cast<std::uint16_t>(length - 1);
        d.insert(d.end(), {0x85, id, 0x09, usage, 0x96, static_cast<std::uint8_t>(count & 0xFF),
                           static_cast<std::uint8_t>(count >> 8), mainItem, 0x02});
    };
    // Output and input reports are numbered separately, so id 1 can serve in both directions. Both
    // output reports share one length.
    report(1, 0x02, out, 0x91);  // Output: the command
    report(2, 0x03, out, 0x91);  // Output: data
    report(1, 0x04, in, 0x81);   // Input
    d.push_back(0xC0);           // End Collection
    return d;
}

}  // namespace rkgadget
