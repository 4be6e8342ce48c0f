// The system's error values as the host seam's: the common failures become the errno numbers
// the program compares against (kSysErrBusy, kSysErrNotFound, ...); any other value keeps its
// number with bit 29 set (the system's "customer" bit, which no error of its own carries), so it
// can never be taken for an errno value and the log still shows what the system said.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace rk::winhost {

inline constexpr RkSysError kRkWinErrorFlag = 0x20000000;

RkSysError FromWinError(std::uint32_t winError);

}  // namespace rk::winhost
