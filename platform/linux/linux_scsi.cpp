#include "platform/linux/linux_scsi.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rk::linuxhost {
namespace {

constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr unsigned kDriverSense = 0x08;
// Host bytes worth their own system error.
constexpr unsigned kDidNoConnect = 1;
constexpr unsigned kDidTimeOut = 3;
constexpr unsigned kDidBadTarget = 4;

}  // namespace

// The header only points at the request's buffers and at `sense`, so these must stay alive and in
// place until the ioctl has returned.
void BuildSgIo(const RkScsiRequest& request, std::array<std::uint8_t, kSenseRoom>& sense,
               sg_io_hdr& header) {
    std::memset(&header, 0, sizeof header);
    sense.fill(0);
    header.interface_id = 'S';
    header.cmd_len = static_cast<unsigned char>(std::min<std::size_t>(request.cdb.size(), 16));
    header.cmdp = const_cast<unsigned char*>(request.cdb.data());
    header.mx_sb_len = static_cast<unsigned char>(sense.size());
    header.sbp = sense.data();
    // Multiplied in 64 bits and then capped: 5,000,000 s is 5,000,000,000 ms, which becomes
    // 4,294,967,295 instead of wrapping to a much shorter timeout.
    const std::uint64_t ms = std::uint64_t{request.timeoutSec} * 1000;
    header.timeout =
        static_cast<unsigned>(std::min<std::uint64_t>(ms, std::numeric_limits<unsigned>::max()));
    switch (request.direction) {
        case RkScsiDirection::kIn:
            header.dxfer_direction = SG_DXFER_FROM_DEV;
            header.dxferp = request.dataIn.data();
            header.dxfer_len = static_cast<unsigned>(request.dataIn.size());
            break;
        case RkScsiDirection::kOut:
            header.dxfer_direction = SG_DXFER_TO_DEV;
            header.dxferp = const_cast<std::uint8_t*>(request.dataOut.data());
            header.dxfer_len = static_cast<unsigned>(request.dataOut.size());
            break;
        case RkScsiDirection::kNone:
            header.dxfer_direction = SG_DXFER_NONE;
            break;
    }
    // A data direction with an empty buffer goes out as a command without transfer.
    if (header.dxfer_len == 0) {
        header.dxfer_direction = SG_DXFER_NONE;
        header.dxferp = nullptr;
    }
}

RkScsiResult ClassifySgIo(const sg_io_hdr& header, int ioctlError,
                          const std::array<std::uint8_t, kSenseRoom>& sense) {
    RkScsiResult result;
    if (ioctlError != 0) {
        result.systemError = static_cast<RkSysError>(ioctlError);
        return result;
    }
    if (header.host_status != 0) {
        switch (header.host_status) {
            case kDidNoConnect:
            case kDidBadTarget:
                result.systemError = kSysErrNoDevice;
                break;
            case kDidTimeOut:
                result.systemError = kSysErrTimedOut;
                break;
            default:
                result.systemError = kSysErrIo;
                break;
        }
        return result;
    }
    // Only the low four bits hold the driver code, so the upper ones must not count as an error.
    const unsigned driver = header.driver_status & 0x0F;
    if (driver != 0 && driver != kDriverSense) {
        result.systemError = kSysErrIo;
        return result;
    }
    const std::size_t senseLength = std::min<std::size_t>(header.sb_len_wr, sense.size());
    // The driver can flag sense while the status byte is zero. With sense bytes present that is
    // reported as a check condition too; without them the status byte decides.
    if (header.status == kStatusCheckCondition || (driver == kDriverSense && senseLength > 0)) {
        result.scsiStatus = kStatusCheckCondition;
        result.senseLength =
            static_cast<std::uint8_t>(KeptSense(sense.data(), senseLength, result.sense));
        return result;
    }
    if (header.status != 0) {
        result.scsiStatus = header.status;
        return result;
    }
    // The residue is the part not transferred: 512 bytes asked with a residue of 112 gives 400.
    // The clamp keeps a negative residue from raising the count above the request.
    const int resid = std::clamp(header.resid, 0, static_cast<int>(header.dxfer_len));
    result.bytesTransferred = header.dxfer_len - static_cast<unsigned>(resid);
    return result;
}

}  // namespace rk::linuxhost
