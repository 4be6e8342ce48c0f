// Which host class a desktop version is: the hosts classify themselves with it, and the
// program's checks (config/host_checks.h) say what each class means.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host.h"

namespace rk {

// The class of a desktop host from its version numbers: 5.0 -> 2, 5.1 -> 3, 5.2 and later 5.x
// -> 4, 6.0 -> 7 or (with the 64-bit subsystem key) 8, 6.1 and later -> 11 (kOsWinNewer),
// anything else (a failed query's 0.0, versions before 5) -> 9.
HostOsClass ClassifyDesktopVersion(std::uint32_t major, std::uint32_t minor, bool has64BitKey);

// The installed-versions value of the desktop media player: version 10 or later when the
// unsigned 16-bit number at byte offset 2 is 10 or more. A value too short to hold it is not.
bool IsMediaPlayer10OrLater(std::span<const std::uint8_t> value);

}  // namespace rk
