// Options for a virtual player that answers to this program's own USB ids in every form it can
// take (normal firmware, updater, boot ROM over bulk and over HID).
#pragma once

#include "config/product_ids.h"
#include "sim/player.h"

inline rksim::CreateOptions RkProductPlayerOptions() {
    rksim::CreateOptions options;
    options.settings.vendorId = rk::product::kUsbVendorId;
    options.settings.productId = rk::product::kUsbProductId;
    options.settings.recoveryVendorId = rk::product::kRecoveryVendorId;
    options.settings.recoveryProductId = rk::product::kRecoveryProductId;
    options.settings.hidProductId = rk::product::kHidRecoveryProductIds[1];
    return options;
}
