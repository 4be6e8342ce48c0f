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
        default:
            return std::nullopt;
    }
}

}  // namespace rkgadget
