#include "access/linux/access_system_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/desktop_process.h"
#include "platform/system/fd_io.h"

namespace rk::access {
namespace {

// Programs that run as root are taken from these only: a directory in the user's PATH could
// hold anything, and pkexec would run it with the administrator's blessing.
constexpr std::array<std::string_view, 4> kSystemProgramDirs = {"/usr/bin", "/bin", "/usr/sbin",
                                                                "/sbin"};

}  // namespace

CRkLinuxAccessSystem::CRkLinuxAccessSystem(std::string tempRoot) : m_tempRoot(std::move(tempRoot)) {
    if (m_tempRoot.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        m_tempRoot = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    }
}

int CRkLinuxAccessSystem::MakePrivateDirectory(std::string& path) {
    std::string pattern = m_tempRoot;
    if (pattern.back() != '/') {
        pattern += '/';
    }
    pattern += "rkupdater-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return errno;
    }
    path = buffer.data();
    return 0;
}

int CRkLinuxAccessSystem::WriteNewFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    // The umask may have taken bits off; the rules must be readable by udev.
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    if (error == 0) {
        error = rk::RkWriteFully(
            fd, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

void CRkLinuxAccessSystem::RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

void CRkLinuxAccessSystem::RemoveDirectory(const std::string& path) {
    ::rmdir(path.c_str());
}

std::string CRkLinuxAccessSystem::FindSystemProgram(std::string_view name) {
    return rk::desktop::FindExecutableIn(name, kSystemProgramDirs);
}

RkRunResult CRkLinuxAccessSystem::Run(const std::vector<std::string>& argv) {
    // Standard error stays with ours, so that a text-mode prompt can reach the user.
    const rk::desktop::RkProcessResult r = rk::desktop::RunProcess(argv);
    return {r.spawnError, r.exitStatus};
}

}  // namespace rk::access
