// Every system call the Linux host makes, behind one small interface: the host's logic (sysfs
// parsing, drive letters, SG_IO results, the partition table) is tested against fixture trees
// and a fake device layer by overriding the device half of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sg_io_hdr;

namespace rk::linuxhost {

struct RkFsStats {
    std::uint64_t blockSize = 0;   // f_frsize (the cluster size on FAT)
    std::uint64_t blocks = 0;      // f_blocks
    std::uint64_t blocksFree = 0;  // f_bavail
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
    virtual int Unmount(const std::string& mountPoint);  // umount2, for root
    // Runs a program and waits for it: its exit status, or -errno when it could not run.
    virtual int Run(const std::vector<std::string>& argv);
    virtual unsigned EffectiveUid();
    virtual bool LibraryPresent(const char* soname);
};

}  // namespace rk::linuxhost
