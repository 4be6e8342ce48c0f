/*
 * Simulates a desktop host with players on its USB ports and serves it through nested session,
 * volume, file and USB classes that share the host's state. Connect, Unplug and Replug act on a
 * player; Refresh then compares its bus generation and unit count with the port's record, hands
 * out letters, drops stale locks, posts changes and arms timers. Opened handles carry a Unit with
 * the generation they were opened under, and CurrentUnit rejects it after the next enumeration.
 * m_mutex guards ports, locks and settings; Refresh takes m_notifyMutex before it, so it is called
 * without m_mutex held.
 */
#include "platform/sim/sim_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "codec/partition_table.h"
#include "platform/sim/sim_devices.h"
#include "sim/fat_volume.h"

namespace rk {
namespace {

// Charged for asking for the drive mask or the USB list, so a loop that only polls these still
// moves the clock towards the player's next event.
constexpr std::uint32_t kQueryCostMs = 1;

// Runs its release function once, on destruction. The function must not be empty, as calling an
// empty std::function throws and a destructor must not.
class Token final : public IRkHostToken {
public:
    explicit Token(std::function<void()> release) : m_release(std::move(release)) {}
    ~Token() override { m_release(); }

private:
    std::function<void()> m_release;
};

// These names end the device paths built in ListUsbDevices. They must match the kinds the Open
// calls pass to OpenUsb and fit the 7 characters ParseUsbPath reads. Mass storage has no such
// call; it is opened by letter or drive number.
const char* KindName(RkUsbKind kind) {
    switch (kind) {
        case RkUsbKind::kMassStorage:
            return "msc";
        case RkUsbKind::kRecoveryBulk:
            return "bulk";
        case RkUsbKind::kHid:
            return "hid";
        case RkUsbKind::kMtp:
            return "mtp";
    }
    return "?";
}

}  // namespace

// Gives the byte where the volume starts: the first partition, or 0 when sector 0 is the volume's
// own boot sector or holds no usable table. The span must hold the whole sector.
std::uint64_t VolumeOffset(std::span<const std::uint8_t> mbr, std::uint64_t sectors,
                           std::uint32_t sectorSize) {
    RkDriveLayout layout;
    // The zero test comes first because the size is a divisor further down, and a unit of size 0
    // also gives an empty sector buffer.
    if (sectorSize == 0 || ParseMbr(mbr, sectorSize, layout) != kSysOk) {
        return 0;
    }
    // A boot sector of a volume without partition table also ends in 55 AA: it starts with a
    // jump instruction, a partition table's boot code need not.
    const RkPartitionInfo& first = layout.partitions[0];
    // The first byte of a real entry is 0x00 or 0x80; in a boot sector the same place holds code
    // or text and can be anything.
    const std::uint8_t bootFlag = mbr[kMbrEntryOffset];
    // The sector size is stored low byte first: 0x00 and 0x02 at bytes 11 and 12 make 512. Byte
    // 13, the sectors per cluster, is never 0 in a FAT boot sector.
    const bool looksLikeBootSector =
        (mbr[0] == 0xEB || mbr[0] == 0xE9) &&
        static_cast<std::uint32_t>(mbr[11] | mbr[12] << 8) == sectorSize && mbr[13] != 0;
    // The entry must lie inside the unit: 63 hidden sectors and 1000000 of length just fit on
    // 1000063 sectors, and with one sector fewer the result is 0. Looking like a boot sector is
    // not enough to reject the table; the boot flag must be impossible too.
    if (!first.recognized || first.hiddenSectors == 0 || first.length == 0 ||
        first.hiddenSectors + first.length / sectorSize > sectors ||
        (looksLikeBootSector && bootFlag != 0x00 && bootFlag != 0x80)) {
        return 0;
    }
    return first.startingOffset;
}

CRkSimHost::~CRkSimHost() {
    // Timers post changes; deliveries may call the host: both end while every member is whole.
    m_clock.StopTimers();
    m_changes.Stop();
    // Instance-lock tokens may outlive the host. They hold a weak pointer to this and skip their
    // release once it has expired.
    m_alive.reset();
}

// The port is recorded before the player is plugged in, so the Refresh at the end finds it, gives
// it letters and posts the arrival before the port number is returned.
int CRkSimHost::Connect(std::shared_ptr<rksim::Player> player) {
    int port = 0;
    {
        const std::lock_guard lock(m_mutex);
        port = m_nextPort++;
        m_ports[port].player = player;
    }
    player->Plug(m_clock.NowMs());
    Refresh();
    return port;
}

// The port's record stays after the player leaves, so Replug can use the same number later. An
// unknown port only causes a Refresh.
void CRkSimHost::Unplug(int port) {
    if (auto player = PlayerAt(port)) {
        player->Unplug();
    }
    Refresh();
}

// There is no Refresh between the two steps, so the host learns of them together: a changed bus
// generation makes one pass post the removal and then the arrival.
void CRkSimHost::Replug(int port) {
    if (auto player = PlayerAt(port)) {
        player->Unplug();
        player->Plug(m_clock.NowMs());
    }
    Refresh();
}

// Returns a shared pointer, so the player stays alive for the caller after the mutex is released;
// null for an unknown port.
std::shared_ptr<rksim::Player> CRkSimHost::PlayerAt(int port) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.player;
}

// The caller must hold m_mutex. Bit 0 stands for A, and C is always set for the system disk: with
// players on D and E the mask is 4 + 8 + 16 = 28.
std::uint32_t CRkSimHost::MaskLocked() const {
    std::uint32_t mask = 1U << ('C' - 'A');
    for (const auto& [port, p] : m_ports) {
        for (const char letter : p.letters) {
            mask |= 1U << (letter - 'A');
        }
    }
    return mask;
}

void CRkSimHost::Refresh() {
    // Held until the changes are posted, so two threads refreshing at once cannot post theirs in a
    // different order from the one in which they changed the ports.
    const std::lock_guard notifyLock(m_notifyMutex);
    std::vector<RkDeviceChange> changes;
    const std::uint64_t now = m_clock.NowMs();
    std::vector<std::pair<std::uint64_t, int>> timers;
    {
        const std::lock_guard lock(m_mutex);
        for (auto& [port, p] : m_ports) {
            // The player must catch up with the clock before its generation and form are read, or
            // an event already due would be missed in this pass.
            p.player->Advance(now);
            const std::uint64_t generation = p.player->BusGeneration();
            const rksim::Form form = p.player->GetForm();
            // Only mass-storage forms have units that need letters. A player in another form is on
            // the bus with none.
            const std::size_t units = rksim::IsMassStorage(form) ? p.player->LunCount() : 0;
            // A different number of units counts as a new enumeration even if the generation is
            // the same, since the letters must be handed out again.
            if (generation != p.generation || units != p.letters.size()) {
                const bool wasOnBus = p.onBus;
                if (!p.letters.empty() || wasOnBus) {
                    // Locks do not outlive the enumeration they were taken in. Their key has no
                    // generation, so a leftover one would block the unit that comes next on this
                    // port.
                    for (auto it = m_locks.begin(); it != m_locks.end();) {
                        it = it->first.first == port ? m_locks.erase(it) : std::next(it);
                    }
                    // Cleared before the mask is taken, so the removal reports the drives that
                    // remain.
                    p.letters.clear();
                    p.onBus = false;
                    changes.push_back({RkDeviceChangeKind::kRemoval, MaskLocked()});
                }
                // An unplugged player gets the removal only and stays off the bus.
                if (form != rksim::Form::kUnplugged) {
                    for (std::size_t i = 0; i < units; ++i) {
                        // The mask is taken again for each unit because the previous one has just
                        // received a letter. With C and D in use, a player with two units gets E
                        // and then F.
                        const std::uint32_t mask = MaskLocked();
                        for (char letter = 'D'; letter <= 'Z'; ++letter) {
                            if ((mask & (1U << (letter - 'A'))) == 0) {
                                p.letters.push_back(letter);
                                break;
                            }
                        }
                    }
                    p.onBus = true;
                    // Posted for forms without letters as well; the mask is then the same as
                    // before the arrival.
                    changes.push_back({RkDeviceChangeKind::kArrival, MaskLocked()});
                }
                p.generation = generation;
            }
            const auto next = p.player->NextEventMs();
            // timerAt remembers the event already armed. Without it, each Refresh would add one
            // more timer for the same moment.
            if (next && next != p.timerAt) {
                p.timerAt = next;
                timers.emplace_back(*next, port);
            }
        }
    }
    // Each timer runs another Refresh, which advances the player to its event and arms the next
    // one, so timed changes arrive even if no client calls the host.
    for (const auto& [at, port] : timers) {
        // The destructor ends the timer thread before anything else goes.
        m_clock.AddTimer(at, [this] { Refresh(); });
    }
    // Posted after m_mutex is released, because a subscriber may call back into the host, but
    // still under m_notifyMutex to keep the order.
    for (const auto& change : changes) {
        m_changes.Post(change);
    }
}

// Goes by the state at the last Refresh, so callers that need the present refresh first. The
// generation must match as well as the port: a handle opened before a replug stays dead although
// the same player is back on the same port.
bool CRkSimHost::CurrentUnit(const Unit& unit) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_ports.find(unit.port);
    return it != m_ports.end() && it->second.onBus && it->second.generation == unit.generation;
}

// The holder is only an identity to compare and is never dereferenced. The same holder may lock
// again; there is no count, so one release frees the lock.
bool CRkSimHost::TryLock(const Unit& unit, const void* holder) {
    const std::lock_guard lock(m_mutex);
    const auto key = std::make_pair(unit.port, unit.lun);
    const auto it = m_locks.find(key);
    if (it != m_locks.end() && it->second != holder) {
        return false;
    }
    m_locks[key] = holder;
    return true;
}

void CRkSimHost::ReleaseLock(const Unit& unit, const void* holder) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_locks.find(std::make_pair(unit.port, unit.lun));
    // Compares the holder, so a handle that lost its lock to a new enumeration cannot release one
    // that another handle has taken since.
    if (it != m_locks.end() && it->second == holder) {
        m_locks.erase(it);
    }
}

void CRkSimHost::SpendMs(std::uint64_t ms) {
    while (ms > 0) {
        // SleepMs gets its time in 32 bits, so longer waits are split: 5000000000 ms become two
        // steps of 2147483647 and one of 705032706. Zero does not sleep at all.
        const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0x7FFFFFFF));
        m_clock.SleepMs(step);
        ms -= step;
    }
}

void CRkSimHost::SetHostOsClass(HostOsClass osClass) {
    const std::lock_guard lock(m_mutex);
    m_osClass = osClass;
}

void CRkSimHost::SetUserAdmin(bool admin) {
    const std::lock_guard lock(m_mutex);
    m_admin = admin;
}

void CRkSimHost::SetMtpAvailable(bool available) {
    const std::lock_guard lock(m_mutex);
    m_mtpAvailable = available;
}

// A taker set here replaces the host's own set of lock names in AcquireInstanceLock; an empty one
// brings that set back.
void CRkSimHost::SetInstanceLockTaker(InstanceLockTaker taker) {
    const std::lock_guard lock(m_mutex);
    m_lockTaker = std::move(taker);
}

// A letter's place in the port's list is its unit number. The generation is copied too, which ties
// the result to this enumeration. C is never found, since players' letters start at D, and the
// unit is left alone on failure.
bool CRkSimHost::UnitOfLetter(char letter, Unit& unit) {
    const std::lock_guard lock(m_mutex);
    for (const auto& [port, p] : m_ports) {
        for (std::size_t i = 0; i < p.letters.size(); ++i) {
            if (p.letters[i] == letter) {
                unit = {p.player, port, static_cast<std::uint32_t>(i), p.generation};
                return true;
            }
        }
    }
    return false;
}

// Finds what a file operation needs: the name of the unit's image file and the byte where its
// volume starts. The sector is peeked at, so no device time is charged. False means no medium or
// an unreadable sector 0.
bool CRkSimHost::VolumeFile(const Unit& unit, std::string& file, std::uint64_t& base) {
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    if (!unit.player->LunMedia(unit.lun, sectors, sectorSize, file)) {
        return false;
    }
    std::vector<std::uint8_t> mbr(sectorSize);
    if (!unit.player->PeekLun(unit.lun, 0, mbr)) {
        return false;
    }
    base = VolumeOffset(mbr, sectors, sectorSize);
    return true;
}

// Runs op on the volume behind a letter, after checking letter, lock and medium in that order. The
// mutex is not held while op runs. Its int result is cast to RkSysError, so 0 is success and other
// values must be RkSysError codes.
RkSysError CRkSimHost::FileOperation(
    char letter,
    const std::function<int(const std::string&, rksim::VolumeBytes&, std::uint64_t)>& op) {
    Refresh();
    Unit unit;
    if (!UnitOfLetter(letter, unit)) {
        return kSysErrNotFound;
    }
    {
        const std::lock_guard lock(m_mutex);
        // Any lock blocks, including one the caller took through its own handle, because file
        // calls name no holder.
        if (m_locks.count(std::make_pair(unit.port, unit.lun)) != 0) {
            return kSysErrBusy;  // someone holds the volume locked
        }
    }
    std::string file;
    std::uint64_t base = 0;
    if (!VolumeFile(unit, file, base)) {
        return kSysErrNoMedium;
    }
    // The local unit shares ownership of the player and so keeps it alive while op works on its
    // bytes.
    rksim::LunBytes bytes(*unit.player, unit.lun);
    return static_cast<RkSysError>(op(file, bytes, base));
}

namespace {

// "sim-usb:<port>:<generation>:<kind>"
bool ParseUsbPath(const std::string& path, int& port, std::uint64_t& generation,
                  std::string& kind) {
    // Scanned into the exact type that %llu needs and copied afterwards, since std::uint64_t may
    // be a different type.
    unsigned long long gen = 0;
    int p = 0;
    char text[8] = {};
    // The 7 in the format leaves room for the terminator in text. For example, "sim-usb:2:5:bulk"
    // gives port 2, generation 5 and kind "bulk". The outputs are set only when all three parts
    // were read.
    if (std::sscanf(path.c_str(), "sim-usb:%d:%llu:%7s", &p, &gen, text) != 3) {
        return false;
    }
    port = p;
    generation = gen;
    kind = text;
    return true;
}

}  // namespace

template <class Device>
static RkSysError OpenUsb(CRkSimHost& host, const std::string& path, const char* kind,
                          std::unique_ptr<Device>& device,
                          const std::function<std::unique_ptr<Device>(CRkSimHost::Unit)>& make) {
    // Brings the generations up to date, so a path listed before the player re-enumerated is
    // refused as not found and must be listed again.
    host.Refresh();
    int port = 0;
    std::uint64_t generation = 0;
    std::string pathKind;
    if (!ParseUsbPath(path, port, generation, pathKind) || pathKind != kind) {
        return kSysErrNotFound;
    }
    // The path comes from the caller and may name any port, so the player can be null here; that
    // is tested before CurrentUnit compares the generation.
    CRkSimHost::Unit unit{host.PlayerAt(port), port, 0, generation};
    if (!unit.player || !host.CurrentUnit(unit)) {
        return kSysErrNotFound;
    }
    device = make(unit);
    return kSysOk;
}

// The session's facts, locks and notifications.
class CRkSimHost::CSession final : public IRkHostSession {
public:
    explicit CSession(CRkSimHost& host) : m_host(host) {}

    HostOsClass GetHostOsClass() override {
        const std::lock_guard lock(m_host.m_mutex);
        return m_host.m_osClass;
    }

    bool IsUserAdmin() override {
        const std::lock_guard lock(m_host.m_mutex);
        return m_host.m_admin;
    }

    std::unique_ptr<IRkHostToken> AcquireInstanceLock(std::string_view name,
                                                      RkSysError& error) override {
        InstanceLockTaker taker;
        {
            const std::lock_guard lock(m_host.m_mutex);
            // Copied under the mutex and called without it, so a taker may block or call the host.
            taker = m_host.m_lockTaker;
        }
        if (taker) {
            return taker(name, error);
        }
        const std::lock_guard lock(m_host.m_mutex);
        const std::string key(name);
        // The insertion tests and takes the name in one step, so of two callers with the same name
        // exactly one succeeds.
        if (!m_host.m_instanceLocks.insert(key).second) {
            error = kSysErrExists;
            return nullptr;
        }
        error = kSysOk;
        std::weak_ptr<int> alive = m_host.m_alive;
        return std::make_unique<Token>([this, alive, key] {
            // The captured session belongs to the host, so it may be touched only while the host's
            // marker is still alive.
            if (alive.lock()) {
                const std::lock_guard inner(m_host.m_mutex);
                m_host.m_instanceLocks.erase(key);
            }
        });
    }

    std::unique_ptr<IRkHostToken> SubscribeDeviceChanges(
        std::function<void(const RkDeviceChange&)> onChange) override {
        return m_host.m_changes.Subscribe(std::move(onChange));
    }

private:
    CRkSimHost& m_host;
};

// The players' volumes under their letters, and the system disk.
class CRkSimHost::CVolumes final : public IRkHostVolumes {
public:
    explicit CVolumes(CRkSimHost& host) : m_host(host) {}

    std::uint32_t GetLogicalDriveMask() override {
        // The time is spent before the Refresh, so an event that falls within this millisecond
        // already shows in the mask.
        m_host.SpendMs(kQueryCostMs);
        m_host.Refresh();
        const std::lock_guard lock(m_host.m_mutex);
        return m_host.MaskLocked();
    }

    // A letter is removable exactly when a player's unit has it, so C and unused letters give
    // false.
    bool IsRemovable(char letter) override {
        m_host.Refresh();
        Unit unit;
        return m_host.UnitOfLetter(letter, unit);
    }

    bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId,
                             std::uint16_t productId) override {
        m_host.Refresh();
        Unit unit;
        if (!m_host.UnitOfLetter(letter, unit)) {
            return false;
        }
        const rksim::Settings s = unit.player->GetSettings();
        // In its updater form the player shows a different product id under the same vendor id, as
        // ListUsbDevices also reports it.
        const std::uint16_t pid =
            unit.player->GetForm() == rksim::Form::kUpdater ? s.updaterProductId : s.productId;
        return s.vendorId == vendorId && pid == productId;
    }

    RkSysError OpenVolume(char letter, std::unique_ptr<IRkDiskHandle>& handle) override {
        m_host.Refresh();
        if (letter == 'C') {
            handle = std::make_unique<CRkSimSystemDisk>();
            return kSysOk;
        }
        Unit unit;
        if (!m_host.UnitOfLetter(letter, unit)) {
            return kSysErrNotFound;
        }
        // True makes the handle add the start of the first partition to its offsets;
        // OpenVolumeDisk passes false for the same unit to reach the whole disk. A unit locked by
        // someone else can still be opened.
        handle = std::make_unique<CRkSimDiskHandle>(m_host, unit, true);
        return kSysOk;
    }

    RkSysError OpenPhysicalDrive(std::uint32_t number,
                                 std::unique_ptr<IRkDiskHandle>& handle) override {
        m_host.Refresh();
        if (number == 0) {
            handle = std::make_unique<CRkSimSystemDisk>();
            return kSysOk;
        }
        std::vector<std::pair<char, Unit>> units;
        {
            // The units are copied under the mutex, with shared ownership of their players, and
            // sorted and opened without it.
            const std::lock_guard lock(m_host.m_mutex);
            for (const auto& [port, p] : m_host.m_ports) {
                for (std::size_t i = 0; i < p.letters.size(); ++i) {
                    units.push_back(
                        {p.letters[i],
                         Unit{p.player, port, static_cast<std::uint32_t>(i), p.generation}});
                }
            }
        }
        // Drives are numbered by letter, not by port, because a player that comes back may get a
        // different letter. With D, E and G in use, they are drives 1, 2 and 3, and number 2 opens
        // E.
        std::sort(units.begin(), units.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Number 0 was answered above, so the subtraction below cannot wrap.
        if (number > units.size()) {
            return kSysErrNotFound;
        }
        handle = std::make_unique<CRkSimDiskHandle>(m_host, units[number - 1].second, false);
        return kSysOk;
    }

    RkSysError OpenVolumeDisk(char letter, std::unique_ptr<IRkDiskHandle>& handle) override {
        m_host.Refresh();
        if (letter == 'C') {
            handle = std::make_unique<CRkSimSystemDisk>();
            return kSysOk;
        }
        Unit unit;
        if (!m_host.UnitOfLetter(letter, unit)) {
            return kSysErrNotFound;
        }
        handle = std::make_unique<CRkSimDiskHandle>(m_host, unit, false);
        return kSysOk;
    }

    // Two letters with equal keys sit on the same device. The key contains the generation, so it
    // changes when the player enumerates again. An unused letter gives an empty key.
    std::string GetVolumeDeviceKey(char letter) override {
        m_host.Refresh();
        if (letter == 'C') {
            return "system";
        }
        Unit unit;
        if (!m_host.UnitOfLetter(letter, unit)) {
            return {};
        }
        // One enumeration of the player on its port: all its units share it.
        return "port " + std::to_string(unit.port) + "/" + std::to_string(unit.generation);
    }

private:
    CRkSimHost& m_host;
};

// The files on the players' data drives.
class CRkSimHost::CVolumeFiles final : public IRkVolumeFiles {
public:
    explicit CVolumeFiles(CRkSimHost& host) : m_host(host) {}

    RkSysError QueryVolume(char letter, RkVolumeInfo& info) override {
        return m_host.FileOperation(
            letter, [&](const std::string& file, rksim::VolumeBytes& bytes, std::uint64_t base) {
                rksim::FatFigures figures;
                const int error = rksim::FatVolume(bytes, base).Query(figures);
                // On an error the caller's info is left as it was; it is reset only once the
                // figures are there.
                if (error != 0) {
                    return error;
                }
                info = RkVolumeInfo{};
                info.fileSystem = figures.fileSystem;
                info.label = figures.label;
                info.bytesPerSector = figures.bytesPerSector;
                info.sectorsPerCluster = figures.sectorsPerCluster;
                info.totalClusters = figures.totalClusters;
                info.freeClusters = figures.freeClusters;
                // Widened first so the products are 64-bit: 512 bytes times 8 sectors is 4096 per
                // cluster, and 1000 clusters make 4096000 bytes.
                const std::uint64_t cluster =
                    std::uint64_t{figures.bytesPerSector} * figures.sectorsPerCluster;
                info.totalBytes = figures.totalClusters * cluster;
                info.freeBytes = figures.freeClusters * cluster;
                info.devicePath = file + "@" + std::to_string(base);
                info.mountPoint = std::string(1, letter) + ":\\";
                return 0;
            });
    }

    RkSysError ListFiles(char letter, std::string_view folder,
                         std::vector<RkFileEntry>& entries) override {
        return m_host.FileOperation(
            letter, [&](const std::string&, rksim::VolumeBytes& bytes, std::uint64_t base) {
                std::vector<rksim::FatEntry> fat;
                const int error = rksim::FatVolume(bytes, base).List(std::string(folder), fat);
                // The list is replaced even on an error and then holds whatever entries were found
                // before it.
                entries.clear();
                for (const auto& e : fat) {
                    entries.push_back({e.name, e.isDirectory, e.size});
                }
                return error;
            });
    }

    RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                              const std::string& hostPath) override {
        Unit unit;
        // The copy is made first and its time charged afterwards, because the size is taken from
        // the finished host file.
        const RkSysError error = m_host.FileOperation(
            letter, [&](const std::string&, rksim::VolumeBytes& bytes, std::uint64_t base) {
                return rksim::FatVolume(bytes, base).CopyOut(std::string(volumePath), hostPath);
            });
        if (error != kSysOk || !m_host.UnitOfLetter(letter, unit)) {
            return error;
        }
        // The file's bytes cross the link: their time, or the cable coming out on the way.
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(hostPath, ec);
        const std::optional<std::uint64_t> delay = unit.player->VolumeFileTransfer(ec ? 0 : size);
        // No delay means the cable came out during the transfer. The host file is already complete
        // by then, so it is removed to leave nothing behind.
        if (!delay) {
            std::filesystem::remove(hostPath, ec);
            return kSysErrNoDevice;
        }
        m_host.SpendMs(*delay);
        return kSysOk;
    }

    RkSysError CopyToVolume(char letter, const std::string& hostPath,
                            std::string_view volumePath) override {
        Unit unit;
        // The transfer comes before the write here, so a cable pulled on the way leaves the volume
        // unchanged. An unused letter skips this step and gets its error from FileOperation.
        if (m_host.UnitOfLetter(letter, unit)) {
            std::error_code ec;
            const std::uint64_t size = std::filesystem::file_size(hostPath, ec);
            const std::optional<std::uint64_t> delay =
                unit.player->VolumeFileTransfer(ec ? 0 : size);
            if (!delay) {
                return kSysErrNoDevice;  // the file never arrived
            }
            m_host.SpendMs(*delay);
        }
        // FileOperation refreshes again after the time spent above, so a player that left or
        // re-enumerated meanwhile is looked up anew by its letter.
        return m_host.FileOperation(
            letter, [&](const std::string&, rksim::VolumeBytes& bytes, std::uint64_t base) {
                return rksim::FatVolume(bytes, base).CopyIn(hostPath, std::string(volumePath));
            });
    }

    // Making a folder or deleting a file charges no link time, unlike the two copies.
    RkSysError MakeDirectory(char letter, std::string_view volumePath) override {
        return m_host.FileOperation(
            letter, [&](const std::string&, rksim::VolumeBytes& bytes, std::uint64_t base) {
                return rksim::FatVolume(bytes, base).MakeDirectory(std::string(volumePath));
            });
    }

    RkSysError DeleteFile(char letter, std::string_view volumePath) override {
        return m_host.FileOperation(
            letter, [&](const std::string&, rksim::VolumeBytes& bytes, std::uint64_t base) {
                return rksim::FatVolume(bytes, base).Delete(std::string(volumePath));
            });
    }

private:
    CRkSimHost& m_host;
};

// The players in their USB forms.
class CRkSimHost::CUsb final : public IRkHostUsb {
public:
    explicit CUsb(CRkSimHost& host) : m_host(host) {}

    bool IsMtpAvailable() override {
        const std::lock_guard lock(m_host.m_mutex);
        return m_host.m_mtpAvailable;
    }

    std::vector<RkUsbDeviceInfo> ListUsbDevices() override {
        m_host.SpendMs(kQueryCostMs);
        m_host.Refresh();
        std::vector<RkUsbDeviceInfo> devices;
        const std::lock_guard lock(m_host.m_mutex);
        for (const auto& [port, p] : m_host.m_ports) {
            // A port keeps its record after its player has left, so absent ones are skipped here.
            if (!p.onBus) {
                continue;
            }
            const rksim::Settings s = p.player->GetSettings();
            RkUsbDeviceInfo info;
            switch (p.player->GetForm()) {
                case rksim::Form::kHostlink:
                case rksim::Form::kLimited:
                    info = {"", RkUsbKind::kMassStorage, s.vendorId, s.productId};
                    break;
                case rksim::Form::kUpdater:
                    info = {"", RkUsbKind::kMassStorage, s.vendorId, s.updaterProductId};
                    break;
                case rksim::Form::kRecovery:
                    info = {"", RkUsbKind::kRecoveryBulk, s.recoveryVendorId, s.recoveryProductId};
                    break;
                case rksim::Form::kHid:
                    info = {"", RkUsbKind::kHid, s.recoveryVendorId, s.hidProductId};
                    break;
                case rksim::Form::kMtp:
                    // The continue applies to the loop, not the switch: on a host without MTP the
                    // player is left out of the list altogether.
                    if (!m_host.m_mtpAvailable) {
                        continue;
                    }
                    info = {"", RkUsbKind::kMtp, s.vendorId, s.productId};
                    break;
                // The form is read from the player itself and may be newer than onBus, so a player
                // can turn up unplugged here.
                case rksim::Form::kUnplugged:
                    continue;
            }
            // Built last because it needs the kind chosen above. ParseUsbPath must be able to read
            // it back, so both formats change together.
            info.path = "sim-usb:" + std::to_string(port) + ":" + std::to_string(p.generation) +
                        ":" + KindName(info.kind);
            devices.push_back(info);
        }
        return devices;
    }

    RkSysError OpenBulkDevice(const std::string& path,
                              std::unique_ptr<IRkBulkDevice>& device) override {
        return OpenUsb<IRkBulkDevice>(m_host, path, "bulk", device, [this](Unit unit) {
            return std::unique_ptr<IRkBulkDevice>(std::make_unique<CRkSimBulkDevice>(m_host, unit));
        });
    }

    RkSysError OpenHidDevice(const std::string& path,
                             std::unique_ptr<IRkHidDevice>& device) override {
        return OpenUsb<IRkHidDevice>(m_host, path, "hid", device, [this](Unit unit) {
            return std::unique_ptr<IRkHidDevice>(std::make_unique<CRkSimHidDevice>(m_host, unit));
        });
    }

    RkSysError OpenMtpDevice(const std::string& path,
                             std::unique_ptr<IRkMtpDevice>& device) override {
        // Tested before the path, so a host without MTP answers kSysErrNotSupported even for a
        // path that no longer exists.
        if (!IsMtpAvailable()) {
            return kSysErrNotSupported;
        }
        return OpenUsb<IRkMtpDevice>(m_host, path, "mtp", device, [this](Unit unit) {
            return std::unique_ptr<IRkMtpDevice>(std::make_unique<CRkSimMtpDevice>(m_host, unit));
        });
    }

private:
    CRkSimHost& m_host;
};

CRkSimHost::CRkSimHost(CRkSimClock::Mode mode) : m_clock(mode) {
    // The service objects keep a reference to this host and use its members, so they are good only
    // as long as it lives at this address. Their constructors just store the reference.
    Own(m_clock, std::make_unique<CSession>(*this), std::make_unique<CVolumes>(*this),
        std::make_unique<CVolumeFiles>(*this), MakeFiles(), std::make_unique<CUsb>(*this));
}

}  // namespace rk
