// The Linux host's volume side against sysfs trees copied from real layouts (fixtures/*.tree)
// and a fake device layer: which disks it sees and how it letters them, the drive search
// through SG_IO to a virtual player, the SG_IO results, lock, dismount, the partition table,
// the administrator check and volume queries; device changes told to subscribers that call the
// host back, and a host torn down while they flow; the host's facts from its USB seam.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "device/scsi_host.h"
#include "platform/linux/linux_disk.h"
#include "platform/linux/linux_host.h"
#include "platform/linux/linux_scsi.h"
#include "sim/player.h"

namespace {

namespace fs = std::filesystem;
using namespace rk::linuxhost;

// Builds a fixture tree under `root`.
void Materialize(const std::string& treeFile, const fs::path& root) {
    std::ifstream in(std::string(RK_FIXTURE_DIR) + "/" + treeFile);
    ASSERT_TRUE(in) << treeFile;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3 || line[0] == '#') {
            continue;
        }
        const char kind = line[0];
        const std::string rest = line.substr(2);
        if (kind == 'd') {
            fs::create_directories(root / rest);
        } else if (kind == 'l') {
            const auto arrow = rest.find(" -> ");
            const fs::path link = root / rest.substr(0, arrow);
            fs::create_directories(link.parent_path());
            fs::create_symlink(rest.substr(arrow + 4), link);
        } else if (kind == 'f') {
            const auto eq = rest.find(" = ");
            const fs::path file = root / rest.substr(0, eq);
            std::string text = rest.substr(eq + 3);
            for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) {
                text.replace(at, 2, "\n");
            }
            fs::create_directories(file.parent_path());
            std::ofstream(file) << text;
        }
    }
}

// Device changes as a test makes them: queued one by one, or an endless stream.
struct EventFeed {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<bool> queue;
    bool endless = false;
    bool stopped = false;

    void Push(bool arrival) {
        const std::lock_guard lock(mutex);
        queue.push_back(arrival);
        changed.notify_all();
    }
};

class FakeEvents final : public IRkDeviceEvents {
public:
    explicit FakeEvents(std::shared_ptr<EventFeed> feed) : m_feed(std::move(feed)) {}
    bool Next(bool& arrival) override {
        std::unique_lock lock(m_feed->mutex);
        m_feed->changed.wait(
            lock, [&] { return m_feed->stopped || m_feed->endless || !m_feed->queue.empty(); });
        if (m_feed->stopped) {
            return false;
        }
        if (m_feed->queue.empty()) {
            arrival = m_next = !m_next;
        } else {
            arrival = m_feed->queue.front();
            m_feed->queue.pop_front();
        }
        return true;
    }
    void Stop() override {
        const std::lock_guard lock(m_feed->mutex);
        m_feed->stopped = true;
        m_feed->changed.notify_all();
    }

private:
    std::shared_ptr<EventFeed> m_feed;
    bool m_next = false;
};

// The device half of the system: nodes answer from a virtual player (SCSI) or a byte buffer
// (sectors); what is asked is logged.
class FakeSys : public CRkLinuxSys {
public:
    struct Node {
        std::shared_ptr<rksim::Player> player;  // answers SG_IO
        std::uint32_t lun = 0;
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4096);
        int openError = 0;
        int openErrorTimes = -1;  // how many opens openError refuses; -1 all of them
        int exclError = 0;
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> log;
    unsigned uid = 1000;
    std::set<std::string> noAccess;
    int flockError = 0;
    int flockFailures = 0;  // this many lock attempts fail first (a probe holding the disk)
    std::uint64_t pausedMs = 0;
    int rereadError = 0;
    int runResult = 0;
    RkFsStats stats{16384, 1000, 250};

    int Open(const std::string& path, int flags, int& fd) override {
        const auto it = nodes.find(path);
        if (it == nodes.end()) {
            return ENOENT;
        }
        const bool excl = (flags & O_EXCL) != 0;
        log.push_back("open " + path + (excl ? " excl" : ""));
        Node& node = it->second;
        int error = excl && node.exclError != 0 ? node.exclError : node.openError;
        if (error == node.openError && error != 0 && node.openErrorTimes >= 0) {
            error = node.openErrorTimes > 0 ? error : 0;
            node.openErrorTimes = std::max(0, node.openErrorTimes - 1);
        }
        if (error != 0) {
            return error;
        }
        fd = m_nextFd++;
        m_fds[fd] = path;
        return 0;
    }
    // Descriptors the fake did not hand out are real files (the instance lock).
    void Close(int fd) override {
        if (m_fds.erase(fd) == 0) {
            CRkLinuxSys::Close(fd);
        }
    }
    int PRead(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset,
              std::size_t& done) override {
        auto& bytes = nodes[m_fds.at(fd)].bytes;
        if (offset + size > bytes.size()) {
            return EIO;
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, data);
        done = size;
        return 0;
    }
    int PWrite(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset,
               std::size_t& done) override {
        auto& bytes = nodes[m_fds.at(fd)].bytes;
        if (offset + size > bytes.size()) {
            return ENOSPC;
        }
        std::copy_n(data, size, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        done = size;
        log.push_back("write " + m_fds.at(fd) + " @" + std::to_string(offset));
        return 0;
    }
    int Fsync(int fd) override {
        log.push_back("fsync " + m_fds.at(fd));
        return 0;
    }
    int DropCache(int fd) override {
        log.push_back("dropcache " + m_fds.at(fd));
        return 0;
    }
    int SgIo(int fd, sg_io_hdr& h) override {
        Node& node = nodes[m_fds.at(fd)];
        log.push_back("sgio " + m_fds.at(fd));
        if (!node.player) {
            return ENODEV;
        }
        const std::span<const std::uint8_t> cdb(h.cmdp, h.cmd_len);
        auto* data = static_cast<std::uint8_t*>(h.dxferp);
        const std::span<const std::uint8_t> out =
            h.dxfer_direction == SG_DXFER_TO_DEV ? std::span<const std::uint8_t>(data, h.dxfer_len)
                                                 : std::span<const std::uint8_t>();
        const std::span<std::uint8_t> in = h.dxfer_direction == SG_DXFER_FROM_DEV
                                               ? std::span<std::uint8_t>(data, h.dxfer_len)
                                               : std::span<std::uint8_t>();
        const rksim::ScsiAnswer a = node.player->Scsi(0, node.lun, cdb, out, in);
        if (a.outcome != rksim::Outcome::kDone) {
            h.host_status = 1;  // the device is gone
            return 0;
        }
        h.status = a.status;
        h.sb_len_wr = static_cast<unsigned char>(std::min<unsigned>(a.senseLength, h.mx_sb_len));
        std::copy_n(a.sense.begin(), h.sb_len_wr, h.sbp);
        h.resid = static_cast<int>(h.dxfer_len - std::min(a.bytes, h.dxfer_len));
        return 0;
    }
    int ReReadPartitions(int fd) override {
        log.push_back("rereadpt " + m_fds.at(fd));
        return rereadError;
    }
    int Flock(int fd, int op) override {
        if (m_fds.count(fd) == 0) {
            return CRkLinuxSys::Flock(fd, op);
        }
        log.push_back(std::string(op == LOCK_UN ? "unflock " : "flock ") + m_fds.at(fd));
        if (op != LOCK_UN && flockFailures > 0) {
            --flockFailures;
            return EWOULDBLOCK;
        }
        return op == LOCK_UN ? 0 : flockError;
    }
    void Pause(std::uint32_t ms) override {
        pausedMs += ms;
        if (onPause) {
            onPause();
        }
    }
    std::function<void()> onPause;  // time passing: what the kernel or udev do meanwhile
    // Described without touching the disk (device nodes of the fixture); other paths are real.
    std::map<std::string, RkFileStat> fileStats;
    int Stat(const std::string& path, RkFileStat& out) override {
        const auto it = fileStats.find(path);
        if (it == fileStats.end()) {
            return CRkLinuxSys::Stat(path, out);
        }
        out = it->second;
        return 0;
    }
    int Unmount(const std::string& mountPoint) override {
        log.push_back("umount " + mountPoint);
        return 0;
    }
    int DiskServiceMount(const std::string& node) override { return DiskService("mount", node); }
    int DiskServiceUnmount(const std::string& node) override {
        return DiskService("unmount", node);
    }
    int DiskService(const std::string& op, const std::string& node) {
        log.push_back("disk-service " + op + " " + node);
        if (onDiskService) {
            onDiskService(op);
        }
        return runResult;
    }
    std::function<void(const std::string&)> onDiskService;  // what the service did
    unsigned EffectiveUid() override { return uid; }
    bool CanReadWrite(const std::string& path) override { return noAccess.count(path) == 0; }
    int FsStats(const std::string&, RkFsStats& out) override {
        out = stats;
        return 0;
    }
    std::string Environment(const char* name) override {
        if (std::string(name) == "XDG_RUNTIME_DIR") {
            return runtimeDir;
        }
        const auto it = env.find(name);
        return it == env.end() ? "" : it->second;
    }
    std::map<std::string, std::string> env;
    // The user database's home of every user.
    std::string UserHome(unsigned /*uid*/) override { return userHome; }
    std::string userHome;
    std::unique_ptr<IRkDeviceEvents> WatchDevices() override {
        return watchable ? std::make_unique<FakeEvents>(feed) : nullptr;
    }
    std::shared_ptr<EventFeed> feed = std::make_shared<EventFeed>();
    bool watchable = true;
    std::string runtimeDir;

    std::size_t OpenCount() const { return m_fds.size(); }

private:
    int m_nextFd = 100;
    std::map<int, std::string> m_fds;
};

class LinuxHostTest : public ::testing::Test {
protected:
    LinuxHostTest() {
        static std::atomic<int> counter{0};
        root = fs::temp_directory_path() /
               ("rk-linux-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(root / "sys");
        std::ofstream(root / "mountinfo")
            << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "95 29 8:17 / /media/user/MY\\040PLAYER rw,nosuid,nodev shared:50 - vfat "
               "/dev/sdb1 rw,uid=1000\n";
    }
    ~LinuxHostTest() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    RkLinuxPaths Paths() const {
        return {(root / "sys").string(), (root / "dev").string(), (root / "mountinfo").string(),
                (root / "udev").string(), (root / "udev-queue").string()};
    }
    std::string Dev(const std::string& name) const { return (root / "dev" / name).string(); }

    // A host over the fixture; the fake device layer stays reachable through `sys`.
    std::unique_ptr<CRkLinuxHost> MakeHost(const std::string& tree,
                                           std::shared_ptr<rk::linuxusb::IRkLinuxUsb> usb = {}) {
        Materialize(tree, root / "sys");
        auto fake = std::make_unique<FakeSys>();
        sys = fake.get();
        RkLinuxHostOptions options;
        options.paths = Paths();
        options.playerVendorIds = {0xF1E7};
        return std::make_unique<CRkLinuxHost>(options, std::move(fake), std::move(usb));
    }

    // The player's first unit (sdb of desktop.tree) leaves, and comes back as a new disk.
    void UnplugFirstUnit() { fs::remove(root / "sys/block/sdb"); }
    void ReplugFirstUnit() {
        const std::string device =
            "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
        fs::create_symlink("../" + device, root / "sys/block/sdb");
        std::ofstream(root / "sys" / device / "diskseq") << "11\n";
    }

    std::shared_ptr<rksim::Player> MakePlayer(rksim::Form form) {
        rksim::CreateOptions options;
        options.form = form;
        std::string why;
        std::shared_ptr<rksim::Player> p = rksim::Player::Create(
            (root / ("player" + std::to_string(m_players++))).string(), options, why);
        EXPECT_TRUE(p) << why;
        return p;
    }

    fs::path root;
    FakeSys* sys = nullptr;

private:
    int m_players = 0;
};

RkMscIdentity Identity() {
    return {"ZUMA", "HALCYRA", 0xF1E7, 0x2D10};
}

}  // namespace

TEST_F(LinuxHostTest, ScanFindsTheScsiDisksAndWhatSysfsSaysOfThem) {
    auto host = MakeHost("desktop.tree");
    const std::vector<RkLinuxDisk> disks = ScanScsiDisks(*sys, Paths());
    ASSERT_EQ(disks.size(), 4u);  // the NVMe disk and the loop device are no SCSI disks
    EXPECT_EQ(disks[0].name, "sda");
    EXPECT_FALSE(disks[0].IsRemovableForSearch());
    EXPECT_EQ(disks[0].partitions.size(), 2u);

    const RkLinuxDisk& player = disks[1];
    EXPECT_EQ(player.name, "sdb");
    EXPECT_EQ(player.node, Dev("sdb"));
    EXPECT_EQ(player.sgNode, Dev("sg1"));
    EXPECT_EQ(player.VolumeNode(), Dev("sdb1"));
    EXPECT_EQ(player.VolumeDevNumber(), "8:17");
    EXPECT_TRUE(player.removable && player.onUsb);
    EXPECT_EQ(player.usbVendorId, 0xF1E7);
    EXPECT_EQ(player.usbProductId, 0x2D10);
    EXPECT_EQ(player.sizeBytes, 131072u * 512);
    EXPECT_EQ(player.vendor, "ZUMA");
    EXPECT_EQ(player.model, "HALCYRA");

    EXPECT_EQ(disks[2].name, "sdc");  // the player's second unit, same USB device
    EXPECT_EQ(disks[2].usbProductId, 0x2D10);
    EXPECT_EQ(disks[2].sgNode, Dev("sg2"));
    EXPECT_EQ(disks[2].VolumeNode(), Dev("sdc1"));  // no uevent: the entry's own name
    EXPECT_EQ(disks[3].name, "sdd");
    EXPECT_EQ(disks[3].usbVendorId, 0xFE01);
    EXPECT_EQ(disks[3].sizeBytes, 0u);
}

TEST_F(LinuxHostTest, RemovableDisksKeepTheirLettersWhileTheyStay) {
    auto host = MakeHost("desktop.tree");
    EXPECT_EQ(host->Volumes().GetLogicalDriveMask(),
              0b111000u);  // D: sdb, E: sdc, F: sdd; sda none
    EXPECT_TRUE(host->Volumes().IsRemovable('D'));
    EXPECT_FALSE(host->Volumes().IsRemovable('C'));
    EXPECT_TRUE(host->Volumes().IsVolumeOnUsbDevice('D', 0xF1E7, 0x2D10));
    EXPECT_TRUE(host->Volumes().IsVolumeOnUsbDevice('E', 0xF1E7, 0x2D10));
    EXPECT_FALSE(host->Volumes().IsVolumeOnUsbDevice('F', 0xF1E7, 0x2D10));
    EXPECT_FALSE(host->Volumes().IsVolumeOnUsbDevice('D', 0xF1E7, 0x2D1F));
    std::string node;
    std::string mountPoint;
    ASSERT_TRUE(host->DescribeLetter('D', node, mountPoint));
    EXPECT_EQ(node, Dev("sdb1"));
    EXPECT_EQ(mountPoint, "/media/user/MY PLAYER");

    // The first unit leaves: the others keep their letters.
    UnplugFirstUnit();
    EXPECT_EQ(host->Volumes().GetLogicalDriveMask(), 0b110000u);
    EXPECT_TRUE(host->Volumes().IsVolumeOnUsbDevice('E', 0xF1E7, 0x2D10));
    // It comes back as a new disk (a new sequence number): the lowest free letter again.
    ReplugFirstUnit();
    EXPECT_EQ(host->Volumes().GetLogicalDriveMask(), 0b111000u);
    EXPECT_TRUE(host->Volumes().IsVolumeOnUsbDevice('D', 0xF1E7, 0x2D10));
}

TEST_F(LinuxHostTest, DriveSearchFindsThePlayerThroughTheGenericNodes) {
    auto host = MakeHost("desktop.tree");
    auto player = MakePlayer(rksim::Form::kHostlink);
    sys->nodes[Dev("sdb1")] = {player, 0};
    sys->nodes[Dev("sdc1")] = {player, 0};
    sys->nodes[Dev("sg1")] = {player, 0};
    sys->nodes[Dev("sg2")] = {player, 0};
    sys->nodes[Dev("sdd")].openError = ENOMEDIUM;  // the card reader without a card
    sys->nodes[Dev("sg3")] = {};

    CRkScsiHost transport({}, *host, Identity());
    EXPECT_EQ(transport.FindDrive(0, 0), RKERR_SUCCESS);
    EXPECT_EQ(transport.GetDriveLetter(), 'D');
    EXPECT_EQ(transport.FindDrive(1, 0), RKERR_SUCCESS);
    EXPECT_EQ(transport.GetDriveLetter(), 'E');
    EXPECT_EQ(transport.FindDrive(2, 0), RKERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(sys->OpenCount(), 0u);  // every node closed again
    // Commands went to the generic nodes, opened for reading and writing.
    EXPECT_NE(std::find(sys->log.begin(), sys->log.end(), "sgio " + Dev("sg1")), sys->log.end());

    // The physical drives: sda (no answer), then the player's two units.
    sys->nodes[Dev("sda")] = {};
    sys->nodes[Dev("sdb")] = {player, 0};
    EXPECT_EQ(transport.OpenPhysicalDrive(0, 0), RKERR_SUCCESS);
    EXPECT_EQ(sys->log.back(), "sgio " + Dev("sg1"));
}

TEST_F(LinuxHostTest, AVolumesDiskAndDeviceComeFromItsOwnDisk) {
    auto host = MakeHost("desktop.tree");
    // sdb and sdc are the two units of one USB device; sdd hangs off another.
    const std::string player = host->Volumes().GetVolumeDeviceKey('D');
    EXPECT_FALSE(player.empty());
    EXPECT_EQ(host->Volumes().GetVolumeDeviceKey('E'), player);
    EXPECT_NE(host->Volumes().GetVolumeDeviceKey('F'), player);
    EXPECT_EQ(host->Volumes().GetVolumeDeviceKey('Z'), "");

    sys->nodes[Dev("sdc")] = {};
    std::unique_ptr<rk::IRkDiskHandle> disk;
    ASSERT_EQ(host->Volumes().OpenVolumeDisk('E', disk), rk::kSysOk);
    EXPECT_EQ(sys->log.back(), "open " + Dev("sdc"));  // the whole disk, not sdc1
    EXPECT_EQ(host->Volumes().OpenVolumeDisk('Z', disk), rk::kSysErrNotFound);
}

TEST_F(LinuxHostTest, UpdaterFormIsFoundWithoutPartitionsUeventsOrRemovableBit) {
    auto host = MakeHost("updater.tree");
    auto player = MakePlayer(rksim::Form::kUpdater);
    sys->nodes[Dev("sdb")] = {player, 0};
    sys->nodes[Dev("sg4")] = {player, 0};
    EXPECT_EQ(host->Volumes().GetLogicalDriveMask(),
              0b1000u);  // sde has no SCSI device left: skipped
    EXPECT_TRUE(host->Volumes().IsVolumeOnUsbDevice('D', 0xF1E7, 0x2D1F));  // ids in capitals

    CRkScsiHost transport({}, *host, Identity());
    EXPECT_EQ(transport.FindDrive(0, 1), RKERR_SUCCESS);
    EXPECT_EQ(transport.GetDriveLetter(), 'D');
    EXPECT_EQ(transport.FindDrive(0, 0), RKERR_DEVICE_NOT_FOUND);
}

TEST_F(LinuxHostTest, SgIoResultsBecomeTheSeamsResult) {
    std::array<std::uint8_t, kSenseRoom> sense{};
    std::array<std::uint8_t, 8> data{};
    const std::uint8_t cdb[16] = {0xC0, 0x01};
    rk::RkScsiRequest request;
    request.cdb = cdb;
    request.direction = rk::RkScsiDirection::kIn;
    request.dataIn = data;
    request.timeoutSec = 30;
    sg_io_hdr h{};
    BuildSgIo(request, sense, h);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.cmd_len, 16);
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.dxfer_len, 8u);
    EXPECT_EQ(h.timeout, 30000u);
    EXPECT_EQ(h.mx_sb_len, kSenseRoom);

    request.direction = rk::RkScsiDirection::kOut;  // no data to send: no data phase
    BuildSgIo(request, sense, h);
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(h.dxferp, nullptr);

    struct Case {
        const char* name;
        int ioctlError;
        unsigned char status, host, driver, senseLen;
        std::vector<std::uint8_t> sense;
        int resid;
        rk::RkSysError systemError;
        std::uint8_t scsiStatus;
        std::vector<std::uint8_t> fixedHead;  // bytes 0, 2, 12, 13 of the result's sense
        std::uint32_t bytes;
    };
    const std::vector<Case> cases = {
        {"good, short answer", 0, 0, 0, 0, 0, {}, 3, 0, 0, {0, 0, 0, 0}, 5},
        {"command filter", EPERM, 0, 0, 0, 0, {}, 0, EPERM, 0, {0, 0, 0, 0}, 0},
        {"device gone", 0, 0, 1, 0, 0, {}, 0, rk::kSysErrNoDevice, 0, {0, 0, 0, 0}, 0},
        {"timed out", 0, 0, 3, 0, 0, {}, 0, rk::kSysErrTimedOut, 0, {0, 0, 0, 0}, 0},
        {"driver error", 0, 0, 0, 0x06, 0, {}, 0, rk::kSysErrIo, 0, {0, 0, 0, 0}, 0},
        {"fixed sense",
         0,
         2,
         0,
         0x08,
         18,
         {0x70, 0, 0x09, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x05, 0, 0, 0, 0},
         0,
         0,
         2,
         {0x70, 0x09, 0x04, 0x05},
         0},
        {"descriptor sense",
         0,
         2,
         0,
         0x08,
         8,
         {0x72, 0x09, 0x01, 0x02, 0, 0, 0, 0},
         0,
         0,
         2,
         {0x70, 0x09, 0x01, 0x02},
         0},
        {"sense flag without status",
         0,
         0,
         0,
         0x08,
         18,
         {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0},
         0,
         0,
         2,
         {0x70, 0x05, 0x24, 0x00},
         0},
        {"check condition, no sense", 0, 2, 0, 0, 0, {}, 0, 0, 2, {0, 0, 0, 0}, 0},
        {"busy", 0, 0x08, 0, 0, 0, {}, 0, 0, 0x08, {0, 0, 0, 0}, 0},
        {"resid beyond the length", 0, 0, 0, 0, 0, {}, 99, 0, 0, {0, 0, 0, 0}, 0},
    };
    request.direction = rk::RkScsiDirection::kIn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildSgIo(request, sense, h);
        h.status = c.status;
        h.host_status = c.host;
        h.driver_status = c.driver;
        h.sb_len_wr = c.senseLen;
        std::copy(c.sense.begin(), c.sense.end(), sense.begin());
        h.resid = c.resid;
        const rk::RkScsiResult r = ClassifySgIo(h, c.ioctlError, sense);
        EXPECT_EQ(r.systemError, c.systemError);
        EXPECT_EQ(r.scsiStatus, c.scsiStatus);
        EXPECT_EQ((std::vector<std::uint8_t>{r.sense[0], r.sense[2], r.sense[12], r.sense[13]}),
                  c.fixedHead);
        EXPECT_EQ(r.senseLength, c.fixedHead[0] != 0 ? 18 : 0);
        EXPECT_EQ(r.bytesTransferred, c.bytes);
    }
}

// Sense bytes of neither known format are kept as they came (at most 18), so that a refusal's
// details still show what the device answered; none still means none.
TEST(LinuxSense, SenseOfNoKnownFormatIsKeptAsItCame) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> sense;
        std::vector<std::uint8_t> kept;
    };
    const std::vector<std::uint8_t> twenty(20, 0x7F);
    const std::vector<Case> cases = {
        {"vendor response code", {0x7F, 0x09, 0x04, 0x05, 0xAA}, {0x7F, 0x09, 0x04, 0x05, 0xAA}},
        {"response code 0", {0x00, 0x00, 0x09}, {0x00, 0x00, 0x09}},
        {"descriptor too short", {0x72, 0x09, 0x04}, {0x72, 0x09, 0x04}},
        {"longer than fixed sense", twenty, std::vector<std::uint8_t>(18, 0x7F)},
        {"fixed, short", {0x70, 0x00, 0x09}, {0x70, 0x00, 0x09}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, kSenseRoom> sense{};
        std::copy(c.sense.begin(), c.sense.end(), sense.begin());
        sg_io_hdr h{};
        h.status = 2;
        h.driver_status = c.sense.empty() ? 0 : 0x08;
        h.sb_len_wr = static_cast<unsigned char>(c.sense.size());
        const rk::RkScsiResult r = ClassifySgIo(h, 0, sense);
        EXPECT_EQ(r.scsiStatus, 2);
        ASSERT_EQ(static_cast<std::size_t>(r.senseLength), c.kept.size());
        EXPECT_TRUE(std::equal(c.kept.begin(), c.kept.end(), r.sense.begin()));
    }
}

TEST_F(LinuxHostTest, LockIsAnExclusiveOpenPlusTheWholeDiskLock) {
    auto host = MakeHost("desktop.tree");
    sys->nodes[Dev("sdb1")].exclError = EBUSY;  // mounted (the fixture's mountinfo says so)
    sys->nodes[Dev("sdb")] = {};
    std::unique_ptr<rk::IRkDiskHandle> volume;
    ASSERT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
    // The mount is let go of first; the disk service refuses (a file is open): busy.
    sys->runResult = 1;
    EXPECT_EQ(volume->Lock(), rk::kSysErrBusy);
    EXPECT_EQ(sys->log.back(), "disk-service unmount " + Dev("sdb1"));
    // It unmounts: the exclusive open then succeeds, and the lock is had.
    sys->runResult = 0;
    sys->onDiskService = [&](const std::string& op) {
        if (op == "unmount") {
            sys->nodes[Dev("sdb1")].exclError = 0;
        }
    };
    EXPECT_EQ(volume->Lock(), rk::kSysOk);
    EXPECT_EQ(volume->Unlock(), rk::kSysOk);
    sys->onDiskService = nullptr;
    // The unmount done, the exclusive open still refused: another program holds the volume.
    sys->nodes[Dev("sdb1")].exclError = EBUSY;
    EXPECT_EQ(volume->Lock(), rk::kSysErrBusy);

    sys->nodes[Dev("sdb1")].exclError = 0;
    sys->flockError = EWOULDBLOCK;  // another program is writing the disk
    EXPECT_EQ(volume->Lock(), rk::kSysErrBusy);
    EXPECT_EQ(sys->OpenCount(), 1u);  // only the volume's own node is still open
    // It waited a bounded while for the lock to go, as it would for udev's probe.
    EXPECT_GT(sys->pausedMs, 1000u);
    EXPECT_LE(sys->pausedMs, 3000u);

    // udev's probe of the disk holds it for a few moments: the lock waits for it.
    sys->flockError = 0;
    sys->flockFailures = 3;
    sys->pausedMs = 0;
    EXPECT_EQ(volume->Lock(), rk::kSysOk);
    EXPECT_EQ(sys->pausedMs, 150u);
    EXPECT_EQ(volume->Unlock(), rk::kSysOk);

    // A udev seconds behind (events still queued) holds it longer: the lock waits while the
    // queue lasts, and gives up at its own limit when the queue never empties.
    std::ofstream(root / "udev-queue").put('\n');
    sys->flockFailures = 200;  // 10 s
    sys->pausedMs = 0;
    EXPECT_EQ(volume->Lock(), rk::kSysOk);
    EXPECT_EQ(sys->pausedMs, 10000u);
    EXPECT_EQ(volume->Unlock(), rk::kSysOk);
    sys->flockError = EWOULDBLOCK;
    sys->pausedMs = 0;
    EXPECT_EQ(volume->Lock(), rk::kSysErrBusy);
    EXPECT_GE(sys->pausedMs, 30000u);
    EXPECT_LE(sys->pausedMs, 31000u);
    // The queue gone, the lock held still is another program's: the short wait again.
    fs::remove(root / "udev-queue");
    sys->pausedMs = 0;
    EXPECT_EQ(volume->Lock(), rk::kSysErrBusy);
    EXPECT_LE(sys->pausedMs, 3000u);

    sys->flockError = 0;
    sys->log.clear();
    EXPECT_EQ(volume->Lock(), rk::kSysOk);
    EXPECT_EQ(sys->log, (std::vector<std::string>{"open " + Dev("sdb1") + " excl",
                                                  "open " + Dev("sdb"), "flock " + Dev("sdb")}));
    EXPECT_EQ(volume->Unlock(), rk::kSysOk);
    EXPECT_EQ(sys->OpenCount(), 1u);
    volume.reset();
    EXPECT_EQ(sys->OpenCount(), 0u);
}

TEST_F(LinuxHostTest, ANodeRefusedBeforeUdevHasSetItUpIsWaitedFor) {
    auto host = MakeHost("desktop.tree");
    std::unique_ptr<rk::IRkDiskHandle> volume;
    // Made again by the kernel, still root's: udev has no record of it yet and gives it to the
    // user a few moments later.
    sys->nodes[Dev("sdb1")].openError = EACCES;
    sys->nodes[Dev("sdb1")].openErrorTimes = 4;
    EXPECT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
    EXPECT_EQ(sys->pausedMs, 200u);  // a pause after each of the four refusals
    volume.reset();

    // Refused for good: the wait is bounded.
    sys->pausedMs = 0;
    sys->nodes[Dev("sdb1")].openErrorTimes = -1;
    EXPECT_EQ(host->Volumes().OpenVolume('D', volume), static_cast<rk::RkSysError>(EACCES));
    EXPECT_GT(sys->pausedMs, 1000u);
    EXPECT_LE(sys->pausedMs, 8000u);

    // udev has set the node up and the user still may not open it: no wait at all.
    fs::create_directories(root / "udev");
    std::ofstream(root / "udev" / "b8:17") << "\n";
    sys->pausedMs = 0;
    EXPECT_EQ(host->Volumes().OpenVolume('D', volume), static_cast<rk::RkSysError>(EACCES));
    EXPECT_EQ(sys->pausedMs, 0u);
}

TEST_F(LinuxHostTest, ANodeMadeAgainWhileUdevLagsIsWaitedFor) {
    // After a partition-table read the kernel removes the partition and makes its node again,
    // root's; udev, seconds behind, still has its record of the old node and only later
    // removes it, sets the new node up and writes a new record.
    auto host = MakeHost("desktop.tree");
    const std::string node = Dev("sdb1");
    const std::string record = (root / "udev" / "b8:17").string();
    constexpr std::int64_t kSecond = 1'000'000'000;
    RkFileStat oldRecord;
    oldRecord.modifiedNs = 100 * kSecond;
    sys->fileStats[record] = oldRecord;
    RkFileStat remade;
    remade.changedNs = 200 * kSecond;  // made after the old record was written
    sys->fileStats[node] = remade;
    sys->nodes[node].openError = EACCES;

    int pauses = 0;
    sys->onPause = [&] {
        ++pauses;
        if (pauses == 10) {
            sys->fileStats.erase(record);  // udev takes the removal
        }
        if (pauses == 30) {  // and the new node: access rules applied, then the record
            sys->fileStats[node].changedNs = 205 * kSecond;
            sys->nodes[node].openError = 0;
            RkFileStat fresh;
            fresh.modifiedNs = 205 * kSecond;
            sys->fileStats[record] = fresh;
        }
    };
    std::unique_ptr<rk::IRkDiskHandle> volume;
    EXPECT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
    EXPECT_EQ(pauses, 30);
    volume.reset();

    // A record written after the node was set up: the refusal is the user's for good.
    sys->onPause = nullptr;
    sys->nodes[node].openError = EACCES;
    sys->pausedMs = 0;
    EXPECT_EQ(host->Volumes().OpenVolume('D', volume), static_cast<rk::RkSysError>(EACCES));
    EXPECT_EQ(sys->pausedMs, 0u);

    // Between the removal and the new partition the node is gone or leads nowhere: waited for
    // while the disk is there, not once the disk itself has left.
    for (const int gone : {ENOENT, ENXIO, ENODEV}) {
        SCOPED_TRACE(gone);
        sys->nodes[node].openError = gone;
        sys->nodes[node].openErrorTimes = 3;
        sys->pausedMs = 0;
        EXPECT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
        EXPECT_EQ(sys->pausedMs, 150u);
        volume.reset();
    }
    sys->onPause = [&] { fs::remove(root / "sys" / "block" / "sdb"); };  // the player leaves
    sys->nodes[node].openError = ENXIO;
    sys->nodes[node].openErrorTimes = -1;
    sys->pausedMs = 0;
    EXPECT_EQ(host->Volumes().OpenVolume('D', volume), static_cast<rk::RkSysError>(ENXIO));
    EXPECT_EQ(sys->pausedMs, 50u);
}

TEST_F(LinuxHostTest, DismountUndoesTheVolumesMounts) {
    auto host = MakeHost("desktop.tree");
    sys->nodes[Dev("sdb1")] = {};
    sys->nodes[Dev("sdc1")] = {};
    std::unique_ptr<rk::IRkDiskHandle> volume;
    ASSERT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);

    EXPECT_EQ(volume->Dismount(), rk::kSysOk);  // a user: through the desktop's disk service
    EXPECT_EQ(sys->log.back(), "disk-service unmount " + Dev("sdb1"));
    sys->runResult = 1;
    EXPECT_EQ(volume->Dismount(), rk::kSysErrBusy);
    sys->uid = 0;  // root unmounts itself, the escaped mount point unescaped
    EXPECT_EQ(volume->Dismount(), rk::kSysOk);
    EXPECT_EQ(sys->log.back(), "umount /media/user/MY PLAYER");

    std::unique_ptr<rk::IRkDiskHandle> notMounted;
    ASSERT_EQ(host->Volumes().OpenVolume('E', notMounted), rk::kSysOk);
    const std::size_t before = sys->log.size();
    EXPECT_EQ(notMounted->Dismount(), rk::kSysOk);
    EXPECT_EQ(sys->log.size(), before);
}

// A table written by an ordinary user is not read again by the kernel at once (udev does it
// once the writer has closed the disk): until the partition shows, the disk is not the volume
// (the volume's sectors would land at the disk's start, over the table), and opening the volume
// waits for it, a bounded while. A disk whose sector 0 names no partition is its own volume.
TEST_F(LinuxHostTest, AVolumeWaitsForThePartitionItsNewTableNames) {
    auto host = MakeHost("desktop.tree");
    const fs::path partition = root / "sys/block/sdb/sdb1";
    const fs::path aside = root / "sdb1-aside";
    fs::rename(partition, aside);  // the kernel's view: no partition
    sys->nodes[Dev("sdb")] = {};
    sys->nodes[Dev("sdb1")] = {};
    auto lastOpen = [&] {
        const auto it = std::find_if(sys->log.rbegin(), sys->log.rend(),
                                     [](const std::string& l) { return l.rfind("open ", 0) == 0; });
        return it == sys->log.rend() ? std::string() : *it;
    };
    std::unique_ptr<rk::IRkDiskHandle> volume;
    ASSERT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
    EXPECT_EQ(lastOpen(), "open " + Dev("sdb")) << "no table: the disk is the volume";
    EXPECT_EQ(sys->pausedMs, 0u);
    volume.reset();

    auto& mbr = sys->nodes[Dev("sdb")].bytes;
    mbr[446 + 4] = 6;
    mbr[446 + 8] = 63;
    mbr[446 + 12] = 0xE8;  // 1000 sectors
    mbr[446 + 13] = 0x03;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    int pauses = 0;
    sys->onPause = [&] {
        if (++pauses == 5) {
            fs::rename(aside, partition);  // udev has had the kernel read the table
        }
    };
    ASSERT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
    EXPECT_EQ(pauses, 5);
    EXPECT_EQ(lastOpen(), "open " + Dev("sdb1"));
    volume.reset();

    // A table the kernel never follows: the wait ends, and the disk is what there is.
    fs::rename(partition, aside);
    sys->onPause = nullptr;
    sys->pausedMs = 0;
    ASSERT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
    EXPECT_EQ(sys->pausedMs, 8000u);
    volume.reset();
    // An entry that is no partition (no type, or a run past the disk's end) is not waited for.
    for (const auto& [at, value] : std::vector<std::pair<int, std::uint8_t>>{{4, 0}, {15, 0x10}}) {
        SCOPED_TRACE(at);
        const std::uint8_t kept = mbr[446 + at];
        mbr[446 + at] = value;
        sys->pausedMs = 0;
        ASSERT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
        EXPECT_EQ(sys->pausedMs, 0u);
        volume.reset();
        mbr[446 + at] = kept;
    }
}

TEST_F(LinuxHostTest, PartitionTableIsWrittenToTheWholeDiskAndReadBack) {
    auto host = MakeHost("desktop.tree");
    sys->nodes[Dev("sdb1")] = {};
    sys->nodes[Dev("sdb")] = {};
    sys->rereadError = EACCES;  // unprivileged: udev re-reads it when the disk is closed
    std::unique_ptr<rk::IRkDiskHandle> volume;
    ASSERT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);

    rk::RkDiskGeometry geometry;
    ASSERT_EQ(volume->GetGeometry(geometry), rk::kSysOk);
    EXPECT_EQ(geometry.bytesPerSector, 512u);
    EXPECT_EQ(geometry.mediaType, 11u);
    EXPECT_EQ(geometry.cylinders, 131072u / (255 * 63));

    // Boot code and signature of the disk are the host's to keep.
    std::fill_n(sys->nodes[Dev("sdb")].bytes.begin(), 446, std::uint8_t{0x90});
    rk::RkDriveLayout layout;
    layout.partitionCount = 4;
    layout.partitions[0] = {63 * 512, (131072 - 63) * 512ull, 63, 1, 6, false, true, true};
    ASSERT_EQ(volume->SetLayout(layout), rk::kSysOk);
    const auto& mbr = sys->nodes[Dev("sdb")].bytes;
    EXPECT_EQ(std::count(mbr.begin(), mbr.begin() + 446, 0x90), 446);
    EXPECT_EQ(mbr[446 + 4], 6);
    EXPECT_EQ(mbr[446 + 8], 63);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    EXPECT_NE(std::find(sys->log.begin(), sys->log.end(), "rereadpt " + Dev("sdb")),
              sys->log.end());

    rk::RkDriveLayout read;
    ASSERT_EQ(volume->GetLayout(read), rk::kSysOk);
    EXPECT_EQ(read.partitions[0].startingOffset, 63u * 512);
    EXPECT_EQ(read.partitions[0].length, (131072u - 63) * 512);
    EXPECT_EQ(read.partitions[1].partitionType, 0);
    EXPECT_EQ(read.signature, 0x90909090u);

    // A table entry beyond the MBR's 32-bit sector numbers is refused, nothing written.
    layout.partitions[0].length = (1ull << 32) * 512;
    const std::size_t writes = sys->log.size();
    EXPECT_EQ(volume->SetLayout(layout), rk::kSysErrInvalid);
    EXPECT_EQ(std::count_if(sys->log.begin() + static_cast<std::ptrdiff_t>(writes), sys->log.end(),
                            [](const std::string& l) { return l.rfind("write", 0) == 0; }),
              0);
    sys->rereadError = EIO;
    layout.partitions[0].length = 512;
    EXPECT_EQ(volume->SetLayout(layout), rk::kSysErrIo);
}

TEST_F(LinuxHostTest, ReadsAfterWritesComeFromTheDevice) {
    auto host = MakeHost("desktop.tree");
    auto player = MakePlayer(rksim::Form::kHostlink);
    sys->nodes[Dev("sdb1")] = {player, 0};
    sys->nodes[Dev("sg1")] = {player, 0};
    std::unique_ptr<rk::IRkDiskHandle> volume;
    ASSERT_EQ(host->Volumes().OpenVolume('D', volume), rk::kSysOk);
    std::vector<std::uint8_t> sector(512, 0xAB);
    ASSERT_EQ(volume->WriteAt(512, sector), rk::kSysOk);
    ASSERT_EQ(volume->ReadAt(512, sector), rk::kSysOk);
    ASSERT_EQ(volume->ReadAt(512, sector), rk::kSysOk);
    const std::vector<std::string> expected = {"open " + Dev("sdb1"),
                                               "write " + Dev("sdb1") + " @512",
                                               "fsync " + Dev("sdb1"), "dropcache " + Dev("sdb1")};
    EXPECT_EQ(sys->log, expected);  // one drop before the first read, none before the second

    host.reset();  // a handle may outlive its host
    EXPECT_EQ(volume->ReadAt(512, sector), rk::kSysOk);
    EXPECT_EQ(sector[0], 0xAB);
}

TEST_F(LinuxHostTest, AdministratorIsRootOrWhoeverReachesThePlayersNodes) {
    auto host = MakeHost("desktop.tree");
    EXPECT_TRUE(host->Session().IsUserAdmin());
    sys->noAccess = {Dev("sg3")};  // the card reader's node is no concern
    EXPECT_TRUE(host->Session().IsUserAdmin());
    // The boot ROM's HID form is reached through its hidraw node; its USB node is no concern.
    sys->noAccess = {Dev("bus/usb/002/006")};
    EXPECT_TRUE(host->Session().IsUserAdmin());
    for (const std::string& node :
         {Dev("sg1"), Dev("sdc1"), Dev("bus/usb/002/005"), Dev("hidraw0")}) {
        SCOPED_TRACE(node);
        sys->noAccess = {node};
        EXPECT_FALSE(host->Session().IsUserAdmin());
        sys->uid = 0;
        EXPECT_TRUE(host->Session().IsUserAdmin());
        sys->uid = 1000;
    }
    EXPECT_EQ(host->Session().GetHostOsClass(), rk::HostOsClass::kOsLinux);
}

TEST_F(LinuxHostTest, TheProgramsOwnFilesLiveInTheDataHomeAndLinksAreNotFollowed) {
    auto host = MakeHost("desktop.tree");
    sys->uid = ::geteuid();  // the folders here are this process's
    std::string folder;
    sys->env["XDG_DATA_HOME"] = (root / "home" / "data").string();
    ASSERT_EQ(host->Files().GetProgramDataFolder(folder), rk::kSysOk);
    EXPECT_EQ(folder, (root / "home" / "data" / "rkupdater").string());
    EXPECT_TRUE(fs::is_directory(folder));
    // The saves are the user's alone, and the folder is never a link to somewhere else.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(root / "elsewhere");
    fs::create_directories(root / "linked");
    fs::create_symlink(root / "elsewhere", root / "linked" / "rkupdater");
    sys->env["XDG_DATA_HOME"] = (root / "linked").string();
    EXPECT_NE(host->Files().GetProgramDataFolder(folder), rk::kSysOk);
    sys->env["XDG_DATA_HOME"] = (root / "home" / "data").string();
    // A relative value is no base directory: the home's default stands in.
    sys->env["XDG_DATA_HOME"] = "data";
    sys->env["HOME"] = (root / "user").string();
    ASSERT_EQ(host->Files().GetProgramDataFolder(folder), rk::kSysOk);
    EXPECT_EQ(folder, (root / "user" / ".local" / "share" / "rkupdater").string());

    // The room left where the saves go, as the file system tells it to this user.
    std::uint64_t free = 0;
    ASSERT_EQ(host->Files().QueryHostFreeBytes(folder, free), rk::kSysOk);
    EXPECT_GT(free, 0U);
    EXPECT_EQ(host->Files().QueryHostFreeBytes(folder + "/missing", free), rk::kSysErrNotFound);

    const std::string file = folder + "/settings.bin";
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    ASSERT_EQ(host->Files().WriteHostFile(file, bytes), rk::kSysOk);
    std::vector<std::uint8_t> back;
    std::uint64_t size = 0;
    ASSERT_EQ(host->Files().ReadHostFile(file, 3, back, size), rk::kSysOk);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(size, 5u);
    // A file that cannot be written leaves nothing behind, and a rename never replaces.
    EXPECT_NE(host->Files().WriteHostFile(folder + "/none/x.bin", bytes), rk::kSysOk);
    EXPECT_FALSE(fs::exists(folder + "/none"));
    std::ofstream(folder + "/other") << "x";
    EXPECT_EQ(host->Files().RenameHostPath(file, folder + "/other"), rk::kSysErrExists);
    EXPECT_TRUE(fs::exists(file));

    fs::create_directory(folder + "/sub");
    fs::create_symlink(file, folder + "/link");
    std::vector<rk::RkFileEntry> entries;
    ASSERT_EQ(host->Files().ListHostFolder(folder, entries), rk::kSysOk);
    std::vector<std::string> listed;
    for (const rk::RkFileEntry& e : entries) {
        listed.push_back(e.name +
                         (e.isLink        ? " link"
                          : e.isDirectory ? " dir"
                                          : " file") +
                         " " + std::to_string(e.size));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"link link 0", "other file 1",
                                                "settings.bin file 5", "sub dir 0"}));
    EXPECT_EQ(host->Files().ReadHostFile(folder + "/link", 10, back, size),
              static_cast<rk::RkSysError>(ELOOP));  // never through a link
    EXPECT_EQ(host->Files().RemoveHostPath(folder + "/sub"), rk::kSysOk);
}

TEST_F(LinuxHostTest, VolumeQueriesAndFilesGoThroughTheMountPoint) {
    auto host = MakeHost("desktop.tree");
    const fs::path mount = root / "mnt";
    fs::create_directories(mount / "HDS");
    std::ofstream(mount / "HDS" / "a.hds") << "licence";
    std::ofstream(root / "mountinfo")
        << "95 29 8:17 / " << mount.string() << " rw shared:50 - vfat /dev/sdb1 rw\n";

    rk::RkVolumeInfo info;
    ASSERT_EQ(host->VolumeFiles().QueryVolume('D', info), rk::kSysOk);
    EXPECT_EQ(info.fileSystem, "vfat");
    EXPECT_EQ(info.bytesPerSector, 512u);
    EXPECT_EQ(info.sectorsPerCluster, 32u);  // 16 KiB clusters
    EXPECT_EQ(info.totalClusters, 1000u);
    EXPECT_EQ(info.freeBytes, 250u * 16384);
    EXPECT_EQ(info.devicePath, Dev("sdb1"));

    std::vector<rk::RkFileEntry> entries;
    ASSERT_EQ(host->VolumeFiles().ListFiles('D', "\\HDS", entries), rk::kSysOk);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.hds");
    EXPECT_EQ(entries[0].size, 7u);
    const std::string copy = (root / "copy").string();
    EXPECT_EQ(host->VolumeFiles().CopyFromVolume('D', "HDS/a.hds", copy), rk::kSysOk);
    EXPECT_EQ(host->VolumeFiles().CopyToVolume('D', copy, "b.hds"), rk::kSysOk);
    EXPECT_TRUE(fs::exists(mount / "b.hds"));
    EXPECT_EQ(host->VolumeFiles().DeleteFile('D', "b.hds"), rk::kSysOk);
    EXPECT_EQ(host->VolumeFiles().DeleteFile('D', "b.hds"), rk::kSysErrNotFound);
    EXPECT_EQ(host->VolumeFiles().MakeDirectory('D', "recover"), rk::kSysOk);
    EXPECT_TRUE(fs::is_directory(mount / "recover"));
    // Nothing leaves the volume.
    EXPECT_EQ(host->VolumeFiles().CopyFromVolume('D', "../mountinfo", copy), rk::kSysErrInvalid);
    EXPECT_EQ(host->VolumeFiles().DeleteFile('D', "HDS\\..\\..\\copy"), rk::kSysErrInvalid);
    EXPECT_TRUE(fs::exists(copy));

    // A volume that is not mounted is mounted through the desktop first; when that fails too,
    // there is nothing to query.
    sys->runResult = 1;
    EXPECT_EQ(host->VolumeFiles().QueryVolume('E', info), rk::kSysErrNotFound);
    EXPECT_EQ(sys->log.back(), "disk-service mount " + Dev("sdc1"));
}

// The player's volume is outside input: a link on it is listed as a link, and no copy or change
// goes through one, whether it is the file itself or a folder on the way; a FIFO is not waited
// on. The host's side of a copy is not followed through a link either.
TEST_F(LinuxHostTest, LinksOnTheVolumeAreListedAsLinksAndNeverFollowed) {
    auto host = MakeHost("desktop.tree");
    const fs::path mount = root / "mnt";
    const fs::path outside = root / "outside";
    fs::create_directories(mount / "HDS");
    fs::create_directories(outside);
    std::ofstream(outside / "secret.hds") << "host file";
    std::ofstream(mount / "HDS" / "a.hds") << "licence";
    fs::create_symlink(outside / "secret.hds", mount / "HDS" / "b.hds");
    fs::create_symlink(outside, mount / "DRM");
    ASSERT_EQ(::mkfifo((mount / "HDS" / "c.hds").c_str(), 0600), 0);
    std::ofstream(root / "mountinfo")
        << "95 29 8:17 / " << mount.string() << " rw shared:50 - vfat /dev/sdb1 rw\n";
    const auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto list = [&](std::string_view folder) {
        std::vector<rk::RkFileEntry> entries;
        EXPECT_EQ(host->VolumeFiles().ListFiles('D', folder, entries), rk::kSysOk);
        std::vector<std::string> listed;
        for (const rk::RkFileEntry& e : entries) {
            listed.push_back(e.name +
                             (e.isLink        ? " link"
                              : e.isDirectory ? " dir"
                                              : " file") +
                             " " + std::to_string(e.size));
        }
        return listed;
    };
    EXPECT_EQ(list(""), (std::vector<std::string>{"DRM link 0", "HDS dir 0"}));
    EXPECT_EQ(list("HDS"),
              (std::vector<std::string>{"a.hds file 7", "b.hds link 0", "c.hds file 0"}));
    std::vector<rk::RkFileEntry> entries;
    EXPECT_NE(host->VolumeFiles().ListFiles('D', "DRM", entries), rk::kSysOk);
    EXPECT_TRUE(entries.empty());

    const std::string copy = (root / "copy").string();
    EXPECT_EQ(host->VolumeFiles().CopyFromVolume('D', "HDS/b.hds", copy),
              static_cast<rk::RkSysError>(ELOOP));
    EXPECT_NE(host->VolumeFiles().CopyFromVolume('D', "DRM/secret.hds", copy), rk::kSysOk);
    EXPECT_EQ(host->VolumeFiles().CopyFromVolume('D', "HDS/c.hds", copy), rk::kSysErrInvalid);
    EXPECT_FALSE(fs::exists(copy));

    const std::string saved = (root / "saved.hds").string();
    std::ofstream(saved) << "saved";
    EXPECT_NE(host->VolumeFiles().CopyToVolume('D', saved, "DRM/x.hds"), rk::kSysOk);
    EXPECT_FALSE(fs::exists(outside / "x.hds"));
    EXPECT_EQ(host->VolumeFiles().CopyToVolume('D', saved, "HDS/b.hds"),
              static_cast<rk::RkSysError>(ELOOP));
    EXPECT_NE(host->VolumeFiles().MakeDirectory('D', "DRM/sub"), rk::kSysOk);
    EXPECT_FALSE(fs::exists(outside / "sub"));
    EXPECT_NE(host->VolumeFiles().DeleteFile('D', "DRM/secret.hds"), rk::kSysOk);
    EXPECT_EQ(read(outside / "secret.hds"), "host file");
    // Deleting a link takes the link alone.
    EXPECT_EQ(host->VolumeFiles().DeleteFile('D', "HDS/b.hds"), rk::kSysOk);
    EXPECT_FALSE(fs::is_symlink(mount / "HDS" / "b.hds"));
    EXPECT_EQ(read(outside / "secret.hds"), "host file");

    // The host's end: a link under the save's name is neither written through nor read.
    fs::create_symlink(outside / "secret.hds", root / "linked.hds");
    EXPECT_EQ(host->VolumeFiles().CopyFromVolume('D', "HDS/a.hds", (root / "linked.hds").string()),
              static_cast<rk::RkSysError>(ELOOP));
    EXPECT_EQ(read(outside / "secret.hds"), "host file");
    EXPECT_EQ(host->VolumeFiles().CopyToVolume('D', (root / "linked.hds").string(), "HDS/y.hds"),
              static_cast<rk::RkSysError>(ELOOP));
    EXPECT_FALSE(fs::exists(mount / "HDS" / "y.hds"));
    // And the plain ways still work, the copies whole.
    EXPECT_EQ(host->VolumeFiles().CopyFromVolume('D', "HDS/a.hds", copy), rk::kSysOk);
    EXPECT_EQ(read(copy), "licence");
    EXPECT_EQ(host->VolumeFiles().MakeDirectory('D', "HDS/sub"), rk::kSysOk);
    EXPECT_EQ(host->VolumeFiles().MakeDirectory('D', "HDS/sub"), rk::kSysOk);
    EXPECT_EQ(host->VolumeFiles().CopyToVolume('D', saved, "HDS/sub/z.hds"), rk::kSysOk);
    EXPECT_EQ(read(mount / "HDS" / "sub" / "z.hds"), "saved");
}

TEST_F(LinuxHostTest, InstanceLockIsHeldOncePerName) {
    RkLinuxHostOptions options;
    options.runtimeDir = root.string();
    auto own = std::make_unique<FakeSys>();
    own->uid = ::geteuid();  // the folders here are this process's
    CRkLinuxHost host(options, std::move(own));
    rk::RkSysError error = 0;
    auto first = host.Session().AcquireInstanceLock("updater", error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error, rk::kSysOk);
    EXPECT_EQ(host.Session().AcquireInstanceLock("updater", error), nullptr);
    EXPECT_EQ(error, rk::kSysErrExists);
    EXPECT_NE(host.Session().AcquireInstanceLock("other", error), nullptr);
    first.reset();
    EXPECT_NE(host.Session().AcquireInstanceLock("updater", error), nullptr);

    // Without a directory of its own: the session's runtime directory, named for the user.
    auto fake = std::make_unique<FakeSys>();
    fake->uid = ::geteuid();
    fake->runtimeDir = (root / "run").string();
    fs::create_directories(root / "run");
    auto held = CRkLinuxHost({}, std::move(fake)).Session().AcquireInstanceLock("up/dater", error);
    ASSERT_NE(held, nullptr);  // and it outlives its host
    EXPECT_TRUE(fs::exists(root / ("run/up_dater-" + std::to_string(::geteuid()) + ".lock")));
}

// Where the lock may live: the session's folder only when it is this user's own and nobody else
// may write to it, else the program's own folder in the home (made 0700), never the shared
// /tmp; a lock file there that is a link, or another user's, is not obeyed.
TEST_F(LinuxHostTest, InstanceLockLivesOnlyInAFolderOfThisUsersOwn) {
    const unsigned me = ::geteuid();
    const std::string name = "up-" + std::to_string(me) + ".lock";
    fs::create_directories(root / "home");
    fs::create_directories(root / "shared");
    fs::permissions(root / "shared", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(root / "theirs");
    const bool canChown = ::chown((root / "theirs").c_str(), 65534, 65534) == 0;
    fs::create_symlink(root / "shared", root / "linked");
    const struct {
        const char* what;
        std::string session;  // $XDG_RUNTIME_DIR
        std::string folder;   // where the lock must be
    } cases[] = {
        {"own session folder", (root / "home").string(), (root / "home").string()},
        {"unset", "", (root / "home/.cache/rkupdater").string()},
        {"relative", "run", (root / "home/.cache/rkupdater").string()},
        {"writable by all", (root / "shared").string(), (root / "home/.cache/rkupdater").string()},
        {"a link", (root / "linked").string(), (root / "home/.cache/rkupdater").string()},
        {"another user's", (root / "theirs").string(), (root / "home/.cache/rkupdater").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user's" && !canChown) {
            continue;  // not root: no folder of another user to be had
        }
        auto fake = std::make_unique<FakeSys>();
        fake->uid = me;
        fake->runtimeDir = c.session;
        fake->env["HOME"] = (root / "home").string();
        CRkLinuxHost host({}, std::move(fake));
        std::string folder;
        ASSERT_EQ(host.GetInstanceFolder(folder), rk::kSysOk);
        EXPECT_EQ(folder, c.folder);
        rk::RkSysError error = 0;
        auto lock = host.Session().AcquireInstanceLock("up", error);
        ASSERT_NE(lock, nullptr) << error;
        EXPECT_TRUE(fs::is_regular_file(fs::path(c.folder) / name));
        EXPECT_FALSE(fs::exists(root / "shared" / name));
    }
    EXPECT_EQ(fs::status(root / "home/.cache/rkupdater").permissions() & fs::perms::all,
              fs::perms::owner_all);
    // $HOME of another user (sudo -E keeps the invoking user's): the user database's home.
    if (canChown) {
        auto fake = std::make_unique<FakeSys>();
        fake->uid = me;
        fake->env["HOME"] = (root / "theirs").string();
        fake->userHome = (root / "db").string();
        fs::create_directories(root / "db");
        CRkLinuxHost host({}, std::move(fake));
        std::string folder;
        ASSERT_EQ(host.GetInstanceFolder(folder), rk::kSysOk);
        EXPECT_EQ(folder, (root / "db/.cache/rkupdater").string());
        EXPECT_FALSE(fs::exists(root / "theirs/.cache"));
    }

    // In the program's own folder: a link under the lock's name is replaced, never followed
    // (its target stays as it was), and so is a lock file of another user.
    const fs::path own = root / "home/.cache/rkupdater";
    std::ofstream(root / "target") << "keep";
    fs::remove(own / name);
    fs::create_symlink(root / "target", own / name);
    auto fake = std::make_unique<FakeSys>();
    fake->uid = me;
    fake->env["HOME"] = (root / "home").string();
    CRkLinuxHost host({}, std::move(fake));
    rk::RkSysError error = 0;
    auto lock = host.Session().AcquireInstanceLock("up", error);
    ASSERT_NE(lock, nullptr) << error;
    EXPECT_FALSE(fs::is_symlink(own / name));
    std::ifstream target(root / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");
    lock.reset();
    if (canChown) {
        ASSERT_EQ(::chown((own / name).c_str(), 65534, 65534), 0);
        lock = host.Session().AcquireInstanceLock("up", error);
        ASSERT_NE(lock, nullptr) << error;
        struct stat s {};
        ASSERT_EQ(::stat((own / name).c_str(), &s), 0);
        EXPECT_EQ(s.st_uid, me);
    }

    // The program's own folder as a link, or another user's, is refused: no lock at all (the
    // start ends with -51) rather than one in a folder someone else controls.
    lock.reset();
    fs::remove_all(own);
    fs::create_symlink(root / "shared", own);
    EXPECT_EQ(host.Session().AcquireInstanceLock("up", error), nullptr);
    EXPECT_NE(error, rk::kSysOk);
    EXPECT_NE(error, rk::kSysErrExists);
    EXPECT_FALSE(fs::exists(root / "shared" / name));
    if (canChown) {
        fs::remove(own);
        fs::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(host.Session().AcquireInstanceLock("up", error), nullptr);
        EXPECT_EQ(error, static_cast<rk::RkSysError>(EPERM));
    }
}

// A subscriber that asks the host about the change it hears of, from the host's own thread.
TEST_F(LinuxHostTest, SubscribersMayCallTheHostBackFromTheirNotification) {
    auto host = MakeHost("desktop.tree");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> heard;
    auto token = host->Session().SubscribeDeviceChanges([&](const rk::RkDeviceChange& c) {
        const bool playerOnD = host->Volumes().IsVolumeOnUsbDevice('D', 0xF1E7, 0x2D10);
        const std::lock_guard lock(mutex);
        heard.push_back(
            std::string(c.kind == rk::RkDeviceChangeKind::kArrival ? "arrival " : "removal ") +
            std::to_string(c.driveMask) + (playerOnD ? " D" : ""));
        changed.notify_all();
    });
    ASSERT_NE(token, nullptr);
    ASSERT_EQ(host->Volumes().GetLogicalDriveMask(), 0b111000u);
    auto heardCount = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return heard.size() >= n; });
    };
    UnplugFirstUnit();
    sys->feed->Push(false);
    heardCount(1);
    ReplugFirstUnit();
    sys->feed->Push(true);
    heardCount(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"removal 48", "arrival 56 D"}));

    // One watcher for every subscriber; without an event source there is nothing to subscribe.
    auto second = host->Session().SubscribeDeviceChanges([](const rk::RkDeviceChange&) {});
    EXPECT_NE(second, nullptr);
    auto blind = std::make_unique<FakeSys>();
    blind->watchable = false;
    CRkLinuxHost other({}, std::move(blind));
    EXPECT_EQ(other.Session().SubscribeDeviceChanges([](const rk::RkDeviceChange&) {}), nullptr);
}

// Deliveries run back to back while subscribers call the host; one subscription ends midway,
// then the host goes. Nothing is heard after either, and a token may outlive its host.
TEST_F(LinuxHostTest, HostGoesWhileNotificationsFlow) {
    auto host = MakeHost("desktop.tree");
    CRkLinuxHost* const raw = host.get();  // the pointer stays what it was while the host goes
    sys->feed->endless = true;
    std::shared_ptr<EventFeed> feed = sys->feed;
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int leaverCalls = 0;
    std::atomic<bool> hostGone{false};
    std::atomic<int> heardAfterGone{0};
    auto token = host->Session().SubscribeDeviceChanges([&](const rk::RkDeviceChange& c) {
        if (hostGone) {
            ++heardAfterGone;
        }
        EXPECT_EQ(raw->Volumes().GetLogicalDriveMask(), c.driveMask);
        const std::lock_guard lock(mutex);
        ++calls;
        changed.notify_all();
    });
    auto leaver = host->Session().SubscribeDeviceChanges([&](const rk::RkDeviceChange&) {
        const std::lock_guard lock(mutex);
        ++leaverCalls;
    });
    auto waitFor = [&](int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return calls >= n; });
        return calls;
    };
    waitFor(10);
    leaver.reset();  // while deliveries run on the watcher
    int leaverHeard = 0;
    {
        const std::lock_guard lock(mutex);
        leaverHeard = leaverCalls;
    }
    waitFor(calls + 10);
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(leaverCalls, leaverHeard);
    }
    host.reset();
    hostGone = true;
    EXPECT_TRUE(feed->stopped);
    token.reset();
    EXPECT_EQ(heardAfterGone, 0);
}

// The host's USB seam answers the host's USB facts, all from one place.
class NoUsb final : public rk::linuxusb::IRkLinuxUsb {
public:
    rk::RkSysError ListDevices(std::vector<rk::linuxusb::RkUsbDeviceRecord>&) override {
        return rk::kSysErrNotSupported;
    }
    rk::RkSysError ClaimInterface(rk::linuxusb::RkBusAddress, std::uint8_t,
                                  std::unique_ptr<rk::linuxusb::IRkUsbInterface>&) override {
        return rk::kSysErrNotSupported;
    }
    rk::RkSysError ListHidNodes(std::vector<rk::linuxusb::RkHidNodeRecord>&) override {
        return rk::kSysErrNotSupported;
    }
    int OpenHidNode(const std::string&, std::unique_ptr<rk::linuxusb::IRkHidNode>&) override {
        return EOPNOTSUPP;
    }
    rk::RkSysError ReadHidReportDescriptor(const std::string&, std::size_t,
                                           std::vector<std::uint8_t>&) override {
        return rk::kSysErrNotSupported;
    }
    bool MtpUsable() override { return mtpUsable; }
    rk::RkSysError ListMtpDevices(std::vector<rk::linuxusb::RkMtpDeviceRecord>& out) override {
        out = {{{3, 7}, 0xF1E7, 0x2D30}};
        return rk::kSysOk;
    }
    rk::RkSysError ReadMtpManufacturer(rk::linuxusb::RkBusAddress, std::string& text) override {
        text = "ZUMA";
        return rk::kSysOk;
    }
    bool mtpUsable = false;
};

TEST_F(LinuxHostTest, UsbFactsComeFromTheHostsUsbSeam) {
    auto usb = std::make_shared<NoUsb>();
    auto host = MakeHost("desktop.tree", usb);
    EXPECT_FALSE(host->Usb().IsMtpAvailable());
    EXPECT_TRUE(host->Usb().ListUsbDevices().empty());
    std::unique_ptr<rk::IRkMtpDevice> mtp;
    EXPECT_EQ(host->Usb().OpenMtpDevice("usb-mtp:3:7", mtp), rk::kSysErrNotSupported);
    std::unique_ptr<rk::IRkBulkDevice> bulk;
    EXPECT_EQ(host->Usb().OpenBulkDevice("usb-bulk:3:7", bulk), rk::kSysErrNotSupported);
    std::unique_ptr<rk::IRkHidDevice> hid;
    EXPECT_EQ(host->Usb().OpenHidDevice("/dev/hidraw3", hid), rk::kSysErrNotSupported);

    usb->mtpUsable = true;
    EXPECT_TRUE(host->Usb().IsMtpAvailable());
    const auto devices = host->Usb().ListUsbDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "usb-mtp:3:7");
    ASSERT_EQ(host->Usb().OpenMtpDevice("usb-mtp:3:7", mtp), rk::kSysOk);
    EXPECT_EQ(mtp->GetManufacturer(), "ZUMA");
}
