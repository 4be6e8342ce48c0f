// One SCSI command through SG_IO: the request header for the host seam's request, and the
// seam's result from what the kernel returned. Sense data in descriptor format is turned into
// the fixed format the program reads (key in byte 2, ASC and ASCQ in bytes 12 and 13).
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstdint>

#include "platform/host.h"
#include "platform/scsi_sense.h"

namespace rk::linuxhost {

// Room the kernel may write sense bytes into.
inline constexpr std::size_t kSenseRoom = 64;

// Fills `header` for `request`; `sense` receives the sense bytes.
void BuildSgIo(const RkScsiRequest& request, std::array<std::uint8_t, kSenseRoom>& sense,
               sg_io_hdr& header);

// The outcome of an SG_IO call that returned `ioctlError` (0 or errno).
RkScsiResult ClassifySgIo(const sg_io_hdr& header, int ioctlError,
                          const std::array<std::uint8_t, kSenseRoom>& sense);

}  // namespace rk::linuxhost
