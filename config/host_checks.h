// Three facts about the host decide how the program behaves: its class (which desktop version,
// or Linux), whether the user may reach the player (administrator rights; on Linux, root or
// access to the player's device nodes), and whether the player can be looked for as an MTP
// device. The host answers them; this file holds what the program concludes from them.
#pragma once

#include <cstdint>
#include <span>

#include "framework/base.h"
#include "platform/host.h"
#include "platform/host_class.h"

namespace rk {

HostOsClass GetHostOsClass(IRkHost& host);
bool IsUserAdmin(IRkHost& host);

// What the classes mean to the rest of the program.
bool IsSupportedHost(HostOsClass osClass);          // every class but 9
bool Is64BitHost(HostOsClass osClass);              // 4, 8 and 11
bool RunsRemovalPopupWatcher(HostOsClass osClass);  // 2
bool RunsWindowCloser(HostOsClass osClass);         // 7, 8 and 11
bool LooksForMtpSupport(HostOsClass osClass);       // 3, 4, 7, 8, 11 and Linux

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
