// The player's life: loading and saving its state, its place on the bus, its drives and faults.
#include "sim/player.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "sim/sim_state.h"

namespace rksim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kStateFile = "state.json";
constexpr const char* kDownloadFile = "last-download.bin";
constexpr const char* kFormatName = "rksim-player";
// Version 1 kept erased sectors as holes of the sector files; version 2 keeps a map of them
// beside each file (sector_file.h). A version 1 player is converted when it is loaded.
constexpr int kFormatVersion = 2;
constexpr int kFormatVersionHoles = 1;
constexpr std::size_t kMaxDrives = 64;
constexpr std::uint64_t kMaxDownload = 32ULL << 20;

// Fails on a missing file or one above the limit before any memory is taken for it. An empty file
// succeeds and leaves the vector empty.
bool ReadFileBytes(const fs::path& path, std::vector<std::uint8_t>& bytes, std::uint64_t max) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > max) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)));
}

}  // namespace

Player::Player(std::string dir) : m_dir(std::move(dir)) {}
// SaveQuietly looks at m_dirty alone, so a change marked only in m_runDirty waits for the next
// full save or for this one. A destructor has nowhere to report a failure, so the error text is
// dropped.
Player::~Player() {
    const std::lock_guard lock(m_mutex);
    if (m_dirty || m_runDirty) {
        std::string ignored;
        SaveLocked(ignored);
    }
}

std::unique_ptr<Player> Player::Load(const std::string& dir, std::string& error) {
    std::unique_ptr<Player> player(new Player(dir));
    // Declared after the player, so that it is released first when a failed load returns: the
    // player's destructor takes the same mutex.
    const std::lock_guard lock(player->m_mutex);
    if (!player->LoadLocked(error)) {
        return nullptr;
    }
    return player;
}

bool Player::LoadLocked(std::string& error) {
    const fs::path statePath = fs::path(m_dir) / kStateFile;
    json state;
    {
        // Closed before anything below saves the state again: Windows cannot replace an open
        // file.
        std::ifstream in(statePath);
        if (!in) {
            error = "no virtual player in " + m_dir + " (" + kStateFile + " is missing)";
            return false;
        }
        // With exceptions turned off, bad JSON comes back as a discarded value, which the check
        // below turns into an error.
        state = json::parse(in, nullptr, false);
    }
    if (state.is_discarded() || !state.is_object()) {
        error = statePath.string() + " is not valid JSON";
        return false;
    }
    // Another format name, or none, counts as version 0 and is refused with the unknown versions.
    const int version = state.value("format", "") == kFormatName ? state.value("version", 0) : 0;
    if (version != kFormatVersion && version != kFormatVersionHoles) {
        error = statePath.string() + " is not a virtual player state of version 1 or 2";
        return false;
    }
    const bool fromHoles = version == kFormatVersionHoles;
    // The message is put together in full before it is assigned, so callers may pass the error
    // string itself to have the file's path put in front of it.
    auto fail = [&](const std::string& what) {
        error = statePath.string() + ": " + what;
        return false;
    };
    m_settings = DefaultSettings();
    if (!state.contains("settings") || !SettingsFromJson(state["settings"], m_settings, error)) {
        return fail(state.contains("settings") ? error : "no settings");
    }
    const auto form = FormFromName(state.value("form", ""));
    if (!form) {
        return fail("unknown form");
    }
    m_form = *form;
    // A restart that was under way when the state was saved has finished by now.
    if (state.contains("pendingForm") && state["pendingForm"].is_string()) {
        const auto pending = FormFromName(state["pendingForm"].get<std::string>());
        if (!pending) {
            return fail("unknown pending form");
        }
        // The form applies at once: the saved state holds no time for the restart, and
        // m_pendingForm stays unset.
        m_form = *pending;
    }
    m_mediaErased = state.value("mediaErased", false);
    m_janusCorrupt = state.value("janusCorrupt", false);
    m_fileCounter = state.value("fileCounter", 0U);
    const json& drives = state.value("drives", json::array());
    if (!drives.is_array() || drives.size() > kMaxDrives) {
        return fail("drive list is not a list of at most 64 drives");
    }
    m_drives.clear();
    for (const auto& d : drives) {
        Drive drive;
        if (!DriveFromJson(d, drive, error) || !AddDrive(drive, error, fromHoles)) {
            return fail(error);
        }
    }
    // Checked once all drives are in, because the limit is on their sum: with a capacity of 100
    // MiB, two drives of 60 MiB each fit alone but not together.
    if (UsedBytes() > m_settings.capacityBytes) {
        return fail("drives exceed the media capacity");
    }
    const json& faults = state.value("faults", json::array());
    if (!faults.is_array() || faults.size() > kMaxFaults) {
        return fail("fault list is not a list of at most 256 faults");
    }
    m_faults.clear();
    for (const auto& f : faults) {
        Fault fault;
        if (!FaultFromJson(f, fault, error)) {
            return fail(error);
        }
        m_faults.push_back(fault);
    }
    m_lastDownload.clear();
    // A player that has no download file loads normally; a file that is there but unreadable or
    // above 32 MiB fails the whole load.
    if (fs::exists(fs::path(m_dir) / kDownloadFile) &&
        !ReadFileBytes(fs::path(m_dir) / kDownloadFile, m_lastDownload, kMaxDownload)) {
        return fail("last download unreadable");
    }
    // AddDrive marked the state as changed for each drive, though loading changes nothing that
    // needs saving.
    m_dirty = false;
    m_runDirty = false;
    // A converted player is saved at once: its maps are written already.
    return !fromHoles || SaveLocked(error);
}

bool Player::Save(std::string& error) {
    const std::lock_guard lock(m_mutex);
    return SaveLocked(error);
}

// The caller holds m_mutex. The state goes to a temporary file that then replaces the old one, so
// a write that fails leaves the last good state in place. The dirty flags are cleared only at the
// end, so after a failure the next SaveQuietly tries again.
bool Player::SaveLocked(std::string& error) {
    json state{{"format", kFormatName}, {"version", kFormatVersion}};
    state["settings"] = SettingsToJson(m_settings);
    state["form"] = FormName(m_form);
    // While a restart is pending, m_form is normally kUnplugged, so the form to come back as has
    // to be stored beside it.
    if (m_pendingForm) {
        state["pendingForm"] = FormName(*m_pendingForm);
    }
    state["mediaErased"] = m_mediaErased;
    state["janusCorrupt"] = m_janusCorrupt;
    state["fileCounter"] = m_fileCounter;
    state["drives"] = json::array();
    for (const auto& d : m_drives) {
        state["drives"].push_back(DriveToJson(d.drive));
    }
    state["faults"] = json::array();
    for (const auto& f : m_faults) {
        state["faults"].push_back(FaultToJson(f));
    }
    const fs::path path = fs::path(m_dir) / kStateFile;
    const fs::path temp = fs::path(m_dir) / "state.json.tmp";
    {
        // Binary: the same bytes on every system (no CR before each newline).
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << state.dump(2) << "\n";
        if (!out) {
            error = "cannot write " + temp.string();
            return false;
        }
    }
    if (!ReplaceHostFile(temp.string(), path.string(), error)) {
        return false;
    }
    if (!m_lastDownload.empty()) {
        std::ofstream out(fs::path(m_dir) / kDownloadFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(m_lastDownload.data()),
                  static_cast<std::streamsize>(m_lastDownload.size()));
    }
    m_dirty = false;
    m_runDirty = false;
    return true;
}

// For callers that hold m_mutex and have no way to report an error. It costs nothing when nothing
// has changed, so they call it without checking; a failed save leaves m_dirty set.
void Player::SaveQuietly() {
    if (m_dirty) {
        std::string ignored;
        SaveLocked(ignored);
    }
}

// ---- drives -------------------------------------------------------------------------------

bool Player::AddDrive(const Drive& drive, std::string& error, bool fromHoles) {
    // The number sets the order of the drives, and RemoveDrive deletes the file, so two drives may
    // share neither. Tags are not checked: FindByTag gives the match with the lowest number.
    for (const auto& d : m_drives) {
        if (d.drive.number == drive.number || d.drive.file == drive.file) {
            error = "two drives share a number or a sector file";
            return false;
        }
    }
    OpenDrive open{drive, std::make_unique<SectorFile>()};
    const fs::path path = fs::path(m_dir) / drive.file;
    // A missing sector file is made anew, even for a version 1 player, since there are no holes to
    // convert.
    const bool create = !fs::exists(path);
    if (fromHoles && !create ? !open.file->OpenFromHoles(path.string(), drive.sizeBytes, error)
                             : !open.file->Open(path.string(), drive.sizeBytes, create, error)) {
        return false;
    }
    m_drives.push_back(std::move(open));
    // Kept in order of number, which DataDrive relies on to number the LUNs. The insertion and the
    // sort move the entries, so pointers from the Find functions do not hold across this call.
    std::sort(m_drives.begin(), m_drives.end(), [](const OpenDrive& a, const OpenDrive& b) {
        return a.drive.number < b.drive.number;
    });
    m_dirty = true;
    return true;
}

// The index must be below the number of drives. The path is worked out and the file closed before
// the entry goes, since both need it. A file or map that cannot be removed is ignored, and the
// drive leaves the list all the same. Pointers to drives do not hold across this call.
void Player::RemoveDrive(std::size_t index) {
    const fs::path path = fs::path(m_dir) / m_drives[index].drive.file;
    m_drives[index].file->Close();
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(SectorFile::MapPath(path.string()), ec);
    m_drives.erase(m_drives.begin() + static_cast<std::ptrdiff_t>(index));
    m_dirty = true;
}

// Counts system and data drives alike. The caller holds m_mutex.
std::uint64_t Player::UsedBytes() const {
    std::uint64_t used = 0;
    for (const auto& d : m_drives) {
        used += d.drive.sizeBytes;
    }
    return used;
}

Player::OpenDrive* Player::FindByNumber(std::uint8_t number) {
    for (auto& d : m_drives) {
        if (d.drive.number == number) {
            return &d;
        }
    }
    return nullptr;
}

Player::OpenDrive* Player::FindByTag(std::uint8_t tag) {
    for (auto& d : m_drives) {
        if (d.drive.tag == tag) {
            return &d;
        }
    }
    return nullptr;
}

const Player::OpenDrive* Player::FindByTag(std::uint8_t tag) const {
    // Shares the search with the non-const version, which changes nothing; the result is const
    // again for the caller.
    return const_cast<Player*>(this)->FindByTag(tag);
}

// A LUN is a position among the data drives only, in order of drive number. With drive 0 a system
// drive and drives 1 and 2 data drives, LUN 0 is drive 1 and LUN 1 is drive 2. The count goes up
// only for data drives, because the type is tested first. Adding or removing a data drive with a
// lower number shifts the LUNs after it.
Player::OpenDrive* Player::DataDrive(std::uint32_t lun) {
    std::uint32_t n = 0;
    for (auto& d : m_drives) {
        if (d.drive.type == kDriveData && n++ == lun) {
            return &d;
        }
    }
    return nullptr;
}

const Player::OpenDrive* Player::DataDrive(std::uint32_t lun) const {
    return const_cast<Player*>(this)->DataDrive(lun);
}

std::vector<Drive> Player::Drives() const {
    const std::lock_guard lock(m_mutex);
    std::vector<Drive> drives;
    for (const auto& d : m_drives) {
        drives.push_back(d.drive);
    }
    return drives;
}

bool Player::ReadDrive(std::uint8_t tag, std::vector<std::uint8_t>& bytes) const {
    const std::lock_guard lock(m_mutex);
    // Reads the sector file directly, so the player's form, its faults and its speed limit play no
    // part.
    const OpenDrive* drive = FindByTag(tag);
    if (drive == nullptr) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(drive->drive.sizeBytes));
    return drive->file->Read(0, bytes);
}

bool Player::MediaErased() const {
    const std::lock_guard lock(m_mutex);
    return m_mediaErased;
}

bool Player::JanusCorrupt() const {
    const std::lock_guard lock(m_mutex);
    return m_janusCorrupt;
}

void Player::SetJanusCorrupt(bool corrupt) {
    const std::lock_guard lock(m_mutex);
    m_janusCorrupt = corrupt;
    m_dirty = true;
    SaveQuietly();
}

bool Player::CorruptImage(std::uint8_t tag) {
    const std::lock_guard lock(m_mutex);
    OpenDrive* drive = FindByTag(tag);
    if (drive == nullptr) {
        return false;
    }
    // Only the mark changes, not the sectors. ImageIntact then refuses the drive, so if it is the
    // kTagApp1 drive, the next BootForm gives the recovery form.
    drive->drive.torn = true;
    m_dirty = true;
    SaveQuietly();
    return true;
}

std::vector<std::uint8_t> Player::LastDownload() const {
    const std::lock_guard lock(m_mutex);
    return m_lastDownload;
}

// ---- settings and faults ------------------------------------------------------------------

Settings Player::GetSettings() const {
    const std::lock_guard lock(m_mutex);
    return m_settings;
}

// Every check comes before the assignment, so refused settings leave the old ones whole. Once they
// are accepted they stay in force in memory, even when the save fails and this returns false.
bool Player::SetSettings(const Settings& settings, std::string& error) {
    const std::lock_guard lock(m_mutex);
    if (settings.capacityBytes < UsedBytes()) {
        error = "the capacity is smaller than the drives already allocated";
        return false;
    }
    for (const auto size : {settings.systemSectorSize, settings.dataSectorSize}) {
        // A power of two has a single bit set, so size & (size - 1) is 0 for 4096, while 1536 &
        // 1535 leaves 1024 and is refused.
        if (size < 512 || size > 65536 || (size & (size - 1)) != 0) {
            error = "sector sizes must be powers of two from 512 to 65536";
            return false;
        }
    }
    if (settings.recoveryForm != Form::kRecovery && settings.recoveryForm != Form::kHid) {
        error = "recoveryForm must be recovery or hid";
        return false;
    }
    if (settings.normalForm != Form::kHostlink && settings.normalForm != Form::kLimited &&
        settings.normalForm != Form::kMtp) {
        error = "normalForm must be hostlink, limited or mtp";
        return false;
    }
    if (settings.hidOutputReportLength < 2 || settings.maxDrives == 0 || settings.maxDrives > 64) {
        error = "hidOutputReportLength must be at least 2 and maxDrives 1 to 64";
        return false;
    }
    m_settings = settings;
    m_dirty = true;
    return SaveLocked(error);
}

bool Player::AddFault(const Fault& fault) {
    const std::lock_guard lock(m_mutex);
    if (m_faults.size() >= kMaxFaults) {
        return false;
    }
    m_faults.push_back(fault);
    m_dirty = true;
    SaveQuietly();
    return true;
}

void Player::ClearFaults() {
    const std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_dirty = true;
    SaveQuietly();
}

std::uint64_t Player::DataBytesOffered() const {
    const std::lock_guard lock(m_mutex);
    return m_dataBytesOffered;
}

std::uint64_t Player::BusyMsSpent() const {
    const std::lock_guard lock(m_mutex);
    return m_busyMsSpent;
}

std::vector<Fault> Player::Faults() const {
    const std::lock_guard lock(m_mutex);
    return m_faults;
}

// Finds the fault that strikes a command. With count set, every matching fault counts the command,
// and the first in the list whose turn has come fires: with nth 3 and times 2, the third and
// fourth matches fire and the fault is then spent. A times of 0 never runs out. The pointer leads
// into m_faults and holds until that list changes.
Fault* Player::MatchFault(FaultTarget target, std::optional<std::uint16_t> opcode,
                          std::optional<std::uint8_t> sub, bool count) {
    Fault* firing = nullptr;
    for (auto& f : m_faults) {
        // An opcode or sub-code the fault leaves unset matches every command, but one it sets does
        // not match a command that has none. Unplug faults go by bytes and are left to CheckUnplug
        // and VolumeFileTransfer.
        if (f.target != target || f.kind == FaultKind::kUnplugAfterBytes ||
            (f.times != 0 && f.fired >= f.times) || (f.opcode && f.opcode != opcode) ||
            (f.sub && f.sub != sub)) {
            continue;
        }
        // Without counting, this gives the first matching fault that is not spent, whatever its
        // nth says, and changes nothing.
        if (!count) {
            if (firing == nullptr) {
                firing = &f;
            }
            continue;
        }
        ++f.seen;
        m_dirty = true;
        // The comparison must be "at least", not "equal". Take two faults with nth 1 and times 1:
        // the first command fires the first fault, but both have seen it. At the second command
        // the other fault has seen 2, and fires only because 2 is at least 1.
        if (firing == nullptr && f.seen >= f.nth) {
            ++f.fired;
            firing = &f;
        }
    }
    return firing;
}

bool Player::CheckUnplug(std::uint64_t bytes, std::uint64_t& allowed,
                         std::optional<std::uint16_t> opcode, std::optional<std::uint8_t> sub) {
    // Counts what was offered, including the part that an unplug below then cuts off.
    m_dataBytesOffered += bytes;
    allowed = bytes;
    for (auto& f : m_faults) {
        // A volume fault counts the bytes of files copied to and from the volume only; one with
        // an opcode (and sub-code) only those commands' bytes.
        if (f.kind != FaultKind::kUnplugAfterBytes || f.fired > 0 ||
            f.target == FaultTarget::kVolume || (f.opcode && f.opcode != opcode) ||
            (f.sub && f.sub != sub)) {
            continue;
        }
        const std::uint64_t remaining = f.bytes > f.bytesSeen ? f.bytes - f.bytesSeen : 0;
        m_dirty = true;
        // With a fault at 1000 bytes and two transfers of 600, the first brings bytesSeen to 600;
        // the second finds 400 remaining, so allowed becomes 400 and the fault fires. A fault at 0
        // bytes fires on the first transfer it applies to, even an empty one. Faults later in the
        // list do not count a transfer that fires an earlier one.
        if (bytes >= remaining && (bytes > 0 || remaining == 0)) {
            f.bytesSeen = f.bytes;
            f.fired = 1;
            allowed = remaining;
            return true;
        }
        f.bytesSeen += bytes;
    }
    return false;
}

// Gives the delay for a piece of a file copied to or from the volume, or nothing when the player
// is not, or is no longer, on the bus as mass storage. The faults for kVolume count here, apart
// from the raw transfers that CheckUnplug counts.
std::optional<std::uint64_t> Player::VolumeFileTransfer(std::uint64_t bytes) {
    const std::lock_guard lock(m_mutex);
    if (!IsMassStorage(m_form)) {
        return std::nullopt;
    }
    for (auto& f : m_faults) {
        if (f.kind != FaultKind::kUnplugAfterBytes || f.fired > 0 ||
            f.target != FaultTarget::kVolume) {
            continue;
        }
        const std::uint64_t remaining = f.bytes > f.bytesSeen ? f.bytes - f.bytesSeen : 0;
        m_dirty = true;
        if (bytes >= remaining) {
            f.bytesSeen = f.bytes;
            f.fired = 1;
            // No form to return as, so the player stays unplugged until Plug or SetForm.
            LeaveBus(std::nullopt, 0);
            SaveQuietly();
            return std::nullopt;
        }
        f.bytesSeen += bytes;
    }
    const std::uint64_t delay = TransferDelay(bytes);
    SaveQuietly();
    return delay;
}

bool Player::VolumeLockRefused() {
    const std::lock_guard lock(m_mutex);
    // Any fault on kVolume whose turn has come refuses the lock, whatever its kind, except the
    // unplug faults, which MatchFault skips. Each call counts as one attempt.
    const bool refused =
        MatchFault(FaultTarget::kVolume, std::nullopt, std::nullopt, true) != nullptr;
    SaveQuietly();
    return refused;
}

// ---- bus ----------------------------------------------------------------------------------

void Player::Advance(std::uint64_t nowMs) {
    const std::lock_guard lock(m_mutex);
    AdvanceLocked(nowMs);
    SaveQuietly();
}

// The caller holds m_mutex and saves afterwards. The idle time is taken and cleared before
// FinishDownload, which gets the moment the download went idle rather than nowMs, so a late call
// does not shift it. The pending form comes second, so one that is due by then is entered in the
// same call.
void Player::AdvanceLocked(std::uint64_t nowMs) {
    if (m_downloadIdleAtMs && nowMs >= *m_downloadIdleAtMs) {
        const std::uint64_t idleAt = *m_downloadIdleAtMs;
        m_downloadIdleAtMs.reset();
        FinishDownload(idleAt);
    }
    if (m_pendingForm && nowMs >= m_pendingAtMs) {
        m_form = *m_pendingForm;
        m_pendingForm.reset();
        ++m_generation;
        m_dirty = true;
    }
}

// The earlier of the restart and the download's idle time, or nothing when neither is set. Both
// are the times AdvanceLocked compares with, so calling Advance at this time makes the event
// happen.
std::optional<std::uint64_t> Player::NextEventMs() const {
    const std::lock_guard lock(m_mutex);
    std::optional<std::uint64_t> next;
    if (m_pendingForm) {
        next = m_pendingAtMs;
    }
    if (m_downloadIdleAtMs && (!next || *m_downloadIdleAtMs < *next)) {
        next = m_downloadIdleAtMs;
    }
    return next;
}

Form Player::GetForm() const {
    const std::lock_guard lock(m_mutex);
    return m_form;
}

std::uint64_t Player::BusGeneration() const {
    const std::lock_guard lock(m_mutex);
    return m_generation;
}

// The caller holds m_mutex and saves afterwards. A download under way is dropped along with its
// idle timer, so that nothing of the old connection carries over to the next. The generation goes
// up here and again when the player comes back, so a restart adds 2.
void Player::LeaveBus(std::optional<Form> returnAs, std::uint64_t atMs) {
    m_form = Form::kUnplugged;
    m_pendingForm = returnAs;
    m_pendingAtMs = atMs;
    m_download.clear();
    m_downloadExpected = 0;
    m_hidCommandSeen = false;
    m_downloadIdleAtMs.reset();
    ++m_generation;
    m_dirty = true;
}

void Player::Unplug() {
    const std::lock_guard lock(m_mutex);
    LeaveBus(std::nullopt, 0);
    SaveQuietly();
}

void Player::Plug(std::uint64_t nowMs) {
    const std::lock_guard lock(m_mutex);
    if (m_form != Form::kUnplugged) {
        return;
    }
    // Plugging in during a restart cancels the wait and the form it was to bring; BootForm decides
    // from the drives as they are now.
    m_pendingForm.reset();
    m_form = BootForm();
    ++m_generation;
    m_dirty = true;
    (void)nowMs;
    SaveQuietly();
}

void Player::SetForm(Form form) {
    const std::lock_guard lock(m_mutex);
    // Ends the present connection first, even when the form stays the same, so the generation goes
    // up once and any restart or download is dropped.
    LeaveBus(std::nullopt, 0);
    m_form = form;
    SaveQuietly();
}

// The normal form needs a system drive under kTagApp1 with an intact image; if any of that is
// lacking, the player comes up in its recovery form.
Form Player::BootForm() const {
    const OpenDrive* app = FindByTag(kTagApp1);
    if (app != nullptr && app->drive.type == kDriveSystem && ImageIntact(*app)) {
        return m_settings.normalForm;
    }
    return m_settings.recoveryForm;
}

// Judges by the torn mark, by writtenRun and by the first sector alone, which must hold at least
// one byte other than 0xFF. A change further into the image goes unnoticed unless torn is set.
bool Player::ImageIntact(const OpenDrive& d) const {
    if (d.drive.torn || d.drive.writtenRun == 0 || d.drive.sectorSize == 0) {
        return false;
    }
    std::vector<std::uint8_t> first(d.drive.sectorSize);
    if (!d.file->Read(0, first)) {
        return false;
    }
    return std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0xFF; });
}

ProtocolLevel Player::CurrentLevel() const {
    switch (m_form) {
        case Form::kLimited:
            return m_settings.limitedProtocol;
        case Form::kUpdater:
            return m_settings.updaterProtocol;
        default:
            return m_settings.hostlinkProtocol;
    }
}

// The latency plus the time the bytes take at the speed limit; a limit of 0 leaves the latency
// alone. What is left below one millisecond carries over, so small transfers still add up: at
// 1,000,000 bytes per second, 512 bytes give 0 ms and carry 512,000; the next 512 make 1,024,000,
// which gives 1 ms and carries 24,000.
std::uint64_t Player::TransferDelay(std::uint64_t bytes) {
    std::uint64_t delay = m_settings.latencyMs;
    if (m_settings.bytesPerSecond != 0) {
        m_delayCarry %= m_settings.bytesPerSecond;  // (the limit may have changed since)
        const std::uint64_t scaled = bytes * 1000 + m_delayCarry;
        delay += scaled / m_settings.bytesPerSecond;
        m_delayCarry = scaled % m_settings.bytesPerSecond;
    }
    return delay;
}

// ---- raw transfers of the host's volume handles --------------------------------------------

std::uint32_t Player::LunCount() const {
    const std::lock_guard lock(m_mutex);
    std::uint32_t n = 0;
    for (const auto& d : m_drives) {
        n += d.drive.type == kDriveData ? 1 : 0;
    }
    // With no data drive there is still one LUN, for which ReadLun and WriteLun answer kNoMedia.
    return std::max<std::uint32_t>(n, 1);
}

bool Player::LunMedia(std::uint32_t lun, std::uint64_t& sectors, std::uint32_t& sectorSize,
                      std::string& filePath) const {
    const std::lock_guard lock(m_mutex);
    const OpenDrive* d = DataDrive(lun);
    if (d == nullptr) {
        return false;
    }
    sectors = d->drive.SectorCount();
    sectorSize = d->drive.sectorSize;
    filePath = (fs::path(m_dir) / d->drive.file).string();
    return true;
}

bool Player::PeekLun(std::uint32_t lun, std::uint64_t byteOffset,
                     std::span<std::uint8_t> out) const {
    // Needs no form, counts for no fault and takes no time, unlike ReadLun.
    const std::lock_guard lock(m_mutex);
    const OpenDrive* d = DataDrive(lun);
    return d != nullptr && d->file->Read(byteOffset, out);
}

bool Player::PokeLun(std::uint32_t lun, std::uint64_t byteOffset,
                     std::span<const std::uint8_t> data) {
    const std::lock_guard lock(m_mutex);
    OpenDrive* d = DataDrive(lun);
    // Changes the sector file only. The saved state holds no sectors, so there is nothing to mark
    // for saving.
    return d != nullptr && d->file->Write(byteOffset, data);
}

std::uint64_t LunBytes::Size() const {
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    std::string file;
    // LunMedia takes the player's mutex itself, so this must not be called with it held. A LUN
    // without a drive has size 0.
    return m_player.LunMedia(m_lun, sectors, sectorSize, file) ? sectors * sectorSize : 0;
}

IoAnswer Player::ReadLun(std::uint32_t lun, std::uint64_t byteOffset, std::span<std::uint8_t> out) {
    const std::lock_guard lock(m_mutex);
    IoAnswer answer;
    // Worked out before the checks, so a refused transfer takes its time as well.
    answer.delayMs = TransferDelay(out.size());
    if (!IsMassStorage(m_form)) {
        answer.outcome = Outcome::kGone;
        return answer;
    }
    OpenDrive* d = DataDrive(lun);
    if (d == nullptr) {
        answer.outcome = Outcome::kNoMedia;
        return answer;
    }
    // The length is compared with what remains after the offset, since a sum of the two could wrap
    // around. On a drive of 1 MiB, a read of 512 bytes at offset 1 MiB finds 0 remaining and is
    // invalid.
    if (byteOffset % d->drive.sectorSize != 0 || out.size() % d->drive.sectorSize != 0 ||
        byteOffset > d->drive.sizeBytes || out.size() > d->drive.sizeBytes - byteOffset) {
        answer.outcome = Outcome::kInvalid;
        return answer;
    }
    // Counted only for reads that passed the checks above. A transport error or timeout ends the
    // read before CheckUnplug, so its bytes do not count towards an unplug.
    const Fault* fault = MatchFault(FaultTarget::kScsi, 0x28, std::nullopt, true);
    std::uint64_t allowed = 0;
    if (fault != nullptr && fault->kind == FaultKind::kTransportError) {
        answer.outcome = Outcome::kTransportError;
    } else if (fault != nullptr && fault->kind == FaultKind::kTimeout) {
        answer.outcome = Outcome::kTimeout;
    } else if (CheckUnplug(out.size(), allowed, 0x28)) {
        // A read cut off by an unplug hands over nothing, not even the allowed part.
        LeaveBus(std::nullopt, 0);
        answer.outcome = Outcome::kGone;
    } else if (!d->file->Read(byteOffset, out)) {
        answer.outcome = Outcome::kTransportError;
    } else {
        answer.bytes = static_cast<std::uint32_t>(out.size());
        // Both faults act after a full read. The corruption changes one byte of the caller's copy,
        // byte 256 of a 512-byte read, and leaves the drive as it was; the device error reports
        // failure although the bytes are filled in.
        if (fault != nullptr && fault->kind == FaultKind::kCorruptReadBack && !out.empty()) {
            out[out.size() / 2] ^= 0x5A;
        } else if (fault != nullptr && fault->kind == FaultKind::kDeviceError) {
            answer.outcome = Outcome::kTransportError;
        }
    }
    SaveQuietly();
    return answer;
}

IoAnswer Player::WriteLun(std::uint32_t lun, std::uint64_t byteOffset,
                          std::span<const std::uint8_t> data) {
    const std::lock_guard lock(m_mutex);
    IoAnswer answer;
    answer.delayMs = TransferDelay(data.size());
    if (!IsMassStorage(m_form)) {
        answer.outcome = Outcome::kGone;
        return answer;
    }
    OpenDrive* d = DataDrive(lun);
    if (d == nullptr) {
        answer.outcome = Outcome::kNoMedia;
        return answer;
    }
    if (byteOffset % d->drive.sectorSize != 0 || data.size() % d->drive.sectorSize != 0 ||
        byteOffset > d->drive.sizeBytes || data.size() > d->drive.sizeBytes - byteOffset) {
        answer.outcome = Outcome::kInvalid;
        return answer;
    }
    const Fault* fault = MatchFault(FaultTarget::kScsi, 0x2A, std::nullopt, true);
    std::uint64_t allowed = 0;
    // Unlike in ReadLun, a device error acts before the transfer, so nothing is stored.
    if (fault != nullptr &&
        (fault->kind == FaultKind::kTransportError || fault->kind == FaultKind::kDeviceError)) {
        answer.outcome = Outcome::kTransportError;
    } else if (fault != nullptr && fault->kind == FaultKind::kTimeout) {
        answer.outcome = Outcome::kTimeout;
    } else if (CheckUnplug(data.size(), allowed, 0x2A)) {
        // Only whole sectors reach the drive: with 1300 bytes allowed and sectors of 512, 1024 are
        // stored and the sector being written keeps its old content. The result of the write is
        // ignored, as the answer is kGone either way.
        const std::uint64_t whole = allowed / d->drive.sectorSize * d->drive.sectorSize;
        d->file->Write(byteOffset, data.first(static_cast<std::size_t>(whole)));
        LeaveBus(std::nullopt, 0);
        answer.outcome = Outcome::kGone;
    } else if (!d->file->Write(byteOffset, data)) {
        answer.outcome = Outcome::kTransportError;
    } else {
        answer.bytes = static_cast<std::uint32_t>(data.size());
    }
    // Saves the fault counters that MatchFault and CheckUnplug moved, and the new form after an
    // unplug; the written sectors alone do not mark the state as changed.
    SaveQuietly();
    return answer;
}

}  // namespace rksim
