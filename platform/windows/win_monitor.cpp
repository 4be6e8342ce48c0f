/*
 * Filters raw device-change messages down to an arrival, a removal or nothing. ParseDeviceChange
 * checks the event, then the record's length, then its type, and reads a field once the length is
 * known to cover it. The helpers check no bounds themselves and rely on that order. Nothing is
 * kept between messages.
 */
#include "platform/windows/win_monitor.h"

#include <algorithm>
#include <array>

#include "platform/windows/win_sys.h"

namespace rk::winhost {

namespace {

// USB devices as a whole ({A5DCBF10-6530-11D2-901F-00C04FB951ED}).
constexpr RkWinGuid kGuidUsbDeviceInterface{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The first three fields are little-endian and the last eight bytes are taken in order; needs 16
// bytes from `at`.
RkWinGuid GuidAt(std::span<const std::uint8_t> b, std::size_t at) {
    RkWinGuid g;
    g.data1 = Get32(b, at);
    g.data2 = static_cast<std::uint16_t>(b[at + 4] | b[at + 5] << 8);
    g.data3 = static_cast<std::uint16_t>(b[at + 6] | b[at + 7] << 8);
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at + 8), 8, g.data4.begin());
    return g;
}

bool IsWatchedClass(const RkWinGuid& g) {
    static constexpr std::array<RkWinGuid, 5> kWatched = {kGuidVolumeInterface, kGuidDiskInterface,
                                                          kGuidHidInterface, kGuidRecoveryInterface,
                                                          kGuidUsbDeviceInterface};
    return std::find(kWatched.begin(), kWatched.end(), g) != kWatched.end();
}

}  // namespace

std::optional<RkDeviceChangeKind> ParseDeviceChange(std::uint32_t event,
                                                    std::span<const std::uint8_t> record) {
    if (event != kDbtDeviceArrival && event != kDbtDeviceRemoveComplete) {
        return std::nullopt;
    }
    if (record.size() < kBroadcastHeaderSize) {
        return std::nullopt;
    }
    const std::uint32_t size = Get32(record, 0);
    if (size < kBroadcastHeaderSize || size > record.size()) {
        return std::nullopt;
    }
    // Cut to the size the record claims, so bytes behind it are not read as fields: a record
    // claiming 12 bytes in a 40-byte span has no class GUID.
    const std::span<const std::uint8_t> r = record.first(size);
    const std::uint32_t type = Get32(r, 4);
    bool watched = false;
    if (type == kDbtDevTypVolume) {
        // A volume record with an empty unit mask names no drive letter and is dropped.
        watched = r.size() >= kBroadcastVolumeSize && Get32(r, 12) != 0;
    } else if (type == kDbtDevTypDeviceInterface) {
        watched = r.size() >= kBroadcastInterfaceMinSize && IsWatchedClass(GuidAt(r, 12));
    }
    if (!watched) {
        return std::nullopt;
    }
    return event == kDbtDeviceArrival ? RkDeviceChangeKind::kArrival : RkDeviceChangeKind::kRemoval;
}

}  // namespace rk::winhost
