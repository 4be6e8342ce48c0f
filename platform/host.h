// The host seam: everything the program asks of the operating system, in the program's own
// terms. The core reaches the machine only through these interfaces; each platform (the real
// Linux host, the simulated host with virtual players) implements them.
//
// Conventions
// - Operations that can fail return an `RkSysError`: 0 for success, otherwise the platform's own
//   error number (errno values on Linux and in the simulated host). Callers turn it into their
//   result codes and keep the number as the "system error" of their error record.
// - A "drive letter" is 'A'..'Z'. The simulated host hands them out as a desktop does (C: is the
//   system disk, players' volumes from D: in plug order); the Linux host gives each removable
//   disk a stable index and shows device path and mount point beside it.
// - Paths on a volume are relative to its root, '/' or '\' separated ("HDS/a.hds").
// - Every object handed out here is used by one thread at a time; the host itself is safe to
//   call from several threads at once (search worker, UI, animations).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace rk {

// 0 = success; otherwise the platform's error number.
using RkSysError = std::uint32_t;

// errno numbers the hosts use for their common failures (the simulated host uses exactly these).
inline constexpr RkSysError kSysOk = 0;
inline constexpr RkSysError kSysErrNotFound = 2;       // ENOENT: no such volume/device/file
inline constexpr RkSysError kSysErrIo = 5;             // EIO: transfer failed
inline constexpr RkSysError kSysErrNoDevice = 19;      // ENODEV: the device left the bus
inline constexpr RkSysError kSysErrAccess = 13;        // EACCES: no permission
inline constexpr RkSysError kSysErrBusy = 16;          // EBUSY: volume in use / locked
inline constexpr RkSysError kSysErrExists = 17;        // EEXIST
inline constexpr RkSysError kSysErrInvalid = 22;       // EINVAL: bad argument
inline constexpr RkSysError kSysErrNoSpace = 28;       // ENOSPC
inline constexpr RkSysError kSysErrTimedOut = 110;     // ETIMEDOUT
inline constexpr RkSysError kSysErrNotSupported = 95;  // EOPNOTSUPP
inline constexpr RkSysError kSysErrNoMedium = 123;     // ENOMEDIUM: drive without media

// ---------------------------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------------------------

// A signal wait with this time limit has none: it ends only when the signal is set.
inline constexpr std::uint32_t kRkNoTimeLimit = 0xFFFFFFFF;

// A flag one thread sets and another waits for, with a time limit measured on the host clock.
class IRkSignal {
public:
    virtual ~IRkSignal() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    // True when the signal was set (a manual-reset signal stays set; an auto-reset one is
    // consumed by the wait), false when `timeoutMs` passed first. A timeout of 0 only looks
    // (it never blocks; a loop of such looks is not a way to wait); kRkNoTimeLimit waits
    // until the signal is set.
    virtual bool Wait(std::uint32_t timeoutMs) = 0;
};

// One thread's seat in the clock's virtual time (see IRkClock::Join). Giving it up (destroying
// it) takes the thread out of the count.
class IRkClockSeat {
public:
    virtual ~IRkClockSeat() = default;
    // Names the thread that holds the seat; until it is named the seat counts as a thread that
    // is running. Naming no thread (a default id) leaves the seat empty: it counts for nothing
    // until it is assigned again (a seat kept for the next command of a transport).
    virtual void Assign(std::thread::id thread) = 0;
};

// The seat of a clock whose time does not depend on who waits (real time).
class CRkNoClockSeat final : public IRkClockSeat {
public:
    void Assign(std::thread::id /*thread*/) override {}
};

// Time as the engine and the devices see it. Every designed wait (polling for a device,
// command time limits, retries, a device's own delays) goes through it, so a simulated host can
// run them in virtual time. Presentation timers (animations, blinking) use real time instead, so
// that virtual time can never make a UI thread spin.
//
// In virtual time a sleep or a timed wait does not pass real time: time jumps to the earliest
// moment some blocked thread (or a device's own timer) is waiting for, once every thread that
// holds a seat (Join) is blocked in the clock. So a worker thread whose device command takes 30
// virtual seconds and a caller that waits 1000 ms at a time for it (stepping progress between
// waits) see exactly 30 timeouts and then the signal, as they would in real time, in a few
// milliseconds, however slow the machine. A zero timeout never waits and never moves time.
//
// Seats: a thread that works together with other threads on the clock holds a seat while it
// does; it counts as running except while it is blocked in the clock (a sleep or a signal
// wait), so time cannot move while it computes. A thread that starts a worker creates the
// worker's seat before starting it (so time cannot move in the gap) and assigns it to the
// worker's id. A thread without a seat counts only while it is blocked in the clock. A seated
// thread must not block outside the clock on something that waits for virtual time (join a
// thread only once it has stopped using the clock). On a real-time clock a seat does nothing.
class IRkClock {
public:
    virtual ~IRkClock() = default;
    // Milliseconds on a monotonic scale with an arbitrary origin.
    virtual std::uint64_t NowMs() = 0;
    // SleepMs(0) returns at once.
    virtual void SleepMs(std::uint32_t ms) = 0;
    virtual std::unique_ptr<IRkSignal> CreateSignal(bool manualReset) = 0;
    // A new seat, counted as running from now on. It must not outlive the clock.
    virtual std::unique_ptr<IRkClockSeat> Join() { return std::make_unique<CRkNoClockSeat>(); }
};

// ---------------------------------------------------------------------------------------------
// Mass storage: volumes, physical drives, SCSI pass-through
// ---------------------------------------------------------------------------------------------

enum class RkScsiDirection : std::uint8_t {
    kNone,  // no data phase
    kIn,    // data from the device
    kOut,   // data to the device
};

struct RkScsiRequest {
    std::span<const std::uint8_t> cdb;  // 6, 10, 12 or 16 bytes
    RkScsiDirection direction = RkScsiDirection::kNone;
    std::span<const std::uint8_t> dataOut;  // kOut: the bytes sent after the CDB
    std::span<std::uint8_t> dataIn;         // kIn: room for the answer (its size is the length)
    std::uint32_t timeoutSec = 120;
};

struct RkScsiResult {
    // 0 when the request reached the device and came back (look at scsiStatus then); otherwise
    // the request failed in the system or on the bus and nothing else is meaningful.
    RkSysError systemError = kSysOk;
    std::uint8_t scsiStatus = 0;           // 0 GOOD, 2 CHECK CONDITION, ...
    std::array<std::uint8_t, 18> sense{};  // fixed-format sense data
    std::uint8_t senseLength = 0;          // bytes of `sense` the device filled
    std::uint32_t bytesTransferred = 0;    // of dataIn / dataOut
};

// The disk geometry record of a drive (the transport's too).
struct RkDiskGeometry {
    std::uint64_t cylinders = 0;
    std::uint32_t mediaType = 0;  // 11 removable media, 12 fixed media
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 0;
    friend bool operator==(const RkDiskGeometry&, const RkDiskGeometry&) = default;
};

// One primary partition of the drive layout.
struct RkPartitionInfo {
    std::uint64_t startingOffset = 0;  // bytes
    std::uint64_t length = 0;          // bytes
    std::uint32_t hiddenSectors = 0;
    std::uint32_t partitionNumber = 0;
    std::uint8_t partitionType = 0;  // 0 unused, 6 FAT16, 0x0B/0x0C FAT32, ...
    bool bootIndicator = false;
    bool recognized = false;
    bool rewrite = false;
    friend bool operator==(const RkPartitionInfo&, const RkPartitionInfo&) = default;
};

// The drive layout record (the transport's too); codec/partition_table.h encodes it as an MBR.
struct RkDriveLayout {
    std::uint32_t partitionCount = 0;  // entries in use of `partitions` (4 for an MBR)
    std::uint32_t signature = 0;
    std::array<RkPartitionInfo, 4> partitions{};
    friend bool operator==(const RkDriveLayout&, const RkDriveLayout&) = default;
};

// The host time a command spends at its device, let pass by whoever waits for the answer.
class IRkCommandTime {
public:
    virtual ~IRkCommandTime() = default;
    // Lets `ms` of host time pass; false when the waiter gave the command up before (its time
    // limit came first).
    virtual bool Spend(std::uint64_t ms) = 0;
};

// An open volume ("D:") or physical drive. Sector offsets are byte offsets, 64-bit, relative to
// what the handle addresses: the whole drive, or the volume (the partition).
class IRkDiskHandle {
public:
    virtual ~IRkDiskHandle() = default;

    // One SCSI command to the device behind the handle. Blocks until the device answered, the
    // timeout passed or the device left the bus.
    virtual RkScsiResult ExecuteScsi(const RkScsiRequest& request) = 0;
    // The same command on the calling thread, for a device whose answer is at hand at once and
    // whose time is only host time passing (a simulated one, a replayed one): that time goes
    // through `time`, so the caller waits it out itself (keeping its progress alive, minding its
    // time limit). A command `time` gives up ends with kSysErrTimedOut. False: the handle cannot
    // do this (a real device blocks), nothing was sent, and ExecuteScsi is the way. Every handle
    // answers for itself (a handle that wraps another hands both of these on), so a wrapped
    // disk takes the path the bare one takes.
    virtual bool ExecuteScsiHere(const RkScsiRequest& request, IRkCommandTime& time,
                                 RkScsiResult& result) = 0;
    // True when the system itself ends a command at the request's time limit and answers then
    // (Linux's SG_IO): a command whose answer comes at the device's pace may then simply run
    // on the calling thread, with no watch of the caller's own over it.
    virtual bool EndsCommandsAtTheirTimeLimit() const = 0;

    virtual RkSysError ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) = 0;
    virtual RkSysError WriteAt(std::uint64_t byteOffset, std::span<const std::uint8_t> source) = 0;

    // Exclusive use of the volume; refused (kSysErrBusy) while someone else has it open or locked.
    virtual RkSysError Lock() = 0;
    virtual RkSysError Unlock() = 0;
    // The file system lets go of the volume; the next access mounts it again.
    virtual RkSysError Dismount() = 0;

    virtual RkSysError GetGeometry(RkDiskGeometry& geometry) = 0;
    virtual RkSysError GetLayout(RkDriveLayout& layout) = 0;
    // Replaces the partition table (the first `partitionCount` entries; unused entries are
    // cleared) and lets the system read it again.
    virtual RkSysError SetLayout(const RkDriveLayout& layout) = 0;
};

// What the host reports of a mounted volume.
struct RkVolumeInfo {
    std::string fileSystem;  // "FAT", "FAT32", "vfat", ... as the platform names it; "" unknown
    std::string label;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t totalClusters = 0;
    std::uint64_t freeClusters = 0;
    std::string devicePath;  // e.g. "/dev/sdb1"; for display
    std::string mountPoint;  // e.g. "/media/user/PLAYER"; for display
};

struct RkFileEntry {
    std::string name;  // name inside its folder
    bool isDirectory = false;
    std::uint64_t size = 0;
    bool isLink = false;  // a symbolic link (host folders only); never followed
};

// A plain file of the host, open for writing from its start (the run log, the trace).
class IRkHostFile {
public:
    virtual ~IRkHostFile() = default;
    // Writes all of `data` after what was written before; each call reaches the system before
    // it returns (nothing is held back in the program), so the file is whole up to the last
    // call even when the process ends abruptly.
    virtual RkSysError Write(std::span<const std::uint8_t> data) = 0;
};

// ---------------------------------------------------------------------------------------------
// USB devices of the other forms
// ---------------------------------------------------------------------------------------------

enum class RkUsbKind : std::uint8_t {
    kMassStorage,   // shows up as volumes instead; listed for completeness
    kRecoveryBulk,  // boot-ROM recovery device, bulk OUT endpoint
    kHid,           // boot-ROM HID device
    kMtp,           // portable device speaking MTP
};

struct RkUsbDeviceInfo {
    std::string path;  // opaque; hand it back to the Open… operation
    RkUsbKind kind = RkUsbKind::kMassStorage;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// The boot-ROM recovery device: plain blocks written to its bulk endpoint.
class IRkBulkDevice {
public:
    virtual ~IRkBulkDevice() = default;
    // Writes one block; `transferred` receives the bytes the device took.
    virtual RkSysError Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                             std::uint32_t& transferred) = 0;
};

// The boot-ROM HID device.
class IRkHidDevice {
public:
    virtual ~IRkHidDevice() = default;
    // Report lengths as the device declares them, the report-id byte included (0 = none).
    virtual std::uint16_t GetOutputReportLength() const = 0;
    virtual std::uint16_t GetInputReportLength() const = 0;
    // Writes one output report (byte 0 = report id; exactly the output report length).
    virtual RkSysError WriteReport(std::span<const std::uint8_t> report,
                                   std::uint32_t timeoutMs) = 0;
};

struct RkMtpResponse {
    std::uint16_t code = 0;  // MTP response code; 0x2001 OK
    std::uint32_t paramCount = 0;
    std::array<std::uint32_t, 5> params{};
};

// A player seen as an MTP device.
class IRkMtpDevice {
public:
    virtual ~IRkMtpDevice() = default;
    virtual std::string GetManufacturer() = 0;
    // The platform's canonical name; holds "vid_%04x&pid_%04x" in some letter case.
    virtual std::string GetCanonicalName() = 0;
    // One vendor operation without a data phase (at most 5 parameters).
    virtual RkSysError VendorOperation(std::uint16_t code, std::span<const std::uint32_t> params,
                                       RkMtpResponse& response) = 0;
};

// ---------------------------------------------------------------------------------------------
// Host facts, single instance, notifications
// ---------------------------------------------------------------------------------------------

// Host classes: the historic desktop classes, the newer Windows versions and Linux. kOsLinux is
// supported, runs no popup watchers and formats through the partition node as the newer desktop
// classes do.
enum class HostOsClass : std::uint8_t {
    kOsWin2000 = 2,
    kOsWinXp = 3,
    kOsWinXp64 = 4,
    kOsVista = 7,
    kOsVista64 = 8,
    kOsUnsupported = 9,
    kOsLinux = 10,
    // Windows 6.1 and later (7, 8, 10, 11): the newest desktop class, as Vista64 is in all but
    // one thing: it has a mass-storage transport.
    kOsWinNewer = 11,
};

enum class RkDeviceChangeKind : std::uint8_t { kArrival, kRemoval };

struct RkDeviceChange {
    RkDeviceChangeKind kind = RkDeviceChangeKind::kArrival;
    std::uint32_t driveMask = 0;  // logical-drive mask after the change
};

// Held for as long as it lives; destroying it releases what it holds.
class IRkHostToken {
public:
    virtual ~IRkHostToken() = default;
};

// ---------------------------------------------------------------------------------------------
// The host, in facets
// ---------------------------------------------------------------------------------------------
// Each facet is what one kind of caller needs of the machine. A host hands them out; a host that
// bends one facet (a recorder, a test's double) implements that one and hands out the inner
// host's facet for the others.

// Host facts, the single-instance lock and device-change notifications: what the program's
// start and the device search need of the session they run in.
class IRkHostSession {
public:
    virtual ~IRkHostSession() = default;

    virtual HostOsClass GetHostOsClass() = 0;
    virtual bool IsUserAdmin() = 0;

    // The single-instance lock under `name`; null with kSysErrExists when another holder has it.
    virtual std::unique_ptr<IRkHostToken> AcquireInstanceLock(std::string_view name,
                                                              RkSysError& error) = 0;

    // Calls `onChange` whenever a device arrives or leaves: in order, on a thread of the host's
    // own, outside every host lock (it may call the host). Destroying the token while a call
    // runs waits for that call to end (unless it is destroyed inside the call); no call comes
    // after. The token may outlive the host.
    virtual std::unique_ptr<IRkHostToken> SubscribeDeviceChanges(
        std::function<void(const RkDeviceChange&)> onChange) = 0;
};

// The drive letters and the disks behind them.
class IRkHostVolumes {
public:
    virtual ~IRkHostVolumes() = default;

    // Bit n of the mask is drive letter 'A' + n.
    virtual std::uint32_t GetLogicalDriveMask() = 0;
    virtual bool IsRemovable(char letter) = 0;
    // True when the volume belongs to the USB device with these ids.
    virtual bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId,
                                     std::uint16_t productId) = 0;
    virtual RkSysError OpenVolume(char letter, std::unique_ptr<IRkDiskHandle>& handle) = 0;
    // The n-th physical drive of the host (0, 1, ...); kSysErrNotFound past the last.
    virtual RkSysError OpenPhysicalDrive(std::uint32_t number,
                                         std::unique_ptr<IRkDiskHandle>& handle) = 0;
    // The whole physical drive that holds the volume of `letter` (its partition table and the
    // sectors before the partition); kSysErrNotFound when the letter names no volume.
    virtual RkSysError OpenVolumeDisk(char letter, std::unique_ptr<IRkDiskHandle>& handle) = 0;
    // Names the device the volume belongs to: the same text for every volume of one device
    // (a player with two data drives), a different one for any other device present; "" when
    // the letter names no volume.
    virtual std::string GetVolumeDeviceKey(char letter) = 0;
};

// The file system of a mounted volume: its figures and its files.
class IRkVolumeFiles {
public:
    virtual ~IRkVolumeFiles() = default;

    virtual RkSysError QueryVolume(char letter, RkVolumeInfo& info) = 0;
    virtual RkSysError ListFiles(char letter, std::string_view folder,
                                 std::vector<RkFileEntry>& entries) = 0;
    // Copies a file of the volume to a file of the host, and the reverse (replacing the target).
    virtual RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                                      const std::string& hostPath) = 0;
    virtual RkSysError CopyToVolume(char letter, const std::string& hostPath,
                                    std::string_view volumePath) = 0;
    virtual RkSysError MakeDirectory(char letter, std::string_view volumePath) = 0;
    virtual RkSysError DeleteFile(char letter, std::string_view volumePath) = 0;
};

// Files of the host itself (what the program keeps through an update, the recovery folder, the
// run log). Paths are the host's own; a relative one starts at the program's current directory.
class IRkHostFiles {
public:
    virtual ~IRkHostFiles() = default;

    // The program's per-user data folder, made when it is missing; only its user may enter it.
    virtual RkSysError GetProgramDataFolder(std::string& path) = 0;
    // A folder's entries in name order, "." and ".." left out; a symbolic link is listed as one
    // (isLink) and not followed.
    virtual RkSysError ListHostFolder(const std::string& path,
                                      std::vector<RkFileEntry>& entries) = 0;
    // Makes one folder; a folder that is already there is no failure.
    virtual RkSysError MakeHostFolder(const std::string& path) = 0;
    // Creates or replaces the file with exactly `data`, flushed to the disk. On failure nothing
    // is left under the name (a file that was there stays as it was).
    virtual RkSysError WriteHostFile(const std::string& path,
                                     std::span<const std::uint8_t> data) = 0;
    // Reads at most `maxBytes` of the file into `data`; `fileSize` gets its whole size.
    virtual RkSysError ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                                    std::vector<std::uint8_t>& data, std::uint64_t& fileSize) = 0;
    // The bytes this user may still write on the file system that holds `path` (an existing
    // folder of the host). A host that cannot tell answers kSysErrNotSupported.
    virtual RkSysError QueryHostFreeBytes(const std::string& /*path*/, std::uint64_t& freeBytes) {
        freeBytes = 0;
        return kSysErrNotSupported;
    }
    // Removes a file, or a folder that is empty.
    virtual RkSysError RemoveHostPath(const std::string& path) = 0;
    // Renames a file or folder; kSysErrExists when `to` is there already.
    virtual RkSysError RenameHostPath(const std::string& from, const std::string& to) = 0;
    // Makes the file, or empties the one there, for writing: only ever a plain file. A symbolic
    // link under the name is not followed (ELOOP on Linux), a folder is refused (EISDIR), any
    // other kind of file (FIFO, device, socket) is refused without being opened for writing
    // (kSysErrInvalid); what is under the name then stays as it was.
    virtual RkSysError CreateHostFile(const std::string& path,
                                      std::unique_ptr<IRkHostFile>& file) = 0;
};

// USB devices in the recovery, HID and MTP forms (a mass-storage form shows up as volumes).
class IRkHostUsb {
public:
    virtual ~IRkHostUsb() = default;

    // Whether the host can speak MTP to a device at all.
    virtual bool IsMtpAvailable() = 0;
    virtual std::vector<RkUsbDeviceInfo> ListUsbDevices() = 0;
    virtual RkSysError OpenBulkDevice(const std::string& path,
                                      std::unique_ptr<IRkBulkDevice>& device) = 0;
    virtual RkSysError OpenHidDevice(const std::string& path,
                                     std::unique_ptr<IRkHidDevice>& device) = 0;
    virtual RkSysError OpenMtpDevice(const std::string& path,
                                     std::unique_ptr<IRkMtpDevice>& device) = 0;
};

// The machine as the program sees it: the facets above. Each call hands out the same object for
// as long as the host lives.
class IRkHost {
public:
    virtual ~IRkHost() = default;

    virtual IRkClock& Clock() = 0;
    virtual IRkHostSession& Session() = 0;
    virtual IRkHostVolumes& Volumes() = 0;
    virtual IRkVolumeFiles& VolumeFiles() = 0;
    virtual IRkHostFiles& Files() = 0;
    virtual IRkHostUsb& Usb() = 0;
};

// The facets one host hands out.
struct RkHostFacets {
    IRkClock* clock = nullptr;
    IRkHostSession* session = nullptr;
    IRkHostVolumes* volumes = nullptr;
    IRkVolumeFiles* volumeFiles = nullptr;
    IRkHostFiles* files = nullptr;
    IRkHostUsb* usb = nullptr;
};

inline RkHostFacets FacetsOf(IRkHost& host) {
    return {&host.Clock(),       &host.Session(), &host.Volumes(),
            &host.VolumeFiles(), &host.Files(),   &host.Usb()};
}

// A host that hands out the facets it is given: the base of a host made of facet objects (it
// sets every one before it is used), and of a host that bends some facets of another (it starts
// from FacetsOf(inner) and replaces the ones it bends).
class CRkFacetHost : public IRkHost {
public:
    IRkClock& Clock() final { return *m_facets.clock; }
    IRkHostSession& Session() final { return *m_facets.session; }
    IRkHostVolumes& Volumes() final { return *m_facets.volumes; }
    IRkVolumeFiles& VolumeFiles() final { return *m_facets.volumeFiles; }
    IRkHostFiles& Files() final { return *m_facets.files; }
    IRkHostUsb& Usb() final { return *m_facets.usb; }

protected:
    CRkFacetHost() = default;
    explicit CRkFacetHost(const RkHostFacets& facets) : m_facets(facets) {}

    // Hands out `clock` and these facet objects, which this host owns from now on (a host made
    // of facet objects calls it once, in its constructor).
    void Own(IRkClock& clock, std::unique_ptr<IRkHostSession> session,
             std::unique_ptr<IRkHostVolumes> volumes, std::unique_ptr<IRkVolumeFiles> volumeFiles,
             std::unique_ptr<IRkHostFiles> files, std::unique_ptr<IRkHostUsb> usb) {
        m_facets = {&clock,      session.get(), volumes.get(), volumeFiles.get(),
                    files.get(), usb.get()};
        m_session = std::move(session);
        m_volumes = std::move(volumes);
        m_volumeFiles = std::move(volumeFiles);
        m_files = std::move(files);
        m_usb = std::move(usb);
    }

    RkHostFacets m_facets;

private:
    std::unique_ptr<IRkHostSession> m_session;
    std::unique_ptr<IRkHostVolumes> m_volumes;
    std::unique_ptr<IRkVolumeFiles> m_volumeFiles;
    std::unique_ptr<IRkHostFiles> m_files;
    std::unique_ptr<IRkHostUsb> m_usb;
};

}  // namespace rk
