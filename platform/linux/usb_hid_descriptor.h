// Output and input report lengths from a HID report descriptor. The HID library of the Linux
// host cannot tell them, and a hidraw write is sent as it is, so the host reads the descriptor
// (from sysfs) and works the lengths out itself.
//
// Only what decides the lengths is read: the global items Report Size, Report Count, Report ID,
// Push and Pop, and the main items Input and Output (Feature reports do not count). Long items
// are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>

namespace rk::linuxusb {

struct RkHidReportLayout {
    // Bytes of each report (report id 0 when the descriptor declares no ids), without the
    // report-id byte.
    std::map<std::uint8_t, std::uint32_t> outputBytes;
    std::map<std::uint8_t, std::uint32_t> inputBytes;

    // The longest report plus the report-id byte, as the program's HID device reports it;
    // 0 without reports of that kind.
    std::uint16_t OutputReportLength() const;
    std::uint16_t InputReportLength() const;
    // Bytes to write for a report with this id, the id byte included; nothing for an id the
    // descriptor does not declare.
    std::optional<std::uint32_t> OutputWriteLength(std::uint8_t reportId) const;
};

// Nothing when the descriptor is cut off inside an item, nests Push deeper than 16 levels, pops
// more than it pushed, or declares reports longer than 64 KiB.
std::optional<RkHidReportLayout> ParseHidReportDescriptor(std::span<const std::uint8_t> bytes);

}  // namespace rk::linuxusb
