#include "platform/plain_file.h"

#include <cerrno>
#include <cstring>

namespace rk {

std::string RkPlainFileErrorText(RkSysError error) {
    if (error == static_cast<RkSysError>(ELOOP)) {
        return "is a symbolic link, which is not followed";
    }
    if (error == static_cast<RkSysError>(EISDIR)) {
        return "is a folder";
    }
    if (error == kSysErrInvalid) {
        return "is not a plain file (a FIFO, a device or a socket)";
    }
    if (error == kSysErrBusy) {
        return "keeps changing while it is opened";
    }
    return std::string("cannot be written: ") + std::strerror(static_cast<int>(error));
}

}  // namespace rk
