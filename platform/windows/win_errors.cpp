/*
 * A single switch turns a system error number into the host seam's. Related numbers share one
 * result, so callers can test for a kind of failure and not for a particular number, and success
 * maps to kSysOk.
 */
#include "platform/windows/win_errors.h"

#include "platform/windows/win_sys.h"

namespace rk::winhost {

RkSysError FromWinError(std::uint32_t winError) {
    switch (winError) {
        case kWinOk:
            return kSysOk;
        case kWinErrFileNotFound:
        case kWinErrPathNotFound:
            return kSysErrNotFound;
        case kWinErrAccessDenied:
            return kSysErrAccess;
        case kWinErrSharingViolation:
        case kWinErrLockViolation:
        case kWinErrBusy:
            return kSysErrBusy;
        case kWinErrFileExists:
        case kWinErrAlreadyExists:
            return kSysErrExists;
        case kWinErrInvalidParameter:
        case kWinErrInvalidHandle:
            return kSysErrInvalid;
        case kWinErrNotSupported:
        case kWinErrInvalidFunction:
            return kSysErrNotSupported;
        case kWinErrSemTimeout:
        case kWinErrTimeout:
            return kSysErrTimedOut;
        case kWinErrNotReady:
        case kWinErrNoMediaInDrive:
            return kSysErrNoMedium;
        case kWinErrDeviceNotConnected:
        case kWinErrNoSuchDevice:
            return kSysErrNoDevice;
        case kWinErrDiskFull:
            return kSysErrNoSpace;
        case kWinErrGenFailure:
            return kSysErrIo;
        default:
            // The flag leaves the low bits readable: 13, which no case names, becomes 0x2000000D.
            // Mask it off before asking the system for that number's text.
            return kRkWinErrorFlag | winError;
    }
}

}  // namespace rk::winhost
