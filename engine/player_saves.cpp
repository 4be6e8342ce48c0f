// The saves: the save folder and its name, the settings drive and the licence files saved and
// restored, an unrestored save moved aside. See engine/player_saves.h for the rule they keep.
#include "engine/player_saves.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "device/usb_msc_dev.h"
#include "engine/copy_tree.h"
#include "engine/data_area_keep.h"
#include "engine/msc_media.h"
#include "engine/updater.h"
#include "engine/volume_hold.h"
#include "platform/host_path.h"

namespace {

// The one folder of the program's data folder that holds the players' save folders.
constexpr std::string_view kSavesFolderName = "saves";
constexpr std::uint16_t kMaxSerialBytes = 64;

// "20261215-142233" in UTC, for a save moved aside.
std::string DateStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{floor<seconds>(now - day)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u-%02ld%02ld%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

// The serial number as a folder name: its text when it is plain letters, digits, '-' and '_',
// else its bytes in hex. Empty when the player has none (it refuses the query as not supported
// or tells a size of 0). A query that fails otherwise is an error: a player whose serial number
// could not be read this once must not have its saves filed under no serial number.
RkResult SerialFolderName(CRkUsbMscDev& device, std::string* out) {
    out->clear();
    std::uint16_t size = 0;
    RkResult rc = device.GetChipSerialNumberSize(&size);
    if (rc == RKERR_NOT_SUPPORTED || (rc == RKERR_SUCCESS && size == 0)) {
        return RKERR_SUCCESS;
    }
    if (rc == RKERR_SUCCESS && size > kMaxSerialBytes) {
        rc = RKERR_INVALID_DISK_INFO;
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    CRkByteArray serial(size);
    rc = serial.GetErrorCode();
    if (rc == RKERR_SUCCESS) {
        rc = device.GetChipSerialNumber(&serial);
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const auto bytes = serial.Bytes();
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return std::isalnum(b) != 0 || b == '-' || b == '_';
    });
    if (plain) {
        *out = std::string(bytes.begin(), bytes.end());
        return RKERR_SUCCESS;
    }
    for (const std::uint8_t b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        *out += two;
    }
    return RKERR_SUCCESS;
}

}  // namespace

CRkPlayerSaves::CRkPlayerSaves(rk::IRkHost* host, const RkEngineContext& engine,
                               RkMscPlayerSource player)
    : m_pHost(host), m_engine(engine), m_player(std::move(player)) {}

void CRkPlayerSaves::HoldForRun(std::string folder) {
    m_runFolder = std::move(folder);
    m_heldForRun = true;
}

void CRkPlayerSaves::EndRun() {
    m_heldForRun = false;
}

rk::RkSysError CRkPlayerSaves::GetSavesRoot(std::string* out) const {
    std::string base;
    const rk::RkSysError made = m_pHost->Files().GetProgramDataFolder(base);
    if (made == rk::kSysOk) {
        *out = RkJoinPath(base, kSavesFolderName);
    }
    return made;
}

RkResult CRkPlayerSaves::GetSaveFolder(std::string* out) {
    CRkUsbMscDev* device = m_player().device;
    if (device == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (m_heldForRun) {
        *out = m_runFolder;  // one folder for the whole run, asked for once
        return RKERR_SUCCESS;
    }
    std::string saves;
    const rk::RkSysError made = GetSavesRoot(&saves);
    if (made != rk::kSysOk) {
        Log(RkFormatLog("  Cannot make the program's data folder (system error %u).", made));
        return RKERR_FW_FILE_WRITE;
    }
    std::string serial;
    if (const RkResult rc = SerialFolderName(*device, &serial); rc != RKERR_SUCCESS) {
        Log(RkFormatLog("  Cannot read the player's serial number (%d); nothing is saved.", rc));
        return rc;
    }
    if (serial.empty()) {
        serial = "no-serial-number";  // a player that tells none; moved-aside saves still hold
    }
    const std::string folder = RkJoinPath(saves, serial);
    if (m_pHost->Files().MakeHostFolder(saves) != rk::kSysOk ||
        m_pHost->Files().MakeHostFolder(folder) != rk::kSysOk) {
        Log("  Cannot make the save folder " + folder + ".");
        return RKERR_FW_FILE_WRITE;
    }
    *out = folder;
    return RKERR_SUCCESS;
}

RkResult CRkPlayerSaves::SaveFilePath(std::string_view name, std::string* out) {
    std::string folder;
    const RkResult rc = GetSaveFolder(&folder);
    if (rc == RKERR_SUCCESS) {
        *out = RkJoinPath(folder, name);
    }
    return rc;
}

RkResult CRkPlayerSaves::MoveAsideUnrestored(const std::string& path) {
    std::vector<std::uint8_t> none;
    std::uint64_t size = 0;
    std::vector<rk::RkFileEntry> entries;
    const bool isFolder = m_pHost->Files().ListHostFolder(path, entries) == rk::kSysOk;
    // Anything under the name but "not there" counts as a save (an unreadable one too).
    if (!isFolder && m_pHost->Files().ReadHostFile(path, 0, none, size) == rk::kSysErrNotFound) {
        return RKERR_SUCCESS;
    }
    if (isFolder && entries.empty() && m_pHost->Files().RemoveHostPath(path) == rk::kSysOk) {
        return RKERR_SUCCESS;  // an empty folder holds nothing of the user's
    }
    // "settings.bin" -> "settings-20261215-142233.bin", "HDS" -> "HDS-20261215-142233".
    const std::size_t slash = rk::RkHostPathLastSeparator(path);
    const std::size_t dot = path.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    const std::string stamp = DateStamp();
    for (int n = 1; n <= 100; ++n) {
        const std::string aside =
            stem + "-" + stamp + (n > 1 ? "-" + std::to_string(n) : std::string()) + extension;
        const rk::RkSysError moved = m_pHost->Files().RenameHostPath(path, aside);
        if (moved == rk::kSysOk) {
            Log("  An earlier save was never restored; it is kept as " + aside + ".");
            return RKERR_SUCCESS;
        }
        if (moved != rk::kSysErrExists) {
            break;
        }
    }
    Log("  Cannot move the earlier save " + path + " aside.");
    return RKERR_FW_FILE_WRITE;
}

RkResult CRkPlayerSaves::SaveSettingsDrive(std::string_view fileName) {
    CRkMscMedia* media = m_player().media;
    if (media == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    std::uint32_t size = 0;
    RkResult rc = media->GetSavedDriveSize(kTagSettings, &size);
    if (rc != RKERR_SUCCESS || size == 0) {
        return rc;  // a refused size erases nothing; no settings drive, nothing to keep
    }
    Log("Saving the Settings Drive to a file.");
    std::string path;
    rc = SaveFilePath(fileName, &path);
    if (rc == RKERR_SUCCESS) {
        rc = MoveAsideUnrestored(path);
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // Read twice: the save is the only copy once the player is erased, and a read that came
    // back changed on its way would otherwise be restored as the user's settings.
    CRkByteArray content(size);
    CRkByteArray again(size);
    rc = content.GetErrorCode();
    if (rc == RKERR_SUCCESS) {
        rc = again.GetErrorCode();
    }
    if (rc == RKERR_SUCCESS) {
        rc = media->ReadDriveByTag(kTagSettings, content);
    }
    if (rc == RKERR_SUCCESS) {
        rc = media->ReadDriveByTag(kTagSettings, again);
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    if (!std::equal(content.Bytes().begin(), content.Bytes().end(), again.Bytes().begin())) {
        Log("  The settings drive read differently twice; nothing is saved or erased.");
        return RKERR_VERIFY_FAILED;
    }
    // Written whole and flushed, then read back: only a save that holds every byte may let the
    // run erase the player.
    const rk::RkSysError written = m_pHost->Files().WriteHostFile(path, content.Bytes());
    std::vector<std::uint8_t> back;
    std::uint64_t backSize = 0;
    const bool same = written == rk::kSysOk &&
                      m_pHost->Files().ReadHostFile(path, size, back, backSize) == rk::kSysOk &&
                      backSize == size &&
                      std::equal(back.begin(), back.end(), content.Bytes().begin());
    if (!same) {
        Log(RkFormatLog("  Cannot write the settings to %s (system error %u).", path.c_str(),
                        written));
        if (written == rk::kSysOk) {
            m_pHost->Files().RemoveHostPath(
                path);  // not the drive's content: it must not be restored
        }
        return RKERR_FW_FILE_WRITE;
    }
    Log("  Settings saved to " + path + ".");
    return RKERR_SUCCESS;
}

RkResult CRkPlayerSaves::RestoreSettingsDrive(std::string_view fileName, bool* keptInFile) {
    CRkMscMedia* media = m_player().media;
    if (media == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    std::uint32_t size = 0;
    RkResult rc = media->GetSavedDriveSize(kTagSettings, &size);
    if (rc != RKERR_SUCCESS || size == 0) {
        return rc;
    }
    std::string path;
    rc = SaveFilePath(fileName, &path);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    std::vector<std::uint8_t> saved;
    std::uint64_t fileSize = 0;
    const rk::RkSysError read = m_pHost->Files().ReadHostFile(path, size, saved, fileSize);
    if (read == rk::kSysErrNotFound) {
        return RKERR_SUCCESS;  // nothing was saved
    }
    Log("Restoring the Settings Drive from a file.");
    CRkByteArray content(size);
    rc = content.GetErrorCode();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    if (read != rk::kSysOk) {
        Log(RkFormatLog("  Cannot read %s (system error %u); it is kept.", path.c_str(), read));
        return RKERR_FW_FILE_WRITE;
    }
    // A larger drive than the save: the rest is erased flash, as the drive itself would hold.
    std::fill(content.Bytes().begin(), content.Bytes().end(), std::uint8_t{0xFF});
    std::copy(saved.begin(), saved.end(), content.Bytes().begin());
    rc = media->WriteDriveByTag(kTagSettings, content);
    if (rc == RKERR_SUCCESS) {
        // Read back: the save goes only once the drive holds every byte of it.
        CRkByteArray back(size);
        rc = back.GetErrorCode();
        if (rc == RKERR_SUCCESS) {
            rc = media->ReadDriveByTag(kTagSettings, back);
        }
        if (rc == RKERR_SUCCESS &&
            !std::equal(content.Bytes().begin(), content.Bytes().end(), back.Bytes().begin())) {
            Log("  The settings drive reads back different from the save.");
            rc = RKERR_VERIFY_FAILED;
        }
    }
    if (rc != RKERR_SUCCESS) {
        Log("  The settings are kept in " + path + ".");
        return rc;
    }
    if (fileSize > size) {
        // The new drive is smaller than the save: what did not fit stays in the file, and the
        // end of a journaled run leaves it too.
        Log("  The settings drive is smaller than the save; " + path + " is kept.");
        if (keptInFile != nullptr) {
            *keptInFile = true;
        }
        return RKERR_SUCCESS;
    }
    if (m_heldForRun) {
        return RKERR_SUCCESS;  // the save goes when the whole run has finished
    }
    if (m_pHost->Files().RemoveHostPath(path) != rk::kSysOk) {
        Log("  Cannot delete " + path + ".");
    }
    return RKERR_SUCCESS;
}

RkResult CRkPlayerSaves::SaveRestoreLicenseData(bool restore) {
    CRkUsbMscDev* device = m_player().device;
    if (device == nullptr || device->GetTransport() == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (device->GetProtocolMajor() < 4) {
        return RKERR_SUCCESS;  // no licence files on such a player
    }
    m_engine.SetStatus(kStatusLocking, device->GetFoundVolumes() + 1);
    char letter = 0;
    RkResult rc = RkProbeDataDrive(*device, 0, &letter);
    std::string folder;
    if (rc == RKERR_SUCCESS) {
        rc = SaveFilePath(kLicenceFolderName, &folder);
    }
    if (rc != RKERR_SUCCESS) {
        const RkResult held = RkHoldFirstDataDrive(*device, false);
        (void)held;  // the first failure is the result
        return rc;
    }
    const RkTreeSide volume{letter, ""};
    const RkTreeSide saves{0, folder};
    const auto step = [this] { m_engine.KeepAlive(); };
    // A link among the files (the volume is outside input) is neither followed nor copied.
    const auto logLinks = [this](const std::vector<std::string>& links) {
        for (const std::string& link : links) {
            Log("  " + link + " is a symbolic link: it was not copied.");
        }
    };
    // Copies are equal in size when they arrive; each is also read back against its other end.
    const auto compare = [&](const std::vector<std::string>& files) {
        std::string scratch;
        if (SaveFilePath("licence-check.tmp", &scratch) != RKERR_SUCCESS) {
            return RKERR_FW_FILE_WRITE;
        }
        const RkCompareResult cmp = RkCompareWithVolume(*m_pHost, volume, folder, files, scratch);
        if (cmp.differ == 0) {
            return RKERR_SUCCESS;
        }
        Log(RkFormatLog("  Licence files: %u of %u differ from their copies.", cmp.differ,
                        static_cast<unsigned>(files.size())));
        return RKERR_VERIFY_FAILED;
    };
    if (!restore) {
        rc = MoveAsideUnrestored(folder);
        if (rc == RKERR_SUCCESS && m_pHost->Files().MakeHostFolder(folder) != rk::kSysOk) {
            rc = RKERR_FW_FILE_WRITE;
        }
        if (rc == RKERR_SUCCESS) {
            m_engine.SetStatus(kStatusSavingLicences, CRkUpdater::kLicenceSteps);
            const RkCopyTreeResult counted =
                RkCopyTree(*m_pHost, volume, saves, kLicencePattern, true, step);
            const RkCopyTreeResult copy =
                RkCopyTree(*m_pHost, volume, saves, kLicencePattern, false, step);
            Log(RkFormatLog("  Licence files: %u found, %u saved to %s.", counted.counted,
                            copy.copied, folder.c_str()));
            logLinks(copy.links);
            if (copy.copied != counted.counted || copy.failed != 0 || counted.failed != 0) {
                rc = RKERR_LICENCE_SAVE;  // before any erase: the player still has them all
            } else {
                rc = compare(copy.arrived);
            }
        }
        const RkResult held = RkHoldFirstDataDrive(*device, false);
        return rc != RKERR_SUCCESS ? rc : held;
    }

    m_engine.SetStatus(kStatusRestoringLicences, CRkUpdater::kLicenceSteps);
    const RkCopyTreeResult copy = RkCopyTree(*m_pHost, saves, volume, kLicencePattern, false, step);
    logLinks(copy.links);
    const RkResult compared = compare(copy.arrived);
    // The copies are on the player only once the system has written its buffers: dismount.
    rc = RkHoldFirstDataDrive(*device, true);
    if (rc == RKERR_SUCCESS) {
        rc = compared;
    }
    if (rc != RKERR_SUCCESS) {
        Log("  The licence files are kept in " + folder + ".");
        return rc;
    }
    if (m_heldForRun) {
        // The saves stay until the whole run has finished: a cut in a later step may need them
        // again (a resume formats the volume anew).
        if (copy.copied != copy.counted || copy.failed != 0) {
            Log(RkFormatLog("  Licence files: %u of %u restored; all are kept in %s.", copy.copied,
                            copy.counted, folder.c_str()));
            return RKERR_LICENCE_RESTORE;
        }
        return RKERR_SUCCESS;
    }
    // Only what is on the player whole may go from the save; folders go when they are empty.
    for (const std::string& file : copy.arrived) {
        m_pHost->Files().RemoveHostPath(RkJoinPath(folder, file));
    }
    RkCopyTreeResult left = RkCopyTree(*m_pHost, saves, saves, "*", true, {});
    std::vector<std::string> folders{""};
    for (std::size_t i = 0; i < folders.size() && folders.size() < 4096; ++i) {
        std::vector<rk::RkFileEntry> entries;
        m_pHost->Files().ListHostFolder(RkJoinPath(folder, folders[i]), entries);
        for (const rk::RkFileEntry& e : entries) {
            if (e.isDirectory && !e.isLink) {
                folders.push_back(RkJoinPath(folders[i], e.name));
            }
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        m_pHost->Files().RemoveHostPath(RkJoinPath(folder, *it));  // refused while not empty
    }
    if (copy.copied != copy.counted || copy.failed != 0 || left.counted != 0) {
        Log(RkFormatLog("  Licence files: %u of %u restored; the rest are kept in %s.", copy.copied,
                        copy.counted, folder.c_str()));
        return RKERR_LICENCE_RESTORE;
    }
    return RKERR_SUCCESS;
}

void CRkPlayerSaves::RemoveKeptTree(bool onlyEmptyFolders) {
    std::string folder;
    if (SaveFilePath(kRkKeptFolderName, &folder) != RKERR_SUCCESS) {
        return;
    }
    std::vector<std::string> folders;
    RkListHostFolders(*m_pHost, folder, "", 0, &folders);
    if (!onlyEmptyFolders) {
        folders.insert(folders.begin(), "");
        for (const std::string& f : folders) {
            std::vector<rk::RkFileEntry> entries;
            (void)m_pHost->Files().ListHostFolder(RkJoinPath(folder, f), entries);
            for (const rk::RkFileEntry& e : entries) {
                if (!e.isDirectory || e.isLink) {
                    (void)m_pHost->Files().RemoveHostPath(
                        RkJoinPath(RkJoinPath(folder, f), e.name));
                }
            }
        }
        folders.erase(folders.begin());
    }
    // Deepest first; a folder that still holds something stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        (void)m_pHost->Files().RemoveHostPath(RkJoinPath(folder, *it));
    }
    (void)m_pHost->Files().RemoveHostPath(folder);
}
