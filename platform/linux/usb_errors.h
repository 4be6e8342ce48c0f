// Error numbers of the USB libraries, turned into the host seam's system errors (errno values).
#pragma once

#include "platform/host.h"

namespace rk::linuxusb {

// A libusb result (0 or a negative LIBUSB_ERROR_* value) as an errno value; 0 stays 0.
RkSysError FromLibusbError(int code);

// The errno left by a failed hidraw write or open, folded onto the seam's common numbers where
// one fits (a vanished device is always kSysErrNoDevice).
RkSysError FromHidErrno(int error);

}  // namespace rk::linuxusb
