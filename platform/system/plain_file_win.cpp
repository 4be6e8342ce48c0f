// Plain files on Windows: the name is looked at first (a link, a junction, a folder or a device
// name is refused), then opened for writing in binary mode, made or emptied. Windows has no
// FIFO that an open could block on, and only a privileged process makes links, so a look before
// the open is the guard that fits.
#include "platform/system/plain_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/system/fd_io.h"

namespace rk {

RkSysError RkCreatePlainFile(const std::string& path, std::unique_ptr<IRkHostFile>& file) {
    file.reset();
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status named = fs::symlink_status(fs::u8path(path), ec);
    if (!ec && fs::exists(named)) {
        if (fs::is_symlink(named)) {
            return static_cast<RkSysError>(ELOOP);
        }
        if (fs::is_directory(named)) {
            return static_cast<RkSysError>(EISDIR);
        }
        if (!fs::is_regular_file(named)) {
            return kSysErrInvalid;
        }
    }
    const int fd =
        ::_wopen(fs::u8path(path).c_str(),
                 _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return static_cast<RkSysError>(errno);
    }
    file = RkHostFileOnDescriptor(fd);
    return kSysOk;
}

}  // namespace rk
