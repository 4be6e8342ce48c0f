/*
 * Walks a HID report descriptor item by item and adds up the bits of each input and output report,
 * kept apart by report id. Global items change the current size, count and id; each Input or
 * Output item then adds size times count to the report of that id. At the end the bits become
 * whole bytes, from which the layout's methods derive lengths that include the id byte.
 */
#include "platform/linux/usb_hid_descriptor.h"

#include <algorithm>
#include <vector>

namespace rk::linuxusb {
namespace {

constexpr std::uint8_t kTypeMain = 0;
constexpr std::uint8_t kTypeGlobal = 1;
constexpr std::uint8_t kTagInput = 0x8;
constexpr std::uint8_t kTagOutput = 0x9;
constexpr std::uint8_t kTagReportSize = 0x7;
constexpr std::uint8_t kTagReportId = 0x8;
constexpr std::uint8_t kTagReportCount = 0x9;
constexpr std::uint8_t kTagPush = 0xA;
constexpr std::uint8_t kTagPop = 0xB;
constexpr std::uint8_t kLongItem = 0xFE;
constexpr std::size_t kMaxPushDepth = 16;
// A report may hold at most 65535 bytes, the id byte not counted.
constexpr std::uint64_t kMaxReportBits = 65535ull * 8;

// The part of the global state that decides lengths; Push saves all three values and Pop brings
// them back together.
struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// Adds the id byte to the longest report and caps the sum, because 65535 data bytes plus one would
// wrap to 0 in 16 bits. An empty map gives 0, not 1.
std::uint16_t Longest(const std::map<std::uint8_t, std::uint32_t>& reports) {
    std::uint32_t longest = 0;
    for (const auto& [id, bytes] : reports) {
        longest = std::max(longest, bytes);
    }
    return reports.empty()
               ? 0
               : static_cast<std::uint16_t>(std::min<std::uint32_t>(longest + 1, 0xFFFF));
}

}  // namespace

std::uint16_t RkHidReportLayout::OutputReportLength() const {
    return Longest(outputBytes);
}
std::uint16_t RkHidReportLayout::InputReportLength() const {
    return Longest(inputBytes);
}

std::optional<std::uint32_t> RkHidReportLayout::OutputWriteLength(std::uint8_t reportId) const {
    const auto it = outputBytes.find(reportId);
    if (it == outputBytes.end()) {
        return std::nullopt;
    }
    return it->second + 1;
}

std::optional<RkHidReportLayout> ParseHidReportDescriptor(std::span<const std::uint8_t> bytes) {
    std::map<std::uint8_t, std::uint64_t> outputBits;
    std::map<std::uint8_t, std::uint64_t> inputBits;
    Globals globals;
    std::vector<Globals> stack;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t prefix = bytes[at];
        // Tested before the short-item decoding, which would read this prefix as an item with two
        // data bytes and lose step. The byte after the prefix holds the data length, and a third
        // header byte follows it.
        if (prefix == kLongItem) {
            if (at + 3 > bytes.size()) {
                return std::nullopt;
            }
            at += 3 + std::size_t{bytes[at + 1]};
            if (at > bytes.size()) {
                return std::nullopt;
            }
            continue;
        }
        // The two low bits encode 0, 1, 2 or 4 data bytes, so 3 stands for 4. Prefix 0x75, for
        // example, has one data byte, type 1 and tag 7: a Report Size.
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (at + 1 + size > bytes.size()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // Item data is little-endian: bytes 0x00 0x02 give 512.
            value |= std::uint32_t{bytes[at + 1 + i]} << (8 * i);
        }
        const std::uint8_t type = (prefix >> 2) & 3;
        const std::uint8_t tag = prefix >> 4;
        at += 1 + size;

        if (type == kTypeGlobal) {
            switch (tag) {
                case kTagReportSize:
                    globals.reportSize = value;
                    break;
                case kTagReportCount:
                    globals.reportCount = value;
                    break;
                case kTagReportId:
                    globals.reportId = static_cast<std::uint8_t>(value);
                    break;
                case kTagPush:
                    if (stack.size() == kMaxPushDepth) {
                        return std::nullopt;
                    }
                    stack.push_back(globals);
                    break;
                case kTagPop:
                    if (stack.empty()) {
                        return std::nullopt;
                    }
                    globals = stack.back();
                    stack.pop_back();
                    break;
                default:
                    break;
            }
        } else if (type == kTypeMain && (tag == kTagInput || tag == kTagOutput)) {
            // The lookup creates the entry, so a report counts as declared even with zero bits.
            // Several items with the same id add up.
            std::uint64_t& bits = (tag == kTagOutput ? outputBits : inputBits)[globals.reportId];
            // Widened before multiplying: two 32-bit factors plus a sum within the limit still fit
            // in 64 bits, so the check below sees the true total.
            bits += std::uint64_t{globals.reportSize} * globals.reportCount;
            if (bits > kMaxReportBits) {
                return std::nullopt;
            }
        }
    }
    RkHidReportLayout layout;
    for (const auto& [id, bits] : outputBits) {
        // Rounds up to whole bytes: 12 bits take 2 bytes, and 64 fields of 8 bits take 64, which
        // is reported as 65 with the id byte.
        layout.outputBytes[id] = static_cast<std::uint32_t>((bits + 7) / 8);
    }
    for (const auto& [id, bits] : inputBits) {
        layout.inputBytes[id] = static_cast<std::uint32_t>((bits + 7) / 8);
    }
    return layout;
}

}  // namespace rk::linuxusb
