/*
 * Carries the user's files across a format of the data area: a survey before anything is erased, a
 * copy to the host, and a copy back afterwards. The survey and the keeping step list the volume
 * with the same function, so the same limits refuse it in both. Keeping and restoring are linked
 * by the journal, which holds path, size and digest of each kept file, and by m_dataCopied for a
 * run that kept only folders. Files go back by the journal's list, folders by what is found on the
 * host's disk, and each restored file is read back and checked.
 */
#include "engine/data_area_keep.h"

#include "platform/host_path.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/copy_tree.h"
#include "engine/updater.h"
#include "engine/volume_hold.h"

namespace {

constexpr std::uint64_t kHostMarginBytes = 64ull << 20;
// FAT tables, reserved sectors and the root directory take a little of a new data area.
constexpr std::uint64_t kAreaOverheadDivisor = 64;
// This floor also keeps the rounding in the survey from dividing by zero when a volume reports no
// sector or cluster size.
constexpr std::uint64_t kMinCluster = 512;
constexpr std::uint32_t kEntriesPerCluster = 16;  // long names take several directory entries

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A name the save folder and the journal can hold as it is.
bool PlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Without the cast a signed char would make the bytes of UTF-8 names negative, and the
        // test below 0x20 would refuse them.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '/' || c == '\\';
    });
}

// Paths the journal records and the volume takes are '/'-separated on every system; joined onto
// a host folder they take the system's separators.
std::string KeptPath(std::string_view path) {
    return rk::RkJoinRelativePath(kRkKeptFolderName, path);
}

// At least one character must follow the separator, so RestoreDataArea can cut the prefix off and
// still have a name. The separator test keeps out a folder whose name merely starts the same way.
bool IsKeptPath(std::string_view path) {
    return path.size() > kRkKeptFolderName.size() + 1 && path.starts_with(kRkKeptFolderName) &&
           path[kRkKeptFolderName.size()] == '/';
}

// The file's size and digest, read whole (it is at most kRkMaxKeptFileBytes).
bool DigestHostFile(rk::IRkHost& host, const std::string& path, std::uint64_t* size,
                    std::uint64_t* digest) {
    std::vector<std::uint8_t> data;
    std::uint64_t fileSize = 0;
    if (host.Files().ReadHostFile(path, kRkMaxKeptFileBytes, data, fileSize) != rk::kSysOk ||
        fileSize != data.size()) {
        return false;
    }
    *size = fileSize;
    *digest = RkDigest(data);
    return true;
}

}  // namespace

// Each folder enters the list before its sub-folders, so they can be made in list order. A folder
// that cannot be listed or lies past the limits is passed over silently; the list is added to, not
// cleared.
void RkListHostFolders(rk::IRkHost& host, const std::string& folder, const std::string& relative,
                       int depth, std::vector<std::string>* out) {
    std::vector<rk::RkFileEntry> entries;
    if (depth > kRkMaxKeptDepth ||
        host.Files().ListHostFolder(RkJoinPath(folder, relative), entries) != rk::kSysOk) {
        return;
    }
    for (const rk::RkFileEntry& e : entries) {
        if (e.isDirectory && !e.isLink && out->size() < kRkMaxKeptFiles) {
            const std::string path = rk::RkJoinRelativePath(relative, e.name);
            out->push_back(path);
            RkListHostFolders(host, folder, path, depth + 1, out);
        }
    }
}

// Links apart, one entry that cannot be kept makes the whole listing fail, since a file left out
// here would be lost in the format. On failure `out` may hold part of the tree, and `why` has the
// reason.
bool RkListVolumeTree(rk::IRkHost& host, char letter, std::vector<RkVolumeEntry>* out,
                      std::string* why) {
    out->clear();
    // Breadth first with an explicit list: depth and count stay bounded on a looping volume.
    std::vector<std::pair<std::string, int>> folders{{"", 0}};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // A copy, not a reference: the loop below appends to the vector, which may move its
        // elements.
        const auto [folder, depth] = folders[i];
        std::vector<rk::RkFileEntry> entries;
        if (const rk::RkSysError err = host.VolumeFiles().ListFiles(letter, folder, entries);
            err != rk::kSysOk) {
            *why = RkFormatLog(
                "the folder \"%s\" of the data volume cannot be read (system "
                "error %u)",
                folder.c_str(), err);
            return false;
        }
        for (const rk::RkFileEntry& e : entries) {
            if (e.isLink) {
                continue;  // (a FAT volume holds none) neither followed nor copied
            }
            if (!PlainName(e.name)) {
                *why = "the data volume holds a name that cannot be copied (\"" + e.name + "\")";
                return false;
            }
            const std::string path = rk::RkJoinRelativePath(folder, e.name);
            if (path.size() > kRkMaxKeptPath) {
                *why = "the data volume holds a path longer than " +
                       std::to_string(kRkMaxKeptPath) + " characters";
                return false;
            }
            if (out->size() >= kRkMaxKeptFiles) {
                *why = "the data volume holds more than " + std::to_string(kRkMaxKeptFiles) +
                       " files and folders";
                return false;
            }
            if (e.isDirectory) {
                // The top folder is depth 0 and its sub-folders are depth 1, so a folder at
                // kRkMaxKeptDepth itself is still accepted.
                if (depth + 1 > kRkMaxKeptDepth) {
                    *why = "the data volume's folders go deeper than " +
                           std::to_string(kRkMaxKeptDepth) + " levels";
                    return false;
                }
                folders.emplace_back(path, depth + 1);
            } else if (e.size > kRkMaxKeptFileBytes) {
                *why = "the file " + path + " is larger than " + RkSizeText(kRkMaxKeptFileBytes);
                return false;
            }
            out->push_back({path, e.size, e.isDirectory});
        }
    }
    // Folders before what they hold: the breadth-first order already has it; a stable sort by
    // depth keeps it for any caller that merges lists.
    return true;
}

// A twentieth and a fixed 64 MiB come on top: 1000 MiB of files ask for 1000 + 50 + 64 = 1114 MiB,
// and no files at all still ask for 64 MiB.
std::uint64_t RkHostRoomNeeded(std::uint64_t bytes) {
    return bytes + bytes / 20 + kHostMarginBytes;
}

// KiB are rounded up so that a small file does not read as 0: 1 byte gives "1 KiB" and 1025 bytes
// give "2 KiB". Larger sizes show one decimal, 1536 MiB as "1.5 GiB".
std::string RkSizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes < (1ull << 20)) {
        std::snprintf(text, sizeof text, "%llu KiB",
                      static_cast<unsigned long long>((bytes + 1023) / 1024));
    } else if (bytes < (1ull << 30)) {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    } else {
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
    }
    return text;
}

// SETTINGS.DAT is compared with the whole path, so only the one in the top folder is left out.
// Licence files are matched by their last name in any folder, and only when `licencesSaved` is
// set; otherwise they are kept like other files.
bool RkLeftOutOfKeep(std::string_view path, bool licencesSaved) {
    if (SameText(path, "SETTINGS.DAT")) {
        return true;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return licencesSaved && RkMatchFileName(name, CRkPlayerSaves::kLicencePattern);
}

// The return value is an error only without a mass-storage form or media. An obstacle to keeping
// the files goes into `why` together with RKERR_SUCCESS, so a caller has to look there; the counts
// may be incomplete then.
RkResult CRkUpdater::SurveyDataArea(RkDataAreaSurvey* out) {
    *out = RkDataAreaSurvey{};
    if (!MscForm() || m_pMedia == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    if (m_journal.WillResume()) {
        // A cut run of this player got past its saves: the run resumes from them, whatever the
        // erased volume shows now.
        return RKERR_SUCCESS;
    }
    const std::uint16_t letter = GetDriveLetter();
    if (letter < 'A' || letter > 'Z') {
        return RKERR_SUCCESS;  // no data volume the host can see: nothing of the user's on it
    }
    const char drive = static_cast<char>(letter);
    std::vector<RkVolumeEntry> entries;
    if (!RkListVolumeTree(*m_pHost, drive, &entries, &out->why)) {
        return RKERR_SUCCESS;
    }
    rk::RkVolumeInfo volume;
    const bool known = m_pHost->VolumeFiles().QueryVolume(drive, volume) == rk::kSysOk;
    const std::uint64_t cluster =
        known ? std::max<std::uint64_t>(
                    kMinCluster, std::uint64_t{volume.bytesPerSector} * volume.sectorsPerCluster)
              : 32768;
    for (const RkVolumeEntry& e : entries) {
        if (e.isDirectory) {
            ++out->folders;
            out->areaNeeded += cluster;
        } else if (!RkLeftOutOfKeep(e.path, false)) {
            ++out->files;
            out->bytes += e.size;
            // Rounded up to whole clusters: 5000 bytes with clusters of 4096 take (5000 + 4095) /
            // 4096 = 2 of them, so 8192 bytes; an empty file takes none.
            out->areaNeeded += (e.size + cluster - 1) / cluster * cluster;
        }
    }
    // Room for the files' directory entries: 40 files give 40 / 16 + 1 = 3 clusters, and one
    // cluster is counted even for none.
    out->areaNeeded += (out->files / kEntriesPerCluster + 1) * cluster;

    // The host: the copies go into the player's save folder.
    std::string folder;
    if (m_saves.GetSaveFolder(&folder) != RKERR_SUCCESS) {
        out->why = "the save folder on this computer cannot be made";
        return RKERR_SUCCESS;
    }
    out->hostNeeded = RkHostRoomNeeded(out->bytes);
    if (const rk::RkSysError err = m_pHost->Files().QueryHostFreeBytes(folder, out->hostFree);
        err != rk::kSysOk) {
        out->why =
            RkFormatLog("the room left on this computer cannot be told (system error %u)", err);
        return RKERR_SUCCESS;
    }
    if (out->hostFree < out->hostNeeded) {
        out->why = "this computer has " + RkSizeText(out->hostFree) + " free in " + folder +
                   ", and the copies need " + RkSizeText(out->hostNeeded);
        return RKERR_SUCCESS;
    }

    // The new data area: the media stays as large as it is, so what the other drives of the
    // new allocation take beyond their present entries comes off the data area.
    std::uint64_t area = known ? volume.totalBytes : 0;
    AllocationTable request;
    m_pMedia->BuildAllocationRequest(&request);
    bool allocationFits = true;
    // Data entries are passed over because they take what the others leave. For the rest only
    // growth counts: going from 20 to 32 MiB takes 12 off the area, while an entry that shrinks
    // gives nothing back, which keeps the estimate cautious.
    for (std::uint16_t i = 0; i < request.KeptCount(); ++i) {
        const AllocationEntry& e = request.entries[i];
        if (e.type == Data_t) {
            continue;
        }
        const std::uint64_t now = m_pMedia->GetDeviceEntrySize(e.tag);
        const std::uint64_t grow = e.size > now ? e.size - now : 0;
        // Strictly less: if the volume could not be queried, area is 0, so the first entry that is
        // not data clears the flag and the size test below is passed over.
        allocationFits = allocationFits && grow < area;
        area = area > grow ? area - grow : 0;
    }
    // A 64th is set aside for the file system itself: 6400 MiB leave 6300 MiB for files.
    out->areaSize = area - area / kAreaOverheadDivisor;
    // A new allocation that does not fit the media at all is the update's own check to refuse,
    // with the sizes, before anything is erased; the files are not what stops it.
    if (allocationFits && out->files + out->folders > 0 && out->areaNeeded > out->areaSize) {
        out->why = "the new data area offers about " + RkSizeText(out->areaSize) +
                   ", and the files take " + RkSizeText(out->areaNeeded);
    }
    return RKERR_SUCCESS;
}

// Has to run before the erase, and the caller must not erase after an error. Each way out calls
// RkHoldFirstDataDrive, also after a failure, and an earlier error takes precedence over that
// call's own result.
RkResult CRkUpdater::KeepDataArea(bool licencesSaved) {
    std::string folder;
    RkResult rc = m_saves.SaveFilePath(kRkKeptFolderName, &folder);
    char letter = 0;
    if (rc == RKERR_SUCCESS) {
        rc = RkProbeDataDrive(*MscForm(), 0, &letter);
    }
    if (rc != RKERR_SUCCESS) {
        (void)RkHoldFirstDataDrive(*MscForm(), false);
        return rc;
    }
    std::vector<RkVolumeEntry> entries;
    std::string why;
    if (!RkListVolumeTree(*m_pHost, letter, &entries, &why)) {
        Log("  The files of the data area cannot be kept: " + why + "; nothing is erased.");
        (void)RkHoldFirstDataDrive(*MscForm(), false);
        return RKERR_DATA_NOT_KEPT;
    }
    std::erase_if(entries, [licencesSaved](const RkVolumeEntry& e) {
        return !e.isDirectory && RkLeftOutOfKeep(e.path, licencesSaved);
    });
    std::uint64_t total = 0;
    std::uint32_t files = 0;
    for (const RkVolumeEntry& e : entries) {
        total += e.isDirectory ? 0 : e.size;
        files += e.isDirectory ? 0 : 1;
    }
    rc = m_saves.MoveAsideUnrestored(folder);
    if (rc == RKERR_SUCCESS && m_pHost->Files().MakeHostFolder(folder) != rk::kSysOk) {
        rc = RKERR_FW_FILE_WRITE;
    }
    // Set before the first copy, since a data area may hold folders and no file: RestoreDataArea
    // then finds nothing in the journal and goes by this flag.
    m_dataCopied = rc == RKERR_SUCCESS;
    Log(RkFormatLog("Keeping the data area's files: %u files, %s, in %s.", files,
                    RkSizeText(total).c_str(), folder.c_str()));
    m_engine.SetStatus(kStatusKeepingFiles, static_cast<int>(files));
    m_engine.SetTransferSize(total);
    std::uint32_t kept = 0;
    std::uint64_t keptBytes = 0;
    for (const RkVolumeEntry& e : entries) {
        // An error from above or from an earlier entry ends the loop here rather than by a return,
        // so that the drive is still held below.
        if (rc != RKERR_SUCCESS) {
            break;
        }
        const std::string host = RkJoinPath(folder, e.path);
        if (e.isDirectory) {
            if (m_pHost->Files().MakeHostFolder(host) != rk::kSysOk) {
                Log("  Cannot make the folder " + host + ".");
                rc = RKERR_FW_FILE_WRITE;
            }
            continue;
        }
        std::uint64_t size = 0;
        std::uint64_t digest = 0;
        // The host copy is read again: its length must equal the listed size, and its digest
        // becomes the reference for the restore.
        const rk::RkSysError err = m_pHost->VolumeFiles().CopyFromVolume(letter, e.path, host);
        if (err != rk::kSysOk || !DigestHostFile(*m_pHost, host, &size, &digest) ||
            size != e.size) {
            Log(RkFormatLog("  Cannot copy %s from the data volume (system error %u).",
                            e.path.c_str(), err));
            rc = RKERR_FW_FILE_WRITE;  // before any erase: the player still holds them all
            continue;
        }
        // Entered only after the read-back, so a copy that came out short is not recorded. The
        // path carries the folder prefix by which RestoreDataArea tells these files from other
        // saved ones.
        m_journal.AddSaved({KeptPath(e.path), size, digest});
        ++kept;
        keptBytes += size;
        m_engine.Transferred(size);
        m_engine.KeepAlive();
    }
    if (rc == RKERR_SUCCESS) {
        Log(RkFormatLog("  %u files (%s) copied and read back.", kept,
                        RkSizeText(keptBytes).c_str()));
    }
    const RkResult held = RkHoldFirstDataDrive(*MscForm(), false);
    return rc != RKERR_SUCCESS ? rc : held;
}

// Works from the journal, so it can also finish what an earlier run kept. All files are written
// first and then read back in a second pass. The kept copies on the host are not deleted here,
// whether it succeeds or fails.
RkResult CRkUpdater::RestoreDataArea() {
    std::vector<const RkJournalFile*> files;
    std::uint64_t total = 0;
    for (const RkJournalFile& f : m_journal.Saved()) {
        if (IsKeptPath(f.path)) {
            // Points into the journal's own list, so nothing may be added to the journal until the
            // method is done.
            files.push_back(&f);
            total += f.size;
        }
    }
    std::string folder;
    RkResult rc = m_saves.SaveFilePath(kRkKeptFolderName, &folder);
    std::vector<std::string> folders;
    if (rc == RKERR_SUCCESS) {
        RkListHostFolders(*m_pHost, folder, "", 0, &folders);
    }
    // Only what this run or the journal's run kept goes back (a format asked for keeps nothing).
    if (rc != RKERR_SUCCESS || (files.empty() && !m_dataCopied) ||
        (files.empty() && folders.empty())) {
        // Folders alone go back only if this run set m_dataCopied, so those left on the host by an
        // earlier run are not put on a player whose format was asked for. Having nothing to
        // restore is a success.
        return rc;
    }
    char letter = 0;
    rc = RkProbeDataDrive(*MscForm(), 0, &letter);
    if (rc != RKERR_SUCCESS) {
        (void)RkHoldFirstDataDrive(*MscForm(), false);
        Log("  The files of the data area are kept in " + folder + ".");
        return rc;
    }
    Log(RkFormatLog("Restoring the data area's files: %u files, %s, from %s.",
                    static_cast<unsigned>(files.size()), RkSizeText(total).c_str(),
                    folder.c_str()));
    // Written, then each read back: both cross the link.
    m_engine.SetStatus(kStatusRestoringFiles, static_cast<int>(files.size()));
    m_engine.SetTransferSize(2 * total);
    for (const std::string& f : folders) {
        const rk::RkSysError err = m_pHost->VolumeFiles().MakeDirectory(letter, f);
        // A folder that is there already (the licence files' restore makes theirs) is no
        // failure, whatever the host answers for it.
        std::vector<rk::RkFileEntry> there;
        if (err != rk::kSysOk && err != rk::kSysErrExists &&
            m_pHost->VolumeFiles().ListFiles(letter, f, there) != rk::kSysOk) {
            Log(RkFormatLog("  Cannot make the folder %s on the data volume (system error %u).",
                            f.c_str(), err));
            rc = RKERR_FW_FILE_WRITE;
            break;
        }
    }
    const std::size_t skip = kRkKeptFolderName.size() + 1;
    for (std::size_t i = 0; i < files.size() && rc == RKERR_SUCCESS; ++i) {
        const std::string relative = files[i]->path.substr(skip);
        const rk::RkSysError err =
            m_pHost->VolumeFiles().CopyToVolume(letter, RkJoinPath(folder, relative), relative);
        if (err != rk::kSysOk) {
            Log(RkFormatLog("  Cannot copy %s to the data volume (system error %u).",
                            relative.c_str(), err));
            rc = RKERR_FW_FILE_WRITE;
            break;
        }
        m_engine.Transferred(files[i]->size);
        m_engine.KeepAlive();
    }
    std::string scratch;
    if (rc == RKERR_SUCCESS) {
        rc = m_saves.SaveFilePath("data-check.tmp", &scratch);
    }
    std::uint32_t differ = 0;
    std::uint64_t checkedBytes = 0;
    for (std::size_t i = 0; i < files.size() && rc == RKERR_SUCCESS; ++i) {
        const std::string relative = files[i]->path.substr(skip);
        std::uint64_t size = 0;
        std::uint64_t digest = 0;
        const rk::RkSysError err = m_pHost->VolumeFiles().CopyFromVolume(letter, relative, scratch);
        // Without the device each further file would fail as well, so the loop stops; another
        // error counts against this file alone, and the log goes on to name the others that
        // differ.
        if (err == rk::kSysErrNoDevice) {
            rc = RKERR_FW_FILE_WRITE;
            break;
        }
        if (err != rk::kSysOk || !DigestHostFile(*m_pHost, scratch, &size, &digest) ||
            size != files[i]->size || digest != files[i]->digest) {
            Log("  " + relative + " reads back different from its copy.");
            ++differ;
        }
        checkedBytes += files[i]->size;
        m_engine.Transferred(files[i]->size);
        m_engine.KeepAlive();
    }
    if (!scratch.empty()) {
        (void)m_pHost->Files().RemoveHostPath(scratch);
    }
    if (rc == RKERR_SUCCESS && differ != 0) {
        rc = RKERR_VERIFY_FAILED;
    }
    // The copies are on the player only once the system has written its buffers: dismount.
    const RkResult held = RkHoldFirstDataDrive(*MscForm(), true);
    if (rc == RKERR_SUCCESS) {
        rc = held;
    }
    // The precise code goes to the log only; the caller gets RKERR_DATA_NOT_RESTORED, and the
    // folder is saved as the status text.
    if (rc != RKERR_SUCCESS) {
        Log(
            RkFormatLog("  The files of the data area are kept in %s (%d); the next start of the "
                        "program tries again.",
                        folder.c_str(), rc));
        // The user is told where they are.
        SetError(RKERR_DATA_NOT_RESTORED);
        m_pError->SaveStatusWithText(*this, folder);
        return RKERR_DATA_NOT_RESTORED;
    }
    Log(RkFormatLog("  %u files (%s) restored and read back equal.",
                    static_cast<unsigned>(files.size()), RkSizeText(checkedBytes).c_str()));
    return RKERR_SUCCESS;
}
