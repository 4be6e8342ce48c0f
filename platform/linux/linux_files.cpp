// The file system calls of the host that must not be led astray: the user's own private
// folders (the instance lock's), and files below a volume's mount point, where every part of a
// path is opened in turn without following a symbolic link, so that a link on the player's
// volume can neither show a file of the host nor redirect a write out of the volume.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/linux_sys.h"
#include "platform/system/fd_io.h"

namespace rk::linuxhost {

namespace {

// A descriptor opened without blocking (a FIFO or device put under the name cannot hold the
// open): kept, blocking again, in `fd` when it is a plain file; else closed, with EISDIR for a
// folder and EINVAL for any other kind.
int KeepIfPlain(int file, int& fd) {
    struct stat s {};
    if (::fstat(file, &s) != 0 || !S_ISREG(s.st_mode)) {
        ::close(file);
        return S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
    }
    const int status = ::fcntl(file, F_GETFL);
    if (status >= 0) {
        ::fcntl(file, F_SETFL, status & ~O_NONBLOCK);
    }
    fd = file;
    return 0;
}

// The parts of a path below a root, '/' or '\' separated; false for "..", which would leave it.
bool SplitBelow(const std::string& relative, std::vector<std::string>& parts) {
    parts.clear();
    std::string part;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        const char c = i < relative.size() ? relative[i] : '/';
        if (c != '/' && c != '\\') {
            part.push_back(c);
            continue;
        }
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    return true;
}

// The folder holding the last part of `relative` below `root`, every folder on the way opened
// without following a link (ELOOP when one is); `leaf` gets the last part ("" for the root).
int OpenParent(const std::string& root, const std::string& relative, int& dirFd,
               std::string& leaf) {
    std::vector<std::string> parts;
    if (!SplitBelow(relative, parts)) {
        return EINVAL;
    }
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    leaf = parts.empty() ? std::string() : parts.back();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = next < 0 ? errno : 0;
        ::close(fd);
        if (next < 0) {
            return error;
        }
        fd = next;
    }
    dirFd = fd;
    return 0;
}

}  // namespace

int CRkLinuxSys::OpenOwnFolder(const std::string& path, bool create, int& fd) {
    fd = -1;
    if (path.empty() || path.front() != '/') {
        return EINVAL;
    }
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno;
    }
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return errno;
    }
    struct stat s {};
    int error = ::fstat(dir, &s) != 0 ? errno : 0;
    if (error == 0 && s.st_uid != EffectiveUid()) {
        error = EPERM;  // another user's: nothing of this user's goes there
    }
    if (error == 0 && (s.st_mode & 077) != 0) {
        // Others may look in or write: a folder the program made is made private again; one
        // of the session's is taken only when nobody else may write to it.
        if (create) {
            error = ::fchmod(dir, 0700) == 0 ? 0 : errno;
        } else if ((s.st_mode & 022) != 0) {
            error = EPERM;
        }
    }
    if (error != 0) {
        ::close(dir);
        return error;
    }
    fd = dir;
    return 0;
}

int CRkLinuxSys::OpenLockFile(int dirFd, const std::string& name, int& fd) {
    fd = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int file =
            ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file >= 0) {
            fd = file;
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
        file = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0 && errno == ENOENT) {
            continue;  // gone meanwhile
        }
        struct stat s {};
        if (file >= 0 && ::fstat(file, &s) == 0 && S_ISREG(s.st_mode) &&
            s.st_uid == EffectiveUid()) {
            fd = file;
            return 0;
        }
        // A link, something that is no plain file, or a file of another user is no lock of
        // this user's: it goes, and the lock is made anew.
        if (file >= 0) {
            ::close(file);
        }
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return errno;
        }
    }
    return EEXIST;
}

std::string CRkLinuxSys::UserHome(unsigned uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return "";
    }
    return found->pw_dir;
}

int CRkLinuxSys::OpenBelow(const std::string& root, const std::string& relative, int flags,
                           unsigned mode, int& fd) {
    fd = -1;
    int dir = -1;
    std::string leaf;
    if (const int error = OpenParent(root, relative, dir, leaf); error != 0) {
        return error;
    }
    if (leaf.empty()) {
        ::close(dir);
        return EISDIR;
    }
    const int file =
        ::openat(dir, leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 static_cast<mode_t>(mode));
    const int error = file < 0 ? errno : 0;
    ::close(dir);
    if (file < 0) {
        return error == ENXIO ? EINVAL : error;
    }
    return KeepIfPlain(file, fd);
}

int CRkLinuxSys::ListBelow(const std::string& root, const std::string& relative,
                           std::vector<RkNamedStat>& entries) {
    entries.clear();
    int parent = -1;
    std::string leaf;
    if (const int error = OpenParent(root, relative, parent, leaf); error != 0) {
        return error;
    }
    int dir = parent;
    if (!leaf.empty()) {
        dir = ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = dir < 0 ? errno : 0;
        ::close(parent);
        if (dir < 0) {
            return error;
        }
    }
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
        const int error = errno;
        ::close(dir);
        return error;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        RkNamedStat named;
        named.name = name;
        struct stat s {};
        // Described as it is on the volume: a link is a link, never what it points to.
        if (::fstatat(dirfd(listing), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
            named.stat.isLink = S_ISLNK(s.st_mode);
            named.stat.isDirectory = S_ISDIR(s.st_mode);
            named.stat.size = S_ISREG(s.st_mode) ? static_cast<std::uint64_t>(s.st_size) : 0;
        }
        entries.push_back(std::move(named));
    }
    ::closedir(listing);
    return 0;
}

int CRkLinuxSys::MakeDirectoryBelow(const std::string& root, const std::string& relative) {
    int dir = -1;
    std::string leaf;
    if (const int error = OpenParent(root, relative, dir, leaf); error != 0) {
        return error;
    }
    int error = 0;  // an empty path names the root, which is there
    if (!leaf.empty() && ::mkdirat(dir, leaf.c_str(), 0777) != 0) {
        error = errno;
        struct stat s {};
        if (error == EEXIST && ::fstatat(dir, leaf.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(s.st_mode)) {
            error = 0;  // already there, and a real folder
        }
    }
    ::close(dir);
    return error;
}

int CRkLinuxSys::RemoveBelow(const std::string& root, const std::string& relative) {
    int dir = -1;
    std::string leaf;
    if (const int error = OpenParent(root, relative, dir, leaf); error != 0) {
        return error;
    }
    int error = leaf.empty() ? EINVAL : 0;
    // The name itself goes (a link, not what it points to); an empty folder too.
    if (error == 0 && ::unlinkat(dir, leaf.c_str(), 0) != 0) {
        error = errno;
        if ((error == EISDIR || error == EPERM) &&
            ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) == 0) {
            error = 0;
        }
    }
    ::close(dir);
    return error;
}

int CRkLinuxSys::OpenHostPlainFile(const std::string& path, bool write, int& fd) {
    fd = -1;
    const int flags = write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    const int file =
        ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (file < 0) {
        return errno == ENXIO ? EINVAL : errno;
    }
    return KeepIfPlain(file, fd);
}

int CRkLinuxSys::CopyData(int from, int to) {
    std::vector<std::uint8_t> buffer(1U << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return ::fsync(to) == 0 ? 0 : errno;
        }
        if (const int error = RkWriteFully(to, {buffer.data(), static_cast<std::size_t>(got)});
            error != 0) {
            return error;
        }
    }
}

}  // namespace rk::linuxhost
