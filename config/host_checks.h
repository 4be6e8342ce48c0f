// Three facts about the host decide how the program behaves: its class (which desktop version,
// or Linux), whether the user may reach the player (administrator rights; on Linux, root or
// access to the player's device nodes), and whether the player can be looked for as an MTP
// device. The host answers them; this file holds what the program concludes from them.
#pragma once

#include <cstdint>
#include <span>

#include "framework/base.h"
#include "platform/host.h"

namespace rk {

// The class of a desktop host from its version numbers: 5.0 -> 2, 5.1 -> 3, 5.2 and later 5.x
// -> 4, 6.0 -> 7 or (with the 64-bit subsystem key) 8, anything else (a failed query's 0.0,
// and every newer version) -> 9.
HostOsClass ClassifyDesktopVersion(std::uint32_t major, std::uint32_t minor, bool has64BitKey);

// The installed-versions value of the desktop media player: version 10 or later when the
// unsigned 16-bit number at byte offset 2 is 10 or more. A value too short to hold it is not.
bool IsMediaPlayer10OrLater(std::span<const std::uint8_t> value);

HostOsClass GetHostOsClass(IRkHost& host);
bool IsUserAdmin(IRkHost& host);

// What the classes mean to the rest of the program.
bool IsSupportedHost(HostOsClass osClass);          // every class but 9
bool Is64BitHost(HostOsClass osClass);              // 4 and 8
bool RunsRemovalPopupWatcher(HostOsClass osClass);  // 2
bool RunsWindowCloser(HostOsClass osClass);         // 7 and 8
bool LooksForMtpSupport(HostOsClass osClass);       // 3, 4, 7, 8 and Linux

}  // namespace rk

// Host facts the program reads more than once: whether the engine looks for the player as an
// MTP device. Made once by the application, from its host.
class CRkGlobals : public CRkBase {
public:
    explicit CRkGlobals(rk::IRkHost& host);
    // Read by the engine's device search.
    bool MtpSearchEnabled() const { return m_hasWmp10 != 0; }

    std::uint8_t m_hasWmp10 = 0;
};
