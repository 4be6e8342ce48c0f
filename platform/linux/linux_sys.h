// Every system call the Linux host makes, behind one small interface: the host's logic (sysfs
// parsing, drive letters, SG_IO results, the partition table) is tested against fixture trees
// and a fake device layer by overriding the device half of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sg_io_hdr;

namespace rk::linuxhost {

struct RkFsStats {
    std::uint64_t blockSize = 0;   // f_frsize (the cluster size on FAT)
    std::uint64_t blocks = 0;      // f_blocks
    std::uint64_t blocksFree = 0;  // f_bavail
};

struct RkFileStat {
    bool isDirectory = false;
    std::uint64_t size = 0;
    bool isLink = false;          // LinkStat only
    std::int64_t modifiedNs = 0;  // last change of the content (st_mtim), ns since the epoch
    std::int64_t changedNs = 0;   // last change of content or attributes (st_ctim)
};

// One entry of a folder, described as it is (a link as a link).
struct RkNamedStat {
    std::string name;
    RkFileStat stat;
};

// Arrivals and removals of disks and USB devices, as the system reports them.
class IRkDeviceEvents {
public:
    virtual ~IRkDeviceEvents() = default;
    // Blocks until the next arrival (`arrival` true) or removal; false once Stop was called.
    virtual bool Next(bool& arrival) = 0;
    // Ends a Next that is waiting and every later one; from any thread.
    virtual void Stop() = 0;
};

class CRkLinuxSys {
public:
    virtual ~CRkLinuxSys() = default;

    // ---- files (sysfs, /proc, mount points); each returns 0 or an errno value --------------
    virtual int ReadText(const std::string& path, std::string& out);
    virtual int ListDir(const std::string& path, std::vector<std::string>& names);
    virtual int RealPath(const std::string& path, std::string& out);
    virtual bool Exists(const std::string& path);
    // The caller may open the node for reading and writing.
    virtual bool CanReadWrite(const std::string& path);
    virtual int FsStats(const std::string& path, RkFsStats& out);
    virtual int Stat(const std::string& path, RkFileStat& out);
    virtual int MakeDirectory(const std::string& path);
    // Removes a file or an empty directory; ENOENT when there is none.
    virtual int Remove(const std::string& path);
    // Like Stat, but a symbolic link is described itself (isLink), not followed.
    virtual int LinkStat(const std::string& path, RkFileStat& out);
    // Writes `size` bytes to "path.part", flushes it and renames it over `path`; on failure the
    // part file is removed and `path` is untouched.
    virtual int WriteFileSynced(const std::string& path, const std::uint8_t* data,
                                std::size_t size);
    // Up to `maxBytes` of a file (not through a symbolic link); `fileSize` its whole size.
    virtual int ReadFile(const std::string& path, std::uint64_t maxBytes,
                         std::vector<std::uint8_t>& data, std::uint64_t& fileSize);
    // Renames; EEXIST when `to` is there.
    virtual int RenameNoReplace(const std::string& from, const std::string& to);
    // The value of an environment variable; "" when it is not set.
    virtual std::string Environment(const char* name);
    // The home folder of a user from the user database; "" when it has none.
    virtual std::string UserHome(unsigned uid);

    // ---- private folders, and files below a mount point (linux_files.cpp) -------------------
    // Opens `path` (absolute) as a folder of this user's own: a real folder, not a link, owned
    // by the effective user, that nobody else may write to (EPERM otherwise). `create`: the
    // program's own folder, made with mode 0700 when missing and made private again when it is
    // this user's but open to others.
    virtual int OpenOwnFolder(const std::string& path, bool create, int& fd);
    // The lock file `name` in the folder `dirFd`, for reading and writing: made with O_EXCL
    // (mode 0600), or opened without following a link. A link, something that is no plain file
    // or a file of another user under the name is not this user's lock: it is replaced.
    virtual int OpenLockFile(int dirFd, const std::string& name, int& fd);
    // Paths below `root` (a mount point): every folder on the way is opened without following a
    // symbolic link, and the last part is never followed either (ELOOP, or ENOTDIR for a link
    // where a folder is wanted); ".." is refused (EINVAL).
    // A plain file opened with `flags` (O_RDONLY, or O_WRONLY | O_CREAT | O_TRUNC with `mode`);
    // anything else under the name is refused (EISDIR, EINVAL) without blocking on it.
    virtual int OpenBelow(const std::string& root, const std::string& relative, int flags,
                          unsigned mode, int& fd);
    virtual int ListBelow(const std::string& root, const std::string& relative,
                          std::vector<RkNamedStat>& entries);
    // A folder that is there already (a real one) is no failure.
    virtual int MakeDirectoryBelow(const std::string& root, const std::string& relative);
    // Removes the name (a link itself, never what it points to) or an empty folder.
    virtual int RemoveBelow(const std::string& root, const std::string& relative);
    // A plain file of the host, not through a link: read, or made/emptied for writing (0600).
    virtual int OpenHostPlainFile(const std::string& path, bool write, int& fd);
    // Copies what is left of `from` to `to` and flushes `to` to the disk.
    virtual int CopyData(int from, int to);

    // ---- devices ----------------------------------------------------------------------------
    // Opens a device node; `fd` receives the descriptor.
    virtual int Open(const std::string& path, int flags, int& fd);
    virtual void Close(int fd);
    virtual int PRead(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset,
                      std::size_t& done);
    virtual int PWrite(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                       std::size_t& done);
    virtual int Fsync(int fd);
    // Drops the clean cached pages of the device, so that the next read asks the device.
    virtual int DropCache(int fd);
    virtual int SgIo(int fd, sg_io_hdr& header);
    virtual int ReReadPartitions(int fd);  // BLKRRPART
    virtual int Flock(int fd, int operation);
    // Sleeps (a short bounded wait for another process, never a poll of our own state).
    virtual void Pause(std::uint32_t ms);
    virtual int Unmount(const std::string& mountPoint);  // umount2, for root
    // Asks the desktop's disk service to mount or unmount a volume's file system for this user
    // (udisks_client.h): 0 or an errno value.
    virtual int DiskServiceMount(const std::string& node);
    virtual int DiskServiceUnmount(const std::string& node);
    virtual unsigned EffectiveUid();

    // ---- device changes ---------------------------------------------------------------------
    // Block disks and USB devices coming and going (udev, after its rules have run); null when
    // the system cannot tell.
    virtual std::unique_ptr<IRkDeviceEvents> WatchDevices();
};

}  // namespace rk::linuxhost
