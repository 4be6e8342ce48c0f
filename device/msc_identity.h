// How a player in a mass-storage form identifies itself: the INQUIRY vendor and product texts
// (compared case-insensitively over the texts' own lengths) and, outside the updater form, the
// USB ids of the device the volume belongs to. The engine fills the product's identity from its
// configuration; the updater firmware's identity is fixed.
#pragma once

#include <cstdint>
#include <string>

struct RkMscIdentity {
    std::string vendor;   // INQUIRY bytes 8 on
    std::string product;  // INQUIRY bytes 16 on
    std::uint16_t usbVendorId = 0;
    std::uint16_t usbProductId = 0;

    // The updater firmware: vendor "_Generic", product "MSC Recovery" and four spaces.
    static RkMscIdentity Updater() { return {"_Generic", "MSC Recovery    ", 0, 0}; }
};
