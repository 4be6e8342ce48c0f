// The simulated host: a desktop with a virtual USB bus and zero or more virtual players on it.
//
// - Drive letters as a desktop hands them out: C: is the fixed system disk; each volume of a
//   player in a mass-storage form takes the lowest free letter from D: when it arrives, and
//   gives it back when it leaves. Physical drive 0 is the system disk; the players' disks
//   follow in letter order.
// - OS class, administrator rights and MTP availability are settings.
// - Device-change notifications fire when a player joins or leaves the bus (plug, unplug,
//   reset, re-enumeration). They are delivered in order on the host's own delivery thread,
//   outside every host lock (a subscriber may call the host), and in virtual time before time
//   moves on: after any sleep or timed wait on the clock, the changes noticed before it have
//   been delivered.
// - Time: a CRkSimClock, virtual by default. A device's delays (latency, transfer time, slow
//   commands, time off the bus) pass on the calling thread's clock; a player's own timers
//   (re-enumeration) are clock timers, so a waiting engine sees the player come back on time.
//   Every drive-mask or USB enumeration costs 1 ms of host time, so a loop that searches
//   without pausing still lets virtual time move.
// - Volume files go through the player's own FAT code (sim/fat_volume) on its data drive's
//   sectors, in-process. The host's own files are the machine's, with a program data folder of
//   the simulation's own (SetProgramDataFolder).
// Thread safe. The destructor first ends the clock's timer thread and the delivery thread (a
// running timer or delivery finishes), so neither can reach a host whose members are going.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/change_dispatcher.h"
#include "platform/host.h"
#include "platform/sim/sim_clock.h"
#include "sim/player.h"

namespace rk {

class CRkSimHost final : public CRkFacetHost {
public:
    explicit CRkSimHost(CRkSimClock::Mode mode = CRkSimClock::Mode::kVirtual);
    ~CRkSimHost() override;
    CRkSimHost(const CRkSimHost&) = delete;
    CRkSimHost& operator=(const CRkSimHost&) = delete;

    // ---- the virtual bus -------------------------------------------------------------------
    // Connects a player (its cable goes in: an unplugged player powers up). Returns its port.
    int Connect(std::shared_ptr<rksim::Player> player);
    // Cable out and in again on a port.
    void Unplug(int port);
    void Replug(int port);
    std::shared_ptr<rksim::Player> PlayerAt(int port);
    // Looks at every player's state now (also done by every host operation).
    void Refresh();

    void SetHostOsClass(HostOsClass osClass);
    void SetUserAdmin(bool admin);
    void SetMtpAvailable(bool available);
    CRkSimClock& SimClock() { return m_clock; }
    // Where the program's data folder is (a fresh folder under the temporary folder unless set).
    void SetProgramDataFolder(std::string path);
    // The single-instance lock of the user's session when the simulated host stands in for the
    // whole machine (a system without a host of its own yet); unset, the lock is this host's own.
    using InstanceLockTaker =
        std::function<std::unique_ptr<IRkHostToken>(std::string_view name, RkSysError& error)>;
    void SetInstanceLockTaker(InstanceLockTaker taker);
    // The room the host's file system reports to QueryHostFreeBytes, in place of the real one
    // (a machine with a nearly full disk, without filling one).
    void SetHostFreeBytes(std::optional<std::uint64_t> bytes);

    // ---- used by the handles ---------------------------------------------------------------
    struct Unit {
        std::shared_ptr<rksim::Player> player;
        int port = -1;
        std::uint32_t lun = 0;
        std::uint64_t generation = 0;
    };
    // The unit behind a handle, while the player is still the same enumeration.
    bool CurrentUnit(const Unit& unit);
    // Volume locks: one holder per unit.
    bool TryLock(const Unit& unit, const void* holder);
    void ReleaseLock(const Unit& unit, const void* holder);
    void SpendMs(std::uint64_t ms);

private:
    struct Port {
        std::shared_ptr<rksim::Player> player;
        std::uint64_t generation = 0;
        bool onBus = false;
        std::vector<char> letters;  // one per unit while in a mass-storage form
        std::optional<std::uint64_t> timerAt;
    };

    bool UnitOfLetter(char letter, Unit& unit);
    bool VolumeFile(const Unit& unit, std::string& file, std::uint64_t& base);
    RkSysError FileOperation(
        char letter,
        const std::function<int(const std::string&, rksim::VolumeBytes&, std::uint64_t)>& op);
    std::uint32_t MaskLocked() const;

    CRkSimClock m_clock;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::mutex m_mutex;
    std::map<int, Port> m_ports;
    int m_nextPort = 0;
    HostOsClass m_osClass = HostOsClass::kOsLinux;
    bool m_admin = true;
    bool m_mtpAvailable = true;
    std::set<std::string> m_instanceLocks;
    InstanceLockTaker m_lockTaker;
    std::string m_dataFolder;
    std::optional<std::uint64_t> m_hostFreeBytes;
    std::map<std::pair<int, std::uint32_t>, const void*> m_locks;
    std::mutex m_notifyMutex;  // one look at the players at a time, so changes post in order
    CRkChangeDispatcher m_changes{m_clock};

    // The facets, each over this host's bus and players.
    class CSession;
    class CVolumes;
    class CVolumeFiles;
    class CFiles;
    class CUsb;
    std::unique_ptr<IRkHostFiles> MakeFiles();  // (sim_host_files.cpp)
};

// Offset in bytes of the volume (first partition) on a unit whose sector 0 is `mbr`; 0 for a
// disk without a usable partition table.
std::uint64_t VolumeOffset(std::span<const std::uint8_t> mbr, std::uint64_t sectors,
                           std::uint32_t sectorSize);

}  // namespace rk
