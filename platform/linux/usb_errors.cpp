/*
 * Folds the failure codes of libusb and of hidraw calls onto the host seam's error numbers, so
 * callers compare against one set of values. Both functions are plain lookups without state; they
 * differ in how they treat a code they do not know.
 */
#include "platform/linux/usb_errors.h"

#include <libusb.h>

#include <cerrno>

namespace rk::linuxusb {

RkSysError FromLibusbError(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return kSysOk;
        case LIBUSB_ERROR_IO:
            return kSysErrIo;
        case LIBUSB_ERROR_INVALID_PARAM:
            return kSysErrInvalid;
        case LIBUSB_ERROR_ACCESS:
            return kSysErrAccess;
        case LIBUSB_ERROR_NO_DEVICE:
            return kSysErrNoDevice;
        case LIBUSB_ERROR_NOT_FOUND:
            return kSysErrNotFound;
        case LIBUSB_ERROR_BUSY:
            return kSysErrBusy;
        case LIBUSB_ERROR_TIMEOUT:
            return kSysErrTimedOut;
        case LIBUSB_ERROR_OVERFLOW:
            return EOVERFLOW;
        case LIBUSB_ERROR_PIPE:
            return EPIPE;
        case LIBUSB_ERROR_INTERRUPTED:
            return EINTR;
        case LIBUSB_ERROR_NO_MEM:
            return ENOMEM;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return kSysErrNotSupported;
        // Any other libusb code becomes a general I/O error, so an unknown failure is never taken
        // for success.
        default:
            return kSysErrIo;
    }
}

RkSysError FromHidErrno(int error) {
    switch (error) {
        case 0:
            return kSysErrIo;  // failed without saying why
        case ENODEV:
        case ESHUTDOWN:
        case ENXIO:
            return kSysErrNoDevice;
        case ETIMEDOUT:
            return kSysErrTimedOut;
        // Other errno values pass through unchanged, since the seam's errors are errno values
        // themselves.
        default:
            return static_cast<RkSysError>(error);
    }
}

}  // namespace rk::linuxusb
