// Feeds arbitrary descriptors to the Linux host's USB parsers: device and configuration
// descriptors (the interfaces of the recovery and MTP forms) and HID report descriptors (the
// report lengths). Whatever they find must lie inside what they were given.
#include <cstdint>
#include <span>

#include "fuzz/fuzz_input.h"
#include "platform/linux/usb_descriptors.h"
#include "platform/linux/usb_hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (rk::linuxusb::ParseDeviceDescriptor(bytes)) {
        RkFuzzCheck(size == 18);
    }
    for (const auto& found :
         {rk::linuxusb::FindRecoveryInterface(bytes), rk::linuxusb::FindMtpInterface(bytes)}) {
        if (found) {
            // An endpoint found is an address the configuration declared: never 0.
            RkFuzzCheck(found->bulkOut != 0);
        }
    }
    if (const auto layout = rk::linuxusb::ParseHidReportDescriptor(bytes)) {
        const std::uint16_t out = layout->OutputReportLength();
        const std::uint16_t in = layout->InputReportLength();
        RkFuzzCheck(out == 0 || !layout->outputBytes.empty());
        RkFuzzCheck(in == 0 || !layout->inputBytes.empty());
        for (const auto& [id, length] : layout->outputBytes) {
            RkFuzzCheck(length <= 65536);
            const auto write = layout->OutputWriteLength(id);
            RkFuzzCheck(write.has_value() && *write >= length);
        }
        RkFuzzCheck(layout->OutputWriteLength(0xFF).has_value() ==
                    layout->outputBytes.contains(0xFF));
    }
    return 0;
}
