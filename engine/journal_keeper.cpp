// The journal keeper: the earlier run's journal read and judged, this run's phases written, the
// saves listed and checked, and everything removed once the run has finished.
#include "engine/journal_keeper.h"

#include <algorithm>
#include <cstdio>

#include "device/usb_msc_dev.h"
#include "engine/copy_tree.h"
#include "engine/data_area_keep.h"
#include "engine/msc_media.h"
#include "engine/updater.h"
#include "platform/host_path.h"

namespace {

constexpr RkUpdateOptions kEraseKinds = UPD_ERASE_MEDIA | UPD_REALLOCATE;
constexpr std::uint64_t kMaxSaveFileBytes = kRkMaxKeptFileBytes;
constexpr int kMaxSaveDepth = 32;

// The last part of a path: the save folder's name is the player's serial number.
std::string LastPart(const std::string& path) {
    const std::size_t slash = rk::RkHostPathLastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Every file below `folder`/`relative` (no links), with its size and digest.
bool ListSaveFiles(rk::IRkHost& host, const std::string& folder, const std::string& relative,
                   int depth, std::vector<RkJournalFile>* out) {
    std::vector<rk::RkFileEntry> entries;
    if (depth > kMaxSaveDepth ||
        host.Files().ListHostFolder(RkJoinPath(folder, relative), entries) != rk::kSysOk) {
        return false;
    }
    for (const rk::RkFileEntry& e : entries) {
        const std::string path = rk::RkJoinRelativePath(relative, e.name);
        if (e.isLink) {
            continue;  // the save step makes none; a link is nothing of the user's
        }
        if (e.isDirectory) {
            if (!ListSaveFiles(host, folder, path, depth + 1, out)) {
                return false;
            }
            continue;
        }
        std::vector<std::uint8_t> data;
        std::uint64_t size = 0;
        if (out->size() >= RkRunJournal::kMaxFiles ||
            host.Files().ReadHostFile(RkJoinPath(folder, path), kMaxSaveFileBytes, data, size) !=
                rk::kSysOk ||
            size != data.size()) {
            return false;
        }
        out->push_back({path, size, RkDigest(data)});
    }
    return true;
}

// The journal in `folder`, whole and undamaged; false for anything else (also no journal).
bool ReadWholeJournal(rk::IRkHost& host, const std::string& folder, RkRunJournal* out) {
    std::vector<std::uint8_t> data;
    std::uint64_t size = 0;
    std::string why;
    return host.Files().ReadHostFile(RkJoinPath(folder, kRkJournalFileName),
                                     RkRunJournal::kMaxBytes, data, size) == rk::kSysOk &&
           size == data.size() && RkDecodeJournal(data, out, &why) == RKERR_SUCCESS;
}

// A journal that tells of a run cut after its saves were whole: the player may be erased, and
// only a resume from the saves finishes it.
bool CutAfterSaves(const RkRunJournal& journal) {
    return journal.phase != RkJournalPhase::kStarted && journal.phase != RkJournalPhase::kFinished;
}

// The chip id read when the device was opened; 0 without a device.
std::uint16_t ChipIdOf(const RkMscPlayer& player) {
    return player.device != nullptr ? player.device->GetChipIdValue() : 0;
}

}  // namespace

CRkJournalKeeper::CRkJournalKeeper(rk::IRkHost* host, const RkEngineContext& engine,
                                   CRkPlayerSaves& saves, RkMscPlayerSource player)
    : m_pHost(host), m_engine(engine), m_saves(saves), m_player(std::move(player)) {}

bool CRkJournalKeeper::HasUnfinishedRun() {
    std::string saves;
    if (m_saves.GetSavesRoot(&saves) != rk::kSysOk) {
        return false;
    }
    std::vector<rk::RkFileEntry> players;
    if (m_pHost->Files().ListHostFolder(saves, players) != rk::kSysOk) {
        return false;
    }
    for (std::size_t i = 0; i < players.size() && i < 1000; ++i) {
        if (!players[i].isDirectory || players[i].isLink) {
            continue;
        }
        RkRunJournal journal;
        // A run cut before its saves were whole erased nothing: there is nothing to finish.
        if (ReadWholeJournal(*m_pHost, RkJoinPath(saves, players[i].name), &journal) &&
            CutAfterSaves(journal)) {
            m_startedToResume = true;
            return true;
        }
    }
    return false;
}

RkResult CRkJournalKeeper::Identify(PlayerIdentity* out) {
    const RkResult rc = m_saves.GetSaveFolder(&out->folder);
    if (rc == RKERR_SUCCESS) {
        out->chip = ChipIdOf(m_player());
        out->serial = LastPart(out->folder);
    }
    return rc;
}

bool CRkJournalKeeper::WillResume() {
    PlayerIdentity player;
    RkRunJournal journal;
    return Identify(&player) == RKERR_SUCCESS &&
           ReadWholeJournal(*m_pHost, player.folder, &journal) && journal.chipId == player.chip &&
           CutAfterSaves(journal);
}

RkResult CRkJournalKeeper::CheckRunToFinish() {
    PlayerIdentity player;
    if (const RkResult rc = Identify(&player); rc != RKERR_SUCCESS) {
        return rc;
    }
    const std::string& serial = player.serial;
    const std::uint16_t chip = player.chip;
    RkRunJournal earlier;
    if (ReadWholeJournal(*m_pHost, player.folder, &earlier) && earlier.serial == serial &&
        earlier.chipId == chip && CutAfterSaves(earlier)) {
        return RKERR_SUCCESS;
    }
    Log("  The update was started to finish an unfinished update, but this player (serial "
        "number " +
        serial + ", chip id " + Hex4(chip) +
        ") has none; it is not changed. The unfinished update is finished when its own player "
        "is connected.");
    return RKERR_OTHER_PLAYERS_RUN;
}

RkResult CRkJournalKeeper::Begin(RkUpdateOptions* options) {
    m_saves.EndRun();
    m_resuming = false;
    PlayerIdentity player;
    RkResult rc = Identify(&player);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const std::string& folder = player.folder;
    const std::string& serial = player.serial;
    const std::uint16_t chip = player.chip;
    const std::string path = RkJoinPath(folder, kRkJournalFileName);
    m_folder = folder;

    std::vector<std::uint8_t> data;
    std::uint64_t size = 0;
    const rk::RkSysError read =
        m_pHost->Files().ReadHostFile(path, RkRunJournal::kMaxBytes, data, size);
    RkRunJournal earlier;
    std::string why;
    if (read == rk::kSysErrNotFound) {
        why.clear();
    } else if (read != rk::kSysOk) {
        why = RkFormatLog("it cannot be read (system error %u)", read);
    } else if (size != data.size()) {
        why = "the file is too large";
    } else if (RkDecodeJournal(data, &earlier, &why) == RKERR_SUCCESS) {
        why.clear();
        if (earlier.serial != serial || earlier.chipId != chip) {
            why = "it belongs to another player (serial number " + earlier.serial + ", chip id " +
                  Hex4(earlier.chipId) + ")";
        }
    }
    if (read != rk::kSysErrNotFound && !why.empty()) {
        // Never trusted, never lost: it is kept under a dated name for support to read, and
        // this run starts afresh (its saves move an older save aside, too).
        Log("  The journal " + path + " of an earlier run is not used: " + why + ".");
        rc = m_saves.MoveAsideUnrestored(path);
        std::string kept;
        if (rc == RKERR_SUCCESS &&
            m_saves.SaveFilePath(kRkKeptFolderName, &kept) == RKERR_SUCCESS) {
            rc = m_saves.MoveAsideUnrestored(kept);  // it may hold that run's only copies
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    } else if (read == rk::kSysOk && earlier.phase == RkJournalPhase::kFinished) {
        m_journal = earlier;  // a run that ended well but was cut while it cleaned up
        RemoveSaves();
        m_saves.RemoveKeptTree(true);
    } else if (read == rk::kSysOk && earlier.phase == RkJournalPhase::kStarted) {
        // Cut before the saves were whole: nothing was erased, the player still holds it all.
        Log("  An earlier update of this player stopped before it erased anything.");
        (void)m_pHost->Files().RemoveHostPath(path);
        m_saves.RemoveKeptTree(false);  // copies of files the player still holds
    } else if (read == rk::kSysOk) {
        m_journal = earlier;
        rc = CheckSaves();
        if (rc != RKERR_SUCCESS) {
            (void)m_saves.MoveAsideUnrestored(path);
            return rc;
        }
        const bool keptFiles =
            std::any_of(earlier.saved.begin(), earlier.saved.end(), [](const RkJournalFile& f) {
                return f.path.starts_with(std::string(kRkKeptFolderName) + "/");
            });
        Log("Resuming the unfinished update of this player (it had got to \"" +
            std::string(RkJournalPhaseName(earlier.phase)) +
            "\"); the settings and licence files " +
            (keptFiles ? "and the data area's files " : "") + "saved in " + folder +
            " are restored.");
        m_engine.SetStatus(kStatusResuming, 1);
        // The erase the earlier run chose, not one the player's present state suggests: a
        // broader erase now would take what the earlier one kept on the player.
        *options = static_cast<RkUpdateOptions>((*options & ~kEraseKinds) | earlier.options);
        m_resuming = true;
    }
    if (!m_resuming) {
        m_journal = RkRunJournal{};
        m_journal.serial = serial;
        m_journal.chipId = chip;
        if (const CRkMscMedia* media = m_player().media; media != nullptr) {
            RecordTableBefore(media->GetAllocationTable());
        }
    }
    m_journal.options = *options;
    m_saves.HoldForRun(m_folder);
    return Write(m_resuming ? m_journal.phase : RkJournalPhase::kStarted);
}

RkResult CRkJournalKeeper::Write(RkJournalPhase phase) {
    if (!Journaling()) {
        return RKERR_SUCCESS;
    }
    m_journal.phase = phase;
    CRkMscMedia* media = m_player().media;
    if (phase == RkJournalPhase::kAllocated && media != nullptr) {
        const AllocationTable& table = media->GetAllocationTable();
        m_journal.after.assign(table.entries.begin(), table.entries.begin() + table.KeptCount());
    }
    if (phase == RkJournalPhase::kDownloaded && media != nullptr) {
        m_journal.images.clear();
        for (std::uint32_t i = 0; i < media->GetSystemDriveCount(); ++i) {
            const CRkSystemDrive* drive = media->GetSystemDrive(i);
            const CRkFwComponent* image = drive != nullptr ? drive->GetComponent() : nullptr;
            if (image == nullptr || image->GetSize() == 0 ||
                m_journal.images.size() >= RkRunJournal::kMaxImages) {
                continue;
            }
            // The fingerprint the load took, which the write's pass through the image confirmed
            // at its end: what the player was sent, with no further read of the file (which may
            // have changed since).
            m_journal.images.push_back(
                {drive->GetTag(), image->GetSize(), image->GetFingerprint()});
        }
    }
    std::vector<std::uint8_t> bytes;
    const std::string path = RkJoinPath(m_folder, kRkJournalFileName);
    rk::RkSysError written = rk::kSysOk;
    if (RkEncodeJournal(m_journal, &bytes) != RKERR_SUCCESS ||
        (written = m_pHost->Files().WriteHostFile(path, bytes)) != rk::kSysOk) {
        Log(RkFormatLog("  Cannot write the journal %s (system error %u); the update stops here.",
                        path.c_str(), written));
        return RKERR_FW_FILE_WRITE;
    }
    return RKERR_SUCCESS;
}

RkResult CRkJournalKeeper::RecordSaves() {
    m_journal.saved.clear();
    const std::string settings = RkJoinPath(m_folder, CRkPlayerSaves::kSettingsFileName);
    std::vector<std::uint8_t> data;
    std::uint64_t size = 0;
    const rk::RkSysError read =
        m_pHost->Files().ReadHostFile(settings, kMaxSaveFileBytes, data, size);
    if (read == rk::kSysOk && size == data.size()) {
        m_journal.saved.push_back(
            {std::string(CRkPlayerSaves::kSettingsFileName), size, RkDigest(data)});
    } else if (read != rk::kSysErrNotFound) {
        Log("  Cannot read back " + settings + ".");
        return RKERR_FW_FILE_WRITE;
    }
    std::vector<rk::RkFileEntry> probe;
    if (m_pHost->Files().ListHostFolder(RkJoinPath(m_folder, CRkPlayerSaves::kLicenceFolderName),
                                        probe) == rk::kSysOk &&
        !ListSaveFiles(*m_pHost, m_folder, std::string(CRkPlayerSaves::kLicenceFolderName), 0,
                       &m_journal.saved)) {
        Log("  Cannot read back the licence files in " + m_folder + ".");
        return RKERR_FW_FILE_WRITE;
    }
    return RKERR_SUCCESS;
}

RkResult CRkJournalKeeper::CheckSaves() {
    for (const RkJournalFile& f : m_journal.saved) {
        const std::string path = RkJoinPath(m_folder, f.path);
        std::vector<std::uint8_t> data;
        std::uint64_t size = 0;
        if (m_pHost->Files().ReadHostFile(path, kMaxSaveFileBytes, data, size) != rk::kSysOk ||
            size != f.size || data.size() != size || RkDigest(data) != f.digest) {
            Log("  The save " + path +
                " is not what the unfinished update saved; nothing is erased. The journal is " +
                "kept aside.");
            return RKERR_FW_FILE_READ;
        }
    }
    return RKERR_SUCCESS;
}

void CRkJournalKeeper::RemoveSaves() {
    std::vector<std::string> folders;
    for (const RkJournalFile& f : m_journal.saved) {
        (void)m_pHost->Files().RemoveHostPath(RkJoinPath(m_folder, f.path));
        for (std::size_t slash = f.path.find('/'); slash != std::string::npos;
             slash = f.path.find('/', slash + 1)) {
            folders.push_back(f.path.substr(0, slash));
        }
    }
    // Deepest first; a folder that still holds something (a file the user put there) stays.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) {
        (void)m_pHost->Files().RemoveHostPath(RkJoinPath(m_folder, folder));
    }
    (void)m_pHost->Files().RemoveHostPath(RkJoinPath(m_folder, kRkJournalFileName));
}

void CRkJournalKeeper::Finish() {
    if (Journaling() && Write(RkJournalPhase::kFinished) == RKERR_SUCCESS) {
        RemoveSaves();
        m_saves.RemoveKeptTree(true);  // the empty folders of the data area's copies
    }
    End();
}

void CRkJournalKeeper::End() {
    m_saves.EndRun();
    m_resuming = false;
}

void CRkJournalKeeper::RemoveJournalFile() {
    (void)m_pHost->Files().RemoveHostPath(RkJoinPath(m_folder, kRkJournalFileName));
}

void CRkJournalKeeper::RecordTableBefore(const AllocationTable& table) {
    m_journal.before.assign(table.entries.begin(), table.entries.begin() + table.KeptCount());
}

void CRkJournalKeeper::LeaveSaved(std::string_view path) {
    std::erase_if(m_journal.saved, [path](const RkJournalFile& f) { return f.path == path; });
}
