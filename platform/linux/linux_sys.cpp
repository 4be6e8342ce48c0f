#include "platform/linux/linux_sys.h"

#include "platform/linux/udisks_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/linux/linux_monitor.h"
#include "platform/system/fd_io.h"

extern char** environ;

namespace rk::linuxhost {

int CRkLinuxSys::ReadText(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return errno != 0 ? errno : ENOENT;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return 0;
}

int CRkLinuxSys::ListDir(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return errno;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return 0;
}

int CRkLinuxSys::RealPath(const std::string& path, std::string& out) {
    // With a null buffer realpath allocates the result itself, so it has to be freed here after
    // the copy.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return errno;
    }
    out = resolved;
    std::free(resolved);
    return 0;
}

bool CRkLinuxSys::Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Both rights must be granted; a node that can only be read gives false.
bool CRkLinuxSys::CanReadWrite(const std::string& path) {
    return ::access(path.c_str(), R_OK | W_OK) == 0;
}

int CRkLinuxSys::FsStats(const std::string& path, RkFsStats& out) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) {
        return errno;
    }
    // statvfs counts blocks in fragment units, so f_frsize is the right multiplier; f_bsize only
    // steps in when it is zero. The free count is what unprivileged users may use, without the
    // reserved blocks.
    out.blockSize = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
    out.blocks = s.f_blocks;
    out.blocksFree = s.f_bavail;
    return 0;
}

// Follows symbolic links, so the facts are those of the target; LinkStat describes the link
// itself.
int CRkLinuxSys::Stat(const std::string& path, RkFileStat& out) {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) {
        return errno;
    }
    out.isDirectory = S_ISDIR(s.st_mode);
    out.size = out.isDirectory ? 0 : static_cast<std::uint64_t>(s.st_size);
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2,000,000,005.
    out.modifiedNs =
        static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec;
    out.changedNs = static_cast<std::int64_t>(s.st_ctim.tv_sec) * 1'000'000'000 + s.st_ctim.tv_nsec;
    return 0;
}

int CRkLinuxSys::LinkStat(const std::string& path, RkFileStat& out) {
    struct stat s {};
    if (::lstat(path.c_str(), &s) != 0) {
        return errno;
    }
    out.isLink = S_ISLNK(s.st_mode);
    out.isDirectory = S_ISDIR(s.st_mode);
    out.size = S_ISREG(s.st_mode) ? static_cast<std::uint64_t>(s.st_size) : 0;
    return 0;
}

// Writes a sibling ".part" file and renames it over the target, so a reader of `path` sees the old
// content or the complete new one. O_TRUNC clears a part file left by an interrupted run, and
// O_NOFOLLOW refuses a link planted under that name.
int CRkLinuxSys::WriteFileSynced(const std::string& path, const std::uint8_t* data,
                                 std::size_t size) {
    const std::string part = path + ".part";
    const int fd =
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno;
    }
    int error = RkWriteFully(fd, {data, size});
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // Closed on failure as well; a close error counts only if nothing failed earlier, so the first
    // cause is the one returned.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(part.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(part.c_str());
    }
    return error;
}

// Reads at most `maxBytes` but reports the full size, so a caller can tell a cut read: a
// 10,000-byte file with a limit of 4,096 gives 4,096 bytes and a fileSize of 10,000. A symbolic
// link as last path component is refused.
int CRkLinuxSys::ReadFile(const std::string& path, std::uint64_t maxBytes,
                          std::vector<std::uint8_t>& data, std::uint64_t& fileSize) {
    data.clear();
    fileSize = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return errno;
    }
    struct stat s {};
    // Asked of the open descriptor, so size and content belong to the same file even if the path
    // is replaced meanwhile.
    int error = ::fstat(fd, &s) != 0 ? errno : 0;
    if (error == 0) {
        fileSize = static_cast<std::uint64_t>(s.st_size);
        data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, maxBytes)));
        error = RkReadFully(fd, data);
    }
    ::close(fd);
    if (error != 0) {
        data.clear();
    }
    return error;
}

// An existing target gives EEXIST and stays untouched, where a plain rename would replace it.
int CRkLinuxSys::RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the flag: look first (the program's own folder; nobody races it).
    struct stat s {};
    if (::lstat(to.c_str(), &s) == 0) {
        return EEXIST;
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The umask narrows the mode. An existing directory gives EEXIST, which the caller has to accept
// if that is fine.
int CRkLinuxSys::MakeDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

// Deletes a file or an empty directory; a directory with entries is refused, so trees must be
// emptied from the bottom up.
int CRkLinuxSys::Remove(const std::string& path) {
    return ::remove(path.c_str()) == 0 ? 0 : errno;
}

// An unset variable and an empty one both give "".
std::string CRkLinuxSys::Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// O_CLOEXEC is added to the caller's flags so that programs started by Run do not inherit the
// descriptor.
int CRkLinuxSys::Open(const std::string& path, int flags, int& fd) {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd < 0 ? errno : 0;
}

void CRkLinuxSys::Close(int fd) {
    ::close(fd);
}

// Loops over short reads until `size` bytes are in. `done` stays valid on failure: 4,096 bytes
// asked with 1,024 left before the end gives EIO and a `done` of 1,024.
int CRkLinuxSys::PRead(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                       std::size_t& done) {
    done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;  // past the end of the device
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int CRkLinuxSys::PWrite(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                        std::size_t& done) {
    done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        // A write that makes no progress ends the loop as a full device; retrying could spin
        // forever.
        if (n == 0) {
            return ENOSPC;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int CRkLinuxSys::Fsync(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

// posix_fadvise returns the error number itself and does not set errno. Dirty pages are not
// dropped, so written data needs Fsync first.
int CRkLinuxSys::DropCache(int fd) {
    return ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Zero only means that the kernel took the command; the device's own refusal is in the header,
// which ClassifySgIo reads.
int CRkLinuxSys::SgIo(int fd, sg_io_hdr& header) {
    return ::ioctl(fd, SG_IO, &header) == 0 ? 0 : errno;
}

int CRkLinuxSys::ReReadPartitions(int fd) {
    return ::ioctl(fd, BLKRRPART) == 0 ? 0 : errno;
}

void CRkLinuxSys::Pause(std::uint32_t ms) {
    // 1,500 ms becomes 1 s and 500,000,000 ns. An interrupted nanosleep stores the remaining time
    // in `left`, so the loop continues the pause without restarting it.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The lock belongs to the open file description and goes when its last descriptor is closed.
int CRkLinuxSys::Flock(int fd, int operation) {
    return ::flock(fd, operation) == 0 ? 0 : errno;
}

// No force or lazy flag: a volume still in use gives EBUSY and stays mounted.
int CRkLinuxSys::Unmount(const std::string& mountPoint) {
    return ::umount2(mountPoint.c_str(), 0) == 0 ? 0 : errno;
}

// A mount or an unmount of a vfat volume takes the service well under a second; the bound is
// for a service that hangs.
constexpr std::uint32_t kDiskServiceTimeoutMs = 30000;

int CRkLinuxSys::DiskServiceMount(const std::string& node) {
    return rk::linuxhost::DiskServiceMount(node, kDiskServiceTimeoutMs);
}

int CRkLinuxSys::DiskServiceUnmount(const std::string& node) {
    return rk::linuxhost::DiskServiceUnmount(node, kDiskServiceTimeoutMs);
}

unsigned CRkLinuxSys::EffectiveUid() {
    return ::geteuid();
}

std::unique_ptr<IRkDeviceEvents> CRkLinuxSys::WatchDevices() {
    return OpenUdevDeviceEvents();
}

}  // namespace rk::linuxhost
