/*
 * Wraps an open descriptor as a host file and puts the errors of opening a plain file into words.
 * The systems' own openers hand their descriptor to the wrapper, which closes it when destroyed.
 */
#include "platform/system/plain_file.h"

#include <cerrno>
#include <cstring>

#include "platform/system/fd_io.h"

namespace rk {

namespace {

// Sole owner of the descriptor. It cannot be copied, since two copies would close the same number
// twice.
class CRkFdHostFile final : public IRkHostFile {
public:
    explicit CRkFdHostFile(int fd) : m_fd(fd) {}
    ~CRkFdHostFile() override { RkCloseFile(m_fd); }
    CRkFdHostFile(const CRkFdHostFile&) = delete;
    CRkFdHostFile& operator=(const CRkFdHostFile&) = delete;

    RkSysError Write(std::span<const std::uint8_t> data) override {
        return static_cast<RkSysError>(RkWriteFully(m_fd, data));
    }

private:
    int m_fd;
};

}  // namespace

std::unique_ptr<IRkHostFile> RkHostFileOnDescriptor(int fd) {
    return std::make_unique<CRkFdHostFile>(fd);
}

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
    // Other values are taken as errno numbers, which is what the openers cast into RkSysError.
    return std::string("cannot be written: ") + std::strerror(static_cast<int>(error));
}

}  // namespace rk
