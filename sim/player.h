// The virtual player: the device side of every protocol the updater speaks, with its whole state
// (form, settings, allocation table, drive sectors, faults) kept in a directory so that it lives
// between runs and can be inspected.
//
// The player keeps no clock of its own: every call that can depend on time carries the host's
// `nowMs`, and every answer says how long the exchange takes (`delayMs`), which the host spends
// on its clock. Delayed changes (coming back on the bus after a reset, the end of a bulk
// download) happen in `Advance`; `NextEventMs` tells the host when the next one is due.
// Thread safe: every public operation takes the player's lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/fat_volume.h"
#include "sim/sector_file.h"
#include "sim/sim_types.h"

namespace rksim {

// The outcome of one exchange on the bus.
enum class Outcome : std::uint8_t {
    kDone,            // the device answered (see status and sense for SCSI)
    kTransportError,  // the exchange failed on the bus
    kTimeout,         // no answer within the time limit
    kGone,            // the player is not (any more) on the bus
    kNoMedia,         // raw transfer to a unit without media
    kInvalid,         // raw transfer outside the media or not in whole sectors
};

struct ScsiAnswer {
    Outcome outcome = Outcome::kDone;
    std::uint8_t status = 0;  // 0 GOOD, 2 CHECK CONDITION
    std::array<std::uint8_t, 18> sense{};
    std::uint8_t senseLength = 0;
    std::uint32_t bytes = 0;    // data moved
    std::uint64_t delayMs = 0;  // time the exchange takes
};

struct IoAnswer {
    Outcome outcome = Outcome::kDone;
    std::uint32_t bytes = 0;
    std::uint64_t delayMs = 0;
};

struct MtpAnswer {
    Outcome outcome = Outcome::kDone;
    std::uint16_t code = 0;
    std::uint32_t paramCount = 0;
    std::array<std::uint32_t, 5> params{};
    std::uint64_t delayMs = 0;
};

// How a new player comes out of the factory.
struct CreateOptions {
    Settings settings = DefaultSettings();
    Form form = Form::kHostlink;
    bool blankMedia = false;  // no allocation at all (data, system and hidden drives absent)
    bool withUpdaterDrive = true;
    bool fat32 = false;  // data volume file system (FAT16 otherwise)
    Version firmwareVersion{1, 0, 5};
    Version updaterVersion{1, 0, 2};
    // Size of each factory application image; its drive is 15 % larger. A player whose drives
    // already fit a new image takes it without a reallocation.
    std::uint64_t imageBytes = 256 * 1024 + 1234;
};

class Player {
public:
    static constexpr std::size_t kMaxFaults = 256;

    // A factory-fresh player in `dir` (created when missing; it must not hold a player yet).
    static std::unique_ptr<Player> Create(const std::string& dir, const CreateOptions& options,
                                          std::string& error);
    // The player kept in `dir`.
    static std::unique_ptr<Player> Load(const std::string& dir, std::string& error);

    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    const std::string& Directory() const { return m_dir; }

    // ---- bus -----------------------------------------------------------------------------
    void Advance(std::uint64_t nowMs);
    std::optional<std::uint64_t> NextEventMs() const;
    Form GetForm() const;
    // Changes each time the player leaves or joins the bus (a new enumeration).
    std::uint64_t BusGeneration() const;
    // Cable out / cable in. Plugging in powers the player up: it boots the normal firmware when
    // the first application drive holds an intact image, else the boot ROM's recovery form.
    void Unplug();
    void Plug(std::uint64_t nowMs);
    // Puts the player straight into a form (for tools and tests).
    void SetForm(Form form);

    // ---- settings, drives, faults --------------------------------------------------------
    Settings GetSettings() const;
    bool SetSettings(const Settings& settings, std::string& error);
    std::vector<Drive> Drives() const;
    bool MediaErased() const;
    bool JanusCorrupt() const;
    void SetJanusCorrupt(bool corrupt);
    // Marks a drive's image torn, so the next boot decision refuses it.
    bool CorruptImage(std::uint8_t tag);
    // A player holds at most kMaxFaults faults; one more is refused (false) and the list
    // stays as it was, so a test or tool never believes in a fault that cannot fire.
    [[nodiscard]] bool AddFault(const Fault& fault);
    void ClearFaults();
    std::vector<Fault> Faults() const;
    // The data bytes offered to the player's data phases (commands, sector writes and reads,
    // download blocks and reports) since this object was made; kept in memory only, so a
    // benchmark can count what moved without a fault that saves the state on every command.
    std::uint64_t DataBytesOffered() const;
    // The milliseconds of its own work (erases, allocation, store set-up) the player has added
    // to its SCSI answers since this object was made, beside the link's time; in memory only.
    std::uint64_t BusyMsSpent() const;
    // Reads a whole drive by tag (tools, tests); false when there is none.
    bool ReadDrive(std::uint8_t tag, std::vector<std::uint8_t>& bytes) const;
    // The downloaded image the player booted from its last recovery download.
    std::vector<std::uint8_t> LastDownload() const;

    // ---- mass storage --------------------------------------------------------------------
    // Logical units: one per data drive, at least one (a unit without media when none).
    std::uint32_t LunCount() const;
    ScsiAnswer Scsi(std::uint64_t nowMs, std::uint32_t lun, std::span<const std::uint8_t> cdb,
                    std::span<const std::uint8_t> dataOut, std::span<std::uint8_t> dataIn);
    // Raw transfers of the host's volume handles (READ(10)/WRITE(10) on the wire).
    IoAnswer ReadLun(std::uint32_t lun, std::uint64_t byteOffset, std::span<std::uint8_t> out);
    IoAnswer WriteLun(std::uint32_t lun, std::uint64_t byteOffset,
                      std::span<const std::uint8_t> data);
    // The data drive behind a unit: false when it has no media.
    bool LunMedia(std::uint32_t lun, std::uint64_t& sectors, std::uint32_t& sectorSize,
                  std::string& filePath) const;
    // Reads a unit's sectors as the host's own caches know them: no faults, no time.
    bool PeekLun(std::uint32_t lun, std::uint64_t byteOffset, std::span<std::uint8_t> out) const;
    // Writes them as the host's file system does when it changes files of the volume (no
    // faults, no time; any form).
    bool PokeLun(std::uint32_t lun, std::uint64_t byteOffset, std::span<const std::uint8_t> data);
    // A file of `bytes` copied to or from the mounted volume by the host: the time it takes on
    // the link, or nothing when the player left the bus before it was through (an
    // unplug-after-bytes fault with target volume, which counts these bytes only).
    std::optional<std::uint64_t> VolumeFileTransfer(std::uint64_t bytes);
    // A lock-refused fault is armed: another program keeps the volume open.
    bool VolumeLockRefused();

    // ---- boot ROM and MTP ----------------------------------------------------------------
    IoAnswer BulkWrite(std::uint64_t nowMs, std::span<const std::uint8_t> block);
    IoAnswer HidWrite(std::uint64_t nowMs, std::span<const std::uint8_t> report);
    MtpAnswer MtpOperation(std::uint64_t nowMs, std::uint16_t code,
                           std::span<const std::uint32_t> params);

    bool Save(std::string& error);

private:
    struct Command;
    struct OpenDrive {
        Drive drive;
        std::unique_ptr<SectorFile> file;
    };

    explicit Player(std::string dir);

    bool LoadLocked(std::string& error);
    bool SaveLocked(std::string& error);
    void SaveQuietly();
    void AdvanceLocked(std::uint64_t nowMs);
    void LeaveBus(std::optional<Form> returnAs, std::uint64_t atMs);
    Form BootForm() const;
    bool ImageIntact(const OpenDrive& drive) const;
    ProtocolLevel CurrentLevel() const;
    // Latency plus the bytes over the speed limit, in whole milliseconds; the fraction left over
    // is carried to the next transfer, so a run of small transfers takes its bytes' time.
    std::uint64_t TransferDelay(std::uint64_t bytes);

    OpenDrive* FindByNumber(std::uint8_t number);
    OpenDrive* FindByTag(std::uint8_t tag);
    const OpenDrive* FindByTag(std::uint8_t tag) const;
    OpenDrive* DataDrive(std::uint32_t lun);
    const OpenDrive* DataDrive(std::uint32_t lun) const;
    // `fromHoles`: an existing sector file of a version 1 player (its erased blocks are holes).
    bool AddDrive(const Drive& drive, std::string& error, bool fromHoles = false);
    void RemoveDrive(std::size_t index);
    std::uint64_t UsedBytes() const;

    // Faults: the first armed fault matching this exchange, counted.
    Fault* MatchFault(FaultTarget target, std::optional<std::uint16_t> opcode,
                      std::optional<std::uint8_t> sub, bool count);
    // Unplug after N bytes: counts `bytes` of an exchange (only where the fault's opcode and
    // sub-code, when it has them, match the exchange's) and says whether the cable comes out
    // inside them, `allowed` of them having passed.
    bool CheckUnplug(std::uint64_t bytes, std::uint64_t& allowed,
                     std::optional<std::uint16_t> opcode = std::nullopt,
                     std::optional<std::uint8_t> sub = std::nullopt);

    // SCSI (player_scsi.cpp).
    void HandleScsi(Command& c);
    void HandleStandard(Command& c);
    void HandleVendorIn(Command& c);
    void HandleVendorOut(Command& c);
    void HandleMediaInfo(Command& c);
    void HandleDriveInfo(Command& c);
    // The drive and first sector of a sector command, or null after answering the refusal
    // (unknown drive, run outside the drive, data phase not the run's size).
    OpenDrive* SectorRun(Command& c, std::size_t dataSize, std::uint64_t* first);
    void HandleReadSectors(Command& c);
    void HandleWriteSectors(Command& c);
    void HandleAllocate(Command& c);
    void HandleEraseMedia(Command& c);
    void HandleReset(Command& c);
    bool LevelAllows(std::uint8_t sub) const;
    void WriteDriveSectors(OpenDrive& drive, std::uint64_t first,
                           std::span<const std::uint8_t> data, bool cutShort);

    // Boot ROM (player_boot.cpp).
    void FinishDownload(std::uint64_t nowMs);

    const std::string m_dir;
    mutable std::mutex m_mutex;

    Settings m_settings;
    Form m_form = Form::kUnplugged;
    std::optional<Form> m_pendingForm;
    std::uint64_t m_pendingAtMs = 0;
    std::uint64_t m_generation = 1;
    bool m_mediaErased = false;
    bool m_janusCorrupt = false;
    std::vector<OpenDrive> m_drives;
    std::vector<Fault> m_faults;
    std::uint32_t m_fileCounter = 0;

    // A download into the boot ROM in progress.
    std::vector<std::uint8_t> m_download;
    std::uint64_t m_downloadExpected = 0;  // HID: announced size; 0 = bulk or none
    bool m_hidCommandSeen = false;
    std::optional<std::uint64_t> m_downloadIdleAtMs;
    std::vector<std::uint8_t> m_lastDownload;
    std::uint32_t m_rejectedReports = 0;

    // State that differs from state.json: m_dirty is saved before the command answers;
    // m_runDirty (only a written run that grew) rides along with the next save or the close.
    bool m_dirty = false;
    std::uint64_t m_dataBytesOffered = 0;
    std::uint64_t m_busyMsSpent = 0;
    std::uint64_t m_delayCarry = 0;  // TransferDelay's fraction of a millisecond, x rate
    bool m_runDirty = false;
};

// A unit's bytes as the host's file system reaches them (PeekLun, PokeLun), for FatVolume.
class LunBytes final : public VolumeBytes {
public:
    LunBytes(Player& player, std::uint32_t lun) : m_player(player), m_lun(lun) {}
    std::uint64_t Size() const override;
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        return m_player.PeekLun(m_lun, offset, out);
    }
    bool Write(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        return m_player.PokeLun(m_lun, offset, data);
    }

private:
    Player& m_player;
    std::uint32_t m_lun;
};

// The image the factory writes: the 96-byte header of the binary container (second layout,
// versions in BCD) and a recognisable payload.
std::vector<std::uint8_t> MakeFirmwareImage(const Version& product, const Version& component,
                                            std::size_t size, std::uint32_t seed);

// The recognisable content of a factory settings drive.
std::vector<std::uint8_t> MakeSettingsBytes(std::size_t size);

}  // namespace rksim
